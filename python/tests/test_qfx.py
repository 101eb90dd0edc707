"""The qfx package against the qfx program: the same frames, any frame layout, parameters and
errors, and instances rendering on two Python threads at once."""

import sys
import threading
import time

import numpy as np
import pytest

import qfx
from conftest import picture

H, W = 64, 96

# Every effect with settings away from the defaults, as `--set` takes them and as Python values.
EFFECTS = [
    ("refractive-bubble", {"bubble-density": 0.8, "bubble-max-size": 0.6}),
    ("water-ripple", {"ripple-density": 0.7}),
    ("bubble", {"bubble-density": 0.9, "bubble-min-size": 0.3}),
    ("fireworks", {"fireworks-density": 0.9, "fireworks-size": 0.7}),
    ("freeform", {"point-a-x": 0.1, "P16": "#204080", "P14": 2, "shadow-type": "LR"}),
    ("test-alpha", {"smoothness": 10, "color": "#00FF80"}),
    ("alpha-transition", {"border": True, "smoothness": 5}),
    ("dreamy", {"degree": 8, "mask-type": "circle", "mask": (0.1, 0.1, 0.9, 0.8), "depth": 0.2}),
    ("light-ray", {"degree": 20, "position": (0.3, 0.6)}),
    ("pencil-sketch", {"size": 3, "edge": 40, "inverse-effect-area": True}),
    ("temperature", {"degree": 0.4}),
    ("white-balance", {"reference-point": (240, 200, 180)}),
]
ALIASES = [alias for alias, _ in EFFECTS]
PARTICLES = {"refractive-bubble", "water-ripple", "bubble", "fireworks"}
TWO_INPUTS = {"freeform", "test-alpha", "alpha-transition"}


def as_text(value):
    if isinstance(value, bool):
        return "on" if value else "off"
    if isinstance(value, tuple) and all(isinstance(c, int) for c in value):
        return "#%02X%02X%02X" % value
    if isinstance(value, tuple):
        return ",".join(repr(c) for c in value)
    return str(value)


def pictures(alias):
    first = picture(H, W, 1)
    return [first, picture(H, W, 2)[::-1].copy()] if alias in TWO_INPUTS else [first]


def make(alias, **options):
    return qfx.Effect(alias, dict(EFFECTS)[alias], **options)


def settings(alias):
    return [(k, as_text(v)) for k, v in dict(EFFECTS)[alias].items()]


def test_catalogue_describes_twelve_effects():
    infos = qfx.effects()
    assert [e.alias for e in infos] == [
        "refractive-bubble", "water-ripple", "bubble", "fireworks", "freeform", "test-alpha",
        "alpha-transition", "dreamy", "light-ray", "pencil-sketch", "temperature", "white-balance"]
    assert sorted(ALIASES) == sorted(e.alias for e in infos)
    dreamy = qfx.effect("Qfx_Dsp_Vi_Dreamy")
    assert dreamy.alias == "dreamy" and dreamy.name == "Dreamy Glow" and dreamy.category == "video filter"
    assert dreamy.inputs == ("source",)
    degree = dreamy.param("degree")
    assert (degree.kind, degree.minimum, degree.maximum, degree.default) == ("byte", 1, 40, 5)
    assert dreamy.param("mask_type").items == (("box", "Box"), ("circle", "Ellipse"))
    assert dreamy.param("mask").kind == "rect" and dreamy.param("mask").default == (0.0, 0.0, 1.0, 1.0)
    wipe = qfx.effect("alpha-transition")
    assert wipe.transition and wipe.inputs == ("from", "to")
    assert wipe.params[wipe.progress_row].name == "percentage"
    assert qfx.effect("freeform").inputs == ("background", "picture")
    # Rows that share a name go by id; every key finds its row.
    for e in infos:
        assert len({p.key for p in e.params}) == len(e.params)
        for p in e.params:
            assert e.param(p.key) is p
    assert qfx.effect("freeform").param("P8").key == "P8"
    assert qfx.module_path().endswith("libqfxdsp.so")


