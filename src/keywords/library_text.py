"""Reader and writer of the library's text form (library.txt, handwritten.txt).

Shared by the converter, the build's table generator and the tests, so that the
three agree on one grammar. The grammar is described at the top of library.txt.
Plain standard-library Python: the build runs it before anything is compiled.
"""
from typing import NamedTuple

# Reference targets, in the numbering the native EntityKind uses.
ENTITY_KINDS = (
    "Node", "Element", "Part", "Material", "ThermalMaterial", "Section", "Eos",
    "Hourglass", "Curve", "Box", "Coord", "Vector", "NodeSet", "PartSet",
    "SegmentSet", "ShellSet", "SolidSet", "BeamSet", "DiscreteSet", "Sensor",
    "Transform", "Define", "IcfdPart", "IcfdSection", "IcfdMaterial",
    "SolidElement", "ShellElement", "ThickShellElement", "BeamElement",
    "DiscreteElement", "SphElement", "OtherElement",
)
KIND_LETTERS = {"int": "i", "float": "f", "str": "s"}
LETTER_KINDS = {v: k for k, v in KIND_LETTERS.items()}
EMPTY_CARD = "~"

_ESCAPES = (("%", "%25"), (" ", "%20"), ("\t", "%09"))


class Field(NamedTuple):
    name: str
    kind: str          # "int", "float" or "str"
    width: int
    refs: tuple        # entity kind names, in list order; () when no reference


class Entry(NamedTuple):
    name: str
    cards: tuple       # tuple of tuples of Field


class FormatError(ValueError):
    pass


def escape(name):
    for raw, esc in _ESCAPES:
        name = name.replace(raw, esc)
    return name


def unescape(name):
    for raw, esc in reversed(_ESCAPES):
        name = name.replace(esc, raw)
    return name


def format_field(f):
    text = f"{escape(f.name)}:{KIND_LETTERS[f.kind]}{f.width}"
    if f.refs:
        text += ">" + ",".join(f.refs)
    return text


def format_entries(entries):
    """Text of the entries; an entry whose cards equal an earlier entry's becomes an alias."""
    first_with = {}
    out = []
    for e in entries:
        if e.cards in first_with:
            out.append(f"*{e.name} = {first_with[e.cards]}\n")
            continue
        first_with[e.cards] = e.name
        out.append(f"*{e.name}\n")
        for card in e.cards:
            out.append("  " + (" ".join(map(format_field, card)) if card else EMPTY_CARD) + "\n")
    return "".join(out)


def _parse_field(token, where):
    name, sep, rest = token.rpartition(":")
    if not sep or not name:
        raise FormatError(f"{where}: field '{token}' lacks NAME:KW")
    kind_width, _, refs = rest.partition(">")
    kind = LETTER_KINDS.get(kind_width[:1])
    if kind is None or not kind_width[1:].isdigit():
        raise FormatError(f"{where}: bad kind/width '{kind_width}' in '{token}'")
    ref_names = tuple(refs.split(",")) if refs else ()
    for r in ref_names:
        if r not in ENTITY_KINDS:
            raise FormatError(f"{where}: unknown entity kind '{r}'")
    if len(set(ref_names)) != len(ref_names):
        raise FormatError(f"{where}: entity kind listed twice in '{token}'")
    return Field(unescape(name), kind, int(kind_width[1:]), ref_names)


def parse(text, source="<text>"):
    """Entries of a text, aliases resolved, in file order."""
    entries = []
    by_name = {}
    current = None  # (name, list of cards) of the entry being read
    cards = None

    def close():
        if current is not None:
            e = Entry(current, tuple(cards))
            entries.append(e)
            by_name[e.name] = e

    for line_no, line in enumerate(text.split("\n"), 1):
        where = f"{source}:{line_no}"
        if not line or line.startswith("#"):
            continue
        if line.startswith("*"):
            close()
            head = line[1:]
            name, sep, target = head.partition(" = ")
            if not name:
                raise FormatError(f"{where}: empty keyword name")
            if name in by_name or name == current:
                raise FormatError(f"{where}: duplicate entry {name}")
            if sep:
                if target not in by_name:
                    raise FormatError(f"{where}: alias of unknown entry '{target}'")
                entries.append(Entry(name, by_name[target].cards))
                by_name[name] = entries[-1]
                current, cards = None, None
            else:
                current, cards = name, []
            continue
        if not line.startswith("  ") or current is None:
            raise FormatError(f"{where}: card line outside an entry")
        body = line[2:]
        if body == EMPTY_CARD:
            cards.append(())
        else:
            cards.append(tuple(_parse_field(tok, where) for tok in body.split(" ")))
    close()
    return entries
