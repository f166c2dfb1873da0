#!/bin/bash
# Runs the cross-built trajet.exe under Wine against COM ports mapped onto
# pseudo-terminals, in a private namespace whose /dev holds no serial device.
# Usage: trajet_wine_test.sh PATH_TO_TRAJET_EXE
set -u
exe=$1

skip() {
    echo "skipped: $1"
    [ "${CI:-}" = true ] && exit 1
    exit 77
}

[ -f "$exe" ] || skip "$exe is not built (needs g++-mingw-w64-x86-64)"
exe=$(realpath "$exe")
[ -x /usr/lib/wine/wine64 ] || skip "wine64 is not installed (apt-get install wine64)"
command -v socat >/dev/null || skip "socat is not installed"

source "$(dirname "$(realpath "$0")")/../../test_support/wine_env.sh"
wine_env_enter "$0" "$@"

started=$(date +%s%N)
elapsed() { echo "$((($(date +%s%N) - started) / 1000000)) ms"; }
wine_env_setup "$exe"
echo "wine prefix ready in $(elapsed)"

failures=0
# check LABEL INPUT EXPECTED_STATUS EXPECTED_OUTPUT (printf %b escapes)
check() {
    printf '%b' "$2" | "$wine" "$exe" >"$work/out" 2>"$work/err"
    local status=$?
    printf '%b' "$4" >"$work/expected"
    if [ "$status" -ne "$3" ] || ! cmp -s "$work/out" "$work/expected"; then
        echo "FAIL $1: status $status (wanted $3)"
        echo "--- output:"; od -c "$work/out" | head -20
        echo "--- wanted:"; od -c "$work/expected" | head -20
        echo "--- error:"; cat -A "$work/err"
        failures=$((failures + 1))
    else
        echo "ok $1"
    fi
}
# The first output line, for a run stopped by a line that is no trip number.
ports_line() { check "$1" 'x\n' 2 "$2\r\nPour quitter le programme appuyer sur une touche du clavier\r\n"; }

clear_ports
ports_line "no mapping" "[]"

for n in 2 10 200 256 257; do make_pty "p$n"; done
clear_ports
map com2 "$work/p2"; map com10 "$work/p10"; map com200 "$work/p200"
ports_line "numeric order" "['COM2', 'COM10', 'COM200']"

clear_ports
map com256 "$work/p256"; map com257 "$work/p257"
ports_line "COM256 is the last one tried" "['COM256']"

make_pty gone
kill "${pids[-1]}"
for _ in $(seq 100); do [ -e "$work/gone" ] || break; sleep 0.05; done
echo data >"$work/plain"
clear_ports
map com1 "$work/p2"; map com3 "$work/gone"; map com4 /dev/null; map com5 "$work/plain"
ports_line "gone, null and regular-file mappings are left out" "['COM1']"

clear_ports
map com3 "$work/p10"
check "complete dialogue" '42\n' 0 \
    "['COM3']\r\nPour quitter le programme appuyer sur une touche du clavier\r\nNum\xc3\xa9ro du trajet =  42\r\n"
check "empty input" '' 2 "['COM3']\r\nPour quitter le programme appuyer sur une touche du clavier\r\n"
check "bad line" '1__0\n' 2 "['COM3']\r\nPour quitter le programme appuyer sur une touche du clavier\r\n"
if ! grep -q "1__0" "$work/err"; then
    echo "FAIL bad line: the rejected text is not shown"; failures=$((failures + 1))
fi

clear_ports
echo "suite ran in $(elapsed)"
[ "$failures" -eq 0 ]
