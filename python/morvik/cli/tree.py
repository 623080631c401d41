"""`morvik tree`: a deck's include tree, each file with its include kind, id offsets and size."""

from __future__ import annotations

import argparse
import sys
from typing import TextIO

import _morvik

from .decks import require_deck
from .errors import reading
from .findings import display_path

# The *INCLUDE_TRANSFORM offsets in the order the walk gives them.
OFFSET_NAMES = ("idnoff", "ideoff", "idpoff", "idmoff", "idsoff", "idfoff", "iddoff", "idroff")


def run_tree(args: argparse.Namespace) -> int:
    require_deck(args.deck)
    # The deck walk rather than parse_include_tree: it composes the transform offsets, and
    # an include it cannot open leaves that file out instead of ending the listing.
    with reading(args.deck, "the deck"):
        nodes = _morvik._include_walk(args.deck)
    write_tree(nodes, sys.stdout)
    return 0


def format_size(n: int) -> str:
    if n < 1024:
        return f"{n} B"
    for unit in ("KiB", "MiB", "GiB"):
        n /= 1024
        if n < 1024 or unit == "GiB":
            return f"{n:.1f} {unit}"
    raise AssertionError("unreachable")


def _label(node: dict) -> str:
    parts = [display_path(node["path"])]
    if node["kind"] is not None:
        parts.append(f"[{node['kind']}]")
    offsets = [f"{name}={value}" for name, value in zip(OFFSET_NAMES, node["offsets"]) if value]
    if offsets:
        parts.append(" ".join(offsets))
    parts.append(format_size(node["byte_count"]))
    return "  ".join(parts)


def write_tree(nodes: list[dict], out: TextIO) -> None:
    branch, last, down, blank = _glyphs(out)

    def walk(index: int, prefix: str, tail: bool, root: bool) -> None:
        node = nodes[index]
        out.write((_label(node) if root else prefix + (last if tail else branch) + _label(node)) + "\n")
        children = node["children"]
        inner = "" if root else prefix + (blank if tail else down)
        for k, child in enumerate(children):
            walk(child, inner, k == len(children) - 1, False)

    walk(0, "", True, True)
    total = sum(node["byte_count"] for node in nodes)
    out.write(f"{len(nodes)} file{'s' if len(nodes) != 1 else ''}, {format_size(total)}\n")


def _glyphs(out: TextIO) -> tuple[str, str, str, str]:
    encoding = (getattr(out, "encoding", None) or "ascii").lower().replace("-", "")
    if encoding in ("utf8", "utf16", "utf32"):
        return "├── ", "└── ", "│   ", "    "
    return "|-- ", "`-- ", "|   ", "    "