@pytest.mark.parametrize("alias", ALIASES)
def test_still_equals_qfx(alias, qfx_render):
    # qfx's still output: at half of its default two seconds.
    ins = pictures(alias)
    expected = qfx_render(alias, ins, settings(alias))
    got = make(alias)(*ins, t=1.0, duration=2.0)
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("alias", ALIASES)
def test_clip_frame_equals_qfx(alias, qfx_render):
    # Frame 18 of 20 at 10 fps, near the end of the effect: the particles are fading. A clip's
    # progress runs from its first frame to its last.
    ins = pictures(alias)
    frames = qfx_render(alias, ins, settings(alias), ["--duration", "2", "--fps", "10"], frames=20)
    fx = make(alias)
    n = 18
    got = fx(*ins, t=n / 10, duration=2.0, progress=n / 19)
    np.testing.assert_array_equal(got, frames[n])
    np.testing.assert_array_equal(fx(*ins, t=0.0, duration=2.0, progress=0.0), frames[0])
    if alias in PARTICLES:
        # Without a duration nothing fades: the same moment looks otherwise.
        assert not np.array_equal(fx(*ins, t=n / 10), got)


def layouts(frame):
    """The same picture as padded rows, a crop of a larger picture, every other pixel of a
    wider one, and a column-major copy."""
    h, w, _ = frame.shape
    padded = np.zeros((h, w + 7, 4), np.uint8)[:, 3:3 + w]
    padded[...] = frame
    big = np.zeros((h + 9, w + 11, 4), np.uint8)
    big[5:5 + h, 7:7 + w] = frame
    wide = np.zeros((h, 2 * w, 4), np.uint8)
    wide[:, ::2] = frame
    return {"padded": padded, "cropped": big[5:5 + h, 7:7 + w], "every-other": wide[:, ::2],
            "fortran": np.asfortranarray(frame)}


@pytest.mark.parametrize("alias", ALIASES)
def test_layouts_equal_contiguous_bgra(alias):
    ins = pictures(alias)
    fx = make(alias)
    expected = fx(*ins, t=1.0, duration=2.0)
    cases = {name: [layouts(f)[name] for f in ins] for name in layouts(ins[0])}
    for name, frames in cases.items():
        assert not frames[0].flags.c_contiguous
        np.testing.assert_array_equal(fx(*frames, t=1.0, duration=2.0), expected, err_msg=name)
    # Three channels are read as opaque and give the colours of the four-channel result.
    bgr = [f[..., :3] for f in ins]
    np.testing.assert_array_equal(fx(*bgr, t=1.0, duration=2.0), expected[..., :3])
    np.testing.assert_array_equal(fx(*[f.copy() for f in bgr], t=1.0, duration=2.0), expected[..., :3])
    # RGBA and RGB orders.
    rgba = [f[..., [2, 1, 0, 3]] for f in ins]
    np.testing.assert_array_equal(fx(*rgba, t=1.0, duration=2.0, order="rgba"), expected[..., [2, 1, 0, 3]])
    np.testing.assert_array_equal(make(alias, order="rgb")(*[f[..., :3] for f in rgba], t=1.0, duration=2.0),
                                  expected[..., [2, 1, 0]])
    # Into out=: a strided view, whose padding is left alone, and in place over the first input.
    target = np.full((H + 2, W + 4, 4), 7, np.uint8)
    got = fx(*ins, t=1.0, duration=2.0, out=target[1:-1, 2:-2])
    assert got.base is target or got.base is target.base
    np.testing.assert_array_equal(target[1:-1, 2:-2], expected)
    assert (target[0] == 7).all() and (target[:, :2] == 7).all()
    first = ins[0].copy()
    fx(first, *ins[1:], t=1.0, duration=2.0, out=first)
    np.testing.assert_array_equal(first, expected)
    # A second input aliased by out is read before it is overwritten.
    if len(ins) == 2:
        second = ins[1].copy()
        fx(ins[0], second, t=1.0, duration=2.0, out=second)
        np.testing.assert_array_equal(second, expected)


def test_stereo_equals_qfx(qfx_render):
    frame = picture(H, 2 * W, 3)
    expected = qfx_render("bubble", [frame], [("3d-depth", "0.8")], ["--stereo"])
    got = qfx.Effect("bubble", {"3d-depth": 0.8})(frame, t=1.0, duration=2.0, stereo=True)
    np.testing.assert_array_equal(got, expected)


def test_seed_simd_and_threads_as_qfx(qfx_render):
    frame = picture(H, W, 4)
    expected = qfx_render("fireworks", [frame], options=["--seed", "7", "--simd", "0", "--threads", "3"])
    fx = qfx.Effect("fireworks", seed=7, simd=0, threads=3)
    assert (fx.seed, fx.simd, fx.threads) == (7, 0, 3)
    np.testing.assert_array_equal(fx(frame, t=1.0, duration=2.0), expected)
    default = qfx.Effect("fireworks")
    assert default.seed == 0 and default.simd == qfx._native.best_simd_level()
    assert default.threads == qfx._native.processors()


