"""Keyword tables and binout histories as pandas DataFrames and Arrow tables.

Behind `Deck.dataframe`, `Deck.arrow_table`, `KeywordFile.dataframe`,
`KeywordFile.arrow_table` and `Binout.dataframe`, which the native classes
bind and forward here. pandas and pyarrow are optional: each is imported
by the function that needs it, with an ImportError that names the extra
to install.

The columnar reads give one value per record for most fields, and for a
table, series or repeated group of cards the rows of all records one after
another with an offsets column (`"<first column>.offsets"`, records + 1
row starts, the layout of Arrow's list arrays). `_morvik._table_groups`
says which group each column belongs to; groups nest (a table inside a
repeated group), in which case a group's offsets index its parent's rows.
"""
from __future__ import annotations

import importlib
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

import numpy as np

import _morvik

if TYPE_CHECKING:
    import pandas
    import pyarrow

# The extra of the package that installs each optional library.
_EXTRAS = {"pandas": "pandas", "pyarrow": "arrow", "pyvista": "vtk"}


def optional(module: str) -> Any:
    """Imports an optional library, or raises ImportError naming the extra that installs it."""
    try:
        return importlib.import_module(module)
    except ImportError as e:
        raise ImportError(
            f"{module} is needed for this: pip install morvik[{_EXTRAS[module]}] (or pip install {module})"
        ) from e


# ---------------------------------------------------------------- keyword tables


class _Layout:
    """The columns of one read, sorted into the record's and each group's."""

    def __init__(self, keyword: str, columns: dict[str, Any]):
        self.columns = columns
        self.parent: dict[str, str | None] = {}  # offsets key -> its parent group's offsets key
        self.group: dict[str, str | None] = {}  # value key -> its group's offsets key
        for key, group in _morvik._table_groups(keyword):
            if key not in columns:
                continue
            # Field names hold no dots, so only offsets columns end so.
            if key.endswith(".offsets"):
                self.parent[key] = group
            else:
                self.group[key] = group
        offsets = [columns[k] for k, p in self.parent.items() if p is None]
        if offsets:
            self.records = len(offsets[0]) - 1
        else:
            first = next((columns[k] for k, g in self.group.items() if g is None), [])
            self.records = len(first)

    def record_offsets(self, group: str) -> list[np.ndarray]:
        """The offsets from the record down to `group`: the record's first."""
        chain = []
        key: str | None = group
        while key is not None:
            chain.append(self.columns[key])
            key = self.parent[key]
        return chain[::-1]


def _rows_as_arrays(values: Any, chain: list[np.ndarray]) -> list[Any]:
    """A group column cut into one cell per record: the record's rows as a
    NumPy view (or list of str); for a nested group, a list of such cells,
    one per row of the parent group."""
    cells = _split(values, chain[-1])
    for offsets in reversed(chain[:-1]):
        cells = [cells[int(a) : int(b)] for a, b in zip(offsets[:-1], offsets[1:])]
    return cells


def _split(values: Any, offsets: np.ndarray) -> list[Any]:
    if isinstance(values, np.ndarray):
        return np.split(values, offsets[1:-1]) if len(offsets) > 1 else []
    return [values[int(a) : int(b)] for a, b in zip(offsets[:-1], offsets[1:])]


def _frame(keyword: str, columns: dict[str, Any]) -> pandas.DataFrame:
    pd = optional("pandas")
    layout = _Layout(keyword, columns)
    data: dict[str, Any] = {}
    for key, group in layout.group.items():
        values = columns[key]
        if group is not None:
            values = _rows_as_arrays(values, layout.record_offsets(group))
        elif isinstance(values, np.ndarray) and values.ndim == 2:
            values = list(values)  # a field repeated on its card: one row view per record
        data[key] = values
    # copy=False: the frame takes the arrays read; pandas would copy a dict's arrays otherwise.
    return pd.DataFrame(data, copy=False, index=pd.RangeIndex(layout.records))


def _arrow(keyword: str, columns: dict[str, Any]) -> pyarrow.Table:
    pa = optional("pyarrow")
    layout = _Layout(keyword, columns)
    arrays: dict[str, Any] = {}
    for key, group in layout.group.items():
        values = columns[key]
        if isinstance(values, np.ndarray) and values.ndim == 2:
            array = pa.FixedSizeListArray.from_arrays(pa.array(values.reshape(-1)), values.shape[1])
        else:
            array = pa.array(values)  # zero-copy for a 1-D numeric array; text is copied
        if group is not None:
            for offsets in reversed(layout.record_offsets(group)):
                array = pa.LargeListArray.from_arrays(pa.array(offsets), array)
        arrays[key] = array
    if not arrays:
        return pa.table({})
    return pa.table(arrays)


def deck_dataframe(deck: _morvik.Deck, name: str) -> pandas.DataFrame:
    return _frame(name, deck.table(name))


def deck_arrow_table(deck: _morvik.Deck, name: str) -> pyarrow.Table:
    return _arrow(name, deck.table(name))


def file_dataframe(file: _morvik.KeywordFile, name: str) -> pandas.DataFrame:
    return _frame(name, file.parse_builtin(name))


def file_arrow_table(file: _morvik.KeywordFile, name: str) -> pyarrow.Table:
    return _arrow(name, file.parse_builtin(name))


