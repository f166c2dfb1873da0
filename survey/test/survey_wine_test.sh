#!/bin/bash
# Runs the cross-built trajet-survey.exe under Wine, in a private namespace
# whose /dev holds no serial device: the identity of a device registered in
# the prefix, a survey that opens nothing, then a watch while a COM port is
# mapped and unmapped.
# Usage: survey_wine_test.sh PATH_TO_TRAJET_SURVEY_EXE MINGW_CXX DOS_DEVICE_SOURCE REGISTER_DEVICE_SOURCE
set -u
exe=$1 cxx=$2 helper_source=$3 register_source=$4

skip() {
    echo "skipped: $1"
    [ "${CI:-}" = true ] && exit 1
    exit 77
}

[ -n "$cxx" ] || skip "no mingw-w64 compiler (apt-get install g++-mingw-w64-x86-64)"
[ -f "$exe" ] || skip "$exe is not built (needs g++-mingw-w64-x86-64)"
exe=$(realpath "$exe")
[ -x /usr/lib/wine/wine64 ] || skip "wine64 is not installed (apt-get install wine64)"
command -v socat >/dev/null || skip "socat is not installed"
command -v jq >/dev/null || skip "jq is not installed"
# The French locale that Wine takes the language of its messages from.
[ -f /usr/share/i18n/locales/fr_FR ] || skip "the fr_FR locale cannot be built (apt-get install locales)"

source "$(dirname "$(realpath "$0")")/../../test_support/wine_env.sh"
wine_env_enter "$0" "$@"
wine_env_setup "$exe"
# Built into the work directory, so that the machine's own locales stay as
# they are; LOCPATH points there.
mkdir "$work/locales"
localedef -i fr_FR -f UTF-8 "$work/locales/fr_FR.UTF-8" >"$work/localedef.log" 2>&1 &
locale_maker=$!
"$cxx" -std=c++17 -municode -static -O1 "$helper_source" -o "$work/dos_device.exe" || exit 1
"$cxx" -std=c++17 -municode -static -O1 "$register_source" -o "$work/register_device.exe" -lsetupapi || exit 1

failures=0
check() {  # check LABEL GOT WANT
    if [ "$2" = "$3" ]; then
        echo "ok $1"
    else
        echo "FAIL $1"
        echo "  got:  $2"
        echo "  want: $3"
        failures=$((failures + 1))
    fi
}

# A COM port as Wine's mount manager maps one: a link in dosdevices, and a
# DOS device of the name (the target names no device object: Wine opens the
# port through the link, and only the name is listed).
plug() { map "$1" "$2" && "$wine" "$work/dos_device.exe" define "${1^^}" '\Device\Serial99'; }
unplug() { rm -f "$dosdevices/$1" && "$wine" "$work/dos_device.exe" remove "${1^^}"; }

# wait_for_lines FILE COUNT: until FILE has COUNT lines, at most a minute.
wait_for_lines() {
    local _
    for _ in $(seq 600); do
        [ "$(wc -l <"$1")" -ge "$2" ] && return 0
        sleep 0.1
    done
    return 1
}

# Arguments come as UTF-16: an unknown option is told back as typed, not in
# the ANSI code page (where "é" is the byte 0xE9, shown as "\xe9").
LC_ALL=C.UTF-8 "$wine" "$exe" --été >"$work/out" 2>"$work/err"
check "an option beyond ASCII ends with 2" "$?" 2
check "an option beyond ASCII is told back as typed" "$(head -n 1 "$work/err" | tr -d '\r')" \
    "trajet-survey: option non reconnue '--été'"

# A name that is no candidate is told back as Windows writes it: its
# backslashes are safe to show, and stay single.
refused='C:\COM3'
"$wine" "$exe" "$refused" >"$work/out" 2>"$work/err"
check "a refused name keeps its backslashes" "$?:$(head -n 1 "$work/err" | tr -d '\r' | sed 's/ n.est pas un nom de port candidat.*//')" \
    "2:trajet-survey: '$refused'"

# The help tells Windows' states and the ends of its watch, not POSIX's.
"$wine" "$exe" --help >"$work/out" 2>"$work/err"
check "the help lists the states of Windows" \
    "$(grep -c 'ne répond pas' "$work/out"):$(grep -c 'pas de matériel,' "$work/out"):$(grep -c SIGINT "$work/out")" "1:0:0"
