"""Draws the benchmark's tables (its printed output, read from a file) as an
SVG: for each frame size, the fastest repetition of each contender in Mpix/s.

usage: plot-bench.py RESULTS SVG
"""
import re
import sys

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402

# Text as text, a fixed salt for the ids and no date: a small file, the same
# for the same tables.
plt.rcParams.update({"svg.fonttype": "none", "svg.hashsalt": "bench"})


def tables(lines):
    """{size: {contender: fastest}} in the order the run printed them."""
    found, size = {}, None
    for line in lines:
        heading = re.match(r"^(\S+) pixels: Mpix/s over", line)
        if heading:
            size = heading.group(1)
            found[size] = {}
            continue
        row = re.match(r"^  (\S.*?)\s+([0-9.]+)\s+([0-9.]+)\s+[0-9.]+\s+[0-9.]+$", line)
        if size and row:
            found[size][row.group(1)] = float(row.group(3))
        elif size and not line.strip():
            size = None
    return found


def main():
    results, svg = sys.argv[1:3]
    with open(results, encoding="utf-8") as f:
        found = tables(f)
    if not found:
        sys.exit(f"plot-bench: no benchmark tables in {results}")
    contenders = sorted({c for rows in found.values() for c in rows}, reverse=True)
    figure, axes = plt.subplots(1, len(found), sharex=True, sharey=True, figsize=(3.2 * len(found) + 2, 0.24 * len(contenders) + 1.4))
    axes = axes if len(found) > 1 else [axes]
    for ax, (size, rows) in zip(axes, found.items()):
        values = [rows.get(c, 0) for c in contenders]
        ax.barh(contenders, values, color=["#c44e52" if c.startswith("memcpy") else "#4c72b0" for c in contenders])
        ax.set_xscale("log")
        ax.set_title(f"{size} pixels", fontsize=10)
        ax.set_xlabel("Mpix/s, fastest repetition", fontsize=8)
        ax.tick_params(labelsize=8)
        ax.grid(axis="x", which="both", alpha=0.3)
    figure.tight_layout()
    figure.savefig(svg, metadata={"Date": None})


if __name__ == "__main__":
    main()
