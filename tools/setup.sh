#!/usr/bin/env bash
# Installs what qfx-dsp needs on a fresh Debian machine, by profile:
#   tools/setup.sh demo    building the module and qfx, and `qfx demo` (what tools/demo.sh runs)
#   tools/setup.sh [ci]    everything the tests, benchmarks, sanitizer and clang builds, the
#                          frei0r, Python and OBS hosts and the Slurm job need (.ci/run)
#   tools/setup.sh --list PROFILE   prints the profile's packages and installs nothing
set -euo pipefail

build=(
  g++ cmake ninja-build pkg-config
  libpng-dev libjpeg62-turbo-dev libtiff-dev zlib1g-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
)
everything=(
  "${build[@]}"
  libgtest-dev libgmock-dev libbenchmark-dev
  frei0r-plugins-dev ffmpeg melt clang
  frei0r-plugins gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad ges1.0-tools
  dpkg-dev file
  chromium-headless-shell
  python3-dev python3-venv python3-setuptools python3-pybind11 python3-numpy python3-av python3-pytest
  slurm-wlm munge
  libobs-dev xvfb xauth libx11-dev libgl1-mesa-dri libegl-mesa0
)

list=0
if [ "${1:-}" = "--list" ]; then
  list=1
  shift
fi
case "${1:-ci}" in
  demo) packages=("${build[@]}") ;;
  ci | all) packages=("${everything[@]}") ;;
  *)
    echo "setup: unknown profile '$1' (demo, or ci for everything)" >&2
    exit 2
    ;;
esac
if [ "$list" = 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
