#!/usr/bin/env bash
# Sets everything up, builds the module and the qfx host, and renders every effect on the
# built-in sample into ./qfx-demo (open qfx-demo/index.html).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
"$root/tools/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release -DQFX_BUILD_BENCH=OFF -DQFX_BUILD_TESTS=OFF
"$root/build/qfx" demo "${1:-qfx-demo}"
