"""What the built-in keyword library knows about a keyword.

`KeywordFile.parse_builtin` and `Deck.table` read a keyword against its entry
in the built-in library (3170 keywords). This module shows that entry: its
cards, and for every field its name, value type, width in a fixed-column card
and, for fields that hold the id of another definition, the entity kinds the
id may refer to.

    >>> from morvik import library
    >>> entry = library.lookup("part")
    >>> entry.name
    'PART'
    >>> [f.name for f in entry.cards[1]][:3]
    ['pid', 'secid', 'mid']
    >>> entry.cards[1][1]
    LibraryField(name='secid', type='int', width=10, references=('Section',))
    >>> print(library.describe("DEFINE_CURVE"))
    *DEFINE_CURVE
      card 1: LCID int 10, SIDR int 10, SFA float 10, SFO float 10, OFFA float 10, OFFO float 10, DATTYP int 10, LCINT int 10
      card 2: A1 float 20, O1 float 20

Look-up follows `parse_builtin`: the whole name, ignoring case, without the
leading `*`, as the solver reads keyword names: an entry (`PART`), a bare name
read as an entry (`HOURGLASS` is `HOURGLASS_HOURGLASS`, `SET_NODE` is
`SET_NODE_LIST`), or either followed by option words the entry takes, in any
order (`SECTION_SHELL_TITLE`, `CONTACT_AUTOMATIC_SINGLE_SURFACE_MPP_ID`). A
keyword that is not in the library raises `KeyError`. A leading `*` is
dropped, so a keyword line's name can be passed as written (`*NODE`), and
`names()` lists every keyword of the library.

`parse_builtin` reads a keyword by its entry's card structure: which cards a
block holds and in which order, cards present only under a condition on
fields read before them, tables of rows and series of values (a count from a
field, or to the end of the block), repeated groups of cards, option cards,
and the value a blank field takes. The dict it returns has a column per
field: one value per record for fields that occur once per record; for a
table, a series (one column, named by the card's first field, for all its
values) or a repeated group, the rows of all records one after another, with
`"<first column>.offsets"` (int64, records + 1 values) saying where each
record's rows start. Option cards have columns of their own (empty texts and
defaults for blocks without them). Every field keeps its value under one
key: the first field of a name in reading order keeps the name; a later one
shares it when no record can hold both cards (the `TS1` of each beam
formulation's card), and is otherwise keyed `NAME@LABEL`, LABEL being its
card's number as `describe` counts them or the name of its option card
(`"ISYM@B"` for a contact's optional card B). Fields named `-` are
placeholders and have no column.

`LibraryEntry.schema_cards()` gives the cards in the `(name, type, width,
count)` form that `KeywordFile.parse_schema` and `Deck.table_with` take, as a
starting point for a schema of your own; such a schema reads a fixed group of
cards per record.
"""
from __future__ import annotations

from typing import Iterator, NamedTuple

import _morvik

__all__ = ["LibraryField", "LibraryEntry", "lookup", "describe", "names"]


class LibraryField(NamedTuple):
    """One field of a library card."""

    name: str
    """The field's name: the dict key of its column (`parse_builtin`, `Deck.table`)."""
    type: str
    """"int", "float" or "str": the column holds int64, float64 or str values."""
    width: int
    """Width in bytes in a standard fixed-column card (at least 20 in long format)."""
    references: tuple[str, ...]
    """Entity kinds ("Part", "Curve", ...) whose id the value may be, in the
    order they are tried; empty when the value is no reference."""


class LibraryEntry(NamedTuple):
    """A keyword's entry in the built-in library."""

    name: str
    """The library's spelling of the keyword (for example "MAT_115_o")."""
    cards: tuple[tuple[LibraryField, ...], ...]
    """The cards in order; each card its fields in order. A card may be empty."""

    def fields(self) -> Iterator[LibraryField]:
        """Every field, card after card."""
        for card in self.cards:
            yield from card

    def references(self) -> dict[str, tuple[str, ...]]:
        """Name -> entity kinds of every field that holds a reference (the first
        field of a name when names repeat across cards)."""
        out: dict[str, tuple[str, ...]] = {}
        for f in self.fields():
            if f.references and f.name not in out:
                out[f.name] = f.references
        return out

    def schema_cards(self) -> list[list[tuple[str, str, int, int]]]:
        """The cards as `(name, type, width, count)` tuples, the schema form of
        `KeywordFile.parse_schema` and `Deck.table_with` (count 1 on every field;
        pass `repeat=True` to read as the library does)."""
        return [[(f.name, f.type, f.width, 1) for f in card] for card in self.cards]


def names() -> list[str]:
    """Every keyword of the library, as its entry spells it, sorted."""
    return _morvik._library_names()


def lookup(keyword: str) -> LibraryEntry:
    """The library's entry for `keyword` (ASCII case ignored, a leading `*`
    dropped; option words and bare names read as the solver reads them).
    Raises `KeyError` if the keyword is not in the library."""
    if isinstance(keyword, str) and keyword.startswith("*"):
        try:
            name, cards = _morvik._library_entry(keyword[1:])
        except KeyError:
            _morvik._library_entry(keyword)  # the error names the keyword as given
            raise
    else:
        name, cards = _morvik._library_entry(keyword)
    return LibraryEntry(
        name, tuple(tuple(LibraryField(*field) for field in card) for card in cards)
    )


def describe(keyword: str) -> str:
    """A readable summary of `keyword`'s entry: one line per card, each field as
    "NAME type width", followed by "-> Kind" (or "-> A|B|C") for references."""
    entry = lookup(keyword)
    lines = [f"*{entry.name}"]
    for number, card in enumerate(entry.cards, 1):
        parts = []
        for f in card:
            text = f"{f.name} {f.type} {f.width}"
            if f.references:
                text += " -> " + "|".join(f.references)
            parts.append(text)
        lines.append(f"  card {number}: " + (", ".join(parts) if parts else "(empty)"))
    return "\n".join(lines)
