#!/bin/bash
# Runs a generator of a table from the Unicode Character Database over this
# machine's database and compares what it makes with the checked-in table, so
# that the table is never edited by hand nor left behind its script.
# Usage: unicode_table_test.sh SCRIPT TABLE DATABASE_FILE...
# (SCRIPT under tools/, TABLE under console/src/).
set -u
root=$(realpath "$(dirname "$0")/../..")
ucd=/usr/share/unicode
script=$1
table=$2
shift 2

skip() {
    echo "skipped: $1"
    [ "${CI:-}" = true ] && exit 1
    exit 77
}

command -v python3 >/dev/null || skip "python3 is not installed (apt-get install python3)"
for file in "$@"; do
    [ -r "$ucd/$file" ] || skip "$ucd/$file is missing (apt-get install unicode-data)"
done

made=$(mktemp)
trap 'rm -f "$made"' EXIT
python3 "$root/tools/$script" --ucd "$ucd" "$made" || exit 1
version() { head -n 1 "$1" | grep -o '[0-9.]*$'; }
checked_in=$root/console/src/$table
if ! diff -u "$checked_in" "$made"; then
    echo "console/src/$table (Unicode $(version "$checked_in")) is not what"
    echo "tools/$script makes from $ucd (Unicode $(version "$made")): run the script"
    exit 1
fi
echo "console/src/$table is what tools/$script makes from Unicode $(version "$made")"
