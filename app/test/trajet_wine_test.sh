#!/bin/bash
# Runs the cross-built trajet.exe under Wine against COM ports mapped onto
# pseudo-terminals. Wine maps every /dev/ttyS*, ttyUSB* and ttyACM* it finds
# to a COM port by itself, so the whole suite runs in a private mount
# namespace whose /dev holds no serial device: the machine's own are never
# opened. Usage: trajet_wine_test.sh PATH_TO_TRAJET_EXE
set -u
exe=$1
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

skip() {
    echo "skipped: $1"
    [ "${CI:-}" = true ] && exit 1
    exit 77
}

[ -f "$exe" ] || skip "$exe is not built (needs g++-mingw-w64-x86-64)"
exe=$(realpath "$exe")
[ -x "$wine" ] || skip "wine64 is not installed (apt-get install wine64)"
command -v socat >/dev/null || skip "socat is not installed"

if [ "${TRAJET_PRIVATE_DEV:-}" != 1 ]; then
    for how in "unshare --mount --propagation private" \
               "unshare --user --map-root-user --mount --propagation private"; do
        if $how true 2>/dev/null; then
            TRAJET_PRIVATE_DEV=1 exec $how "$0" "$@"
        fi
    done
    skip "cannot make a private mount namespace here (needs root or user namespaces)"
fi

work=$(mktemp -d /tmp/trajet-wine.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
pids=()
cleanup() {
    "$wineserver" -k 2>/dev/null
    wait_for_server_exit
    [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null
    wait 2>/dev/null
    if [ -f "$WINEPREFIX/wineserver" ]; then
        rm -rf "/tmp/$(cat "$WINEPREFIX/wineserver")"
    fi
    rm -rf "$work"
}
wait_for_server_exit() {
    for _ in $(seq 50); do
        pgrep -f "$wineserver" >/dev/null || return 0
        sleep 0.1
    done
}
trap cleanup EXIT

# A /dev with what Wine needs and no serial device. Nothing is mounted
# until this shell is in its own mount namespace (unshare above).
mkdir "$work/host-dev"
mount --rbind /dev "$work/host-dev" || exit 1
mount -t tmpfs -o mode=0755 trajet-dev /dev || exit 1
for node in null zero full random urandom tty; do
    touch "/dev/$node"
    mount --bind "$work/host-dev/$node" "/dev/$node"
done
mkdir /dev/pts /dev/shm
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts /dev/pts
ln -s pts/ptmx /dev/ptmx
mount -t tmpfs -o mode=1777 shm /dev/shm
ln -s /proc/self/fd /dev/fd
ln -s fd/0 /dev/stdin; ln -s fd/1 /dev/stdout; ln -s fd/2 /dev/stderr
umount -l "$work/host-dev"

started=$(date +%s%N)
elapsed() { echo "$((($(date +%s%N) - started) / 1000000)) ms"; }
"$wine" wineboot -i >/dev/null 2>&1 || { echo "wineboot failed"; exit 1; }
"$wineserver" -f -p &
pids+=($!)
# The first run settles the prefix; later runs then have clean pipes.
"$wine" "$exe" </dev/null >/dev/null 2>&1
echo "wine prefix ready in $(elapsed)"

dosdevices=$WINEPREFIX/dosdevices
clear_ports() { rm -f "$dosdevices"/com*; }

# make_pty NAME: a raw pseudo-terminal whose slave is linked at $work/NAME.
make_pty() {
    socat "pty,raw,echo=0,link=$work/$1" "pty,raw,echo=0,link=$work/$1.peer" &
    pids+=($!)
    for _ in $(seq 100); do
        [ -e "$work/$1" ] && [ -e "$work/$1.peer" ] && return 0
        sleep 0.05
    done
    echo "socat made no pty for $1"
    exit 1
}
map() { ln -sfn "$2" "$dosdevices/$1"; }  # map comN TARGET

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
