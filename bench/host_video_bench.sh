#!/usr/bin/env bash
# qfx against ffmpeg on one clip, side by side: `qfx render temperature` and ffmpeg's own
# colortemperature filter, both encoding H.264 with libx264 at crf 18, preset veryfast, 4:2:0,
# and both copying the AAC sound. Runs alternate; the medians of wall, user and system time are
# reported with qfx's wall time as a multiple of ffmpeg's.
#
#   bench/host_video_bench.sh [CLIP]      (default: a generated 10 s 1920x1080 25 fps clip)
#   QFX=build/qfx RUNS=5 bench/host_video_bench.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
qfx=${QFX:-$root/build/qfx}
runs=${RUNS:-3}
[ -x "$qfx" ] || { echo "no qfx at $qfx (build it, or set QFX)" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed for the comparison" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clip=${1:-}
if [ -z "$clip" ]; then
  clip=$work/clip.mp4
  echo "making a 10 s 1920x1080 25 fps H.264 + AAC clip ..." >&2
  # A moving test pattern: light for the encoders, so the hosts' own costs show.
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 10 \
    -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -c:a aac -b:a 128k "$clip"
fi

run_qfx() {
  "$qfx" render temperature -i "$clip" -o "$work/qfx.mp4" --set degree=0.4 -y --quiet
}
run_ffmpeg() {
  ffmpeg -v error -nostdin -y -i "$clip" -vf colortemperature=temperature=5000 \
    -c:v libx264 -crf 18 -preset veryfast -pix_fmt yuv420p -c:a copy "$work/ffmpeg.mp4"
}

# Appends "wall user sys" (seconds) of one run of $1 to the file $2.
measure() {
  local TIMEFORMAT='%R %U %S'
  { time "$1" >/dev/null; } 2>>"$2"
}

for ((i = 1; i <= runs; i++)); do
  measure run_qfx "$work/qfx.times"
  measure run_ffmpeg "$work/ffmpeg.times"
done

median() {  # column $1 of file $2
  awk -v c="$1" '{print $c}' "$2" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

printf 'clip: %s, %d runs each, %d processors\n' "$clip" "$runs" "$(nproc)"
printf '%-8s %9s %9s %9s %9s\n' "" "wall s" "user s" "sys s" "sys %"
for tool in qfx ffmpeg; do
  w=$(median 1 "$work/$tool.times")
  u=$(median 2 "$work/$tool.times")
  s=$(median 3 "$work/$tool.times")
  printf '%-8s %9.2f %9.2f %9.2f %8.1f%%\n' "$tool" "$w" "$u" "$s" "$(awk -v u="$u" -v s="$s" 'BEGIN {print 100 * s / (u + s)}')"
done
awk -v q="$(median 1 "$work/qfx.times")" -v f="$(median 1 "$work/ffmpeg.times")" \
  'BEGIN {printf "qfx wall / ffmpeg wall: %.3f\n", q / f}'
