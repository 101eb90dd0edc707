#!/usr/bin/env bash
# What the first frame of a late part of a render costs (qfx render --segment): each particle
# effect renders a single 1920x1080 frame as part K of a 25 fps render, with K chosen so that
# the part starts at 0 s, 1 min, 10 min and 1 h. A fresh process reaches that time by seeking
# the effect (its simulation steps forward through checkpoints without drawing), so the cost
# grows with the start time; the 0 s row is the process start-up, loading and one frame.
#
#   bench/segment_first_frame.sh                 (QFX=build/qfx RUNS=3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
qfx=${QFX:-$root/build/qfx}
runs=${RUNS:-3}
[ -x "$qfx" ] || { echo "no qfx at $qfx (build it, or set QFX)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed to make the test picture" >&2; exit 2; }
still=$work/in.png
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080" -frames:v 1 "$still"

frames=$((25 * 3600 + 1))  # an hour and a frame: every part is one frame long
printf '%-18s %10s %10s %10s %10s\n' effect "0 s" "1 min" "10 min" "1 h"
for effect in bubble refractive-bubble fireworks water-ripple; do
  line=$(printf '%-18s' "$effect")
  for seconds in 0 60 600 3600; do
    best=""
    for _ in $(seq "$runs"); do
      rm -f "$work"/out_*.png "$work"/*.qfxpart
      start=${EPOCHREALTIME/./}
      "$qfx" render "$effect" -i "$still" -o "$work/out_%07d.png" --frames "$frames" \
        --fps 25 --segment "$((seconds * 25))/$frames" --quiet -y
      t=$((${EPOCHREALTIME/./} - start))  # microseconds
      if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
    done
    line+=$(printf ' %8d ms' "$((best / 1000))")
  done
  echo "$line"
done
