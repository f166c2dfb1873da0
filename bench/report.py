"""Turns probe_bench's JSON into a Markdown table: the time per element of
each scaling run, by size, and its fitted complexity."""

import json
import sys


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    medians = {r["run_name"]: r for r in runs if r.get("aggregate_name") == "median"}
    print("| scaling | time per element, by size | fitted |")
    print("|---|---|---|")
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6}
    for family in ("fake_serial_ports", "wildcard_match", "read_trip_number"):
        sizes = [r for n, r in medians.items() if n.startswith(family + "/")]
        per = ", ".join(
            f"{int(r['run_name'].split('/')[1]):,}: "
            f"{r['real_time'] * scale[r['time_unit']] / int(r['run_name'].split('/')[1]):.2f} ns"
            for r in sizes)
        big_o = next((r for r in runs if r["name"] == family + "_BigO"), None)
        rms = next((r for r in runs if r["name"] == family + "_RMS"), None)
        if big_o is None or rms is None:
            continue
        print(f"| {family} | {per} | O({big_o['big_o']}), "
              f"{big_o['real_coefficient'] * scale[big_o['time_unit']]:.2f} ns each, RMS {rms['rms']:.1%} |")


if __name__ == "__main__":
    main(sys.argv[1])
