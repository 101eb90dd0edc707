"""qfx: the video effects of the qfx module on numpy frames.

    import qfx
    fx = qfx.Effect("dreamy", degree=8)
    out = fx(frame)                        # H x W x 4 BGRA (or x 3 BGR) uint8
    fire = qfx.Effect("fireworks")
    out = fire(frame, t=1.5, duration=3)   # particles fade towards the end
    wipe = qfx.Effect("alpha-transition")
    out = wipe(a, b, progress=0.5)

The module (libqfxdsp.so) is looked for beside the package first, then at $QFX_MODULE.
"""

from .catalogue import EffectInfo, ModuleError, ParamInfo, effect, effects, module_path
from .instance import Effect, Params

__all__ = ["Effect", "EffectInfo", "ModuleError", "ParamInfo", "Params", "effect", "effects",
           "module_path"]
