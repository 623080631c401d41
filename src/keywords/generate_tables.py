#!/usr/bin/env python3
"""Turn the library's text form into the C++ tables compiled into the module.

    generate_tables.py LIBRARY_TXT HANDWRITTEN_TXT OUTPUT_CPP

Run by the build (generate.cmake). The output is plain constant data: one
string pool, and arrays of small records that point into each other by index
(no pointers, so the tables need no load-time relocation, and no objects with
constructors, so they compile in about a second). Identical cards and identical
card lists are stored once: option variants and numbered aliases of a keyword
(MAT_001 / MAT_ELASTIC) share one card list.
"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import library_text  # noqa: E402

KIND_ENUM = {"int": "I", "float": "F", "str": "S"}


class Pool:
    """Every name once, concatenated; records keep (offset, length)."""

    def __init__(self):
        self.parts = []
        self.size = 0
        self.offsets = {}

    def add(self, text):
        data = text.encode("utf-8")
        if data not in self.offsets:
            self.offsets[data] = self.size
            self.parts.append(data)
            self.size += len(data)
        return self.offsets[data], len(data)


def c_string_chunks(data, width=100):
    """C++ string literal pieces for bytes, escaped so any byte survives."""
    out, line = [], []
    length = 0
    for b in data:
        ch = chr(b)
        if ch == "\\" or ch == '"':
            piece = "\\" + ch
        elif ch == "?":
            piece = "\\?"  # keep clear of trigraph-looking sequences
        elif 32 <= b < 127:
            piece = ch
        else:
            piece = f"\\{b:03o}"  # three octal digits: never swallows a following digit
        line.append(piece)
        length += len(piece)
        if length >= width:
            out.append('"' + "".join(line) + '"')
            line, length = [], 0
    if line or not out:
        out.append('"' + "".join(line) + '"')
    return out


def fail(message):
    raise SystemExit(f"generate_tables.py: {message}")


def main(argv):
    if len(argv) != 4:
        fail("usage: generate_tables.py LIBRARY_TXT HANDWRITTEN_TXT OUTPUT_CPP")
    lib_path, hand_path, out_path = map(Path, argv[1:])
    try:
        generated = library_text.parse(lib_path.read_text(encoding="utf-8"), lib_path.name)
        handwritten = library_text.parse(hand_path.read_text(encoding="utf-8"), hand_path.name)
    except library_text.FormatError as e:
        fail(str(e))

    if [e.name for e in handwritten] != ["NODE", "PART"]:
        fail("handwritten.txt must hold exactly NODE then PART")
    keys = [e.name.encode("utf-8") for e in generated]
    for a, b in zip(keys, keys[1:]):
        if not a < b:
            fail(f"library.txt is not sorted by name: {b.decode()!r} after {a.decode()!r}")
    if {b"NODE", b"PART"} & set(keys):
        fail("NODE and PART belong to handwritten.txt")

    pool = Pool()
    refs = {(): 0}          # ref tuple -> index; 0 is "no reference"
    fields = []             # (name_off, name_len, width, kind, ref index)
    cards = {}              # card tuple -> index into card records
    card_records = []       # (first field, count)
    lists = {}              # cards tuple -> index into list records
    list_records = []       # (first in list_cards, count)
    list_cards = []

    def card_index(card):
        if card not in cards:
            first = len(fields)
            for f in card:
                off, n = pool.add(f.name)
                if n > 255:
                    fail(f"field name too long: {f.name!r}")
                if not 0 <= f.width < 65536:
                    fail(f"field width out of range: {f!r}")
                if len(f.refs) > 6:
                    fail(f"more than six reference kinds: {f!r}")
                ref = refs.setdefault(f.refs, len(refs))
                fields.append((off, n, f.width, KIND_ENUM[f.kind], ref))
            cards[card] = len(card_records)
            card_records.append((first, len(card)))
        return cards[card]

    def list_index(entry_cards):
        if entry_cards not in lists:
            idx = [card_index(c) for c in entry_cards]
            lists[entry_cards] = len(list_records)
            list_records.append((len(list_cards), len(idx)))
            list_cards.extend(idx)
        return lists[entry_cards]

    def entry_record(e):
        off, n = pool.add(e.name)
        if not e.cards:
            fail(f"{e.name} has no card")
        return (off, n, list_index(e.cards))

    entries = [entry_record(e) for e in generated]
    hand = [entry_record(e) for e in handwritten]
    if len(card_records) >= 65536 or len(list_records) >= 65536 or len(refs) > 255:
        fail("table too large for its index type")

    kind_code = {name: i for i, name in enumerate(library_text.ENTITY_KINDS)}
    # The native side finds a list's order from its kind set, so two lists of
    # the same kinds in different orders could not be told apart.
    seen_sets = {}
    for ref in refs:
        key = frozenset(ref)
        if key in seen_sets and seen_sets[key] != ref:
            fail(f"reference lists {seen_sets[key]} and {ref} hold the same kinds")
        seen_sets[key] = ref
    ref_rows = []
    for ref, _ in sorted(refs.items(), key=lambda kv: kv[1]):
        bits = 0
        order = 0
        for pos, k in enumerate(ref):
            bits |= 1 << kind_code[k]
            order |= (kind_code[k] + 1) << (5 * pos)
        if len(ref) < 2:
            order = 0  # a single kind needs no order
        ref_rows.append(f"    {{{bits}u, {order}u}},")

    out = []
    w = out.append
    w("// Generated by src/keywords/generate_tables.py from src/keywords/library.txt")
    w("// and src/keywords/handwritten.txt. Do not edit; edit those and rebuild.")
    w('#include "keywords/tables.hpp"')
    w("")
    w("namespace morvik::keywords {")
    w("namespace {")
    w("")
    w("constexpr FieldKind I = FieldKind::Int;")
    w("constexpr FieldKind F = FieldKind::Float;")
    w("constexpr FieldKind S = FieldKind::Str;")
    w("")
    w(f"constexpr char kPool[{pool.size + 1}] =")
    chunks = c_string_chunks(b"".join(pool.parts))
    for i, c in enumerate(chunks):
        w("    " + c + (";" if i == len(chunks) - 1 else ""))
    w("")
    w(f"constexpr RefRecord kRefs[{len(ref_rows)}] = {{")
    out.extend(ref_rows)
    w("};")
    w("")
    w(f"constexpr FieldRecord kFields[{len(fields)}] = {{")
    for off, n, width, kind, ref in fields:
        w(f"    {{{off}, {width}, {n}, {kind}, {ref}}},")
    w("};")
    w("")
    w(f"constexpr CardRecord kCards[{len(card_records)}] = {{")
    for first, count in card_records:
        w(f"    {{{first}, {count}}},")
    w("};")
    w("")
    w(f"constexpr std::uint16_t kListCards[{len(list_cards)}] = {{")
    for i in range(0, len(list_cards), 16):
        w("    " + ", ".join(map(str, list_cards[i:i + 16])) + ",")
    w("};")
    w("")
    w(f"constexpr CardListRecord kLists[{len(list_records)}] = {{")
    for first, count in list_records:
        w(f"    {{{first}, {count}}},")
    w("};")
    w("")
    w(f"constexpr EntryRecord kEntries[{len(entries)}] = {{")
    for off, n, lst in entries:
        w(f"    {{{off}, {n}, {lst}}},")
    w("};")
    w("")
    w(f"constexpr EntryRecord kHandwritten[{len(hand)}] = {{")
    for off, n, lst in hand:
        w(f"    {{{off}, {n}, {lst}}},")
    w("};")
    w("")
    w("}  // namespace")
    w("")
    w("constinit const LibraryTables kLibraryTables = {")
    w(f"    kPool, {pool.size},")
    w(f"    kRefs, {len(ref_rows)},")
    w(f"    kFields, {len(fields)},")
    w(f"    kCards, {len(card_records)},")
    w(f"    kListCards, {len(list_cards)},")
    w(f"    kLists, {len(list_records)},")
    w(f"    kEntries, {len(entries)},")
    w(f"    kHandwritten, {len(hand)},")
    w("};")
    w("")
    w("}  // namespace morvik::keywords")
    text = "\n".join(out) + "\n"

    out_path.parent.mkdir(parents=True, exist_ok=True)
    # Leave an unchanged file alone so that a re-run does not force a recompile.
    if not out_path.exists() or out_path.read_text(encoding="utf-8") != text:
        out_path.write_text(text, encoding="utf-8", newline="\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
