#!/usr/bin/env bash
# Fails when clang-format would change a C++ source file that git tracks.
# Usage: scripts/check-format.sh    (fix with: clang-format -i <file>...)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.cc' '*.hpp')
[[ ${#files[@]} -eq 0 ]] && exit 0
drifted=()
for file in "${files[@]}"; do
  clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || drifted+=("$file")
done
if [[ ${#drifted[@]} -gt 0 ]]; then
  echo "clang-format would change these files (run: clang-format -i <file>):" >&2
  printf '  %s\n' "${drifted[@]}" >&2
  exit 1
fi
echo "format: ${#files[@]} files as clang-format lays them out"
