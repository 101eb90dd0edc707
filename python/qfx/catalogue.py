"""The loaded effect module and its catalogue as descriptors."""

from __future__ import annotations

import threading
from dataclasses import dataclass
from typing import Any, Optional, Tuple

from . import _native

ModuleError = _native.ModuleError

_lock = threading.Lock()
_module: Optional[_native.Module] = None
_catalogue: Optional[Tuple["EffectInfo", ...]] = None


@dataclass(frozen=True)
class ParamInfo:
    """One parameter row. `key` is what Effect and params take (the name, or the id for rows
    that share a name); `minimum`, `maximum` and `default` are Python values of the row's kind."""

    row: int
    id: str
    name: str
    key: str
    label: str
    description: str
    kind: str  # byte, integer, list, float, colour, bool, rect, point, unknown
    type_name: str
    range_text: str
    minimum: Any
    maximum: Any
    default: Any
    items: Tuple[Tuple[str, str], ...]  # (item, display label) of a list
    usable: bool


@dataclass(frozen=True)
class EffectInfo:
    """One effect of the catalogue."""

    index: int
    id: str
    alias: str
    name: str
    description: str
    category: str  # video filter, transition, picture-in-picture, colour
    inputs: Tuple[str, ...]  # the role of each frame: source; from, to; background, picture
    transition: bool  # moves by `progress` (its Percentage row)
    stereo3d: bool
    params: Tuple[ParamInfo, ...]
    progress_row: Optional[int]

    def param(self, name: str) -> ParamInfo:
        """A row by key, name, id or label name (underscores stand for hyphens)."""
        return find_param(self, name)


def module() -> _native.Module:
    """The effect module: libqfxdsp.so beside the package first, then $QFX_MODULE."""
    global _module
    with _lock:
        if _module is None:
            _module = _native.Module()
        return _module


def module_path() -> str:
    """The file the effect module was loaded from."""
    return module().path


def _info(d: dict) -> EffectInfo:
    params = tuple(
        ParamInfo(**{**p, "items": tuple(tuple(i) for i in p["items"])}) for p in d["params"])
    return EffectInfo(**{**d, "params": params})


def effects() -> Tuple[EffectInfo, ...]:
    """Every effect of the module, in catalogue order."""
    global _catalogue
    m = module()
    with _lock:
        if _catalogue is None:
            _catalogue = tuple(_info(d) for d in m.effects())
        return _catalogue


def effect(name: str) -> EffectInfo:
    """An effect by alias, id, display name or index (as qfx takes them)."""
    return effects()[module().find(str(name))]


def find_param(info: EffectInfo, name: str) -> ParamInfo:
    if not isinstance(name, str):
        raise TypeError(f"{info.alias}: parameter names are strings, not {type(name).__name__}")
    # Keywords cannot hold hyphens; no row's name holds an underscore.
    return info.params[module().find_param(info.index, name.replace("_", "-"))]
