#!/bin/bash
# trajet.exe against the Windows floor under Wine: 256 probes each, with 8
# COM ports mapped onto pseudo-terminals, runs interleaved. Prints a Markdown
# table. Usage: wine_bench.sh TRAJET_EXE FLOOR_EXE [RUNS]
set -u
exe=$(realpath "$1")
floor=$(realpath "$2")
runs=${3:-40}
skip() { echo "wine_bench: $1" >&2; exit 1; }
source "$(dirname "$(realpath "$0")")/../test_support/wine_env.sh"
wine_env_enter "$0" "$@"
wine_env_setup "$exe"

clear_ports
for n in 1 2 3 10 50 100 200 256; do
    make_pty "p$n"
    map "com$n" "$work/p$n"
done

run_ms() {  # run_ms EXE: wall time of one run in microseconds
    local start
    start=$(date +%s%N)
    printf 'x\n' | "$wine" "$1" >/dev/null 2>&1
    echo $((($(date +%s%N) - start) / 1000))
}
for _ in $(seq "$runs"); do
    run_ms "$floor" >>"$work/floor.times"
    run_ms "$exe" >>"$work/trajet.times"
done
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
f=$(median "$work/floor.times")
t=$(median "$work/trajet.times")
echo "| program | median of $runs runs | ratio to floor |"
echo "|---|---|---|"
awk -v f="$f" -v t="$t" 'BEGIN {
    printf "| floor.exe | %.1f ms | 1.00 |\n", f / 1000
    printf "| trajet.exe | %.1f ms | %.2f |\n", t / 1000, t / f }'