@pytest.mark.parametrize("alias", ["test-alpha", "alpha-transition", "freeform"])
@pytest.mark.parametrize("progress", [0.0, 0.5, 1.0])
def test_progress_equals_qfx(alias, progress, qfx_render):
    ins = pictures(alias)
    expected = qfx_render(alias, ins, settings(alias), ["--duration", "1", "--at", str(progress)])
    fx = make(alias)
    np.testing.assert_array_equal(fx(*ins, progress=progress), expected)
    np.testing.assert_array_equal(fx(*ins, t=progress, duration=1.0), expected)
    # The call's progress is not left in the parameters.
    assert fx.params["P1" if alias != "freeform" else "point-a-x"] == make(alias).params[
        "P1" if alias != "freeform" else "point-a-x"]


def test_transition_ends_show_its_inputs():
    a, b = picture(H, W, 5), picture(H, W, 6)
    wipe = qfx.Effect("alpha-transition", border=False)
    np.testing.assert_array_equal(wipe(a, b, progress=0.0), a)
    np.testing.assert_array_equal(wipe(a, b, progress=1.0), b)
    # Without progress or duration the percentage parameter holds.
    wipe.params["percentage"] = 0.5
    np.testing.assert_array_equal(wipe(a, b), wipe(a, b, progress=0.5))


@pytest.mark.parametrize("alias", ALIASES)
def test_parameters_round_trip(alias):
    info = qfx.effect(alias)
    fx = qfx.Effect(alias)
    native_default = fx._native.block()
    for p in info.params:
        assert fx.params[p.key] == p.default, p.key
    assert dict(fx.params) == {p.key: p.default for p in info.params}
    fx.params = dict(fx.params)
    assert fx._native.block() == native_default
    # The table's values read back as given, and a new instance from them holds the same block.
    for key, value in dict(EFFECTS)[alias].items():
        fx.params[key] = value
        got = fx.params[key]
        if isinstance(value, tuple) and info.param(key).kind == "colour":
            value = "#%02X%02X%02X" % value
        assert got == value, key
    again = qfx.Effect(alias, dict(fx.params))
    assert again._native.block() == fx._native.block()
    # Bounds are accepted, and keywords take underscores.
    for p in info.params:
        if p.kind in ("byte", "integer", "float", "list") and p.minimum is not None:
            for bound in (p.minimum, p.maximum):
                fx.params[p.key] = bound
                assert fx.params[p.key] == bound, p.key
    if alias == "refractive-bubble":
        assert qfx.Effect(alias, bubble_density=0.25).params["bubble-density"] == 0.25


ERRORS = [
    # (what, call, exception, words the message holds)
    ("unknown effect", lambda: qfx.Effect("dreamier"), ValueError, ["dreamier", "dreamy"]),
    ("unknown parameter", lambda: qfx.Effect("dreamy", degre=3), ValueError, ["degre", "P1 (degree)"]),
    ("shared name", lambda: qfx.Effect("freeform", enable=False), ValueError, ["P8", "P12", "use the id"]),
    ("above the range", lambda: qfx.Effect("dreamy", degree=41), ValueError, ["degree", "1..40"]),
    ("below the range", lambda: qfx.Effect("temperature", degree=-1.5), ValueError, ["degree", "-1..1"]),
    ("NaN", lambda: qfx.Effect("temperature", degree=float("nan")), ValueError, ["degree"]),
    ("fraction for an integer", lambda: qfx.Effect("pencil-sketch", size=2.5), ValueError, ["size", "whole number", "1..10"]),
    ("string for a number", lambda: qfx.Effect("dreamy", degree="8"), TypeError, ["degree", "1..40", "str"]),
    ("bool for a number", lambda: qfx.Effect("dreamy", degree=True), TypeError, ["degree", "bool"]),
    ("number for a bool", lambda: qfx.Effect("temperature", compare_image=1), TypeError, ["compare-image", "on|off"]),
    ("unknown item", lambda: qfx.Effect("dreamy", mask_type="star"), ValueError, ["mask-type", "box|circle"]),
    ("bad colour text", lambda: qfx.Effect("white-balance", reference_point="#12345"), ValueError, ["reference-point", "#RRGGBB"]),
    ("colour component", lambda: qfx.Effect("white-balance", reference_point=(256, 0, 0)), ValueError, ["reference-point", "0..255"]),
    ("colour of two", lambda: qfx.Effect("white-balance", reference_point=(1, 2)), TypeError, ["reference-point", "(r, g, b)"]),
    ("point of three", lambda: qfx.Effect("light-ray", position=(0.1, 0.2, 0.3)), TypeError, ["position", "(x, y)"]),
    ("point outside", lambda: qfx.Effect("light-ray", position=(0.1, 1.5)), ValueError, ["position", "0..1"]),
    ("parameters not a dict", lambda: qfx.Effect("dreamy", [("degree", 3)]), TypeError, ["dict"]),
    ("seed not an integer", lambda: qfx.Effect("dreamy", seed=1.5), TypeError, ["seed"]),
    ("simd level", lambda: qfx.Effect("dreamy", simd=9), ValueError, ["simd", "0 to 4"]),
    ("threads", lambda: qfx.Effect("dreamy", threads=-2), ValueError, ["threads"]),
    ("order", lambda: qfx.Effect("dreamy", order="argb"), ValueError, ["order", "bgra"]),
    ("removing a parameter", lambda: qfx.Effect("dreamy").params.pop("degree"), TypeError, ["removed"]),
]

