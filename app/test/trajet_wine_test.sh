#!/bin/bash
# Runs the cross-built trajet.exe under Wine against COM ports mapped onto
# pseudo-terminals, in a private namespace whose /dev holds no serial device:
# first with pipes and files for its standard streams, then on a Windows
# console drawn in a tmux pane.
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
command -v tmux >/dev/null || skip "tmux is not installed (apt-get install tmux)"

source "$(dirname "$(realpath "$0")")/../../test_support/wine_env.sh"
wine_env_enter "$0" "$@"

# Wine reads and draws a terminal in the encoding of the locale, and tmux
# draws its panes in UTF-8 only where the locale says so.
export LC_ALL=C.UTF-8

started=$(date +%s%N)
elapsed() { echo "$((($(date +%s%N) - started) / 1000000)) ms"; }
wine_env_setup "$exe"
echo "wine prefix ready in $(elapsed)"

failures=0
fail() { echo "FAIL $1"; failures=$((failures + 1)); }

# check LABEL INPUT STATUS OUTPUT ERROR: a run with INPUT on a pipe, whose
# standard output and error must be OUTPUT and ERROR byte for byte (all
# three as printf %b).
check() {
    printf '%b' "$2" | "$wine" "$exe" >"$work/out" 2>"$work/err"
    local status=$?
    printf '%b' "$4" >"$work/expected"
    printf '%b' "$5" >"$work/expected-err"
    if [ "$status" -ne "$3" ] || ! cmp -s "$work/out" "$work/expected" || ! cmp -s "$work/err" "$work/expected-err"; then
        fail "$1: status $status (wanted $3)"
        echo "--- output:"; od -c "$work/out" | head -20
        echo "--- wanted:"; od -c "$work/expected" | head -20
        echo "--- error:"; od -c "$work/err" | head -20
        echo "--- wanted:"; od -c "$work/expected-err" | head -20
    else
        echo "ok $1"
    fi
}
prompt='Pour quitter le programme appuyer sur une touche du clavier'
# The messages for a line that is no trip number and for the end of input,
# as printf %b escapes.
rejected() { printf '%s\n' "trajet: ce n'est pas un num\xc3\xa9ro de trajet : '$1'"; }
ended="trajet: aucun num\xc3\xa9ro de trajet : l'entr\xc3\xa9e standard est termin\xc3\xa9e"
# The first output line, for a run stopped by a line that is no trip number.
ports_line() { check "$1" 'x\n' 2 "$2\r\n$prompt\r\n" "$(rejected x)\r\n"; }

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

# The survey says why, with the system's own code: GetCommState keeps it.
survey_exe=$(dirname "$exe")/../survey/trajet-survey.exe
if [ -f "$survey_exe" ]; then
    "$wine" "$survey_exe" --all >"$work/survey" 2>&1
    failed_before=$failures
    for line in 'COM1 +disponible' 'COM3 +absent' \
        'COM4 +pas un port série +GetCommState COM4: ' 'COM5 +pas un port série +GetCommState COM5: '; do
        grep -qE "^$line" <(tr -d '\r' <"$work/survey") || fail "survey: no line '$line' in: $(cat -A "$work/survey")"
    done
    [ "$failures" -eq "$failed_before" ] && echo "ok survey explains each refusal"
else
    fail "survey: $survey_exe is not built"
fi

# A number of 100,000 digits that does not repeat: 1234567891011...
long_number=$(seq 30000 | tr -d '\n' | head -c 100000)

clear_ports
map com3 "$work/p10"
before="['COM3']\r\n$prompt\r\n"
check "complete dialogue" '42\n' 0 "${before}Num\xc3\xa9ro du trajet =  42\r\n" ''
check "CR LF ends the line" ' 42\r\n' 0 "${before}Num\xc3\xa9ro du trajet =  42\r\n" ''
check "empty input" '' 2 "$before" "$ended\r\n"
check "bad line" '1__0\n' 2 "$before" "$(rejected 1__0)\r\n"
check "UTF-8 from a pipe" '\xc3\xa942\n' 2 "$before" "$(rejected '\xc3\xa942')\r\n"
check "a number of 100,000 digits from a pipe" "$long_number\n" 0 \
    "${before}Num\xc3\xa9ro du trajet =  $long_number\r\n" ''

# On a console. Wine gives a program whose standard streams are a terminal a
# Windows console of its own and draws that console on the terminal: here a
# tmux pane, so that what is typed arrives through ReadConsoleW and what is
# written shows through WriteConsoleW. Each run is a tmux session of its own
# that stays once the program has ended, for its screen to be read.
# The pane is wider than any line but the long ones, and its width divides
# none of them: a line that fills its last row exactly would leave an empty
# row after it, as a console does. It is as tall as the longest line typed,
# for Wine draws a line being typed only down to the screen's last row.
columns=240 rows=500
printf '%s\n' 'set -g remain-on-exit on' 'set -g remain-on-exit-format ""' 'set -g history-limit 5000' \
    >"$work/tmux.conf"
on_tmux() { tmux -u -S "$work/tmux.sock" -f "$work/tmux.conf" "$@"; }
# Wine stops its own services a while after the last Windows program has
# ended, and the next program on a console then waits seconds for them
# before its first key arrives: a command prompt on a console of its own
# keeps them running until the end.
on_tmux new-session -d -s idle -x 80 -y 24 "exec $(printf '%q' "$wine") cmd.exe" ||
    skip "tmux cannot start here"
trap 'on_tmux kill-server 2>/dev/null; wine_env_cleanup' EXIT

# poll SECONDS COMMAND...: runs COMMAND until it succeeds, false after SECONDS.
poll() {
    local deadline=$((SECONDS + $1)); shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}
