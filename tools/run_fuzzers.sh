#!/usr/bin/env bash
# Builds the libFuzzer targets of tools/fuzz (the file loader, the DIB reader and the module's
# C interface) with clang (-fsanitize=fuzzer,address,undefined)
# and runs each for a while, starting from the seeds in tools/fuzz/seeds/<target>/.
#   tools/run_fuzzers.sh [seconds per target, default 30]
# Exits non-zero when a target crashes, leaks or times out; the input that did it is kept in
# the build folder (QFX_FUZZ_BUILD_DIR, default build-fuzz) under artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
build=${QFX_FUZZ_BUILD_DIR:-$root/build-fuzz}

cmake -S "$root/tools/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)"

mkdir -p "$build/artifacts"
for target in fuzz_file_loader fuzz_dib_reader fuzz_module_abi; do
  echo "== $target for ${seconds}s"
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  log="$build/$target.log"
  status=0
  "$build/$target" "$corpus" "$root/tools/fuzz/seeds/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 >"$log" 2>&1 || status=$?
  grep -E "^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)" "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" >&2
    echo "$target failed (exit $status); the input is in $build/artifacts" >&2
    exit 1
  fi
done
echo "== fuzzers: no crash"