check "the help tells how a watch ends on Windows" \
    "$(tr -d '\r' <"$work/out" | grep -c '^Ctrl+C, Ctrl+Break ou la fermeture de la console),$')" 1

# The metrics file, of a name beyond ASCII, is replaced over the old one
# (MoveFileExW), and nothing is left beside it.
echo "old 1" >"$work/métriques.prom"
(cd "$work" && "$wine" "$exe" --no-open --metrics-file métriques.prom >"$work/out" 2>"$work/err")
check "--metrics-file ends with 0" "$?:$(cat "$work/err")" "0:"
check "--metrics-file replaced the file" "$(grep -c '^# TYPE trajet_survey_timestamp_seconds gauge$' "$work/métriques.prom")" 1
check "--metrics-file left nothing beside it" "$(ls "$work" | grep -c '\.tmp$')" 0

make_pty p2
make_pty p7
clear_ports

# Wine's SetupAPI lists no device for its own COM ports, but one registered
# in the prefix as a Ports class installer registers it is listed: its
# identity comes from its instance id, its service and its friendly name.
"$wine" "$work/register_device.exe" 'USB\VID_0403&PID_6001\A50285BI' COM3 'USB Serial Port (COM3)' FTDIBUS \
    >"$work/out" 2>&1
check "a device registered in the prefix" "$?:$(cat "$work/out")" "0:"
map com3 "$work/p2"
# Wide, so that the row stays on one line.
COLUMNS=300 "$wine" "$exe" >"$work/out" 2>"$work/err"
check "the survey tells the registered device's identity" \
    "$(grep '^COM3 ' "$work/out" | tr -d '\r' | sed 's/  */ /g')" \
    "COM3 disponible USB Serial Port (COM3) 0403:6001 (série A50285BI, pilote FTDIBUS)"
"$wine" "$exe" --json >"$work/out" 2>"$work/err"
check "a registered device with no problem is no device without a port" \
    "$(jq -r '.devices_without_port | length' "$work/out")" 0
check "no process is inspected on Windows: how many were not is unknown" \
    "$(jq -r '[.ports[].holders_not_inspected] | unique | map(tostring) | join(",")' "$work/out")" null
clear_ports

# FTDI's bus driver gives each channel of an FT2232 or FT4232 a port device
# of its own, FTDIBUS\VID_v+PID_p+<serial><channel>\0000, the channel a
# letter after the USB serial number: A for the first interface. Both
# channels are told apart as on Linux (one serial number, interfaces 0 and
# 1), so that a match chooses channel B.
for channel in A:10 B:11; do
    "$wine" "$work/register_device.exe" "FTDIBUS\\VID_0403+PID_6010+FT5XK1${channel%%:*}\\0000" \
        "COM${channel##*:}" "USB Serial Port (COM${channel##*:})" FTSER2K >"$work/out" 2>&1
    check "channel ${channel%%:*} of an FT2232 registered in the prefix" "$?:$(cat "$work/out")" "0:"
done
map com10 "$work/p2"
map com11 "$work/p7"
"$wine" "$exe" --json >"$work/out" 2>"$work/err"
check "the channels of an FT2232 share the serial number, each with its interface" \
    "$(jq -r '[.ports[] | select(.name == "COM10" or .name == "COM11")
        | "\(.name) \(.identity.serial_number) \(.identity.interface_number)"] | join(",")' "$work/out")" \
    "COM10 FT5XK1 0,COM11 FT5XK1 1"
"$wine" "$exe" --match serial=FT5XK1,interface_number=1 >"$work/out" 2>"$work/err"
check "a match chooses channel B" "$?:$(tr -d '\r' <"$work/out")" "0:COM11"
"$wine" "$exe" --match serial=FT5XK1 >"$work/out" 2>"$work/err"
check "both channels match the serial number alone" "$?:$(grep -c '^  COM1[01] ' "$work/err")" "5:2"
# The forms that Windows documents for a COM name: \\.\COM10, COM10:.
"$wine" "$exe" '\\.\COM10' 'com11:' >"$work/out" 2>"$work/err"
check "\\.\COMn and COMn: name their port" "$?:$(grep -c '^COM1[01] ' "$work/out")" "0:2"
clear_ports

