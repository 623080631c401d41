#!/usr/bin/env python3
"""Turn the library's text form into the C++ tables compiled into the module.

    generate_tables.py LIBRARY_TXT HANDWRITTEN_TXT STRUCTURE_TXT CORRECTIONS_TXT OUTPUT_CPP

Run by the build (generate.cmake). The output is plain constant data: one
string pool, and arrays of small records that point into each other by index
(no pointers, so the tables need no load-time relocation, and no objects with
constructors, so they compile in about a second). Identical cards, card lists
and card structures are stored once: option variants and numbered aliases of a
keyword (MAT_001 / MAT_ELASTIC) share one card list.

The card structure (structure.txt) is checked here, so that a bad data refresh
fails the build instead of misreading decks: every library entry has exactly
one structure, every card of an entry is read by exactly one item, every
expression parses and names fields of its entry, every default names a field
of its card and fits the field's kind, a series card holds values of one kind
and width, a text card one text field. Expressions are compiled here into the
stack code the native reader runs.
"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import expressions  # noqa: E402
import library_text  # noqa: E402
import id_spaces  # noqa: E402
import structure_text  # noqa: E402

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


ITEM_CODE = {"card": 0, "table": 1, "series": 2, "text": 3, "set": 4}
CONST_NULL, CONST_INT, CONST_FLOAT, CONST_TEXT, CONST_LIST = range(5)


def c_float(v):
    """A C++ literal for a double that reads back to the same value."""
    if v != v or v in (float("inf"), float("-inf")):
        fail(f"non-finite constant {v!r}")
    return repr(float(v))


def coerce_default(value, kind, where):
    """A default as the field's kind holds it, or a build failure."""
    if kind == "str":
        if not isinstance(value, str):
            fail(f"{where}: default {value!r} of a text field is not a text")
        return value
    if isinstance(value, str):
        fail(f"{where}: default {value!r} of a number field is a text")
    if kind == "int":
        if isinstance(value, float):
            if not value.is_integer():
                fail(f"{where}: default {value!r} of an int field is not whole")
            value = int(value)
        # A whole number beyond 64 bits (CONSTRAINED_FEM_PERI_TIE_BREAK's 1e20
        # in int fields) saturates, as a float read into an int field does.
        return max(-2**63, min(value, 2**63 - 1))
    return float(value)


