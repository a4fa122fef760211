#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what clang-format makes of
# it with the checked-in .clang-format, and shows the difference.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cc' '*.h')
clang-format --dry-run --Werror "${files[@]}"
echo "${#files[@]} C++ files formatted"
