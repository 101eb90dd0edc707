#!/usr/bin/env bash
# Submits a qfx render to Slurm in N segments: a job array with one segment per task, then a
# join job that runs once every task has succeeded and writes the output.
#
#   tools/cluster/slurm_submit.sh -N 16 [options] [--] EFFECT -i IN [-i IN2] -o OUT [render options]
#
# What follows the options is exactly what would follow `qfx render`. Every argument goes to
# sbatch and qfx as one word: nothing given here is read by a shell.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: slurm_submit.sh [options] [--] EFFECT -i IN [-i IN2] -o OUT [qfx render options]

  -N, --segments N     render in N segments, one job array task each ($QFX_SEGMENTS)
  --qfx PATH           the qfx program as the compute nodes see it ($QFX; default: qfx on PATH)
  --max-running M      run at most M tasks of the array at once
  --sbatch OPTION      one more sbatch option for both jobs, e.g. --sbatch=--partition=video
                       (repeat for more)
  --render-sbatch OPTION, --join-sbatch OPTION
                       the same for the array tasks only (e.g. --render-sbatch=--cpus-per-task=8)
                       or for the join job only
  --log-dir DIR        write the jobs' output to DIR/qfx-render-JOB_TASK.out and
                       DIR/qfx-join-JOB.out (default: sbatch's, slurm-JOB_TASK.out here)
  -y, --overwrite      replace existing segments and an existing output (a -y among the
                       render options does the same); else finished segments are skipped,
                       so submitting again renders only the missing ones
  --keep-parts         keep the segment files after joining
  --wait               wait for the join; exit 0 when every task and the join succeeded
  -h, --help           this text

The jobs run in this directory (relative paths are taken from here), with this environment.
The inputs, the output's folder and qfx must be reachable from every compute node.
sbatch's own variables (SBATCH_PARTITION, SBATCH_TIMELIMIT, SBATCH_ACCOUNT, ...) apply.
EOF
}

die() {
  echo "slurm_submit.sh: $*" >&2
  exit 2
}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
segments=${QFX_SEGMENTS:-}
qfx=${QFX:-qfx}
max_running=
log_dir=
overwrite=0
keep_parts=0
wait_join=0
common_opts=()
render_opts=()
join_opts=()

# Options of this script, "--opt value" or "--opt=value"; the render starts at the first word
# that is not an option, or after "--".
while [ $# -gt 0 ]; do
  case $1 in
    --)
      shift
      break
      ;;
    -*) ;;
    *) break ;;
  esac
  opt=$1
  shift
  inline=0
  if [[ $opt == --*=* ]]; then
    value=${opt#*=}
    opt=${opt%%=*}
    inline=1
  fi
  case $opt in
    -N | --segments | --qfx | --max-running | --sbatch | --render-sbatch | --join-sbatch | \
      --log-dir)
      if [ "$inline" -eq 0 ]; then
        [ $# -gt 0 ] || die "$opt needs a value"
        value=$1
        shift
      fi
      case $opt in
        -N | --segments) segments=$value ;;
        --qfx) qfx=$value ;;
        --max-running) max_running=$value ;;
        --sbatch) common_opts+=("$value") ;;
        --render-sbatch) render_opts+=("$value") ;;
        --join-sbatch) join_opts+=("$value") ;;
        --log-dir) log_dir=$value ;;
      esac
      ;;
    -h | --help | -y | --overwrite | --keep-parts | --wait)
      [ "$inline" -eq 0 ] || die "$opt takes no value"
      case $opt in
        -h | --help)
          usage
          exit 0
          ;;
        -y | --overwrite) overwrite=1 ;;
        --keep-parts) keep_parts=1 ;;
        --wait) wait_join=1 ;;
      esac
      ;;
    *) die "unknown option $opt (the render's own options go after its effect, or after --)" ;;
  esac
done

[ $# -gt 0 ] || die "no render given (EFFECT -i IN -o OUT ...); see --help"
[[ $segments =~ ^[1-9][0-9]{0,5}$ ]] ||
  die "-N wants the number of segments (1 or more), not '$segments'"
[ -z "$max_running" ] || [[ $max_running =~ ^[1-9][0-9]{0,5}$ ]] ||
  die "--max-running wants a number of tasks (1 or more), not '$max_running'"
[ -n "$qfx" ] || die "--qfx is empty"

# The output is what the join writes, and a render told to replace its output (-y) has the
# join replace it; the segment option is this script's to give.
output=
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  a=${args[i]}
  case $a in
    --) break ;;
    -o | --output) [ $((i + 1)) -lt ${#args[@]} ] && output=${args[i + 1]} ;;
    --output=*) output=${a#--output=} ;;
    -y | --overwrite) overwrite=1 ;;
    --segment | --segment=*) die "leave --segment out: each array task gets its own" ;;
  esac
