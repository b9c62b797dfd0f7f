#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# over its seed corpus (tests/fuzz/corpus/<name>/). Any crash fails the run.
# Usage: scripts/run-fuzzers.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

# Outside CI a machine without clang skips fuzzing with a word; in CI
# (CI=true) nothing is left out: that is a failure.
in_ci() { case "${CI:-}" in ""|0|false|FALSE|False) return 1 ;; *) return 0 ;; esac; }

if ! command -v clang++ >/dev/null 2>&1; then
  if in_ci; then
    echo "run-fuzzers: clang++ not found (CI=true: fuzzing cannot be left out)"
    exit 1
  fi
  echo "run-fuzzers: clang++ not found, fuzzing skipped"
  exit 0
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

shopt -s nullglob
targets=(build/fuzz/tests/fuzz/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "run-fuzzers: the build made no fuzz targets"
  exit 1
fi

# libFuzzer runs on one core: the targets run side by side, as many at once
# as there are cores, each for the whole time on a core of its own.
root=$PWD
batch=$(nproc)
failed=0
report() {   # name work
  local name=$1 work=$2 failures f
  echo "== fuzzed $name for ${seconds}s"
  tail -n 15 "$work/fuzz.log"
  failures=$(find "$work" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) -print)
  if [ -n "$failures" ]; then
    echo "run-fuzzers: $name found a failure:"; echo "$failures"
    for f in $failures; do echo "-- $f:"; od -A d -t x1 "$f" | head -n 20; done
    failed=1
  elif [ "$(cat "$work/status")" != 0 ]; then
    echo "run-fuzzers: $name ended with status $(cat "$work/status")"
    failed=1
  else
    rm -rf "$work"
  fi
}
names=(); works=()
for target in "${targets[@]}"; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  seeds=tests/fuzz/corpus/$name
  work=$(mktemp -d)
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/ 2>/dev/null || true
  echo "== fuzzing $name for ${seconds}s"
  ( cd "$work" && ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
      "$root/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/" "$work" >"$work/fuzz.log" 2>&1; echo $? >"$work/status" ) &
  names+=("$name"); works+=("$work")
  if [ ${#names[@]} -ge "$batch" ]; then
    wait
    for i in "${!names[@]}"; do report "${names[$i]}" "${works[$i]}"; done
    names=(); works=()
  fi
done
wait
for i in "${!names[@]}"; do report "${names[$i]}" "${works[$i]}"; done
[ "$failed" = 0 ] || exit 1
echo "run-fuzzers: no failures"
