"""Applies a qfx effect to a clip with PyAV: decodes in rgb24, gives the effect the clip's
length (so particles fade out by its end), encodes H.264.

    python3 apply_effect.py INPUT OUTPUT.mp4 EFFECT [NAME=VALUE ...]
    python3 apply_effect.py clip.mp4 out.mp4 fireworks fireworks-density=0.8

Values are Python literals where they parse as one (0.8, True, (0.3, 0.6)), text otherwise
("circle", "#FF8000"). Sound is left out.
"""

import ast
import sys

import av

import qfx


def value(text):
    try:
        return ast.literal_eval(text)
    except (ValueError, SyntaxError):
        return text


def main(argv):
    if len(argv) < 4:
        sys.exit(__doc__)
    source, target, effect = argv[1:4]
    params = dict(a.split("=", 1) for a in argv[4:])
    fx = qfx.Effect(effect, {k: value(v) for k, v in params.items()}, order="rgb")
    if len(fx.info.inputs) != 1:
        sys.exit(f"{effect} takes {len(fx.info.inputs)} clips; this example applies filters")

    with av.open(source) as inp, av.open(target, "w") as out:
        video = inp.streams.video[0]
        video.thread_type = "AUTO"
        rate = video.average_rate or 25
        if video.duration is not None:
            duration = float(video.duration * video.time_base)
        elif inp.duration is not None:
            duration = inp.duration / av.time_base
        else:
            duration = None  # unknown: the particles never end
        enc = out.add_stream("libx264", rate=rate)
        enc.width, enc.height, enc.pix_fmt = video.codec_context.width, video.codec_context.height, "yuv420p"
        enc.options = {"crf": "18"}
        start = None
        for frame in inp.decode(video):
            # rgb24: PyAV 10 aborts converting to bgra at some widths.
            rgb = frame.to_ndarray(format="rgb24")
            t = 0.0 if frame.time is None else frame.time
            start = t if start is None else start
            rendered = fx(rgb, t=t - start, duration=duration, out=rgb)
            for packet in enc.encode(av.VideoFrame.from_ndarray(rendered, format="rgb24")):
                out.mux(packet)
        for packet in enc.encode():
            out.mux(packet)


if __name__ == "__main__":
    main(sys.argv)
