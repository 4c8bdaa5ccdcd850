"""Draws the benchmark's tables (its printed output, read from a file) as an
SVG: for each frame size, the fastest repetition of each contender in Mpix/s,
fastest first, the project's own paths apart from the peers, and memcpy of
the same bytes as a line to read them against.

usage: plot-bench.py RESULTS SVG
"""
import math
import re
import sys

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402

# Text as text, a fixed salt for the ids and no date in the metadata: a
# small file, the same for the same tables.
plt.rcParams.update({"svg.fonttype": "none", "svg.hashsalt": "bench"})

OURS, YARDSTICK, PEER = "#1f5fa8", "#8fb3dc", "#a0a0a0"
KINDS = {OURS: "this project's paths", YARDSTICK: "the formula written plainly (yardstick)", PEER: "other libraries"}
PEERS = ("swscale", "libyuv", "opencv")


def tables(lines):
    """The run's header line, and {size: {contender: fastest}} in the order
    the run printed them."""
    found, size, machine = {}, None, None
    for line in lines:
        header = re.match(r"^bench: on (.*)$", line)
        if header:
            machine = header.group(1)
            continue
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
    return machine, found


def kind(contender):
    if contender.startswith("plain "):
        return YARDSTICK
    return PEER if contender.startswith(PEERS) else OURS


def panel(ax, size, rows):
    copies = {c: v for c, v in rows.items() if c.startswith("memcpy")}
    bars = sorted(((v, c) for c, v in rows.items() if c not in copies), reverse=True)
    values = [v for v, _ in bars]
    names = [c for _, c in bars]
    ax.barh(range(len(bars)), values, color=[kind(c) for c in names], height=0.7)
    ax.set_yticks(range(len(bars)), names, fontsize=8)
    ax.invert_yaxis()
    # A memcpy far beyond the bars (in cache) is named at the edge, not drawn
    # there, so that the bars keep the width.
    top = max(values + [v for v in copies.values() if v < 1.5 * max(values)])
    for k, v in enumerate(values):
        ax.text(v + top * 0.01, k, f"{v:.0f}", va="center", fontsize=7)
    # memcpy on one thread, and the best of memcpy on several, as lines.
    lines = [("memcpy", copies.get("memcpy"), "-")]
    threaded = {c: v for c, v in copies.items() if c != "memcpy"}
    if threaded:
        best = max(threaded, key=threaded.get)
        lines.append((best, threaded[best], ":"))
    for name, value, style in lines:
        if value and value > top * 1.12:
            ax.text(top * 1.12, -1.35, f"{name} {value:.0f} \u2192 ", color="#c44e52", fontsize=7, ha="right")
        elif value:
            ax.axvline(value, color="#c44e52", linestyle=style, linewidth=1.2)
            ax.text(value, -0.6, f" {name} {value:.0f}", color="#c44e52", fontsize=7)
    ax.set_xlim(0, top * 1.12)
    ax.set_ylim(len(bars) - 0.5, -1.9)
    ax.set_title(f"{size} pixels", fontsize=10, pad=4)
    ax.set_xlabel("Mpix/s, fastest repetition", fontsize=8)
    ax.tick_params(axis="x", labelsize=7)
    ax.grid(axis="x", alpha=0.3)
    ax.set_axisbelow(True)


def main():
    results, svg = sys.argv[1:3]
    with open(results, encoding="utf-8") as f:
        machine, found = tables(f)
    if not found:
        sys.exit(f"plot-bench: no benchmark tables in {results}")
    columns = min(2, len(found))
    rows = math.ceil(len(found) / columns)
    height = max(len(r) for r in found.values()) * 0.2 + 1.2
    figure, axes = plt.subplots(rows, columns, figsize=(6.4 * columns, height * rows + 0.9), squeeze=False)
    for ax, (size, table) in zip(axes.flat, found.items()):
        panel(ax, size, table)
    for ax in list(axes.flat)[len(found):]:
        ax.set_visible(False)
    figure.suptitle(f"RGB to YCbCr, one thread unless named: {machine or 'machine and date not recorded'}", fontsize=11)
    present = [c for c in KINDS if any(kind(n) == c for t in found.values() for n in t)]
    handles = [plt.Rectangle((0, 0), 1, 1, color=c) for c in present]
    handles.append(plt.Line2D([0], [0], color="#c44e52"))
    figure.legend(handles, [KINDS[c] for c in present] + ["memcpy of the same bytes (dotted: its best on threads)"],
                  loc="lower center", ncol=4, fontsize=8, frameon=False)
    figure.tight_layout(rect=(0, 0.03, 1, 0.97))
    figure.savefig(svg, metadata={"Date": None})


if __name__ == "__main__":
    main()
