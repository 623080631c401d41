#!/usr/bin/env python3
"""Refresh src/keywords/library.txt from the keyword field data (library.jsonl).

    python src/keywords/convert_jsonl.py ../shared/keywords/library.jsonl

Writes library.txt next to this script. The two hand-written entries (NODE and
PART) are not copied: they live in handwritten.txt and are maintained by hand;
the script only checks that the data agrees with them.

The text form is what the build turns into C++ tables (generate_tables.py reads
it); keeping it line-oriented makes a data refresh show up as a readable diff.
"""
import json
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import library_text  # noqa: E402

HEADER = """\
# Field layout of the built-in keyword library (generated entries).
# Refresh with src/keywords/convert_jsonl.py; the build turns this file into C++
# tables with src/keywords/generate_tables.py.
#
# An entry is a line "*NAME" followed by one line per card, each card line
# indented by two blanks and holding the card's fields separated by one blank:
#     NAME:KW            K is the kind (i int, f float, s str), W the width in bytes
#     NAME:KW>Ref        the value is the id of a Ref entity
#     NAME:KW>A,B,C      the value is the id of an A, B or C entity (tried in that order)
# "  ~" is an empty card. "*NAME = OTHER" gives NAME the very cards of OTHER, an
# entry written further up. In names, %20 stands for a blank, %09 for a tab and
# %25 for a percent sign. Entries are sorted by name in byte order.
"""


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    entries = []
    hand = {e.name: e for e in library_text.parse(
        (HERE / "handwritten.txt").read_text(encoding="utf-8"), "handwritten.txt")}
    with open(argv[1], encoding="utf-8") as f:
        for line_no, line in enumerate(f, 1):
            row = json.loads(line)
            cards = []
            for card in row["cards"]:
                fields = []
                for name, kind, width, ref in card:
                    if ref is None:
                        refs = ()
                    elif isinstance(ref, str):
                        refs = (ref,)
                    else:
                        refs = tuple(ref)
                    fields.append(library_text.Field(name, kind, int(width), refs))
                cards.append(tuple(fields))
            entry = library_text.Entry(row["name"], tuple(cards))
            if entry.name in hand:
                if hand[entry.name].cards != entry.cards:
                    raise SystemExit(f"line {line_no}: {entry.name} differs from handwritten.txt")
                continue
            entries.append(entry)
    text = HEADER + library_text.format_entries(entries)
    # Parse back before writing: the file must say exactly what the data says.
    if library_text.parse(text, "library.txt") != entries:
        raise SystemExit("round trip of library.txt failed")
    (HERE / "library.txt").write_text(text, encoding="utf-8", newline="\n")
    print(f"wrote {len(entries)} entries to {HERE / 'library.txt'}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