# ---------------------------------------------------------------- binout histories


def _segments(path: str | Sequence[str]) -> list[str]:
    if isinstance(path, str):
        parts = path.split("/")
    elif isinstance(path, Sequence) and all(isinstance(p, str) for p in path):
        parts = list(path)
    else:
        raise TypeError(f"path must be a str or a sequence of str, not {type(path).__name__}")
    parts = [p for p in parts if p]
    if not parts:
        raise ValueError("path names no branch: give one such as 'nodout' or 'nodout/x_displacement'")
    return parts


def _states(binout: _morvik.Binout, segments: list[str]) -> list[str]:
    try:
        children = binout.channels(segments)
    except KeyError:
        return []
    return [c for c in children if len(c) > 1 and c[0] == "d" and c[1:].isdigit()]


def _branch_and_variables(binout: _morvik.Binout, segments: list[str]) -> tuple[str, list[str]]:
    states = _states(binout, segments)
    if states:
        variables = [v for v in binout.channels([*segments, states[0]]) if v != "time"]
        return "/".join(segments), variables
    if len(segments) > 1:
        states = _states(binout, segments[:-1])
        if states:
            branch = "/".join(segments[:-1])
            if segments[-1] == "time" or segments[-1] not in binout.channels([*segments[:-1], states[0]]):
                raise KeyError(f"'{branch}' has no variable '{segments[-1]}'")
            return branch, [segments[-1]]
    raise KeyError(f"'{'/'.join(segments)}' is no branch of states, nor a variable of one")


def binout_dataframe(binout: _morvik.Binout, path: str | Sequence[str], wide: bool = False) -> pandas.DataFrame:
    pd = optional("pandas")
    branch, variables = _branch_and_variables(binout, _segments(path))
    histories = [binout.read_states(branch, v) for v in variables]
    time = histories[0]["time"] if histories else np.empty(0)
    ids = histories[0]["ids"] if histories else np.empty(0, np.int64)
    names: list[str] | None = None
    if len(ids) == 0:
        try:
            names = binout.legend(branch)
        except KeyError:
            names = None
    entities = len(ids) if len(ids) else len(names or [])

    def entity_column(columns: int) -> tuple[str, Any] | None:
        """The id (or name) of each value of a row of `columns` values."""
        if columns == len(ids) and len(ids):
            return "id", ids
        if names is not None and columns == len(names):
            return "name", np.asarray(names, dtype=object)
        if columns == 1 and entities != 1:
            return None
        return "entity", np.arange(columns, dtype=np.int64)

    if wide:
        return _wide(pd, branch, variables, histories, time, entity_column)
    return _long(pd, variables, histories, time, entity_column)


def _wide(pd: Any, branch: str, variables: list[str], histories: list[dict[str, Any]], time: np.ndarray,
          entity_column: Any) -> pandas.DataFrame:
    widths = {h["values"].shape[1] for h in histories}
    if len(widths) > 1:
        sizes = ", ".join(f"{v} {h['values'].shape[1]}" for v, h in zip(variables, histories))
        raise ValueError(f"the variables of '{branch}' have different numbers of values per state ({sizes}): "
                         "read them one at a time, or in the long form")
    columns = widths.pop() if widths else 0
    data: dict[str, Any] = {"time": np.repeat(time, columns)}
    entity = entity_column(columns)
    if entity is not None:
        data[entity[0]] = np.tile(entity[1], len(time))
    for variable, history in zip(variables, histories):
        data[variable] = history["values"].reshape(-1)  # a view of the array read
    return pd.DataFrame(data, copy=False)


def _long(pd: Any, variables: list[str], histories: list[dict[str, Any]], time: np.ndarray,
          entity_column: Any) -> pandas.DataFrame:
    parts_time, parts_entity, parts_value, counts = [], [], [], []
    entity_name: str | None = None
    mixed = False
    for history in histories:
        columns = history["values"].shape[1]
        entity = entity_column(columns)
        parts_time.append(np.repeat(time, columns))
        parts_value.append(history["values"].reshape(-1))
        counts.append(history["values"].size)
        if entity is None:
            mixed = True
            parts_entity.append(None)
            continue
        if entity_name not in (None, entity[0]):
            raise ValueError(f"the variables of this branch are per {entity_name} and per {entity[0]}: "
                             "read them one at a time")
        entity_name = entity[0]
        parts_entity.append(np.tile(entity[1], len(time)))
    data: dict[str, Any] = {"time": np.concatenate(parts_time) if parts_time else np.empty(0)}
    if entity_name is not None:
        if mixed:
            # Values of one per state sit beside values per entity: their rows have no entity.
            filled = []
            for part, count in zip(parts_entity, counts):
                if part is None:
                    part = np.full(count, None, dtype=object)
                filled.append(part)
            column = np.concatenate(filled)
            data[entity_name] = pd.array(column, dtype="Int64") if entity_name != "name" else column
        else:
            data[entity_name] = np.concatenate(parts_entity)
    data["variable"] = pd.Categorical.from_codes(
        np.repeat(np.arange(len(variables), dtype=np.int32), counts), categories=variables
    )
    data["value"] = np.concatenate(parts_value) if parts_value else np.empty(0)
    return pd.DataFrame(data, copy=False)
