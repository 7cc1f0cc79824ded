#!/usr/bin/env bash
# Checks that every C++ source of the project follows .clang-format; lists the files that do not.
set -euo pipefail
cd "$(dirname "$0")/.."
# Build folders (build, build-asan, ...) hold generated sources: not ours to format.
mapfile -t files < <(find . \( -path './build*' -o -path './.git' \) -prune -o \
  -type f \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)
if ! clang-format --dry-run --Werror "${files[@]}" 2>/dev/null; then
  echo "check-format: these files differ from .clang-format (fix with clang-format -i):" >&2
  for f in "${files[@]}"; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || echo "  $f" >&2
  done
  exit 1
fi
echo "check-format: ${#files[@]} files follow .clang-format"
