#!/usr/bin/env bash
# Installs what the demo needs, builds the module and the qfx host, and renders every effect on the
# built-in sample into ./qfx-demo (open qfx-demo/index.html).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Only what building and the demo need; .ci/run installs everything else.
"$root/tools/setup.sh" demo
"$root/tools/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release -DQFX_BUILD_BENCH=OFF -DQFX_BUILD_TESTS=OFF
"$root/build/qfx" demo "${1:-qfx-demo}"
