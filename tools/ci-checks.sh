#!/usr/bin/env bash
# The checks a CI run makes after `make test`, in this order, each failing the run:
#
#   asan    the engine, textio, containers, settings and cli tests under AddressSanitizer
#           and UBSan (`make test-asan` limited to those labels and their test programs,
#           in build-asan/);
#   tsan    the conversion tests of the engine (one source and several), the two-thread
#           differential test and the pipeline's own among them, under ThreadSanitizer
#           (build-tsan/); a data race stops the run;
#   fuzz    every fuzz target of bench/fuzz/ for FUZZ_SECONDS (default 30) from its
#           checked-in corpus (`make fuzz`, build-fuzz/); a crash or a broken rule stops
#           the run with the input saved;
#   format  clang-format on the C++ files changed since FORMAT_BASE (default: where the
#           branch left main, or the commit before when on main itself): any line
#           .clang-format would lay out differently fails.
#
#   tools/ci-checks.sh                 # all four
#   tools/ci-checks.sh tsan format     # some of them, in the order given
#
# JOBS (default: the number of cores) is passed to every build. Each step prints how long
# it took. The build folders are kept, so a second run builds only what changed (with
# ccache, when installed, also after a clean clone).
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
ASAN_LABELS='engine|textio|containers|settings|cli'
# The engine's tests that run conversions, on several threads among them.
TSAN_TESTS=(engine_NDJSONUtilsThreads_test engine_NDJSONUtils_test engine_ConversionPipeline_test
  engine_NDJSONUtilsWorkbook_test engine_NDJSONUtilsSources_test)

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# The test programs of the folders ASAN_LABELS names, and the program the cli tests run.
asan_targets() {
  local dir file
  echo dunmarrow
  for dir in ${ASAN_LABELS//|/ }; do
    for file in tests/"$dir"/*_test.cpp; do
      file=${file##*/}
      echo "${dir}_${file%.cpp}"
    done
  done
}

step_asan() {
  make test-asan JOBS="$JOBS" ASAN_LABELS="$ASAN_LABELS" ASAN_TARGETS="$(asan_targets | tr '\n' ' ')"
}

step_tsan() {
  # Tests are listed when they run, not when they are built: the listing would run the
  # programs under ThreadSanitizer at build time.
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST -DDUNMARROW_WITH_WINDOW=OFF
  cmake --build build-tsan -j "$JOBS" --target dunmarrow "${TSAN_TESTS[@]}"
  local test
  for test in "${TSAN_TESTS[@]}"; do
    echo "-- $test"
    # ThreadSanitizer's shadow memory does not fit the address layouts of newer kernels'
    # randomisation; setarch -R turns it off for the test alone.
    DUNMARROW_EXE="$PWD/build-tsan/dunmarrow" TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      setarch "$(uname -m)" -R "build-tsan/tests/$test" --gtest_brief=1
  done
}

step_fuzz() {
  make fuzz JOBS="$JOBS" FUZZ_SECONDS="$FUZZ_SECONDS"
}

step_format() {
  command -v clang-format >/dev/null 2>&1 || { echo "clang-format is missing (Debian package clang-format)"; return 1; }
  local base=${FORMAT_BASE:-}
  if [ -z "$base" ]; then
    if git rev-parse -q --verify main >/dev/null && [ "$(git rev-parse HEAD)" != "$(git rev-parse main)" ]; then
      base=$(git merge-base main HEAD)
    else
      base=HEAD~1
    fi
  fi
  local files
  mapfile -t files < <(git diff --name-only --diff-filter=ACMR "$base" -- '*.cpp' '*.h')
  echo "-- ${#files[@]} changed C++ files since $(git rev-parse --short "$base")"
  [ "${#files[@]}" -eq 0 ] || clang-format --dry-run --Werror "${files[@]}"
}

steps=("$@")
[ "${#steps[@]}" -gt 0 ] || steps=(asan tsan fuzz format)
for step in "${steps[@]}"; do
  case "$step" in
    asan | tsan | fuzz | format) ;;
    *) echo "unknown step: $step (asan, tsan, fuzz, format)"; exit 2 ;;
  esac
done
for step in "${steps[@]}"; do
  echo "== $step"
  start=$SECONDS
  "step_$step"
  echo "== $step passed in $((SECONDS - start)) s"
done