class Structures:
    """The structure tables: items, options, expressions and constants."""

    def __init__(self, pool, card_index):
        self.pool = pool
        self.card_index = card_index   # card tuple -> index into the card records
        self.consts = {}               # key -> index
        self.const_rows = []           # (kind, i, f, a, b)
        self.list_items = []           # const indices of list members
        self.code = []                 # (op, arg)
        self.exprs = []                # (first, count)
        self.defaults = []             # (field, const)
        self.items = []                # item rows
        self.options = []              # option rows
        self.option_cards = []         # card record indices
        self.names = []                # (pool offset, length)
        self.words = []                # (pool offset, length)
        self.records = {}              # resolved record -> index
        self.record_rows = []

    def const(self, value):
        if isinstance(value, bool):
            fail(f"boolean constant {value!r}")
        if value is None:
            key, row = ("n",), (CONST_NULL, 0, 0.0, 0, 0)
        elif isinstance(value, int):
            key, row = ("i", value), (CONST_INT, value, 0.0, 0, 0)
        elif isinstance(value, float):
            key, row = ("f", value.hex()), (CONST_FLOAT, 0, value, 0, 0)
        elif isinstance(value, str):
            off, n = self.pool.add(value)
            key, row = ("s", value), (CONST_TEXT, 0, 0.0, off, n)
        elif isinstance(value, tuple):
            members = [self.const(v) for v in value]
            key = ("l", tuple(members))
            if key not in self.consts:
                first = len(self.list_items)
                self.list_items.extend(members)
                row = (CONST_LIST, 0, 0.0, first, len(members))
            else:
                row = None
        else:
            fail(f"bad constant {value!r}")
        if key not in self.consts:
            self.consts[key] = len(self.const_rows)
            self.const_rows.append(row)
        return self.consts[key]

    def build(self, entry, st):
        """Index of the structure record of one entry (checked and compiled)."""
        where = entry.name
        cards = entry.cards
        # Fields an expression may name: the entry's cards and its option cards.
        field_names = {f.name.upper() for card in cards for f in card}
        for o in st.options:
            field_names.update(f.name.upper() for card in o.cards for f in card)
        slots = []     # upper-case names, in order of first use
        words = []     # option names tested with option(...)

        def compile_expr(text, what):
            if text is None:
                return 0
            try:
                tree = expressions.parse(text)
            except expressions.ExpressionError as e:
                fail(f"{where}: {what}: {e}")
            for name in expressions.names(tree):
                if name.upper() not in field_names:
                    fail(f"{where}: {what} {text!r} names {name!r}, no field of the entry")
            for word in expressions.options(tree):
                if word.upper() not in words:
                    words.append(word.upper())

            def slot_of(name):
                up = name.upper()
                if up not in slots:
                    slots.append(up)
                return slots.index(up)

            code = expressions.compile_tree(tree, slot_of, self.const)
            for op, arg in code:
                if arg >= 1 << 24:
                    fail(f"{where}: expression argument too large")
            first = len(self.code)
            self.code.extend(code)
            self.exprs.append((first, len(code)))
            if len(self.exprs) >= 65535:
                fail("too many expressions")
            return len(self.exprs)  # index + 1

        def card_defaults(card_fields, defaults, what):
            rows = []
            names = [f.name for f in card_fields]
            for name, value in defaults:
                if name not in names:
                    fail(f"{where}: {what}: default for {name!r}, no field of the card")
                f = card_fields[names.index(name)]
                rows.append((names.index(name), self.const(coerce_default(value, f.kind, f"{where}.{name}"))))
            return rows

        seen_cards = []

        def item_rows(items, depth):
            # Resolved rows of a list of items; a set's children follow in
            # their own list, referred to by (list, count).
            rows = []
            for it in items:
                when = compile_expr(it.when, f"when of {it.kind} {it.card}")
                if it.kind != "set" and it.count is not None and it.kind not in ("table", "series"):
                    fail(f"{where}: a {it.kind} takes no count")
                count = compile_expr(it.count, f"count of {it.kind} {it.card}")
                if it.kind == "set":
                    if depth > 2:
                        fail(f"{where}: sets nested too deep")
                    children = tuple(item_rows(it.items, depth + 1))
                    rows.append(("set", 0, when, count, (), children))
                    continue
                if not 0 <= it.card < len(cards):
                    fail(f"{where}: {it.kind} {it.card}: no such card")
                seen_cards.append(it.card)
                card = cards[it.card]
                if it.kind == "series" and len({(f.kind, f.width) for f in card}) != 1:
                    fail(f"{where}: series {it.card}: fields of one kind and width needed")
                if it.kind == "text" and (len(card) != 1 or card[0].kind != "str"):
                    fail(f"{where}: text {it.card}: one text field needed")
                if it.kind in ("series", "text") and it.defaults:
                    fail(f"{where}: {it.kind} {it.card} takes no defaults")
                if not card and it.kind in ("series", "table"):
                    fail(f"{where}: {it.kind} {it.card} of an empty card")
                rows.append((it.kind, it.card, when, count,
                             tuple(card_defaults(card, it.defaults, f"{it.kind} {it.card}")), ()))
            return rows

        top = tuple(item_rows(st.items, 1))
        if sorted(seen_cards) != list(range(len(cards))):
            fail(f"{where}: cards read by the items {sorted(seen_cards)} are not each card once")

        option_rows = []
        seen_options = set()
        for o in st.options:
            if o.name.upper() in seen_options or not o.name:
                fail(f"{where}: option {o.name!r} given twice")
            seen_options.add(o.name.upper())
            flat = [f for card in o.cards for f in card]
            for card in o.cards:
                for f in card:
                    if f.refs:
                        fail(f"{where}: option {o.name}: option fields carry no references")
            option_rows.append((o.name, o.at == "post", o.by == "more",
                                tuple(self.card_index(card) for card in o.cards),
                                tuple(card_defaults(flat, o.defaults, f"option {o.name}"))))
        for alias in st.aliases:
            if not alias or alias != alias.upper():
                fail(f"{where}: alias {alias!r} must be an upper-case name")

        flags = (1 if st.repeat else 0) | (2 if st.two_line_solid else 0)
        if st.two_line_solid and not (cards and len(cards[0]) > 2 and top and top[0][0] == "card"
                                      and top[0][1] == 0 and not top[0][2]):
            fail(f"{where}: two-line-solid needs a plain first card of more than two fields")
        key = (top, tuple(option_rows), tuple(slots), tuple(words), flags)
        if key in self.records:
            return self.records[key]

        def emit_items(rows):
            # Items of one list are contiguous; a set's children are emitted
            # after the list that holds the set.
            first = len(self.items)
            self.items.extend([None] * len(rows))
            for k, (kind, card, when, count, defaults, children) in enumerate(rows):
                dfirst = len(self.defaults)
                self.defaults.extend(defaults)
                cfirst, ccount = (emit_items(children), len(children)) if kind == "set" else (0, 0)
                self.items[first + k] = (ITEM_CODE[kind], card, when, count, dfirst, len(defaults), cfirst, ccount)
            return first

        items_first = emit_items(top)
        options_first = len(self.options)
        for name, post, more, card_ids, defaults in option_rows:
            off, n = self.pool.add(name)
            cfirst = len(self.option_cards)
            self.option_cards.extend(card_ids)
            dfirst = len(self.defaults)
            self.defaults.extend(defaults)
            self.options.append((off, n, int(post), int(more), cfirst, len(card_ids), dfirst, len(defaults)))
        names_first = len(self.names)
        for name in slots:
            self.names.append(self.pool.add(name))
        words_first = len(self.words)
        for word in words:
            self.words.append(self.pool.add(word))
        for value, limit in ((len(top), 65535), (len(option_rows), 255), (len(slots), 65535), (len(words), 255)):
            if value > limit:
                fail(f"{where}: structure too large for its record")
        self.record_rows.append((items_first, len(top), options_first, len(option_rows),
                                 names_first, len(slots), words_first, len(words), flags))
        self.records[key] = len(self.record_rows) - 1
        return self.records[key]


