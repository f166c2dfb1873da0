"""Turns probe_bench's JSON into Markdown tables: floor against library side
by side with their ratio, survey beside serial_ports, and the fitted
complexity of the scaling runs. The machine runs give processor time (the
process's own, in user space and in the kernel), which a loaded machine
disturbs least: medians of the calls, the median of the ratios pair by pair,
and that of the wall times' ratios beside it."""

import json
import sys


def shape_of(name):
    """The machine's shape from a run name such as
    floor_probe/ptys:8/others:0/sleepers:100/descriptors:20."""
    keys = ("ptys", "others", "sleepers", "descriptors")
    return {part.split(":")[0]: int(part.split(":")[1]) for part in name.split("/")[1:]
            if part.split(":")[0] in keys}


def dev_text(shape):
    text = f"{shape['ptys']:,} pseudo-terminal" + ("" if shape["ptys"] == 1 else "s")
    if shape["others"]:
        text += f" among {shape['others']:,} other entries"
    return text


def processes_text(run):
    shape = shape_of(run["run_name"])
    seen = int(run.get("processes", 0))
    if shape["sleepers"] == 0:
        return f"{seen:,}"
    return f"{seen:,} ({shape['sleepers']:,} sleeping with {shape['descriptors']} descriptors)"


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    medians = {r["run_name"]: r for r in runs if r.get("aggregate_name") == "median"}
    machines = [r for r in runs if r["run_name"].startswith("floor_and_library/")]
    print("| /dev | processes | floor | serial_ports | ratio | ratio of wall times | pairs |")
    print("|---|---|---|---|---|---|---|")
    for run in machines:
        print(f"| {dev_text(shape_of(run['run_name']))} | {processes_text(run)} | {run['floor_us']:,.1f} us "
              f"| {run['serial_ports_us']:,.1f} us | {run['ratio']:.3f} | {run['wall_ratio']:.3f} "
              f"| {run['iterations']:,} |")
    print()
    print("| /dev | processes | serial_ports | survey | survey per candidate |")
    print("|---|---|---|---|---|")
    for run in machines:
        ptys = shape_of(run["run_name"])["ptys"]
        print(f"| {dev_text(shape_of(run['run_name']))} | {processes_text(run)} | {run['serial_ports_us']:,.1f} us "
              f"| {run['survey_us']:,.1f} us | {run['survey_us'] / ptys:,.1f} us |")
    print()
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
