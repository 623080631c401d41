"""Keyword schemas declared as Python classes.

A class decorated with `keyword` lists the fields of a keyword's cards, in
card order, as annotations that give each field's type and its width in
bytes in a standard fixed-column card::

    import morvik
    from morvik.schema import keyword, Int, Float, Str, Card

    @keyword("NODE", repeat=True)
    class Node:
        nid: Int[8]
        x: Float[16]
        y: Float[16]
        z: Float[16]
        tc: Int[8]
        rc: Int[8]

    nodes = Node.read(morvik.parse_keyword_file("mesh.k"))
    nodes.x          # float64 array, one value per node
    len(nodes)       # number of records

`Int[w]`, `Float[w]` and `Str[w]` read a field as int64, float64 or text;
`Int[w, n]` is a field of `n` consecutive slots (eight node ids of a solid
element: `n: Int[8, 8]`), read as an (N, n) array (a list of N lists for
`Str`). Free-format (comma-separated) lines are read too; widths then play
no part. In long format (the `*KEYWORD` line says LONG=Y, or the keyword's
own line ends in `+`) every field is 20 columns wide, a wider one keeps its
width. A blank line inside a block is a card whose fields are all blank.

A keyword of several cards marks each new card with an annotation of type
`Card` (its name is free and is not a field)::

    @keyword("SECTION_SHELL")
    class SectionShell:
        secid: Int[10]
        elform: Int[10]
        shrf: Float[10]
        card2: Card
        t1: Float[10]
        t2: Float[10]

With `repeat=False` (the default) every block of the keyword gives one record
from its first lines, one line per card; with `repeat=True` the cards repeat
through the block, one record per full group of lines. Blank and unreadable
values read as 0, 0.0 or "".

The class is a thin layer over `KeywordFile.parse_schema`: `Node.cards()` is
the schema in the `(name, type, width, count)` form that method takes, and
`Node.read(source)` calls it (or `table_with` on a source that has it, such
as a whole deck). A record set can be written back as a deck of free-format
lines with `write`, one line per record in the schema's field order (the
schema's own card, not the library's), when its schema has a single card.
"""
from __future__ import annotations

import inspect
import os
from typing import Any, ClassVar, NamedTuple


import _morvik

__all__ = ["keyword", "Int", "Float", "Str", "Card", "Field"]


class Field(NamedTuple):
    """One field of a declared schema."""

    name: str
    type: str
    """"int", "float" or "str"."""
    width: int
    """Bytes in a standard fixed-column card."""
    count: int
    """Consecutive slots of the field in its card (1 for a plain field)."""
    card: int
    """Index of the card that holds the field."""


class _FieldType(NamedTuple):
    type: str
    width: int
    count: int


class _Kind:
    _type: ClassVar[str]

    def __class_getitem__(cls, params: Any) -> _FieldType:
        width, count = params if isinstance(params, tuple) else (params, 1)
        for what, value, low in (("width", width, 0), ("count", count, 1)):
            if isinstance(value, bool) or not isinstance(value, int):
                raise TypeError(f"{cls.__name__}[...] {what} must be an int, not {type(value).__name__}")
            if value < low:
                raise ValueError(f"{cls.__name__}[...] {what} must be at least {low}, got {value}")
        return _FieldType(cls._type, width, count)


class Int(_Kind):
    """`Int[width]` or `Int[width, count]`: a signed 64-bit integer field."""

    _type = "int"


class Float(_Kind):
    """`Float[width]` or `Float[width, count]`: a 64-bit float field."""

    _type = "float"


class Str(_Kind):
    """`Str[width]` or `Str[width, count]`: a text field."""

    _type = "str"


class Card:
    """Annotation marking the start of the next card; not a field."""


def _fields_of(cls: type) -> tuple[list[Field], int]:
    """The fields in declaration order and the number of cards."""
    fields: list[Field] = []
    card = 0
    # Under `from __future__ import annotations` the annotations are texts;
    # the field types resolve even where the class's module cannot see them
    # by those names (a class made inside a function or by exec).
    names = {"Int": Int, "Float": Float, "Str": Str, "Card": Card, **vars(cls)}
    for name, annotation in inspect.get_annotations(cls, eval_str=True, locals=names).items():
        if annotation is Card:
            card += 1
            continue
        if not isinstance(annotation, _FieldType):
            raise TypeError(
                f"field '{name}' of {cls.__name__}: annotate it as Int[width], Float[width] or Str[width]"
            )
        fields.append(Field(name, annotation.type, annotation.width, annotation.count, card))
    return fields, card + 1