done
[ -n "$output" ] || die "the render has no output (-o OUT)"

if [ -n "$log_dir" ]; then
  mkdir -p -- "$log_dir"
  render_opts+=("--output=$log_dir/qfx-render-%A_%a.out")
  join_opts+=("--output=$log_dir/qfx-join-%j.out")
fi

render_flags=()
join_flags=()
if [ "$overwrite" -eq 1 ]; then
  render_flags+=(-y)
  join_flags+=(-y)
fi
[ "$keep_parts" -eq 0 ] || join_flags+=(--keep-parts)

array="0-$((segments - 1))${max_running:+%$max_running}"
array_job=$(sbatch --parsable --array="$array" "${common_opts[@]}" "${render_opts[@]}" \
  "$here/render_segment.sbatch" "$qfx" "$segments" "${render_flags[@]}" "$@")
array_job=${array_job%%;*}
[[ $array_job =~ ^[0-9]+$ ]] || die "sbatch gave no job id for the array ('$array_job')"
echo "render: job array $array_job, $segments tasks" >&2

join_cmd=(sbatch --parsable --dependency="afterok:$array_job" --kill-on-invalid-dep=yes
  "${common_opts[@]}" "${join_opts[@]}")
[ "$wait_join" -eq 0 ] || join_cmd+=(--wait)
join_cmd+=("$here/join_segments.sbatch" "$qfx" "$output" "${join_flags[@]}")

if [ "$wait_join" -eq 0 ]; then
  join_job=$("${join_cmd[@]}")
  echo "join: job ${join_job%%;*}, after the array succeeds; output $output" >&2
  echo "$array_job ${join_job%%;*}"
  exit 0
fi

echo "join: waiting for the array and the join; output $output" >&2
join_status=0
join_job=$("${join_cmd[@]}") || join_status=$?
join_job=${join_job%%;*}
[[ $join_job =~ ^[0-9]+$ ]] || die "sbatch gave no job id for the join ('$join_job')"

# sbatch --wait reports success for a job cancelled before it ran (as the join is when a task
# fails), so the verdict is the jobs' final states.
job_states() {
  { scontrol show job --oneliner "$1" 2>/dev/null || true; } | awk '{
    id = task = state = code = ""
    for (i = 1; i <= NF; i++) {
      eq = index($i, "="); key = substr($i, 1, eq - 1); value = substr($i, eq + 1)
      if (key == "JobId") id = value
      else if (key == "ArrayTaskId") task = value
      else if (key == "JobState") state = value
      else if (key == "ExitCode") code = value
    }
    if (id == "") next
    printf "%s: %s, exit %s\n", task == "" ? "job " id : "task " task " (job " id ")", state, code
  }'
}
join_state=$(job_states "$join_job")
if [ -z "$join_state" ]; then
  # The controller forgets finished jobs after MinJobAge; accounting may still know it.
  join_state=$({ sacct --noheader --allocations --parsable2 --format=State,ExitCode \
    --jobs="$join_job" 2>/dev/null || true; } |
    awk -F'|' -v id="$join_job" 'NR == 1 && NF == 2 { print "job " id ": " $1 ", exit " $2 }')
fi
if [ -z "$join_state" ] && [ "$join_status" -eq 0 ] &&
  { [[ $output == *%* ]] || [ -e "$output" ]; }; then
  echo "slurm_submit.sh: Slurm no longer knows join job $join_job; going by sbatch's exit" \
    "status (0) and the output" >&2
  join_state="job $join_job: COMPLETED, exit 0:0"
fi
case $join_state in
  *": COMPLETED, exit 0:0") ;;
  *)
    echo "slurm_submit.sh: the join did not complete (${join_state:-job $join_job unknown})" >&2
    job_states "$array_job" | grep -v ": COMPLETED, exit 0:0" | sed 's/^/  render /' >&2 ||
      true
    exit 1
    ;;
esac
echo "$output"
