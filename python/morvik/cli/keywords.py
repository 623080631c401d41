"""`morvik keywords`: how often each keyword occurs in a deck, and what it defines."""

from __future__ import annotations

import argparse
import sys
from collections import Counter
from typing import TextIO

import morvik

from .decks import require_deck
from .errors import reading


def run_keywords(args: argparse.Namespace) -> int:
    require_deck(args.deck)
    counts: Counter[str] = Counter()
    with reading(args.deck, "the deck"):
        deck = morvik.parse_deck(args.deck)
        for f in deck.files():
            counts.update(k.name for k in f.keywords())
        definitions = deck.definition_counts()
    write_keywords(counts, definitions, len(deck.files()), sys.stdout)
    return 0


def write_keywords(counts: Counter[str], definitions: list[tuple[str, int]], n_files: int, out: TextIO) -> None:
    blocks = sum(counts.values())
    out.write(f"keywords: {blocks} block{'s' if blocks != 1 else ''} in {n_files} file{'s' if n_files != 1 else ''}\n")
    rows = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))
    _table(rows, out)
    out.write("definitions:\n")
    _table(definitions, out)


def _table(rows: list[tuple[str, int]], out: TextIO) -> None:
    if not rows:
        out.write("  (none)\n")
        return
    width = max(len(name) for name, _ in rows)
    digits = max(len(str(n)) for _, n in rows)
    for name, n in rows:
        out.write(f"  {name.ljust(width)}  {str(n).rjust(digits)}\n")
