#!/usr/bin/env bash
# Brings up a throwaway one-node Slurm cluster on this machine and proves that a render split
# into segments over a job array and joined by the dependent join job gives the same frames
# and the same sound as one whole render, and that submitting it again where some segments are
# finished renders only the others:
#
#   tools/cluster/slurm_local_check.sh [QFX]        (default: $QFX, else build/qfx)
#
# Everything lives in a private temporary folder: a fresh random munge key, slurm.conf, state,
# logs, the clip and the renders. The daemons run in the foreground as children of this script
# and are stopped, and the folder removed, on exit. Where Slurm or munge is missing or the
# daemons cannot start, it says why and exits 0 ("skipped"); with QFX_REQUIRE_SLURM=1 that is
# a failure (exit 1). A wrong result is always a failure.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
qfx=${1:-${QFX:-build/qfx}}
segments=3
frames=48 # 2 s at 24 fps

say() { echo "slurm-check: $*" >&2; }
fail() {
  say "FAILED: $*"
  exit 1
}
unavailable() {
  say "$*"
  if [ "${QFX_REQUIRE_SLURM:-0}" = 1 ]; then
    say "FAILED: a working local Slurm cluster is required here (QFX_REQUIRE_SLURM=1)"
    exit 1
  fi
  say "skipped"
  exit 0
}

