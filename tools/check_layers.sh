#!/usr/bin/env bash
# Include-layer check: every #include "folder/..." must point down the layer order of
# CONVENTIONS.md (include < platform < imageutil < resources < fxkit < effect families < module
# < hosts) or into the including file's own folder. tests/ and bench/ may include anything.
# Entries of tools/layer_allowlist.txt ("file -> included path", one a line) are reported but
# do not fail the check; the list is meant to shrink to empty.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
allowlist=tools/layer_allowlist.txt

layer_of() {
  case "$1" in
    include | qfx) echo 0 ;;
    platform) echo 1 ;;
    imageutil) echo 2 ;;
    resources | imageio) echo 3 ;;
    fxkit) echo 4 ;;
    particles | freeform | transitions | stylize | color) echo 5 ;;
    module) echo 6 ;;
    host | frei0r | python | obs | examples | tools) echo 7 ;;
    *) echo "" ;;
  esac
}

files=0
violations=()
allowed=()
while IFS= read -r file; do
  files=$((files + 1))
  from_dir=${file%%/*}
  from=$(layer_of "$from_dir")
  [ -n "$from" ] || continue
  while IFS= read -r target; do
    to_dir=${target%%/*}
    # A path without a folder, or one found next to the including file, is in its own folder.
    [ "$to_dir" != "$target" ] || continue
    if [ ! -e "$target" ] && [ -e "$(dirname "$file")/$target" ]; then continue; fi
    [ "$to_dir" = "$from_dir" ] && continue
    to=$(layer_of "$to_dir")
    [ -n "$to" ] || continue  # not one of the tree's folders (a system or third-party header)
    if [ "$to" -lt "$from" ]; then continue; fi
    entry="$file -> $target"
    if [ -f "$allowlist" ] && grep -qxF "$entry" "$allowlist"; then
      allowed+=("$entry")
    else
      violations+=("$entry")
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files -co --exclude-standard -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
  grep -v -E '^(tests|bench|build[^/]*)/' | sort)

for entry in "${allowed[@]+"${allowed[@]}"}"; do
  echo "layer check: allowed for now (tools/layer_allowlist.txt): $entry"
done
if [ ${#violations[@]} -gt 0 ]; then
  for entry in "${violations[@]}"; do echo "layer check: upward include: $entry"; done
  echo "layer check: FAILED, ${#violations[@]} upward includes in $files files"
  exit 1
fi
echo "layer check: ok, $files files (${#allowed[@]} allowlisted)"
