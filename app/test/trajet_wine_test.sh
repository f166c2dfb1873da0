#!/bin/bash
# Runs the cross-built trajet.exe under Wine against COM ports mapped onto
# pseudo-terminals, in a private namespace whose /dev holds no serial device:
# first with pipes and files for its standard streams, then on a Windows
# console drawn in a tmux pane.
# Usage: trajet_wine_test.sh PATH_TO_TRAJET_EXE MINGW_CXX CONSOLE_PARENT_SOURCE
set -u
exe=$1 cxx=$2 parent_source=$3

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
command -v tmux >/dev/null || skip "tmux is not installed (apt-get install tmux)"
command -v jq >/dev/null || skip "jq is not installed"
# The French locale that Wine takes the language of its messages from, built
# here from the definitions of Debian's locales.
[ -f /usr/share/i18n/locales/fr_FR ] || skip "the fr_FR locale cannot be built (apt-get install locales)"

source "$(dirname "$(realpath "$0")")/../../test_support/wine_env.sh"
wine_env_enter "$0" "$@"

# Wine reads and draws a terminal in the encoding of the locale, and tmux
# draws its panes in UTF-8 only where the locale says so.
export LC_ALL=C.UTF-8

started=$(date +%s%N)
# elapsed [SINCE]: the time since SINCE (date +%s%N), or since the start.
elapsed() { echo "$((($(date +%s%N) - ${1:-$started}) / 1000000)) ms"; }
wine_env_setup "$exe"
echo "wine prefix ready in $(elapsed)"
"$cxx" -std=c++17 -municode -static -O1 "$parent_source" -o "$work/console_parent.exe" || exit 1
# Built into the work directory, so that the machine's own locales stay as
# they are; LOCPATH points there.
mkdir "$work/locales"
localedef -i fr_FR -f UTF-8 "$work/locales/fr_FR.UTF-8" >"$work/localedef.log" 2>&1 &
locale_maker=$!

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
deadline=$((SECONDS + 60))
while [ -e "$work/gone" ]; do
    if [ "$SECONDS" -ge "$deadline" ]; then
        fail "the link to a pseudo-terminal whose socat was killed was still there after 60 s"
        break
    fi
    sleep 0.05
done
echo data >"$work/plain"
mkdir "$work/directory"
clear_ports
map com1 "$work/p2"; map com3 "$work/gone"; map com4 /dev/null; map com5 "$work/plain"; map com6 "$work/directory"
ports_line "gone, null, regular-file and directory mappings are left out" "['COM1']"