[ -x "$qfx" ] || fail "no qfx program at '$qfx' (build it, or pass its path)"
qfx=$(cd "$(dirname "$qfx")" && pwd)/$(basename "$qfx")
export PATH=$PATH:/usr/sbin:/sbin
for tool in munged slurmctld slurmd sbatch sinfo squeue scancel ffmpeg ffprobe; do
  command -v "$tool" >/dev/null 2>&1 ||
    unavailable "'$tool' is not installed (tools/setup.sh installs slurm-wlm, munge and ffmpeg)"
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qfx-slurm.XXXXXX")
pids=()
cleanup() {
  local status=$?
  # Jobs still running (after a timeout) end before their slurmd does.
  if [ "${SLURM_CONF:-}" = "$tmp/slurm.conf" ] && [ ${#pids[@]} -ge 2 ]; then
    scancel --quiet --user="$(id -un)" >/dev/null 2>&1 || true
    for _ in $(seq 1 50); do
      [ -z "$(squeue --noheader 2>/dev/null)" ] && break
      sleep 0.1
    done
  fi
  # Newest first: slurmd, slurmctld, then munged.
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
  done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    local n=0
    while kill -0 "${pids[i]}" 2>/dev/null && [ $n -lt 50 ]; do
      sleep 0.1
      n=$((n + 1))
    done
    kill -KILL "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf -- "$tmp"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

show_logs() {
  local f
  for f in "$@"; do
    [ -s "$f" ] || continue
    say "---- ${f#"$tmp"/}"
    tail -n 30 -- "$f" >&2
  done
}

# Two free TCP ports next to each other, for slurmctld and slurmd.
port_listening() {
  local hex
  hex=$(printf ':%04X' "$1")
  awk -v p="$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { found = 1 }
                   END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}
port=
for _ in $(seq 1 50); do
  p=$((20000 + RANDOM % 30000))
  if ! port_listening "$p" && ! port_listening $((p + 1)); then
    port=$p
    break
  fi
done
[ -n "$port" ] || unavailable "no two free TCP ports found for slurmctld and slurmd"

user=$(id -un)
node=$(uname -n)
node=${node%%.*}
cpus=$(nproc)
mkdir -p "$tmp/state" "$tmp/spool" "$tmp/logs" "$tmp/work"
chmod 0711 "$tmp" # munged wants every user able to reach its socket

# A fresh key for this cluster only, readable by nobody else.
(
  umask 077
  if command -v mungekey >/dev/null 2>&1; then
    mungekey --create --keyfile="$tmp/munge.key"
  else
    dd if=/dev/urandom of="$tmp/munge.key" bs=1024 count=1 status=none
  fi
)
chmod 0400 "$tmp/munge.key"

cat >"$tmp/slurm.conf" <<EOF
ClusterName=qfxcheck
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$tmp/munge.socket
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/logs/slurmctld.log
SlurmdLogFile=$tmp/logs/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
KillWait=5
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=check Nodes=$node Default=YES MaxTime=10 State=UP
EOF
# Only this cluster's settings: nothing from a surrounding job or the caller's sbatch defaults.
while read -r var; do
  unset "$var"
done < <(compgen -e | grep -E '^(SLURM|SBATCH|SALLOC|SRUN)_' || true)
unset JOB_COMPLETION_INDEX
export SLURM_CONF=$tmp/slurm.conf

started=$(date +%s)
munged --foreground --force --key-file="$tmp/munge.key" --socket="$tmp/munge.socket" \
  --pid-file="$tmp/munged.pid" --seed-file="$tmp/munged.seed" --log-file="$tmp/logs/munged.log" \
  >"$tmp/logs/munged.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do
  [ -S "$tmp/munge.socket" ] && break
  kill -0 "${pids[0]}" 2>/dev/null || break
  sleep 0.1
done
if [ ! -S "$tmp/munge.socket" ]; then
  show_logs "$tmp/logs/munged.out" "$tmp/logs/munged.log"
  unavailable "munged did not start"
fi

slurmctld -D -i -f "$tmp/slurm.conf" >"$tmp/logs/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -N "$node" -f "$tmp/slurm.conf" >"$tmp/logs/slurmd.out" 2>&1 &
pids+=($!)

state=
for _ in $(seq 1 150); do
  state=$(sinfo --noheader --nodes="$node" --format=%t 2>/dev/null || true)
  [ "$state" = idle ] && break
  for pid in "${pids[@]}"; do
    kill -0 "$pid" 2>/dev/null || break 2
  done
  sleep 0.2
done
if [ "$state" != idle ]; then
  show_logs "$tmp"/logs/*
  unavailable "the one-node cluster did not come up (node state '${state:-unknown}')"
fi
say "cluster up in $(($(date +%s) - started)) s: node $node, $cpus CPUs, ports $port-$((port + 1))"

# From here on everything must work.
cd "$tmp/work"
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=192x108:rate=24" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 2 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac clip.mp4 || fail "ffmpeg could not make the test clip"

render=(temperature -i clip.mp4 --codec ffv1 --set "degree=0.8@0,-0.8@2" --quiet)
"$qfx" render "${render[@]}" -o whole.mkv || fail "the whole render failed"

# submit OUT [slurm_submit.sh options]: the render into OUT as an array and its join, waited for.
submit() {
  local out=$1 submit_status=0
  shift
  timeout 120 "$here/slurm_submit.sh" --segments "$segments" --qfx "$qfx" --wait \
    --log-dir "$tmp/logs" "$@" -- "${render[@]}" -o "$out" >/dev/null || submit_status=$?
  if [ "$submit_status" -ne 0 ]; then
    if compgen -G "$tmp/logs/qfx-*.out" >/dev/null; then
      show_logs "$tmp"/logs/qfx-*.out
    else
      show_logs "$tmp/logs/slurmctld.log"
    fi
    fail "the segmented render into $out on Slurm failed (exit $submit_status)"
  fi
  [ -f "$out" ] || fail "the join job wrote no $out"
}

mkdir split
submit split/joined.mkv
leftovers=$(find split -mindepth 1 ! -name joined.mkv)
[ -z "$leftovers" ] || fail "the join left files behind: $leftovers"

# Submitting again after a failed run renders only what is missing: here segment 1 finished,
# and segment 2 was stopped after its video was in place but before its record was written.
mkdir resume
for k in 1 2; do
  "$qfx" render "${render[@]}" -o resume/joined.mkv --segment "$k/$segments" ||
    fail "segment $k/$segments rendered by hand failed"
done
rm resume/joined.part-0002-of-0003.qfxpart
echo "left over" >resume/joined.part-0002-of-0003.mkv
finished=$(stat -c %i resume/joined.part-0001-of-0003.mkv)
submit resume/joined.mkv --keep-parts
[ "$(stat -c %i resume/joined.part-0001-of-0003.mkv)" = "$finished" ] ||
  fail "the re-run rendered the finished segment 1 again"

video_md5() {
  ffmpeg -nostdin -v error -i "$1" -map 0:v:0 -f framemd5 - | grep -v '^#'
}
audio_seconds() {
  ffprobe -v error -select_streams a:0 -show_entries packet=pts_time,duration_time \
    -of csv=p=0 "$1" | awk -F, 'NR == 1 { first = $1 } { end = $1 + $2 }
                                 END { if (NR) printf "%.4f\n", end - first }'
}

whole_md5=$(video_md5 whole.mkv)
joined_md5=$(video_md5 split/joined.mkv)
whole_frames=$(grep -c . <<<"$whole_md5" || true)
[ "$whole_frames" -eq "$frames" ] || fail "the whole render has $whole_frames frames, not $frames"
if [ "$whole_md5" != "$joined_md5" ]; then
  diff <(echo "$whole_md5") <(echo "$joined_md5") | head -n 20 >&2 || true
  fail "the joined render's frames differ from the whole render's"
fi
[ "$(video_md5 resume/joined.mkv)" = "$whole_md5" ] ||
  fail "the render resumed on Slurm differs from the whole render"

whole_audio=$(audio_seconds whole.mkv)
joined_audio=$(audio_seconds split/joined.mkv)
[ -n "$whole_audio" ] || fail "the whole render has no sound"
awk -v s="$whole_audio" 'BEGIN { exit !(s > 1.9 && s < 2.1) }' ||
  fail "the whole render's sound lasts $whole_audio s, not about 2 s"
[ "$whole_audio" = "$joined_audio" ] ||
  fail "the sound lasts $whole_audio s whole and ${joined_audio:-no} s joined"

say "OK: $frames frames in $segments segments joined identical to the whole render," \
  "sound $joined_audio s, and again when resumed; $(($(date +%s) - started)) s in all"
