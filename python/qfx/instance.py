"""One effect instance on numpy frames, with its parameters as Python values."""

from __future__ import annotations

import numbers
from collections.abc import Mapping, MutableMapping
from typing import Any, Iterator, Optional

import numpy as np

from . import _native
from .catalogue import EffectInfo, ParamInfo, effect as _lookup, find_param, module

_ORDERS = {"bgra": False, "bgr": False, "rgba": True, "rgb": True}


def _real(value: Any) -> bool:
    return isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_))


def _number_text(value: Any) -> str:
    # repr of a float reads back as the same double, as `qfx --set` reads its text.
    return str(int(value)) if isinstance(value, numbers.Integral) else repr(float(value))


def _wrong(info: EffectInfo, p: ParamInfo, value: Any, wanted: str) -> TypeError:
    return TypeError(f"{info.alias}: parameter {p.key} ({p.id}, \"{p.label}\") takes {wanted} "
                     f"({p.range_text}), not {type(value).__name__} {value!r}")


def value_text(info: EffectInfo, p: ParamInfo, value: Any) -> str:
    """A Python value as the text the module's parser takes; TypeError for the wrong type."""
    kind = p.kind
    if kind == "bool":
        if isinstance(value, (bool, np.bool_)):
            return "on" if value else "off"
        raise _wrong(info, p, value, "True or False")
    if kind in ("byte", "integer", "float"):
        if _real(value):
            return _number_text(value)
        raise _wrong(info, p, value, "a number")
    if kind == "list":
        if isinstance(value, str):
            return value
        if isinstance(value, numbers.Integral) and not isinstance(value, (bool, np.bool_)):
            return str(int(value))
        raise _wrong(info, p, value, "an item name or index")
    if kind == "colour":
        if isinstance(value, str):
            return value
        if (isinstance(value, (tuple, list)) and len(value) == 3
                and all(isinstance(c, numbers.Integral) and not isinstance(c, bool) for c in value)):
            if not all(0 <= c <= 255 for c in value):
                raise ValueError(f"{info.alias}: parameter {p.key} ({p.id}): colour components are "
                                 f"0..255, not {tuple(value)!r}")
            return "#%02X%02X%02X" % tuple(int(c) for c in value)
        raise _wrong(info, p, value, "'#RRGGBB' or an (r, g, b) tuple")
    if kind in ("rect", "point"):
        n = 4 if kind == "rect" else 2
        if isinstance(value, (tuple, list, np.ndarray)) and len(value) == n and all(_real(c) for c in value):
            return ",".join(_number_text(c) for c in value)
        raise _wrong(info, p, value, "(left, top, right, bottom)" if n == 4 else "(x, y)")
    raise TypeError(f"{info.alias}: parameter {p.key} ({p.id}) has a type that cannot be set")


class Params(MutableMapping):
    """An effect's parameters by key: read, set, update; rows are never removed."""

    def __init__(self, fx: "Effect"):
        self._fx = fx

    def __getitem__(self, name: str) -> Any:
        return self._fx._native.get(self._fx._row(name).row)

    def __setitem__(self, name: str, value: Any) -> None:
        p = self._fx._row(name)
        try:
            self._fx._native.set(p.row, value_text(self._fx.info, p, value))
        except ValueError as e:
            if p.range_text in str(e):
                raise
            raise ValueError(f"{self._fx.info.alias}: {e} (range {p.range_text})") from None

    def __delitem__(self, name: str) -> None:
        raise TypeError("parameters cannot be removed; set another value")

    def __iter__(self) -> Iterator[str]:
        return (p.key for p in self._fx.info.params if p.kind != "unknown")

    def __len__(self) -> int:
        return sum(1 for _ in self)

    def __repr__(self) -> str:
        return repr(dict(self))


class Effect:
    """An effect instance: `Effect("dreamy", degree=8)`, then `fx(frame, t, duration)` for
    filters or `fx(a, b, progress=0.5)` for transitions and the picture-in-picture.

    Parameters go by the names qfx takes (`bubble-density`, or `bubble_density` as a keyword),
    by id (`P1`) or in a dict. `seed`, `simd` (0..4; None: the best) and `threads` (None: one per
    processor) default as in qfx, so the same call gives qfx's bytes. Frames are uint8 arrays
    H x W x 4 (BGRA; `order="rgba"` for RGBA) or H x W x 3 (BGR or RGB, read as opaque), with
    any strides. One instance renders one frame at a time; different instances render in
    parallel without the interpreter lock.
    """

    def __init__(self, name: str, params: Optional[Mapping] = None, *, seed: int = 0,
                 simd: Optional[int] = None, threads: Optional[int] = None,
                 order: str = "bgra", **kwargs: Any):
        self.info: EffectInfo = _lookup(name)
        for what, v in (("seed", seed), ("simd", simd), ("threads", threads)):
            if v is not None and (not isinstance(v, numbers.Integral) or isinstance(v, bool)):
                raise TypeError(f"{what} must be an integer, not {type(v).__name__}")
        if not -2**31 <= seed < 2**31:
            raise ValueError(f"seed must fit in 32 bits, not {seed}")
        self._order = self._check_order(order)
        self._native = _native.Effect(module(), self.info.index, int(seed),
                                      -1 if simd is None else int(simd),
                                      0 if threads is None else int(threads))
        if params is not None and not isinstance(params, Mapping):
            raise TypeError(f"parameters are given as a dict, not {type(params).__name__}")
        self.params.update(dict(params or {}, **kwargs))

    @staticmethod
    def _check_order(order: str) -> bool:
        if order not in _ORDERS:
            raise ValueError(f"order must be one of {', '.join(_ORDERS)}, not {order!r}")
        return _ORDERS[order]

    def _row(self, name: str) -> ParamInfo:
        return find_param(self.info, name)

    @property
    def params(self) -> Params:
        return Params(self)

    @params.setter
    def params(self, values: Mapping) -> None:
        self.params.update(values)

    @property
    def seed(self) -> int:
        return self._native.seed

    @property
    def simd(self) -> int:
        return self._native.simd

    @property
    def threads(self) -> int:
        return self._native.threads

    def __repr__(self) -> str:
        return f"qfx.Effect({self.info.alias!r}, {dict(self.params)!r})"

    def __call__(self, *frames: np.ndarray, t: float = 0.0, duration: Optional[float] = None,
                 progress: Optional[float] = None, out: Optional[np.ndarray] = None,
                 order: Optional[str] = None, stereo: bool = False) -> np.ndarray:
        """One frame at `t` seconds of an effect lasting `duration` (None: unknown, so the
        particles never fade or end). `progress` (0..1) moves a transition; by default it is
        t / duration, or the percentage parameter when no duration is given. The result is a
        new array shaped as the first frame, or `out`."""
        rgba = self._order if order is None else self._check_order(order)
        if progress is not None:
            if not _real(progress) or not 0.0 <= progress <= 1.0:
                raise ValueError(f"progress must be a number from 0 to 1, not {progress!r}")
        for what, v in (("t", t), ("duration", duration)):
            if v is not None and (not _real(v) or not np.isfinite(v) or v < 0):
                raise ValueError(f"{what} must be a finite number of seconds, 0 or more, not {v!r}")
        return self._native.render(
            list(frames), out, rgba, float(t), 0.0 if duration is None else float(duration),
            -1.0 if progress is None else float(progress), bool(stereo))
