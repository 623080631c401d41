"""`morvik d3plot`: what a d3plot family holds, at a glance."""

from __future__ import annotations

import argparse
import sys
from typing import TextIO

import morvik

from .decks import require_file
from .errors import reading

# Entity counts by the id arrays that list them; a file without a kind has no such array.
_COUNTS = (
    ("nodes", "node_ids"),
    ("solids", "element_solid_ids"),
    ("thick shells", "element_tshell_ids"),
    ("beams", "element_beam_ids"),
    ("shells", "element_shell_ids"),
    ("parts", "part_ids"),
)


def run_d3plot(args: argparse.Namespace) -> int:
    require_file(args.file, "d3plot file")
    with reading(args.file, "the d3plot"):
        write_summary(morvik.D3plot(args.file), args.file, sys.stdout)
    return 0


def write_summary(d3plot: morvik.D3plot, path: str, out: TextIO) -> None:
    header = d3plot.header()
    names = set(d3plot.array_names())
    rows: list[tuple[str, str]] = [("file", path)]
    kind = "intfor" if d3plot.is_interface_force else "fsifor" if d3plot.is_fsifor else "d3plot"
    rows.append(("kind", kind))
    for label, key in (("title", "title"), ("release", "release_version")):
        text = str(header.get(key, "")).strip()
        if text:
            rows.append((label, text))
    times = d3plot.times()
    # times() widens to float64; the array as stored keeps the file's word.
    word = d3plot.array("timesteps").dtype.itemsize
    rows.append(("word size", f"{word} bytes ({'double' if word == 8 else 'single'} precision)"))
    for label, array in _COUNTS:
        if array in names:
            rows.append((label, str(len(d3plot.array(array)))))
    rows.append(("states", str(d3plot.num_states)))
    if len(times):
        rows.append(("first time", repr(float(times[0]))))
        rows.append(("last time", repr(float(times[-1]))))
    blocks = [str(b).rsplit(".", 1)[-1] for b in d3plot.available_blocks()]
    rows.append(("blocks", ", ".join(blocks) if blocks else "(none)"))
    width = max(len(label) for label, _ in rows)
    for label, value in rows:
        out.write(f"{(label + ':').ljust(width + 1)}  {value}\n")
