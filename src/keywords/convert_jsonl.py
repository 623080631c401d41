#!/usr/bin/env python3
"""Refresh src/keywords/library.txt and structure.txt from the keyword field
data (library.jsonl, structure.jsonl).

    python src/keywords/convert_jsonl.py ../shared/keywords/library.jsonl ../shared/keywords/structure.jsonl

Writes library.txt and structure.txt next to this script. The two hand-written
entries (NODE and PART) are not copied into library.txt: they live in
handwritten.txt and are maintained by hand; the script only checks that the
data agrees with them. structure.txt holds every entry, NODE and PART too.

Two rules of the data's documentation that its lines do not carry are applied
here: ELEMENT_SOLID and ELEMENT_SOLID_ORTHO get the two-line-solid flag (their
nodes may stand on a line of their own), and a series whose card holds fields
of different kinds or widths (DEFINE_TABLE: one VALUE and one LCID per line) is
read as a table, since its values cannot run on in one column.

The text forms are what the build turns into C++ tables (generate_tables.py
reads them); keeping them line-oriented makes a data refresh show up as a
readable diff.
"""
import json
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import library_text  # noqa: E402
import structure_text  # noqa: E402

TWO_LINE_SOLIDS = {"ELEMENT_SOLID", "ELEMENT_SOLID_ORTHO"}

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


def convert_structure(path, cards_of):
    """Structures of structure.jsonl, with the two documented rules applied."""

    def fix(item, cards):
        if item.kind == "set":
            return item._replace(items=tuple(fix(x, cards) for x in item.items))
        if item.kind == "series" and len({(f.kind, f.width) for f in cards[item.card]}) > 1:
            return item._replace(kind="table")
        return item

    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            s = structure_text.from_json(json.loads(line))
            cards = cards_of[s.name]
            s = s._replace(items=tuple(fix(x, cards) for x in s.items), two_line_solid=s.name in TWO_LINE_SOLIDS)
            out.append(s)
    return out


def main(argv):
    if len(argv) != 3:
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

    cards_of = {e.name: e.cards for e in entries}
    cards_of.update({name: e.cards for name, e in hand.items()})
    structures = convert_structure(argv[2], cards_of)
    if {s.name for s in structures} != set(cards_of) or len(structures) != len(cards_of):
        raise SystemExit("structure.jsonl and library.jsonl hold different entries")
    structure = structure_text.HEADER + structure_text.format_entries(structures)
    if structure_text.parse(structure, "structure.txt") != structures:
        raise SystemExit("round trip of structure.txt failed")

    (HERE / "library.txt").write_text(text, encoding="utf-8", newline="\n")
    (HERE / "structure.txt").write_text(structure, encoding="utf-8", newline="\n")
    print(f"wrote {len(entries)} entries to {HERE / 'library.txt'}, {len(structures)} to {HERE / 'structure.txt'}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
