#!/usr/bin/env bash
# Checks that every C++ source git tracks is formatted as the repository's
# .clang-format says (clang-format --dry-run -Werror); lists each place that
# is not and exits non-zero. With --fix, formats those files in place.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if ((${#files[@]} == 0)); then
  echo "format: no C++ sources found (not a git checkout?)" >&2
  exit 1
fi
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "format: the files above differ from clang-format's layout; bash scripts/check-format.sh --fix formats them" >&2
  exit 1
fi
echo "format: ${#files[@]} files formatted as .clang-format says"
