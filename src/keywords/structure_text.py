"""Reader and writer of the card structure's text form (structure.txt).

Shared by the converter, the build's table generator and the tests, so that
the three agree on one grammar; the grammar is described at the top of
structure.txt (HEADER below). Plain standard-library Python.
"""
from __future__ import annotations

import json
from typing import NamedTuple

import library_text

HEADER = """\
# How the cards of each library entry are read from a keyword block (the card
# structure). Refresh with src/keywords/convert_jsonl.py; the build checks this
# file against library.txt and turns it into C++ tables (generate_tables.py).
#
# An entry is a line "*NAME" with the words "repeat" (the item list repeats
# through the block, one record per pass) and "two-line-solid" (the element may
# be written with its nodes on a second line), then its items in the order the
# lines come in a block, each indented by two blanks, nested items of a set by
# two more:
#     card I [= DEFAULTS]      card I of the entry is one line
#     table I [= DEFAULTS]     card I is one row, repeated
#     series I                 the values of card I run on over lines, one run
#     text I                   every remaining line is text for card I's field
#     set                      the nested items, repeated
# An item's attribute lines are indented two blanks deeper than the item:
#     when EXPR                the item is present only when EXPR holds
#     count EXPR               rows, values or repetitions (none: to the end of the block)
# DEFAULTS are NAME:VALUE words, VALUE a JSON literal (blanks in a text as \\u0020):
# the value a blank field reads as. Option cards come as
#     option NAME pre|post name|more [= DEFAULTS]
# followed by one "card FIELD FIELD ..." line per option card (library.txt's
# NAME:KW field form), and "alias NAME" names a bare keyword read as the entry.
# "*NAME = OTHER" gives NAME the very structure of OTHER, written further up.
# In names, %20 stands for a blank, %09 for a tab and %25 for a percent sign.
"""

ITEM_KINDS = ("card", "table", "series", "text", "set")
CARD_KINDS = ("card", "table", "series", "text")


class Item(NamedTuple):
    kind: str                 # one of ITEM_KINDS
    card: int | None          # the library card, None for a set
    when: str | None = None
    count: str | None = None  # None: to the end of the block
    defaults: tuple = ()      # ((field name, value), ...)
    items: tuple = ()         # a set's nested items


class Option(NamedTuple):
    name: str
    at: str                   # "pre" or "post"
    by: str                   # "name" or "more"
    cards: tuple              # tuple of tuples of library_text.Field
    defaults: tuple = ()


class Structure(NamedTuple):
    name: str
    repeat: bool
    items: tuple
    options: tuple = ()
    aliases: tuple = ()
    two_line_solid: bool = False

    def body(self):
        """Everything but the name: equal bodies are shared (*NAME = OTHER)."""
        return self[1:]


class FormatError(ValueError):
    pass


def _value_text(value):
    return json.dumps(value, ensure_ascii=True).replace(" ", "\\u0020")


def _defaults_text(defaults):
    if not defaults:
        return ""
    return " = " + " ".join(f"{library_text.escape(n)}:{_value_text(v)}" for n, v in defaults)


def _parse_defaults(text, where):
    out = []
    for token in text.split(" "):
        name, sep, value = token.partition(":")
        if not sep or not name:
            raise FormatError(f"{where}: default '{token}' lacks NAME:VALUE")
        try:
            parsed = json.loads(value)
        except ValueError as e:
            raise FormatError(f"{where}: bad default value '{value}'") from e
        if isinstance(parsed, bool) or not isinstance(parsed, (int, float, str)):
            raise FormatError(f"{where}: default '{token}' is not a number or a text")
        out.append((library_text.unescape(name), parsed))
    return tuple(out)


def _format_items(items, indent, out):
    pad = " " * indent
    for it in items:
        head = it.kind if it.kind == "set" else f"{it.kind} {it.card}"
        out.append(f"{pad}{head}{_defaults_text(it.defaults)}\n")
        if it.when is not None:
            out.append(f"{pad}  when {it.when}\n")
        if it.count is not None:
            out.append(f"{pad}  count {it.count}\n")
        if it.kind == "set":
            _format_items(it.items, indent + 2, out)


