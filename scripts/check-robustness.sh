#!/usr/bin/env bash
# The robustness checks, each failing on any report:
#  1. the whole test suite built with AddressSanitizer and
#     UndefinedBehaviorSanitizer (clang), the tool under test included;
#  2. the end-to-end cases with the tool under valgrind;
#  3. each libFuzzer target for FUZZ_SECONDS (default 60) from the seeds
#     in fuzz/corpus.
# Needs clang, libclang-rt-14-dev (or the runtime of the clang in use),
# valgrind, and what the test suite needs.
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${FUZZ_SECONDS:-60}

echo "== test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
# The Windows build is not sanitized; its tests would only run again.
CC=clang CXX=clang++ cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKIKAN_WERROR=ON -DKIKAN_SANITIZE=ON -DKIKAN_WINDOWS_TESTS=OFF
cmake --build build-sanitize
ctest --test-dir build-sanitize --output-on-failure -j 4

echo "== end-to-end cases under valgrind"
cmake -S . -B build-valgrind -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIKAN_WERROR=ON \
  -DKIKAN_WINDOWS_TESTS=OFF
cmake --build build-valgrind
# valgrind keeps descriptors of its own and caps the tool's limit, so the
# cases that set a low limit cannot run under it.
KIKAN_TEST_WRAPPER="$(command -v valgrind) -q --error-exitcode=1" \
  ctest --test-dir build-valgrind --output-on-failure -j 4 -L e2e -LE descriptor_limits  # -L is a regular expression

echo "== fuzzers, ${fuzz_seconds} s each"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKIKAN_WERROR=ON -DKIKAN_FUZZ=ON -DKIKAN_TESTS=OFF
cmake --build build-fuzz
for target in command_line separator text_conversion; do
  work=build-fuzz/corpus-$target
  mkdir -p "$work"
  echo "-- $target"
  build-fuzz/fuzz/kikan_${target}_fuzzer -max_total_time="$fuzz_seconds" -timeout=10 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/ "$work" fuzz/corpus/$target
done
echo "== all robustness checks passed"
