#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause
"""Renders the instruction counts of bench/instructions.sh as an SVG chart.

    plot_instructions_svg.py COUNTS.tsv OUTPUT.svg

COUNTS.tsv is what `bench/instructions.sh --tsv` writes: one line per packet
size with the instructions per packet of this library and of libpcap,
writing and reading. The chart has two panels, writing and reading, with a
pair of bars per packet size. Plain Python, no plotting library: the SVG is
written by hand, like bench/plot_svg.py's.
"""

import csv
import math
import sys
from xml.sax.saxutils import escape

WIDTH, HEIGHT = 960, 500
PANEL_TOP, PANEL_HEIGHT = 70, 300
PANEL_LEFT = (80, 560)
PANEL_WIDTH = 360

SERIES = (
    # column suffix, label, colour
    ("tinypcapng", "tinypcapng", "#1f4e9c"),
    ("libpcap", "libpcap (pcap_dump, pcap_next_ex)", "#e07b00"),
)
PANELS = (
    ("write", "writing a packet"),
    ("read", "reading a packet"),
)


def read_counts(path):
    with open(path, newline="") as f:
        return [{key: (int(value) if key == "packet_size" else float(value)) for key, value in row.items()}
                for row in csv.DictReader(f, delimiter="\t")]


def nice_step(high):
    """A round grid step giving four to eight lines up to high."""
    raw = high / 5
    power = 10 ** math.floor(math.log10(raw))
    for factor in (1, 2, 2.5, 5, 10):
        if raw <= factor * power:
            return factor * power
    return 10 * power


def panel(out, left, title, direction, rows, high, step):
    bottom = PANEL_TOP + PANEL_HEIGHT

    def y_of(value):
        return bottom - PANEL_HEIGHT * value / high

    out.append(f'<text x="{left + PANEL_WIDTH / 2}" y="{PANEL_TOP - 14}" class="title">{escape(title)}</text>')
    value = 0.0
    while value <= high + 1e-9:
        y = y_of(value)
        out.append(f'<line x1="{left}" y1="{y:.1f}" x2="{left + PANEL_WIDTH}" y2="{y:.1f}" class="grid"/>')
        out.append(f'<text x="{left - 8}" y="{y + 4:.1f}" class="tick" text-anchor="end">{value:g}</text>')
        value += step
    out.append(f'<line x1="{left}" y1="{bottom}" x2="{left + PANEL_WIDTH}" y2="{bottom}" class="axis"/>')
    out.append(f'<line x1="{left}" y1="{PANEL_TOP}" x2="{left}" y2="{bottom}" class="axis"/>')
    out.append(f'<text x="{left - 55}" y="{PANEL_TOP + PANEL_HEIGHT / 2}" class="label" '
               f'transform="rotate(-90 {left - 55} {PANEL_TOP + PANEL_HEIGHT / 2})">instructions per packet</text>')

    group = PANEL_WIDTH / len(rows)
    bar = group / (len(SERIES) + 1.5)
    for index, row in enumerate(rows):
        x0 = left + group * index + (group - bar * len(SERIES)) / 2
        for s, (suffix, _, color) in enumerate(SERIES):
            value = row[f"{direction}_{suffix}"]
            x, y = x0 + bar * s, y_of(value)
            out.append(f'<rect x="{x:.1f}" y="{y:.1f}" width="{bar:.1f}" height="{bottom - y:.1f}" fill="{color}"/>')
            out.append(f'<text x="{x + bar / 2:.1f}" y="{y - 4:.1f}" class="value" text-anchor="middle">'
                       f"{value:.0f}</text>")
        out.append(f'<text x="{left + group * (index + 0.5):.1f}" y="{bottom + 18}" class="tick" '
                   f'text-anchor="middle">{row["packet_size"]} B</text>')
    out.append(f'<text x="{left + PANEL_WIDTH / 2}" y="{bottom + 38}" class="label">packet size</text>')


def render(rows):
    high_value = max(row[f"{d}_{s}"] for row in rows for d, _ in PANELS for s, _, _ in SERIES)
    step = nice_step(high_value * 1.1)
    high = step * math.ceil(high_value * 1.1 / step)

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{HEIGHT}" '
           f'viewBox="0 0 {WIDTH} {HEIGHT}" font-family="sans-serif">',
           "<style>.title{font-size:14px;font-weight:bold;text-anchor:middle}"
           ".label{font-size:12px;text-anchor:middle;fill:#333}.tick{font-size:11px;fill:#444}"
           ".value{font-size:10px;fill:#222}.legend{font-size:12px;fill:#222}"
           ".grid{stroke:#e4e4e4;stroke-width:1}.axis{stroke:#555;stroke-width:1}</style>",
           f'<rect width="{WIDTH}" height="{HEIGHT}" fill="white"/>',
           f'<text x="{WIDTH / 2}" y="26" class="title" style="font-size:17px">'
           "tinypcapng against libpcap: user-space instructions per packet</text>"]
    for left, (direction, title) in zip(PANEL_LEFT, PANELS):
        panel(out, left, title, direction, rows, high, step)
    legend_y = PANEL_TOP + PANEL_HEIGHT + 64
    for s, (_, label, color) in enumerate(SERIES):
        x = WIDTH / 2 - 170 + 150 * s
        out.append(f'<rect x="{x}" y="{legend_y - 9}" width="14" height="12" fill="{color}"/>')
        out.append(f'<text x="{x + 20}" y="{legend_y + 2}" class="legend">{escape(label)}</text>')
    out.append(f'<text x="{WIDTH / 2}" y="{HEIGHT - 12}" class="label">callgrind, the difference of two runs '
               "(bench/instructions.sh); libpcap writes pcap, both read one pcapng file. Lower is better.</text>")
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: plot_instructions_svg.py COUNTS.tsv OUTPUT.svg")
    rows = read_counts(sys.argv[1])
    if not rows:
        sys.exit("plot_instructions_svg.py: no counts in " + sys.argv[1])
    with open(sys.argv[2], "w") as f:
        f.write(render(rows))


if __name__ == "__main__":
    main()
