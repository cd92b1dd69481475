#!/usr/bin/env bash
# Runs every fuzz target (or the ones named) for SECONDS each (default 60),
# under AddressSanitizer and UndefinedBehaviorSanitizer, starting from the
# seed corpus kept in fuzz/corpus/<target>/.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     e.g. scripts/fuzz.sh 600 router token
#
# The fuzz targets are built in build-asan (clang, as scripts/test.sh builds
# it); FUZZ_NO_BUILD=1 skips the build. New inputs are kept in a scratch
# corpus under build-asan/fuzz-work/<target>/; FUZZ_MERGE=1 adds those that
# reach new code to the seed corpus (minimised: only inputs that add coverage).
# An input that makes a target fail is saved as
# build-asan/fuzz-findings/<target>/crash-* and the script fails; add it to
# the seed corpus once the fault is mended, so it stays checked.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/sanitizer-env.sh
source scripts/sanitizer-env.sh

seconds=${1:-60}
shift || true
build=build-asan

if [ "${FUZZ_NO_BUILD:-0}" != 1 ]; then
  bash scripts/deps.sh test
  configure_asan_build "$build"
  cmake --build "$build" -j2 --target $(ls fuzz/*_fuzz.cpp | xargs -n1 basename | sed 's/\.cpp$//')
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    targets+=("${name%_fuzz}")
  done
fi

failed=()
for target in "${targets[@]}"; do
  work="$build/fuzz-work/$target"
  findings="$build/fuzz-findings/$target"
  mkdir -p "$work" "$findings" "fuzz/corpus/$target"
  log="$build/fuzz-work/$target.log"
  echo "== fuzzing $target for ${seconds}s"
  status=0
  "$build/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/" \
    "$work" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  # The last status line and the run's totals.
  grep -E '^#[0-9]+.*(pulse|DONE|NEW|REDUCE|INITED)' "$log" | tail -n 1 || true
  grep -E '^stat::(number_of_executed_units|peak_rss_mb|new_units_added)' "$log" | tr '\n' ' ' || true
  echo
  if [ "$status" -ne 0 ]; then
    echo "!! $target failed (exit $status); its report:"
    grep -E -A 30 'ERROR: |runtime error:|property failed' "$log" | head -n 60 || tail -n 40 "$log"
    ls "$findings"
    failed+=("$target")
  elif [ "${FUZZ_MERGE:-0}" = 1 ]; then
    "$build/${target}_fuzz" -merge=1 "fuzz/corpus/$target" "$work" >>"$log" 2>&1
    echo "seed corpus of $target: $(ls "fuzz/corpus/$target" | wc -l) inputs"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzz targets that failed: ${failed[*]}"
  exit 1
fi
echo "Fuzzing found nothing in: ${targets[*]}"