F = picture(8, 10, 9)
FRAME_ERRORS = [
    ("float frame", "dreamy", lambda fx: fx(F.astype(np.float32)), TypeError, ["uint8", "float32"]),
    ("two dimensions", "dreamy", lambda fx: fx(F[..., 0]), ValueError, ["(height, width, 4)", "(8, 10)"]),
    ("five channels", "dreamy", lambda fx: fx(np.zeros((8, 10, 5), np.uint8)), ValueError, ["(8, 10, 5)"]),
    ("empty", "dreamy", lambda fx: fx(np.zeros((0, 10, 4), np.uint8)), ValueError, ["0"]),
    ("not an array", "dreamy", lambda fx: fx([[1, 2, 3]]), (TypeError, ValueError), ["frame"]),
    ("one frame of two", "alpha-transition", lambda fx: fx(F), TypeError, ["takes 2 frames, 1 given"]),
    ("two frames of one", "dreamy", lambda fx: fx(F, F), TypeError, ["takes 1 frame, 2 given"]),
    ("sizes differ", "alpha-transition", lambda fx: fx(F, F[1:]), ValueError, ["10x8", "10x7"]),
    ("out of another size", "dreamy", lambda fx: fx(F, out=np.zeros((8, 9, 4), np.uint8)), ValueError, ["out", "9x8"]),
    ("read-only out", "dreamy", lambda fx: fx(F, out=np.broadcast_to(F, F.shape)), ValueError, ["read-only"]),
    ("odd stereo", "bubble", lambda fx: fx(picture(8, 11, 1), stereo=True), ValueError, ["even width", "11"]),
    ("progress above 1", "alpha-transition", lambda fx: fx(F, F, progress=1.5), ValueError, ["progress"]),
    ("negative time", "dreamy", lambda fx: fx(F, t=-1.0), ValueError, ["t must"]),
    ("infinite duration", "dreamy", lambda fx: fx(F, duration=float("inf")), ValueError, ["duration"]),
    ("order per call", "dreamy", lambda fx: fx(F, order="abgr"), ValueError, ["order"]),
]


@pytest.mark.parametrize("what,call,error,words", ERRORS, ids=[e[0] for e in ERRORS])
def test_settings_errors_are_clear(what, call, error, words):
    with pytest.raises(error) as caught:
        call()
    for w in words:
        assert w in str(caught.value), f"{what}: {caught.value}"


@pytest.mark.parametrize("what,alias,call,error,words", FRAME_ERRORS, ids=[e[0] for e in FRAME_ERRORS])
def test_frame_errors_are_clear_and_leave_the_instance_usable(what, alias, call, error, words):
    fx = qfx.Effect(alias)
    good = [F] * len(fx.info.inputs)
    before = fx(*good)
    with pytest.raises(error) as caught:
        call(fx)
    for w in words:
        assert w in str(caught.value), f"{what}: {caught.value}"
    np.testing.assert_array_equal(fx(*good), before)


def test_two_threads_render_as_one_by_one():
    # Two instances on two Python threads at once give what each gives alone, frame by frame.
    big = picture(360, 640, 11)
    jobs = {"fireworks": [(n / 10, 3.0) for n in range(12)], "dreamy": [(0.0, None)] * 12}
    alone = {alias: [make(alias)(big, t=t, duration=d) for t, d in times] for alias, times in jobs.items()}
    got = {}
    start = threading.Barrier(2)

    def run(alias):
        fx = make(alias)
        start.wait()
        got[alias] = [fx(big, t=t, duration=d) for t, d in jobs[alias]]

    threads = [threading.Thread(target=run, args=(a,)) for a in jobs]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    for alias in jobs:
        for n, (a, b) in enumerate(zip(alone[alias], got[alias])):
            np.testing.assert_array_equal(a, b, err_msg=f"{alias} frame {n}")


