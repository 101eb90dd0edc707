#!/usr/bin/env bash
# Installs the Debian package with apt, checks that the editors' hosts find every effect with
# no FREI0R_PATH and that qfx runs from the PATH, then removes it and checks nothing is left.
#   QFX_DEB_TEST=1 tools/check_deb.sh build-deb/qfx-dsp_VERSION_amd64.deb     (as root)
# It changes the system, so it runs only when asked to (.ci/run does), and never over an
# installed qfx-dsp.
set -euo pipefail

deb=${1:?usage: QFX_DEB_TEST=1 $0 PACKAGE.deb}
if [ "${QFX_DEB_TEST:-}" != 1 ]; then
  echo "check_deb: installs and removes a system package; set QFX_DEB_TEST=1 to run it" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "check_deb: must run as root (apt-get install)" >&2
  exit 2
fi
if dpkg-query -W -f='${Status}' qfx-dsp 2>/dev/null | grep -q "install ok installed"; then
  echo "check_deb: qfx-dsp is installed already; not touching it" >&2
  exit 2
fi
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
version=$(dpkg-deb -f "$deb" Version)

work=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q qfx-dsp >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check WHAT WANT GOT
  if [ "$2" = "$3" ]; then
    echo "check_deb: ok   $1 ($3)"
  else
    echo "check_deb: FAIL $1: want $2, got $3" >&2
    failures=$((failures + 1))
  fi
}

echo "check_deb: installing $deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; exit 1; }
installed=1
dpkg -L qfx-dsp >"$work/files"

# What the editors' hosts see by themselves: no FREI0R_PATH, a fresh GStreamer registry.
unset FREI0R_PATH QFX_MODULE
export GST_REGISTRY=$work/registry.bin
check "melt filters" 9 "$(melt -query filters 2>/dev/null | grep -c 'frei0r\.qfx_' || true)"
check "melt transitions" 3 "$(melt -query transitions 2>/dev/null | grep -c 'frei0r\.qfx_' || true)"
check "GStreamer elements" 12 "$(gst-inspect-1.0 frei0r 2>/dev/null | grep -c 'frei0r-[a-z]*-qfx-' || true)"
check "Kdenlive effects" 9 "$(ls /usr/share/kdenlive/effects/frei0r_qfx_*.xml | wc -l)"
check "Kdenlive transitions" 3 "$(ls /usr/share/kdenlive/transitions/frei0r_qfx_*.xml | wc -l)"
check "Shotcut filters" 9 "$(ls -d /usr/share/shotcut/qml/filters/qfx_*/ | wc -l)"
check "pkg-config" "$version" "$(pkg-config --modversion qfx-dsp 2>/dev/null || echo none)"

# qfx from the PATH, away from any build tree.
(cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" qfx list >"$work/list.txt" 2>&1) || true
check "qfx list" 12 "$(($(wc -l <"$work/list.txt") - 1))"
ffmpeg -v error -f lavfi -i testsrc2=size=64x48 -frames:v 1 "$work/in.png"
(cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" \
  qfx render temperature -i in.png -o out.png --set degree=0.5 --quiet) || true
check "qfx render" yes "$([ -s "$work/out.png" ] && echo yes || echo no)"

echo "check_deb: removing"
DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q qfx-dsp >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; exit 1; }
installed=0
left=0
while IFS= read -r f; do
  if [ -f "$f" ] || [ -L "$f" ]; then echo "check_deb: left behind: $f" >&2; left=$((left + 1)); fi
done <"$work/files"
check "files left after removal" 0 "$left"
check "package state" gone "$(dpkg-query -W -f='${Status}' qfx-dsp 2>/dev/null | grep -q 'install ok' && echo there || echo gone)"

if [ "$failures" -ne 0 ]; then
  echo "check_deb: $failures check(s) failed" >&2
  exit 1
fi
echo "check_deb: the package installs, works and removes cleanly"