# The survey says why, with the system's own code: GetCommState keeps it.
# COM6, a directory, is refused by CreateFileW with ERROR_ACCESS_DENIED, the
# code that Windows gives for a port that another program holds: Wine does
# not enforce a share mode of 0, so a held port cannot be shown here. This
# shows the way from that code to "occupé" and the system's words; that
# Windows gives it for a held port rests on the serial driver's page
# (IRP_MJ_CREATE), in the table of states_test.
survey_exe=$(dirname "$exe")/../survey/trajet-survey.exe
if [ -f "$survey_exe" ]; then
    "$wine" "$survey_exe" --all >"$work/survey" 2>&1
    failed_before=$failures
    for line in 'COM1 +disponible' 'COM3 +absent' \
        'COM4 +pas un port série +GetCommState COM4: ' 'COM5 +pas un port série +GetCommState COM5: ' \
        'COM6 +occupé +CreateFileW COM6: Access denied$'; do
        grep -qE "^$line" <(tr -d '\r' <"$work/survey") || fail "survey: no line '$line' in: $(cat -A "$work/survey")"
    done
    [ "$failures" -eq "$failed_before" ] && echo "ok survey explains each refusal"

    # Wine answers in the language of the locale, as Windows does in the
    # user's: the French words must arrive in UTF-8 in the table (the narrow
    # FormatMessage gives them in CP1252), and the JSON must be ASCII that
    # decodes to them, whatever code page its reader assumes.
    if wait "$locale_maker"; then
        in_french() { env -u LC_ALL LANG=fr_FR.UTF-8 LOCPATH="$work/locales" "$wine" "$survey_exe" "$@"; }
        in_french --all >"$work/survey-fr" 2>&1
        in_french --json >"$work/survey-fr.json" 2>&1
        line='COM6 +occupé +CreateFileW COM6: Accès refusé$'
        com6='.ports[] | select(.name == "COM6") | [.label, .error.message, .detail] | join("|")'
        decoded=$(jq -j "$com6" "$work/survey-fr.json" 2>&1)
        if ! grep -qE "^$line" <(tr -d '\r' <"$work/survey-fr"); then
            fail "survey in French: no line '$line' in: $(grep COM6 "$work/survey-fr" | cat -A)"
        elif tr -d '\r' <"$work/survey-fr.json" | LC_ALL=C grep -q '[^ -~]'; then
            fail "survey in French: the JSON is not printable ASCII: $(tr -d '\r' <"$work/survey-fr.json" | LC_ALL=C grep -n '[^ -~]' | cat -A)"
        elif [ "$decoded" != "occupé|Accès refusé|CreateFileW COM6: Accès refusé" ]; then
            fail "survey in French: COM6 decodes as '$decoded' from: $(grep '"COM6"' "$work/survey-fr.json")"
        else
            echo "ok survey gives the system's French words in UTF-8, and in ASCII JSON"
        fi
    else
        fail "survey in French: localedef failed: $(cat "$work/localedef.log")"
    fi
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
# Files as Notepad and PowerShell 5.1 write them: a byte order mark first,
# then UTF-8, or UTF-16LE.
check "a UTF-8 byte order mark is no part of the line" '\xef\xbb\xbf42\r\n' 0 \
    "${before}Num\xc3\xa9ro du trajet =  42\r\n" ''
check "UTF-16LE after its byte order mark" '\xff\xfe4\x002\x00\r\x00\n\x00' 0 \
    "${before}Num\xc3\xa9ro du trajet =  42\r\n" ''
check "a number of 100,000 digits from a pipe" "$long_number\n" 0 \
    "${before}Num\xc3\xa9ro du trajet =  $long_number\r\n" ''

# On a console. Wine gives a program whose standard streams are a terminal a
# Windows console of its own and draws that console on the terminal: here a
# tmux pane, so that what is typed arrives through ReadConsoleW and what is
# written shows through WriteConsoleW. Each run is a tmux session of its own
# whose shell, once the program has ended, writes its exit status and then
# sleeps until the session is killed: tmux throws away what it has not yet
# read from a pane whose process has ended (tmux/tmux#506), and on a busy
# machine that was the last rows of a long screen, and the status line.
# The pane is wider than any line but the long ones, and its width divides
# none of them: a line that fills its last row exactly would leave an empty
# row after it, as a console does. It is as tall as the longest line typed,
# for Wine draws a line being typed only down to the screen's last row.
columns=240 rows=500
printf '%s\n' 'set -g history-limit 5000' >"$work/tmux.conf"
on_tmux() { tmux -u -S "$work/tmux.sock" -f "$work/tmux.conf" "$@"; }
# Wine stops its own services a while after the last Windows program has
# ended, and the next program on a console then waits seconds for them
# before its first key arrives: a command prompt on a console of its own
# keeps them running until the end.
on_tmux new-session -d -s idle -x 80 -y 24 "exec $(printf '%q' "$wine") cmd.exe" ||
    skip "tmux cannot start here"
trap 'on_tmux kill-server 2>/dev/null; wine_env_cleanup' EXIT

# Waits on a console poll for their condition, so that a run waits no longer
# than Wine takes. With both cores of a 2-core machine taken by other work, a
# case took at most 12 s, as the first console of a run can on an idle
# machine, and the 100,000 digits 4 s instead of 3 s. The deadline is ten
# times that, and the polling slows down after the first seconds to leave
# the processors to Wine. A wait that runs out fails by name: the case, what
# it waited for, and the screen as it stood.
console_deadline=120

