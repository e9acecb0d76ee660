#!/usr/bin/env bash
# Keeps the C++ sources in the style that .clang-format describes (clang-format 14 from Debian;
# `bash scripts/velmaro.sh format` installs it first).
#   scripts/format.sh          rewrite every source that is not formatted
#   scripts/format.sh --check  change nothing; fail, naming each source that is not formatted
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
formatter="${VELMARO_CLANG_FORMAT:-clang-format-14}"

case "${1:-}" in
    "")      check=0 ;;
    --check) check=1 ;;
    *)       echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

if ! command -v "$formatter" > /dev/null; then
    echo "$formatter is missing: bash scripts/velmaro.sh format installs it" >&2
    exit 2
fi

cd "$here"

unformatted=()
find_unformatted() {
    unformatted=()
    while IFS= read -r -d '' file; do
        if ! "$formatter" --style=file "$file" | cmp -s - "$file"; then
            unformatted+=("$file")
        fi
    done < <(git ls-files -z -- '*.cpp' '*.h')
}

find_unformatted

if [ "$check" -eq 1 ]; then
    [ ${#unformatted[@]} -eq 0 ] && exit 0
    echo "Not formatted (bash scripts/format.sh rewrites them):" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    exit 1
fi

# clang-format settles a few constructs (a wrapped expression in a short case label) only on a
# second pass, so it runs until the check would pass.
for pass in 1 2 3; do
    [ ${#unformatted[@]} -eq 0 ] && exit 0
    [ "$pass" -eq 1 ] && printf 'Formatting %s\n' "${unformatted[@]}"
    "$formatter" --style=file -i "${unformatted[@]}"
    find_unformatted
done

echo "clang-format does not settle on:" >&2
printf '  %s\n' "${unformatted[@]}" >&2
exit 1
