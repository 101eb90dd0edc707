#!/usr/bin/env bash
# Installs what qfx-dsp needs to build, test and render on a fresh Debian machine.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libpng-dev libjpeg62-turbo-dev libtiff-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  frei0r-plugins-dev ffmpeg melt clang
  frei0r-plugins gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad ges1.0-tools
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  chromium-headless-shell
  python3-dev python3-venv python3-setuptools python3-pybind11 python3-numpy python3-av python3-pytest
  slurm-wlm munge
  libobs-dev xvfb xauth libx11-dev libgl1-mesa-dri libegl-mesa0
)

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
