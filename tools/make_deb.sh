#!/usr/bin/env bash
# Builds the Debian package qfx-dsp_VERSION_amd64.deb in BUILD_DIR (default build-deb) and
# prints its path as the only line on standard output (the build's own output goes to stderr):
#   tools/make_deb.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-deb}
"$root/tools/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_LIBDIR=lib -DQFX_BUILD_TESTS=OFF -DQFX_BUILD_BENCH=OFF >&2
# A package of an earlier version would otherwise stay beside the new one.
rm -f "$dir"/qfx-dsp_*_amd64.deb
(cd "$dir" && cpack -G DEB) >&2
debs=("$dir"/qfx-dsp_*_amd64.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "make_deb: expected one qfx-dsp_*_amd64.deb in $dir, found: ${debs[*]}" >&2
  exit 1
fi
echo "${debs[0]}"
