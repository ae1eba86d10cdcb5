#!/usr/bin/env python3
"""Runs reader_bench on every file make_format_pictures.py wrote and prints a table per format,
then one goal line per anchored figure: time within 1.1 x of the same rows across the same
width (8000 x 500), or for a tiled TIFF of its own 500 x 500, peak memory within 1.1 x of the
format's 500 x 500 file, bombs included, sides over 65535 refused at once, and progressive JPEG
within its stated coefficient cap.

Usage: format_table.py READER_BENCH FOLDER LIST [RUNS]"""

import os
import subprocess
import sys

CAP_MIB = 256  # MaxJpegCoefficientBytes


def main():
    bench, folder, listing = sys.argv[1:4]
    runs = sys.argv[4] if len(sys.argv) > 4 else "15"
    entries = [line.split() for line in open(listing) if line.strip()]
    figures, time_ratios = {}, {}

    def run(*files, rounds="1"):
        out = subprocess.run([bench, rounds, *(os.path.join(folder, f) for f in files)],
                             check=True, capture_output=True, text=True, timeout=900).stdout
        lines = out.rstrip("\n").split("\n")
        return [line.split("\t") for line in lines[:-1]], int(lines[-1]) / 1024

    for name, time_anchor, _ in entries:
        # Alone in its process for its memory; by turns with its anchor for its time.
        lines, peak = run(name, rounds="3")
        outcome, ms, _ = lines[0]
        figures[name] = (outcome, float(ms), peak)
        if time_anchor != "-":
            time_ratios[name] = float(run(time_anchor, name, rounds=runs)[0][1][2])
    goals = []
    for kind in ("png", "jpeg", "pgm", "ppm", "pbm", "pam", "tiff", "webp"):
        print(f"\n{kind.upper()}, reading the top-left 500 x 500:")
        print(f"  {'file':<36} {'ms':>9} {'peak MiB':>9}  {'time x':>7} {'memory x':>8}  outcome")
        for name, time_anchor, memory_anchor in entries:
            if not name.startswith(kind + "-"):
                continue
            outcome, ms, peak = figures[name]
            time_ratio = time_ratios.get(name)
            memory_ratio = peak / figures[memory_anchor][2] if memory_anchor != "-" else None
            print(f"  {name:<36} {ms:>9.2f} {peak:>9.1f}  "
                  f"{f'{time_ratio:.2f}' if time_ratio else '':>7} "
                  f"{f'{memory_ratio:.2f}' if memory_ratio else '':>8}  {outcome}")
            if time_ratio is not None:
                goals.append(f"{name}: {time_ratio:.2f} x the time of {time_anchor} "
                             f"(goal: <= 1.1 x) {'met' if time_ratio <= 1.1 else 'MISSED'}")
            if "progressive" in name and memory_ratio is not None:
                anchor = figures[memory_anchor][2]
                met = peak <= anchor + CAP_MIB
                goals.append(f"{name}: peak {peak:.1f} MiB (goal: <= {CAP_MIB} MiB of "
                             f"coefficients over {memory_anchor}'s {anchor:.1f} MiB) "
                             f"{'met' if met else 'MISSED'}")
            elif memory_ratio is not None:
                goals.append(f"{name}: peak memory {memory_ratio:.2f} x {memory_anchor}'s "
                             f"(goal: <= 1.1 x) {'met' if memory_ratio <= 1.1 else 'MISSED'}")
            if outcome.startswith("fails") and ("65535" in outcome or "cap" in outcome):
                goals.append(f"{name}: refused in {ms:.2f} ms (goal: at once, <= 1 ms) "
                             f"{'met' if ms <= 1 else 'MISSED'}")
    print()
    for goal in goals:
        print(goal)


if __name__ == "__main__":
    main()
