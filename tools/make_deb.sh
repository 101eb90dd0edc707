#!/usr/bin/env bash
# Builds the Debian package qfx-dsp_VERSION_amd64.deb in BUILD_DIR (default build-deb):
#   tools/make_deb.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-deb}
"$root/tools/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_LIBDIR=lib -DQFX_BUILD_TESTS=OFF -DQFX_BUILD_BENCH=OFF
(cd "$dir" && cpack -G DEB)
ls "$dir"/qfx-dsp_*_amd64.deb
