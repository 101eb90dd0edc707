#!/usr/bin/env bash
# Configures and builds one flavour of the tree: tools/build.sh DIR [cmake options...]
set -euo pipefail
dir=$1; shift
cmake -S "$(dirname "$0")/.." -B "$dir" -G Ninja "$@"
cmake --build "$dir" -j "$(nproc)"
