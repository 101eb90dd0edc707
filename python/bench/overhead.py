"""The binding's cost over the host kit driven directly, at 1080p (run by hand):

    QFX_MODULE=build/libqfxdsp.so PYTHONPATH=build/python /usr/bin/python3 \\
        python/bench/overhead.py --direct build/qfx_python_direct [EFFECT ...]

Both render the same picture with qfx's per-frame steps; medians over --frames frames, the two
interleaved in rounds so that clock and cache drift hit both alike."""

import argparse
import os
import subprocess
import tempfile
import time

import numpy as np

import qfx


def picture(height, width):
    rng = np.random.default_rng(1)
    p = rng.integers(0, 256, (height, width, 4), dtype=np.uint8)
    p[..., 3] = 255
    return p


def direct(program, raw, width, height, effect, frames, settings):
    out = subprocess.run([program, raw, str(width), str(height), effect, str(frames), *settings],
                         check=True, capture_output=True, text=True).stdout.split()
    return float(out[1])


def binding(fx, frames_in, frames, **kw):
    ms = []
    for n in range(frames):
        start = time.perf_counter()
        fx(*frames_in, t=n / 25, **kw)
        ms.append((time.perf_counter() - start) * 1000)
    return float(np.median(ms))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--direct", required=True, help="the qfx_python_direct program of the build")
    ap.add_argument("--frames", type=int, default=40)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("effects", nargs="*", default=["dreamy", "temperature", "fireworks"])
    a = ap.parse_args()
    width, height = 1920, 1080
    frame = picture(height, width)
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "picture.bgra")
        frame.tofile(raw)
        print(f"{'effect':<12} {'kit ms':>8} {'python ms':>10} {'overhead':>9} {'rgb24 in ms':>12}")
        for effect in a.effects:
            settings = ["degree=8"] if effect == "dreamy" else []
            fx = qfx.Effect(effect, {"degree": 8} if effect == "dreamy" else {})
            ins = [frame] * len(fx.info.inputs)
            rgb = [np.ascontiguousarray(f[..., [2, 1, 0]]) for f in ins]
            kit, py, py_rgb = [], [], []
            for _ in range(a.rounds):
                kit.append(direct(a.direct, raw, width, height, effect, a.frames, settings))
                py.append(binding(fx, ins, a.frames))
                py_rgb.append(binding(fx, rgb, a.frames, order="rgb"))
            k, p, r = (float(np.median(x)) for x in (kit, py, py_rgb))
            print(f"{effect:<12} {k:8.3f} {p:10.3f} {100 * (p - k) / k:8.1f}% {r:12.3f}")


if __name__ == "__main__":
    main()
