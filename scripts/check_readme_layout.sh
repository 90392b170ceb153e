#!/usr/bin/env bash
# Checks that the Layout table of README.md has one row for every top-level folder of the
# checkout (as `git ls-files` shows them, hidden ones included) and no row for a folder that is
# not there. Run by CTest (test readme_layout); prints every folder that is missing or extra.
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    folders=$(git ls-files | awk -F/ 'NF > 1 { print $1 }' | sort -u)
else
    # An unpacked archive: the folders on disk, without build trees.
    folders=$(find . -mindepth 1 -maxdepth 1 -type d ! -name .git ! -name 'build*' ! -name out \
        -printf '%f\n' | sort -u)
fi

# The rows of the table under "## Layout": a first cell such as | `xpath/` |.
rows=$(awk '/^## /{ inside = ($0 == "## Layout") } inside' README.md |
    sed -n 's/^| *`\([^`/]*\)\/` *|.*/\1/p' | sort -u)
if [ -z "$rows" ]; then
    echo "README.md: no Layout table (a '## Layout' section with rows such as | \`core/\` |)"
    exit 1
fi

missing=$(comm -23 <(echo "$folders") <(echo "$rows"))
extra=$(comm -13 <(echo "$folders") <(echo "$rows"))
status=0
for f in $missing; do
    echo "README.md: the Layout table has no row for the folder $f/"
    status=1
done
for f in $extra; do
    echo "README.md: the Layout table has a row for $f/, which the checkout does not hold"
    status=1
done
[ "$status" -eq 0 ] && echo "README.md Layout: $(echo "$folders" | wc -l) folders, one row each"
exit "$status"