def format_entries(structures):
    """Text of the structures; one whose body equals an earlier one's becomes an alias."""
    first_with = {}
    out = []
    for s in structures:
        body = s.body()
        if body in first_with:
            out.append(f"*{library_text.escape(s.name)} = {library_text.escape(first_with[body])}\n")
            continue
        first_with[body] = s.name
        words = [f"*{library_text.escape(s.name)}"] + (["repeat"] if s.repeat else []) + (["two-line-solid"] if s.two_line_solid else [])
        out.append(" ".join(words) + "\n")
        _format_items(s.items, 2, out)
        for o in s.options:
            out.append(f"  option {o.name} {o.at} {o.by}{_defaults_text(o.defaults)}\n")
            for card in o.cards:
                out.append("    card " + " ".join(library_text.format_field(f) for f in card) + "\n")
        for a in s.aliases:
            out.append(f"  alias {a}\n")
    return "".join(out)


def _entries(text):
    """(name, lines) of each entry of a text, in order; lines before the first
    entry and comment lines belong to no entry and are dropped."""
    out = []
    for line in text.split("\n"):
        if line.startswith("*"):
            head = line[1:].split(" = ")[0].split(" ")[0]
            out.append((library_text.unescape(head), [line]))
        elif out and line and not line.startswith("#"):
            out[-1][1].append(line)
    return out


def apply_corrections(text, corrections, source="<corrections>"):
    """The text with each entry that `corrections` writes replaced by its
    corrected form, in place: entries written "*NAME = OTHER" then follow a
    corrected OTHER. An entry written "*NAME +" adds the option lines that
    follow it to NAME as written. A correction of an entry the text lacks is
    an error."""
    fixes = dict(_entries(corrections))
    if len(fixes) != len(_entries(corrections)):
        raise FormatError(f"{source}: an entry is corrected twice")
    out, done = [], set()
    for name, lines in _entries(text):
        if name in fixes:
            fix = fixes[name]
            if fix[0].rstrip().endswith(" +"):
                if " = " in lines[0]:
                    raise FormatError(f"{source}: {name} is written as another entry's structure: "
                                      f"correct that entry instead")
                lines = lines + fix[1:]
            else:
                lines = fix
            done.add(name)
        out.extend(lines)
    missing = sorted(set(fixes) - done)
    if missing:
        raise FormatError(f"{source}: corrects entries the structure lacks: {missing[:5]}")
    return "\n".join(out) + "\n"