# Wine opens a port mapped by a link alone, but lists no DOS device for it:
# a survey that opens nothing cannot tell it from an absent one.
map com2 "$work/p2"
plug com7 "$work/p7"
"$wine" "$exe" --no-open --json >"$work/no-open" 2>"$work/err"
check "--no-open ends with 0" "$?" 0
check "--no-open: a port with a DOS device is not probed, one without is absent" \
    "$(jq -r '[.ports[] | select(.name == "COM2" or .name == "COM7") | "\(.name)=\(.state)"] | join(",")' "$work/no-open")" \
    "COM2=absent,COM7=not_probed"
unplug com7
clear_ports

# The watch runs in French, as Windows speaks in the user's language: the
# system's words for a port that went come from the same formatter as every
# other detail's. (Wine's French for ERROR_FILE_NOT_FOUND has no accent; the
# Wine test of trajet shows that accented words arrive in UTF-8.)
wait "$locale_maker" || { echo "FAIL localedef: $(cat "$work/localedef.log")"; exit 1; }
env -u LC_ALL LANG=fr_FR.UTF-8 LOCPATH="$work/locales" "$wine" "$exe" --watch --json >"$work/watch" 2>"$work/err" &
watcher=$!
wait_for_lines "$work/watch" 1
check "the watch writes the survey of the moment" "$(head -n 1 "$work/watch" | jq -r .event)" survey
# Wine's cfgmgr32 has no CM_Register_Notification: the watch starts all the
# same, and looks at the names every interval.
check "without device notices the watch looks" "$(head -n 1 "$work/watch" | jq -r .watch.listens)" false
plug com7 "$work/p7"
wait_for_lines "$work/watch" 2
check "a COM port mapped while the watch runs is added, and available" \
    "$(sed -n 2p "$work/watch" | jq -r '"\(.event) \(.port.name) \(.port.state)"')" "added COM7 available"
unplug com7
wait_for_lines "$work/watch" 3
check "the same port unmapped is removed" \
    "$(sed -n 3p "$work/watch" | jq -r '"\(.event) \(.port.name) \(.port.state)"')" "removed COM7 absent"
check "its detail gives the system's French words, as its error does" \
    "$(sed -n 3p "$work/watch" | jq -r '"\(.port.detail) | \(.port.error.message)"')" \
    "QueryDosDeviceW COM7: Fichier introuvable | Fichier introuvable"
# A link alone, which Wine opens but lists no DOS device for, is not seen:
# the next change after it is the next one told.
map com9 "$work/p2"
plug com8 "$work/p2"
wait_for_lines "$work/watch" 4
check "a link alone is not seen; the next mapping is" \
    "$(sed -n 4p "$work/watch" | jq -r '"\(.event) \(.port.name)"')" "added COM8"
kill -INT "$watcher"
wait "$watcher"
check "nothing else was told" "$(jq -r '.event + " " + (.port.name // "")' "$work/watch" | tr '\n' ,)" \
    "survey ,added COM7,removed COM7,added COM8,"
check "no error" "$(cat "$work/err")" ""
unplug com8
rm -f "$dosdevices/com9"

# SIGINT, which Wine hands to the console handler as Ctrl+C: under Wine it
# ends even a program with no handler with status 0, so what shows an
# orderly end is the line that only the watch's own end writes, the count
# of the changes that the table left out (here a COM name whose link leads
# nowhere, absent, then a port that shows once both were seen).
"$wine" "$exe" --watch >"$work/watch-table" 2>"$work/err" &
watcher=$!
wait_for_lines "$work/watch-table" 2
plug com4 "$work/nowhere"
plug com6 "$work/p7"
wait_for_lines "$work/watch-table" 3
kill -INT "$watcher"
wait "$watcher"
check "SIGINT ends the watch with 0" "$?" 0
check "SIGINT ends the watch in order: its last line counts what it left out" \
    "$(tail -n 1 "$work/watch-table" | tr -d '\r')" \
    "1 événement non affiché (candidat absent ou sans matériel ; --all pour le voir)"
unplug com4
unplug com6

[ "$failures" -eq 0 ]