def test_the_lock_is_released_while_rendering():
    # A Python thread runs while another renders. The interpreter is told never to switch
    # threads by itself, so the counter only gets the lock when a render gives it up; renders
    # repeat until it has counted, which a loaded machine may delay but not prevent.
    import sys
    import time

    big = picture(720, 1280, 12)
    fx = qfx.Effect("dreamy", degree=30, threads=1)
    done = threading.Event()
    ticks = []

    def count():
        while not done.is_set():
            ticks.append(1)
            time.sleep(0)  # hands the lock back, so the renders can return

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        th = threading.Thread(target=count)
        th.start()
        time.sleep(0.05)  # the counter is up and waiting for the lock
        before = len(ticks)
        deadline = time.monotonic() + 60.0  # time, not renders: a fast render may count little
        while time.monotonic() < deadline:
            fx(big)
            if len(ticks) - before >= 10:
                break
        during = len(ticks) - before
        done.set()
        th.join()
    finally:
        sys.setswitchinterval(interval)
    assert during >= 10


def test_setting_parameters_during_a_render_stalls_no_other_thread():
    # One thread renders while another sets, reads and copies the parameters of the same
    # instance, each call waiting for the render under way; a third thread must keep counting
    # through those waits. Forced switches are off, so a thread only runs when another gives
    # the interpreter lock up: a call that waited holding it shows no count at all.
    big = picture(720, 1280, 13)
    fx = qfx.Effect("dreamy", degree=30, threads=1)
    row = fx._row("degree").row
    calls = {
        "set": lambda n: fx._native.set(row, str(10 + n % 20)),
        "get": lambda n: fx._native.get(row),
        "block": lambda n: fx._native.block(),
    }
    counted = {name: 0 for name in calls}
    ticks = [0]
    done = threading.Event()

    def count():
        while not done.is_set():
            ticks[0] += 1
            time.sleep(0)  # gives the lock up

    def call_during_renders():
        n = 0
        while not done.is_set():
            names = list(calls)
            name = names[n % len(names)]
            before = ticks[0]
            calls[name](n)
            counted[name] += ticks[0] - before
            n += 1
            time.sleep(0)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    workers = [threading.Thread(target=count), threading.Thread(target=call_during_renders)]
    try:
        for th in workers:
            th.start()
        # Until every call has been seen waiting; a loaded machine may take many renders, and a
        # fast render overlaps a call only now and then, so the bound is time, not renders.
        deadline = time.monotonic() + 60.0
        while time.monotonic() < deadline:
            fx(big)
            if all(n > 0 for n in counted.values()):
                break
    finally:
        done.set()
        for th in workers:
            th.join(timeout=60)
        sys.setswitchinterval(interval)
    assert not any(th.is_alive() for th in workers), "a thread is stuck behind the render"
    for name, n in counted.items():
        assert n > 0, f"every Python thread stalled while {name}() waited for the render"
    fx._native.set(row, "17")
    assert fx._native.get(row) == 17


def test_example_applies_an_effect_to_a_clip(tmp_path):
    # The PyAV example: a clip in, the same number of frames out, the effect drawn on them.
    import os
    import subprocess
    import sys

    import av

    source, target = str(tmp_path / "in.mp4"), str(tmp_path / "out.mp4")
    with av.open(source, "w") as out:
        s = out.add_stream("mpeg4", rate=10)
        s.width, s.height, s.pix_fmt = 66, 40, "yuv420p"
        for n in range(10):
            frame = picture(40, 66, n)[..., [2, 1, 0]].copy()
            for packet in s.encode(av.VideoFrame.from_ndarray(frame, format="rgb24")):
                out.mux(packet)
        for packet in s.encode():
            out.mux(packet)
    example = os.path.join(os.path.dirname(__file__), "..", "examples", "apply_effect.py")
    done = subprocess.run([sys.executable, example, source, target, "temperature", "degree=0.9"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    with av.open(source) as a, av.open(target) as b:
        before = [f.to_ndarray(format="rgb24") for f in a.decode(video=0)]
        after = [f.to_ndarray(format="rgb24") for f in b.decode(video=0)]
    assert len(after) == len(before) == 10
    # The effect's colours, within what a second lossy encoding changes.
    expected = qfx.Effect("temperature", degree=0.9, order="rgb")(before[5])
    for c in range(3):
        assert abs(after[5][..., c].mean() - expected[..., c].mean()) < 3
        assert abs(expected[..., c].mean() - before[5][..., c].mean()) > 10 or c == 1