# The pane's history and screen, without the empty rows below the last text.
screen_of() {
    on_tmux capture-pane -p -S - -t "$1" |
        awk '/./ { for (; empty > 0; empty--) print ""; print; next } { empty++ }'
}
prompt_shown() { screen_of "$1" | grep -q "^$prompt\$"; }
command_prompt_shown() { screen_of idle | grep -q '>$'; }
# The shell of the pane writes the program's exit status below its screen:
# tmux's own record of it can lag seconds behind the end of a Wine program.
has_ended() { screen_of "$1" | grep -q '^status [0-9][0-9]*$'; }
# Lines of text as the console shows them, wrapped at the pane's width.
wrapped() {
    local line at
    while IFS= read -r line; do
        for ((at = 0; at == 0 || at < ${#line}; at += columns)); do
            printf '%s\n' "${line:at:columns}"
        done
    done
}

poll 60 command_prompt_shown || fail "no command prompt on the console that keeps Wine running"

# type_into SESSION TEXT: TEXT typed as it stands, in pieces, for tmux takes
# a command of a few kilobytes at most.
type_into() {
    local at
    for ((at = 0; at < ${#2}; at += 4096)); do
        on_tmux send-keys -t "$1" -l -- "${2:at:4096}"
    done
}

# on_console LABEL TYPED STATUS SCREEN [KEY...]: a run on a console where,
# once the prompt shows, TYPED is typed as it stands, then the tmux KEYs; its
# screen must be SCREEN (printf %b, one line of text a line, before wrapping,
# with the spaces that end a row left out), then its exit status STATUS.
# With console_input=FILE, standard input is FILE instead.
sessions=0
on_console() {
    local label=$1 typed=$2 wanted=$3 screen=$4 input=
    shift 4
    local session=run$((sessions += 1))
    [ -z "${console_input:-}" ] || input=$(printf ' <%q' "$console_input")
    # A Windows console takes Ctrl+Z as a character: the terminal must not
    # take it for its own suspend key.
    on_tmux new-session -d -s "$session" -x "$columns" -y "$rows" \
        "stty susp undef && $(printf '%q %q' "$wine" "$exe")$input; echo \"status \$?\""
    if ! poll 60 prompt_shown "$session"; then
        fail "$label: no prompt on the console"; screen_of "$session"
        on_tmux kill-session -t "$session"
        return
    fi
    type_into "$session" "$typed"
    [ $# -eq 0 ] || on_tmux send-keys -t "$session" "$@"
    poll 60 has_ended "$session"
    screen_of "$session" >"$work/screen"
    printf '%bstatus %s\n' "$screen" "$wanted" | wrapped >"$work/expected-screen"
    if ! cmp -s "$work/screen" "$work/expected-screen"; then
        fail "$label"
        diff "$work/expected-screen" "$work/screen" | cut -c1-100 | head -20
    else
        echo "ok $label"
    fi
    on_tmux kill-session -t "$session"
}

before="['COM3']\n$prompt\n"
on_console "an accepted line on the console" '  +0_42 ' 0 \
    "$before  +0_42\nNum\xc3\xa9ro du trajet =  42\n" Enter
on_console "a rejected line shows as typed" $'\xc3\xa942' 2 \
    "$before\xc3\xa942\n$(rejected '\xc3\xa942')\n" Enter
on_console "Ctrl+Z then Enter ends the input" '' 2 "$before^Z\n$ended\n" C-z Enter
on_console "a number of 100,000 digits on the console" "$long_number" 0 \
    "$before$long_number\nNum\xc3\xa9ro du trajet =  $long_number\n" Enter
# Long enough for some "é" to straddle two of the program's writes.
accents=$(printf '\xc3\xa9%.0s' $(seq 5000))
printf '%s\n' "$accents" >"$work/accents"
console_input=$work/accents on_console "a line from a file shows whole on the console" '' 2 \
    "$before$(rejected "$accents")\n"

# Characters beyond the BMP come from the console as surrogate pairs, which
# Wine draws as two U+FFFD each: here the message goes to a file, whose bytes
# must be those typed. The 8191 digits typed first put the first pair across
# the end of the program's first read of 8192 UTF-16 units; the pairs are
# typed once the digits show, for Wine reads the terminal in pieces that may
# split a character.
digits=$(printf '%08191d' 0 | tr 0 7)
bold_a=$'\xf0\x9d\x90\x80'  # U+1D400 MATHEMATICAL BOLD CAPITAL A
digits_shown() { [ "$(screen_of beyond | tr -cd 7 | wc -c)" -ge ${#digits} ]; }
on_tmux new-session -d -s beyond -x "$columns" -y "$rows" \
    "$(printf '%q %q 2>%q' "$wine" "$exe" "$work/beyond-err"); echo \"status \$?\""
poll 60 prompt_shown beyond
type_into beyond "$digits"
poll 60 digits_shown beyond
on_tmux send-keys -t beyond -l -- "$bold_a$bold_a$bold_a"
on_tmux send-keys -t beyond Enter
poll 60 has_ended beyond
ending=$(screen_of beyond | tail -n 1)
printf '%b\r\n' "$(rejected "$digits$bold_a$bold_a$bold_a")" >"$work/beyond-wanted"
if [ "$ending" != "status 2" ] || ! cmp -s "$work/beyond-err" "$work/beyond-wanted"; then
    fail "characters beyond the BMP typed at the console: ${ending:-no end}"
    cmp "$work/beyond-err" "$work/beyond-wanted"
else
    echo "ok characters beyond the BMP typed at the console arrive whole"
fi
on_tmux kill-session -t beyond

clear_ports
echo "suite ran in $(elapsed)"
[ "$failures" -eq 0 ]
