#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""Renders the benchmark's measurements as an SVG chart.

    plot_svg.py MEASUREMENTS.tsv OUTPUT.svg

MEASUREMENTS.tsv is what `pcapng_bench --tsv` writes. The chart has two
panels, writing and reading, each showing throughput in packets per second
(on a logarithmic scale, so that every packet size reads alike) against
packet size for this library, its peers and the limits. Plain Python, no
plotting library: the SVG is written by hand.
"""

import csv
import math
import sys
from xml.sax.saxutils import escape

WIDTH, HEIGHT = 960, 540
PANEL_TOP, PANEL_HEIGHT = 70, 290
PANEL_LEFT = (70, 550)
PANEL_WIDTH = 370

# Drawing order and look: this library on top, limits dashed.
STYLES = {
    "tinypcapng": ("#1f4e9c", 3.5, ""),
    "libpcap": ("#e07b00", 2, ""),
    "wiretap": ("#2f9e44", 2, ""),
    "limit-per-block": ("#8a8a8a", 1.5, "6,4"),
    "limit-one-write": ("#b5b5b5", 1.5, "2,3"),
    "limit": ("#8a8a8a", 1.5, "6,4"),
}


def read_measurements(path):
    panels = {"write": {}, "read": {}}
    labels = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            series = panels[row["direction"]].setdefault(row["variant"], {})
            series[int(row["packet_size"])] = float(row["packets_per_second"]) / 1e6
            labels[(row["direction"], row["variant"])] = row["label"]
    return panels, labels


def decade_ticks(low, high):
    """1, 2 and 5 times the powers of ten from below low to above high."""
    ticks = []
    power = 10.0 ** math.floor(math.log10(low))
    while not ticks or ticks[-1] < high:
        ticks.extend(power * f for f in (1, 2, 5))
        power *= 10
    while len(ticks) > 2 and ticks[1] <= low:
        ticks.pop(0)
    while len(ticks) > 2 and ticks[-2] >= high:
        ticks.pop()
    return ticks


def panel(out, left, title, series, labels, direction, sizes):
    bottom = PANEL_TOP + PANEL_HEIGHT
    values = [v for values in series.values() for v in values.values()]
    ticks = decade_ticks(min(values), max(values))
    low, high = math.log10(ticks[0]), math.log10(ticks[-1])

    def y_of(value):
        return bottom - PANEL_HEIGHT * (math.log10(value) - low) / (high - low)

    out.append(f'<text x="{left + PANEL_WIDTH / 2}" y="{PANEL_TOP - 14}" class="title">{escape(title)}</text>')
    for value in ticks:
        y = y_of(value)
        out.append(f'<line x1="{left}" y1="{y:.1f}" x2="{left + PANEL_WIDTH}" y2="{y:.1f}" class="grid"/>')
        out.append(f'<text x="{left - 8}" y="{y + 4:.1f}" class="tick" text-anchor="end">{value:g}</text>')
    out.append(f'<line x1="{left}" y1="{bottom}" x2="{left + PANEL_WIDTH}" y2="{bottom}" class="axis"/>')
    out.append(f'<line x1="{left}" y1="{PANEL_TOP}" x2="{left}" y2="{bottom}" class="axis"/>')

    def x_of(index):
        return left + 30 + (PANEL_WIDTH - 60) * index / max(1, len(sizes) - 1)

    for index, size in enumerate(sizes):
        out.append(f'<text x="{x_of(index):.1f}" y="{bottom + 18}" class="tick" text-anchor="middle">{size} B</text>')
    out.append(f'<text x="{left + PANEL_WIDTH / 2}" y="{bottom + 38}" class="label">packet size</text>')
    out.append(f'<text x="{left - 50}" y="{PANEL_TOP + PANEL_HEIGHT / 2}" class="label" '
               f'transform="rotate(-90 {left - 50} {PANEL_TOP + PANEL_HEIGHT / 2})">million packets per second</text>')

    order = [key for key in STYLES if key in series and key != "tinypcapng"]
    if "tinypcapng" in series:
        order.append("tinypcapng")
    for key in order:
        color, width, dash = STYLES[key]
        points = [(x_of(i), y_of(series[key][size])) for i, size in enumerate(sizes) if size in series[key]]
        path = " ".join(f"{x:.1f},{y:.1f}" for x, y in points)
        dash_attr = f' stroke-dasharray="{dash}"' if dash else ""
        out.append(f'<polyline points="{path}" fill="none" stroke="{color}" stroke-width="{width}"{dash_attr}/>')
        for x, y in points:
            out.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{width + 1}" fill="{color}"/>')

    # Legend under the panel, this library first.
    for row, key in enumerate(order[-1:] + order[:-1]):
        color, width, dash = STYLES[key]
        y = bottom + 62 + 16 * row
        dash_attr = f' stroke-dasharray="{dash}"' if dash else ""
        out.append(f'<line x1="{left + 12}" y1="{y}" x2="{left + 36}" y2="{y}" stroke="{color}" '
                   f'stroke-width="{width}"{dash_attr}/>')
        out.append(f'<text x="{left + 42}" y="{y + 4}" class="legend">{escape(labels[(direction, key)])}</text>')


def render(panels, labels):
    sizes = sorted({size for series in panels.values() for values in series.values() for size in values})

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
           f'viewBox="0 0 {WIDTH} {HEIGHT}" font-family="sans-serif">',
           "<style>.title{font-size:15px;font-weight:bold;text-anchor:middle}"
           ".label{font-size:12px;text-anchor:middle;fill:#333}.tick{font-size:11px;fill:#444}"
           ".legend{font-size:11px;fill:#222}.grid{stroke:#e4e4e4;stroke-width:1}"
           ".axis{stroke:#555;stroke-width:1}</style>",
           f'<rect width="{WIDTH}" height="{HEIGHT}" fill="white"/>',
           f'<text x="{WIDTH / 2}" y="26" class="title" style="font-size:17px">'
           "tinypcapng against libpcap and wiretap: packets per second by packet size</text>"]
    for left, title, direction in ((PANEL_LEFT[0], "writing", "write"), (PANEL_LEFT[1], "reading", "read")):
        if panels[direction]:
            panel(out, left, title, panels[direction], labels, direction, sizes)
    out.append(f'<text x="{WIDTH / 2}" y="{HEIGHT - 12}" class="label">Best of interleaved rounds '
               "(bench/run.sh). libpcap writes classic pcap, everything else pcapng. Higher is better.</text>")
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: plot_svg.py MEASUREMENTS.tsv OUTPUT.svg")
    panels, labels = read_measurements(sys.argv[1])
    if not any(panels.values()):
        sys.exit("plot_svg.py: no measurements in " + sys.argv[1])
    with open(sys.argv[2], "w") as f:
        f.write(render(panels, labels))


if __name__ == "__main__":
    main()
