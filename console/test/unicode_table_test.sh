#!/bin/bash
# Runs tools/unprintable_ranges.py over this machine's Unicode Character
# Database and compares its table with the checked-in one, so that the table
# is never edited by hand nor left behind the script.
set -u
root=$(realpath "$(dirname "$0")/../..")
ucd=/usr/share/unicode

skip() {
    echo "skipped: $1"
    [ "${CI:-}" = true ] && exit 1
    exit 77
}

command -v python3 >/dev/null || skip "python3 is not installed (apt-get install python3)"
for file in UnicodeData.txt DerivedCoreProperties.txt; do
    [ -r "$ucd/$file" ] || skip "$ucd/$file is missing (apt-get install unicode-data)"
done

made=$(mktemp)
trap 'rm -f "$made"' EXIT
python3 "$root/tools/unprintable_ranges.py" --ucd "$ucd" "$made" || exit 1
version() { head -n 1 "$1" | grep -o '[0-9.]*$'; }
checked_in=$root/console/src/unprintable_ranges.inc
if ! diff -u "$checked_in" "$made"; then
    echo "console/src/unprintable_ranges.inc (Unicode $(version "$checked_in")) is not what"
    echo "tools/unprintable_ranges.py makes from $ucd (Unicode $(version "$made")): run the script"
    exit 1
fi
echo "console/src/unprintable_ranges.inc is what the script makes from Unicode $(version "$made")"