def main(argv):
    if len(argv) != 6:
        fail("usage: generate_tables.py LIBRARY_TXT HANDWRITTEN_TXT STRUCTURE_TXT CORRECTIONS_TXT OUTPUT_CPP")
    lib_path, hand_path, structure_path, corrections_path, out_path = map(Path, argv[1:])
    try:
        generated = library_text.parse(lib_path.read_text(encoding="utf-8"), lib_path.name)
        handwritten = library_text.parse(hand_path.read_text(encoding="utf-8"), hand_path.name)
    except library_text.FormatError as e:
        fail(str(e))
    try:
        merged = structure_text.apply_corrections(structure_path.read_text(encoding="utf-8"),
                                                  corrections_path.read_text(encoding="utf-8"), corrections_path.name)
        structure_list = structure_text.parse(merged, structure_path.name)
    except structure_text.FormatError as e:
        fail(str(e))
    structure_of = {st.name: st for st in structure_list}
    entry_names = [e.name for e in handwritten + generated]
    if len(structure_of) != len(structure_list) or set(structure_of) != set(entry_names):
        missing = sorted(set(entry_names) - set(structure_of))[:5]
        extra = sorted(set(structure_of) - set(entry_names))[:5]
        fail(f"structure.txt and the library hold different entries (missing {missing}, extra {extra})")

    # The data's reference marks in the solver's id spaces.
    generated = id_spaces.apply(generated, library_text.Entry, library_text.Field)
    handwritten = id_spaces.apply(handwritten, library_text.Entry, library_text.Field)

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

    structures = Structures(pool, card_index)

    def entry_record(e):
        off, n = pool.add(e.name)
        if not e.cards:
            fail(f"{e.name} has no card")
        return (off, n, list_index(e.cards), structures.build(e, structure_of[e.name]))

    entries = [entry_record(e) for e in generated]
    hand = [entry_record(e) for e in handwritten]
    if len(card_records) >= 65536 or len(list_records) >= 65536 or len(refs) > 255:
        fail("table too large for its index type")
    if len(structures.record_rows) >= 65536 or len(structures.items) >= 2**32:
        fail("structure tables too large for their index types")

    # Bare keyword names read as an entry (*HOURGLASS as HOURGLASS_HOURGLASS),
    # sorted for a binary search; they must not shadow an entry.
    entry_index = {e.name: i for i, e in enumerate(generated)}
    aliases = []
    for e in handwritten + generated:
        for alias in structure_of[e.name].aliases:
            if alias in structure_of or any(a == alias for a, _ in aliases):
                fail(f"alias {alias} of {e.name} names an entry or another alias")
            if e.name not in entry_index:
                fail(f"alias {alias}: only generated entries take aliases")
            aliases.append((alias, entry_index[e.name]))
    aliases.sort(key=lambda a: a[0].encode("utf-8"))
    alias_rows = [pool.add(alias) + (target,) for alias, target in aliases]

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
            if len(ref) > 1 and kind_code[k] + 1 >= 32:
                fail(f"kind {k} cannot be listed with others: its code does not fit five bits")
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
    for off, n, lst, st in entries:
        w(f"    {{{off}, {n}, {lst}, {st}}},")
    w("};")
    w("")
    w(f"constexpr EntryRecord kHandwritten[{len(hand)}] = {{")
    for off, n, lst, st in hand:
        w(f"    {{{off}, {n}, {lst}, {st}}},")
    w("};")
    w("")

    def array(ctype, name, rows, fmt):
        w(f"constexpr {ctype} {name}[{max(len(rows), 1)}] = {{")
        for row in rows:
            w("    " + fmt(row) + ",")
        if not rows:
            w("    {},")
        w("};")
        w("")

    st = structures
    def c_int(v):
        return "(-9223372036854775807LL - 1)" if v == -2**63 else f"{v}LL"

    array("ConstRecord", "kConsts", st.const_rows,
          lambda r: f"{{{c_int(r[1])}, {c_float(r[2])}, {r[3]}u, {r[4]}u, {r[0]}}}")
    array("std::uint32_t", "kListItems", st.list_items, str)
    array("std::uint32_t", "kCode", st.code, lambda c: f"{c[0] | (c[1] << 8)}u")
    array("ExprRecord", "kExprs", st.exprs, lambda r: f"{{{r[0]}, {r[1]}}}")
    array("DefaultRecord", "kDefaults", st.defaults, lambda r: f"{{{r[0]}, {r[1]}}}")
    array("ItemRecord", "kItems", st.items,
          lambda r: f"{{{r[0]}, {r[1]}, {r[2]}, {r[3]}, {r[4]}, {r[5]}, {r[6]}, {r[7]}}}")
    array("OptionRecord", "kOptions", st.options,
          lambda r: f"{{{r[0]}, {r[1]}, {r[2]}, {r[3]}, {r[4]}, {r[5]}, {r[6]}, {r[7]}}}")
    array("std::uint16_t", "kOptionCards", st.option_cards, str)
    array("NameRecord", "kNames", st.names, lambda r: f"{{{r[0]}, {r[1]}}}")
    array("NameRecord", "kWords", st.words, lambda r: f"{{{r[0]}, {r[1]}}}")
    array("StructureRecord", "kStructures", st.record_rows,
          lambda r: "{" + ", ".join(map(str, r)) + "}")
    array("AliasRecord", "kAliases", alias_rows, lambda r: f"{{{r[0]}, {r[1]}, {r[2]}}}")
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
    w(f"    kConsts, {len(st.const_rows)},")
    w("    kListItems,")
    w("    kCode,")
    w("    kExprs,")
    w("    kDefaults,")
    w("    kItems,")
    w("    kOptions,")
    w("    kOptionCards,")
    w("    kNames,")
    w("    kWords,")
    w(f"    kStructures, {len(st.record_rows)},")
    w(f"    kAliases, {len(alias_rows)},")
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
