#!/usr/bin/env bash
# Runs a segmented qfx render on Kubernetes: the Indexed render Job, and once it is complete the
# join Job. Jobs of the same names left from an earlier run are deleted first.
#
#   tools/cluster/k8s/run.sh [--timeout SECONDS] [kubectl options such as -n NAMESPACE]
#
# The volume (volume.yaml) must exist and hold the inputs. $KUBECTL picks the kubectl program.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
kubectl=${KUBECTL:-kubectl}
timeout=86400
kube_opts=()
while [ $# -gt 0 ]; do
  case $1 in
    --timeout)
      [ $# -ge 2 ] || { echo "run.sh: --timeout needs seconds" >&2; exit 2; }
      timeout=$2
      shift 2
      ;;
    --timeout=*)
      timeout=${1#--timeout=}
      shift
      ;;
    *)
      kube_opts+=("$1")
      shift
      ;;
  esac
done
if ! [[ $timeout =~ ^[1-9][0-9]*$ ]]; then
  echo "run.sh: --timeout wants seconds, not '$timeout'" >&2
  exit 2
fi

kube() { "$kubectl" "${kube_opts[@]}" "$@"; }

# Waits until the Job is Complete (0) or Failed (1). `kubectl wait --for=condition=complete`
# alone would sit out its whole timeout on a Job that has failed.
wait_job() {
  local job=$1 deadline=$((SECONDS + timeout)) conditions
  while :; do
    conditions=$(kube get job "$job" \
      -o 'jsonpath={range .status.conditions[?(@.status=="True")]}{.type}{" "}{end}')
    case " $conditions " in
      *" Complete "*) return 0 ;;
      *" Failed "*)
        echo "run.sh: job $job failed:" >&2
        kube get pods -l "job-name=$job" >&2 || true
        return 1
        ;;
    esac
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "run.sh: job $job not finished after $timeout s" >&2
      return 1
    fi
    sleep 5
  done
}

kube delete job qfx-render qfx-join --ignore-not-found
kube apply -f "$here/render-job.yaml"
wait_job qfx-render
echo "run.sh: every segment rendered; joining" >&2
kube apply -f "$here/join-job.yaml"
wait_job qfx-join
kube logs job/qfx-join