class _Records:
    """Methods given to every `@keyword` class."""

    __keyword__: ClassVar[str]
    __repeat__: ClassVar[bool]
    __fields__: ClassVar[tuple[Field, ...]]
    __ncards__: ClassVar[int]

    def __init__(self, **columns: Any) -> None:
        names = [f.name for f in self.__fields__]
        missing = [n for n in names if n not in columns]
        extra = [n for n in columns if n not in names]
        if missing or extra:
            parts = []
            if missing:
                parts.append("missing " + ", ".join(missing))
            if extra:
                parts.append("unknown " + ", ".join(extra))
            raise TypeError(f"{type(self).__name__}(): " + "; ".join(parts))
        lengths = {len(columns[n]) for n in names}
        if len(lengths) > 1:
            raise ValueError(f"{type(self).__name__}(): columns differ in length")
        for n in names:
            setattr(self, n, columns[n])

    @classmethod
    def cards(cls) -> list[list[tuple[str, str, int, int]]]:
        """The schema as `parse_schema` takes it: one list of `(name, type, width, count)` per card."""
        cards: list[list[tuple[str, str, int, int]]] = [[] for _ in range(cls.__ncards__)]
        for f in cls.__fields__:
            cards[f.card].append((f.name, f.type, f.width, f.count))
        return cards

    @classmethod
    def fields(cls) -> tuple[Field, ...]:
        """The declared fields, in card order."""
        return cls.__fields__

    @classmethod
    def read(cls, source: Any):
        """Read every block of the keyword from `source`: a `KeywordFile`, a path to a keyword
        file, or an object with a `table_with(keyword, cards, repeat)` method such as a deck."""
        if isinstance(source, (str, bytes, os.PathLike)):
            source = _morvik.parse_keyword_file(os.fspath(source))
        reader = getattr(source, "table_with", None) or getattr(source, "parse_schema", None)
        if reader is None:
            raise TypeError(f"cannot read {cls.__keyword__} from a {type(source).__name__}")
        columns = reader(cls.__keyword__, cls.cards(), cls.__repeat__)
        return cls(**columns)

    def columns(self) -> dict[str, Any]:
        """The columns by field name, in declaration order."""
        return {f.name: getattr(self, f.name) for f in self.__fields__}

    def __len__(self) -> int:
        return len(getattr(self, self.__fields__[0].name))

    def __repr__(self) -> str:
        return f"{type(self).__name__}({len(self)} records of *{self.__keyword__})"

    def write(self, path: str | bytes | os.PathLike[str] | os.PathLike[bytes]) -> None:
        """Write the records as a deck of one `*<keyword>` block, one free-format line per
        record (fields of several slots spread over consecutive values), which `read` gives back.
        Texts are written as they are; a text holding a comma or a line break is refused with
        `ValueError` (it would split its card). A first value that starts with `$` (a comment
        line) does not read back the same, and blanks around a text are not read back."""
        if self.__ncards__ != 1:
            raise ValueError(f"{type(self).__name__} has {self.__ncards__} cards: only a single-card "
                             "schema can be written one line per record")
        if not self.__repeat__ and len(self) > 1:
            # Without repeat a block holds one record: the lines after the
            # first would be ignored when the file is read back.
            raise ValueError(f"{type(self).__name__} reads one record per block (repeat=False): "
                             f"{len(self)} records cannot be written as one block")
        out: dict[str, Any] = {}
        for f in self.__fields__:
            value = getattr(self, f.name)
            if f.type == "str":
                rows = list(value)
                if f.count == 1:
                    out[f.name] = [str(v) for v in rows]
                else:
                    for k in range(f.count):
                        out[f"{f.name}[{k}]"] = [str(r[k]) for r in rows]
                continue
            import numpy as np  # only when writing: importing morvik stays cheap

            array = np.asarray(value, dtype=np.int64 if f.type == "int" else np.float64)
            if f.count == 1:
                out[f.name] = array.reshape(-1)
            else:
                array = array.reshape(-1, f.count)
                for k in range(f.count):
                    out[f"{f.name}[{k}]"] = array[:, k]
        if len(out) == 1:
            # A line without a comma is read in fixed columns, cut at the
            # field's width (and skipped when blank): an empty last value
            # keeps every line a free-format card whatever its length.
            out[""] = [""] * len(self)
        _morvik._write_rows(path, self.__keyword__, out)


def keyword(name: str, *, repeat: bool = False):
    """Class decorator: declare the schema of keyword `name` (without its `*`).

    The decorated class gains `read(source)`, `cards()`, `fields()`, `columns()`, `write(path)`,
    `len()` and a constructor taking one column per field by name."""
    if not isinstance(name, str) or not name:
        raise ValueError("keyword name must be a non-empty str")

    def build(cls: type):
        fields, ncards = _fields_of(cls)
        if not fields:
            raise TypeError(f"{cls.__name__} declares no fields")
        # A column stored under the name of a method would hide the method.
        taken = [f.name for f in fields if hasattr(_Records, f.name)]
        if taken:
            raise TypeError(f"{cls.__name__}: field names {', '.join(taken)} are taken by the record methods")
        namespace = {
            "__keyword__": name.lstrip("*"),
            "__repeat__": bool(repeat),
            "__fields__": tuple(fields),
            "__ncards__": ncards,
            "__doc__": cls.__doc__,
            "__module__": cls.__module__,
            "__qualname__": cls.__qualname__,
        }
        for key, value in vars(cls).items():
            if key not in ("__dict__", "__weakref__", "__annotations__") and key not in namespace:
                namespace[key] = value
        namespace["__annotations__"] = dict(getattr(cls, "__annotations__", {}))
        return type(cls.__name__, (_Records,), namespace)

    return build