def parse(text, source="<text>"):
    """Structures of a text, in file order, aliases resolved."""
    lines = []
    for line_no, line in enumerate(text.split("\n"), 1):
        if line and not line.startswith("#"):
            lines.append((f"{source}:{line_no}", line))
    out = []
    by_name = {}
    i = 0

    def indent_of(line):
        return len(line) - len(line.lstrip(" "))

    def read_items(level):
        # Items at `level` blanks, with their attributes and nested items.
        nonlocal i
        items = []
        while i < len(lines):
            where, line = lines[i]
            ind = indent_of(line)
            if ind < level or line.startswith("*"):
                break
            if ind > level:
                raise FormatError(f"{where}: unexpected indentation")
            head, _, defaults_text = line[ind:].partition(" = ")
            words = head.split(" ")
            if words[0] in ("option", "alias"):
                break
            if words[0] not in ITEM_KINDS:
                raise FormatError(f"{where}: unknown item '{words[0]}'")
            kind = words[0]
            card = None
            if kind == "set":
                if len(words) != 1 or defaults_text:
                    raise FormatError(f"{where}: a set takes no card and no defaults")
            else:
                if len(words) != 2 or not words[1].isdigit():
                    raise FormatError(f"{where}: '{kind}' needs a card number")
                card = int(words[1])
            defaults = _parse_defaults(defaults_text, where) if defaults_text else ()
            i += 1
            when = count = None
            while i < len(lines) and indent_of(lines[i][1]) == level + 2:
                w2, l2 = lines[i]
                attr, _, expr = l2[level + 2:].partition(" ")
                if attr == "when" and when is None and expr:
                    when = expr
                elif attr == "count" and count is None and expr:
                    count = expr
                else:
                    break
                i += 1
            nested = read_items(level + 2) if kind == "set" else ()
            if kind == "set" and not nested:
                raise FormatError(f"{where}: empty set")
            items.append(Item(kind, card, when, count, defaults, tuple(nested)))
        return items

    while i < len(lines):
        where, line = lines[i]
        if not line.startswith("*"):
            raise FormatError(f"{where}: line outside an entry")
        head = line[1:]
        name, sep, target = head.partition(" = ")
        name, target = library_text.unescape(name), library_text.unescape(target)
        i += 1
        if sep:
            if name in by_name:
                raise FormatError(f"{where}: duplicate entry {name}")
            if target not in by_name:
                raise FormatError(f"{where}: alias of unknown entry '{target}'")
            s = by_name[target]._replace(name=name)
            out.append(s)
            by_name[name] = s
            continue
        words = head.split(" ")
        name = library_text.unescape(words[0])
        if not name or name in by_name:
            raise FormatError(f"{where}: missing or duplicate entry name")
        flags = set(words[1:])
        if flags - {"repeat", "two-line-solid"}:
            raise FormatError(f"{where}: unknown entry flags {sorted(flags - {'repeat', 'two-line-solid'})}")
        items = read_items(2)
        options, aliases = [], []
        while i < len(lines) and not lines[i][1].startswith("*"):
            w2, l2 = lines[i]
            if indent_of(l2) != 2:
                raise FormatError(f"{w2}: unexpected indentation")
            head2, _, defaults_text = l2[2:].partition(" = ")
            words2 = head2.split(" ")
            i += 1
            if words2[0] == "alias" and len(words2) == 2:
                aliases.append(words2[1])
            elif words2[0] == "option" and len(words2) == 4:
                _, oname, at, by = words2
                if at not in ("pre", "post") or by not in ("name", "more"):
                    raise FormatError(f"{w2}: option needs pre|post and name|more")
                cards = []
                while i < len(lines) and indent_of(lines[i][1]) == 4 and lines[i][1][4:].startswith("card "):
                    w3, l3 = lines[i]
                    fields = []
                    for tok in l3[9:].split(" "):
                        try:
                            fields.append(library_text._parse_field(tok, w3))
                        except library_text.FormatError as e:
                            raise FormatError(str(e)) from e
                    cards.append(tuple(fields))
                    i += 1
                if not cards:
                    raise FormatError(f"{w2}: option without cards")
                defaults = _parse_defaults(defaults_text, w2) if defaults_text else ()
                options.append(Option(oname, at, by, tuple(cards), defaults))
            else:
                raise FormatError(f"{w2}: expected an option or an alias line")
        s = Structure(name, "repeat" in flags, tuple(items), tuple(options), tuple(aliases),
                      "two-line-solid" in flags)
        out.append(s)
        by_name[name] = s
    return out


def from_json(row):
    """A Structure from one line of structure.jsonl (already decoded)."""

    def item(obj):
        for kind in CARD_KINDS:
            if kind in obj:
                return Item(kind, int(obj[kind]), obj.get("when"), obj.get("count"),
                            tuple(obj.get("defaults", {}).items()))
        if "set" in obj:
            return Item("set", None, obj.get("when"), obj.get("count"), (),
                        tuple(item(x) for x in obj["set"]))
        raise FormatError(f"{row['name']}: unknown item {obj}")

    options = []
    for o in row.get("options", []):
        cards = tuple(tuple(library_text.Field(n, k, int(w), ()) for n, k, w in card) for card in o["cards"])
        options.append(Option(o["name"], o["at"], o["by"], cards, tuple(o.get("defaults", {}).items())))
    return Structure(row["name"], bool(row["repeat"]), tuple(item(x) for x in row["items"]),
                     tuple(options), tuple(row.get("aliases", ())))