# await CASE WHAT SESSION COMMAND...: runs COMMAND until it succeeds; false,
# with the failure told, once console_deadline seconds have passed first.
await() {
    local case=$1 what=$2 session=$3 since=$SECONDS
    shift 3
    until "$@"; do
        if ((SECONDS - since >= console_deadline)); then
            fail "$case: no $what after $console_deadline s; the screen had $(screen_of "$session" | wc -l) rows, the last ones:"
            screen_of "$session" | tail -n 5 | cut -c1-120
            return 1
        fi
        if ((SECONDS - since < 3)); then sleep 0.05; else sleep 0.5; fi
    done
}
# The pane's history and screen, without the empty rows below the last text.
screen_of() {
    on_tmux capture-pane -p -S - -t "$1" |
        awk '/./ { for (; empty > 0; empty--) print ""; print; next } { empty++ }'
}
prompt_shown() { screen_of "$1" | grep -q "^$prompt\$"; }
command_prompt_shown() { screen_of idle | grep -q '>$'; }
# The shell of the pane writes the program's exit status below its screen
# (tmux's own record of it can lag seconds behind the end of a Wine
# program), so that the status shows once all that came before it has.
# It follows what the program wrote last on its row, after a run that
# wrote no line break at its end.
has_ended() { screen_of "$1" | grep -q 'status [0-9][0-9]*$'; }
after_program='echo "status $?"; exec sleep infinity'
# Lines of text as the console shows them, wrapped at the pane's width.
wrapped() {
    local line at
    while IFS= read -r line; do
        for ((at = 0; at == 0 || at < ${#line}; at += columns)); do
            printf '%s\n' "${line:at:columns}"
        done
    done
}

await "the console that keeps Wine running" "command prompt" idle command_prompt_shown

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
# With console_input=FILE, standard input is FILE instead; with
# console_parent="HOW...", the program is started by console_parent.exe HOW.
sessions=0
on_console() {
    local label=$1 typed=$2 wanted=$3 screen=$4 input=
    shift 4
    local session=run$((sessions += 1)) since
    since=$(date +%s%N)
    [ -z "${console_input:-}" ] || input=$(printf ' <%q' "$console_input")
    local parent=
    [ -z "${console_parent:-}" ] || parent="$(printf '%q' "$work/console_parent.exe") $console_parent "
    # A Windows console takes Ctrl+Z as a character: the terminal must not
    # take it for its own suspend key.
    on_tmux new-session -d -s "$session" -x "$columns" -y "$rows" \
        "stty susp undef && $(printf '%q' "$wine") $parent$(printf '%q' "$exe")$input; $after_program"
    if ! await "$label" "prompt" "$session" prompt_shown "$session"; then
        on_tmux kill-session -t "$session"
        return
    fi
    type_into "$session" "$typed"
    [ $# -eq 0 ] || on_tmux send-keys -t "$session" "$@"
    if ! await "$label" "end of the program (its status line)" "$session" has_ended "$session"; then
        on_tmux kill-session -t "$session"
        return
    fi
    screen_of "$session" >"$work/screen"
    printf '%bstatus %s\n' "$screen" "$wanted" | wrapped >"$work/expected-screen"
    if ! cmp -s "$work/screen" "$work/expected-screen"; then
        fail "$label"
        diff "$work/expected-screen" "$work/screen" | cut -c1-100 | head -20
    else
        echo "ok $label ($(elapsed "$since"))"
    fi
    on_tmux kill-session -t "$session"
}

before="['COM3']\n$prompt\n"
on_console "an accepted line on the console" '  +0_42 ' 0 \
    "$before  +0_42\nNum\xc3\xa9ro du trajet =  42\n" Enter
on_console "a rejected line shows as typed" $'\xc3\xa942' 2 \
    "$before\xc3\xa942\n$(rejected '\xc3\xa942')\n" Enter
on_console "Ctrl+Z then Enter ends the input" '' 2 "$before^Z\n$ended\n" C-z Enter
# A console left in ENABLE_PROCESSED_INPUT alone gives Enter as a lone CR and
# echoes nothing typed: the line still ends there.
console_parent=no-line-input on_console "Enter ends the line on a console without line input" '42' 0 \
    "${before}Num\xc3\xa9ro du trajet =  42\n" Enter
# There Backspace arrives as a character of its own, which the program
# applies as the console would have.
console_parent=no-line-input on_console "Backspace on a console without line input" '43' 0 \
    "${before}Num\xc3\xa9ro du trajet =  42\n" BSpace 2 Enter
# Ctrl+C at the prompt: no word of an ended input. Wine ends the process
# itself, with status 0 (Windows: STATUS_CONTROL_C_EXIT), and leaves the read
# of a process that ignores Ctrl+C running, so the interrupt that a read
# reports rests on the table of console_read_test. Nothing is typed first:
# on a loaded machine Wine may draw what was typed after the status line.
on_console "Ctrl+C at the prompt ends the run without a message" '' 0 "$before" C-c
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
beyond_the_bmp() {
    local label="characters beyond the BMP typed at the console" since
    since=$(date +%s%N)
    on_tmux new-session -d -s beyond -x "$columns" -y "$rows" \
        "$(printf '%q %q 2>%q' "$wine" "$exe" "$work/beyond-err"); $after_program"
    await "$label" "prompt" beyond prompt_shown beyond || return
    type_into beyond "$digits"
    await "$label" "echo of the ${#digits} digits typed" beyond digits_shown || return
    on_tmux send-keys -t beyond -l -- "$bold_a$bold_a$bold_a"
    on_tmux send-keys -t beyond Enter
    await "$label" "end of the program (its status line)" beyond has_ended beyond || return
    local ending
    ending=$(screen_of beyond | tail -n 1)
    printf '%b\r\n' "$(rejected "$digits$bold_a$bold_a$bold_a")" >"$work/beyond-wanted"
    if [ "$ending" != "status 2" ] || ! cmp -s "$work/beyond-err" "$work/beyond-wanted"; then
        fail "$label: $ending"
        cmp "$work/beyond-err" "$work/beyond-wanted"
    else
        echo "ok $label arrive whole ($(elapsed "$since"))"
    fi
}
beyond_the_bmp
on_tmux kill-session -t beyond

# The survey on a console of 40 columns lays its table out for the window's
# width, less the last column (GetConsoleScreenBufferInfo): no row wraps
# mid-word, and none lands under another column. (Its rows of absent COM
# names are 54 columns wide.)
survey_on_a_narrow_console() {
    local label="the survey fits a console of 40 columns" since
    since=$(date +%s%N)
    on_tmux new-session -d -s narrow -x 40 -y 600 \
        "$(printf '%q %q --all' "$wine" "$survey_exe"); $after_program"
    await "$label" "end of the survey (its status line)" narrow has_ended narrow || return
    local widest
    # Lines that the console wrapped are joined back (-J), so that a line
    # wider than the window shows as one.
    widest=$(on_tmux capture-pane -p -J -S - -t narrow | sed 's/ *$//' |
        awk '{ if (length($0) > widest) widest = length($0) } END { print widest }')
    if [ "$(screen_of narrow | tail -n 1)" != "status 0" ] || [ "$widest" -gt 39 ] || [ "$widest" -lt 30 ]; then
        fail "$label: widest line $widest"
        screen_of narrow | head -20
    else
        echo "ok $label ($(elapsed "$since"))"
    fi
}
[ ! -f "$survey_exe" ] || survey_on_a_narrow_console
on_tmux kill-session -t narrow 2>/dev/null

clear_ports
echo "suite ran in $(elapsed)"
[ "$failures" -eq 0 ]
