"""d3plot geometry and states, and a deck's mesh, as PyVista grids.

Behind `D3plot.mesh`, `D3plot.write_vtk` and `Deck.mesh`. pyvista is
optional (the `vtk` extra) and imported by the function that needs it.

Cells come in one order, the d3plot's: solids, thick shells, beams, shells.
A solid whose last nodes repeat is written by the solver as an 8-node brick
(a tetrahedron repeats its fourth node, a shell triangle its third); VTK
draws such degenerate cells, so they are kept as written rather than
guessed into other cell types, except that a shell whose fourth node is
blank becomes a triangle.
"""
from __future__ import annotations

import os
import tempfile
from typing import TYPE_CHECKING, Any

import numpy as np

import _morvik

from ._tables import optional

if TYPE_CHECKING:
    import pyvista

# VTK cell type codes.
_VTK_TRIANGLE = 5
_VTK_LINE = 3
_VTK_QUAD = 9
_VTK_HEXAHEDRON = 12

# Element classes in cell order: d3plot array prefix, keyword, nodes a cell takes.
_CLASSES = (
    ("solid", "ELEMENT_SOLID", 8, _VTK_HEXAHEDRON),
    ("tshell", "ELEMENT_TSHELL", 8, _VTK_HEXAHEDRON),
    ("beam", "ELEMENT_BEAM", 2, _VTK_LINE),
    ("shell", "ELEMENT_SHELL", 4, _VTK_QUAD),
)


def _cells(node_indexes: list[np.ndarray], kinds: list[int]) -> tuple[np.ndarray, np.ndarray]:
    """The VTK cell array and cell types of each class's (count, nodes) index rows,
    one cell per row in the rows' order."""
    cells, types = [], []
    for rows, kind in zip(node_indexes, kinds):
        if len(rows) == 0:
            continue
        width = rows.shape[1]
        block = np.empty((len(rows), width + 1), dtype=np.int64)
        block[:, 0] = width
        block[:, 1:] = rows
        kind_of = np.full(len(rows), kind, dtype=np.uint8)
        keep = np.ones(block.shape, dtype=bool)
        if kind == _VTK_QUAD:
            # A triangle: its fourth node blank (-1 here) or its third repeated.
            triangle = (rows[:, 3] < 0) | (rows[:, 3] == rows[:, 2])
            kind_of[triangle] = _VTK_TRIANGLE
            block[triangle, 0] = 3
            keep[triangle, 4] = False
        cells.append(block[keep])
        types.append(kind_of)
    if not cells:
        return np.empty(0, dtype=np.int64), np.empty(0, dtype=np.uint8)
    return np.concatenate(cells), np.concatenate(types)


# ---------------------------------------------------------------- d3plot


def _d3plot_classes(d3plot: _morvik.D3plot) -> list[np.ndarray]:
    rows = []
    for prefix, _, nodes, _kind in _CLASSES:
        rows.append(np.asarray(d3plot.array(f"element_{prefix}_node_indexes"))[:, :nodes].astype(np.int64))
    return rows


def _state_index(d3plot: _morvik.D3plot, state: int) -> int:
    n = d3plot.num_states
    if not -n <= state < n:
        raise IndexError(f"state {state} out of range: the d3plot has {n} states")
    return state + n if state < 0 else state


def d3plot_mesh(d3plot: _morvik.D3plot, state: int | None = None) -> pyvista.UnstructuredGrid:
    pv = optional("pyvista")
    initial = np.asarray(d3plot.array("node_coordinates"), dtype=np.float64)
    rows = _d3plot_classes(d3plot)
    kinds = [k for *_, k in _CLASSES]
    cells, types = _cells(rows, kinds)
    grid = pv.UnstructuredGrid(cells, types, initial)
    part_ids = np.asarray(d3plot.array("part_ids"), dtype=np.int64)
    part_index = np.concatenate(
        [np.asarray(d3plot.array(f"element_{p}_part_indexes"), dtype=np.int64) for p, *_ in _CLASSES]
    )
    element_ids = np.concatenate([np.asarray(d3plot.array(f"element_{p}_ids"), dtype=np.int64) for p, *_ in _CLASSES])
    grid.cell_data["part_id"] = part_ids[part_index] if len(part_ids) else part_index
    grid.cell_data["element_id"] = element_ids
    grid.point_data["node_id"] = np.asarray(d3plot.array("node_ids"), dtype=np.int64)
    if state is None:
        return grid
    index = _state_index(d3plot, state)
    names = set(d3plot.array_names())
    if "node_displacement" in names:
        # The file holds each state's coordinates; VTK's warp adds a vector to the points.
        grid.point_data["displacement"] = np.asarray(d3plot.array("node_displacement", states=index))[0].astype(np.float64) - initial
    for name in ("node_velocity", "node_acceleration"):
        if name in names:
            grid.point_data[name] = np.asarray(d3plot.array(name, states=index))[0]
    counts = [len(r) for r in rows]
    deformable = None
    if "part_material_type" in names:
        shell_parts = np.asarray(d3plot.array("element_shell_part_indexes"), dtype=np.int64)
        deformable = np.asarray(d3plot.array("part_material_type"))[shell_parts] != 20
    starts = np.concatenate([[0], np.cumsum(counts)])
    for c, (prefix, *_rest) in enumerate(_CLASSES):
        if counts[c] == 0:
            continue
        stem = f"element_{prefix}_"
        for name in sorted(names):
            if not name.startswith(stem) or name.endswith(("_ids", "_node_indexes", "_part_indexes")):
                continue
            values = np.asarray(d3plot.array(name, states=index))[0]
            if values.ndim == 0:
                continue
            rows_of = np.arange(starts[c], starts[c + 1])
            if values.shape[0] != counts[c]:
                # Shell results skip the shells of rigid parts.
                if prefix != "shell" or deformable is None or values.shape[0] != int(deformable.sum()):
                    continue
                rows_of = rows_of[deformable]
            flat = values.reshape(values.shape[0], -1).astype(np.float64)
            # Rows of the cells these values do not cover are NaN: each cell has one row.
            data = np.full((starts[-1], flat.shape[1]), np.nan)
            data[rows_of] = flat
            grid.cell_data[name] = data[:, 0] if data.shape[1] == 1 else data
    return grid


def _states_list(d3plot: _morvik.D3plot, states: Any) -> list[int]:
    if states is None:
        return list(range(d3plot.num_states))
    if isinstance(states, (int, np.integer)) and not isinstance(states, bool):
        return [_state_index(d3plot, int(states))]
    return [_state_index(d3plot, int(s)) for s in np.asarray(states).reshape(-1)]


def d3plot_write_vtk(d3plot: _morvik.D3plot, folder: str | os.PathLike[str], states: Any = None) -> str:
    # Imported here: xml.sax pulls in urllib and http, a tenth of a second
    # that every `import morvik` (and each command-line run) would pay.
    from xml.sax.saxutils import quoteattr

    optional("pyvista")
    chosen = _states_list(d3plot, states)
    folder = os.fsdecode(os.fspath(folder))
    os.makedirs(folder, exist_ok=True)
    times = d3plot.times()
    entries = []
    for state in chosen:
        name = f"d3plot_{state}.vtu"
        _write_whole(os.path.join(folder, name), lambda path, s=state: d3plot_mesh(d3plot, s).save(path, binary=True))
        entries.append(f'    <DataSet timestep="{float(times[state])!r}" part="0" file={quoteattr(name)}/>')
    series = "\n".join(
        ['<?xml version="1.0"?>', '<VTKFile type="Collection" version="0.1">', "  <Collection>", *entries,
         "  </Collection>", "</VTKFile>", ""]
    )
    pvd = os.path.join(folder, "d3plot.pvd")
    _write_whole(pvd, lambda path: _write_text(path, series))
    return pvd


def _write_text(path: str, text: str) -> None:
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def _write_whole(path: str, write: Any) -> None:
    """Writes through a temporary name in the same folder, then renames: a reader
    never sees half a file, and a failed write leaves what was there."""
    folder, base = os.path.split(path)
    fd, temporary = tempfile.mkstemp(prefix=f".{base}.", suffix=os.path.splitext(base)[1], dir=folder)
    os.close(fd)
    try:
        write(temporary)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


# ---------------------------------------------------------------- deck


def _keyword_names(deck: _morvik.Deck) -> set[str]:
    return {k.name for f in deck.files() for k in f.keywords()}


def _per_row(deck: _morvik.Deck, keyword: str, offsets: list[dict[str, int] | None], key: str) -> np.ndarray | None:
    """Each row's offset `key` of its file's *INCLUDE_TRANSFORM, or None where no file shifts ids."""
    if all(o is None or o[key] == 0 for o in offsets):
        return None
    rows = deck._table_rows(keyword)
    return np.repeat(np.array([o[key] if o else 0 for o in offsets], dtype=np.int64), rows)


def _shift(values: np.ndarray, shift: np.ndarray | None, keep_zero: bool = False) -> np.ndarray:
    values = np.asarray(values, dtype=np.int64)
    if shift is None:
        return values
    if keep_zero:
        # A blank node field stays blank.
        return np.where(values != 0, values + shift.reshape(-1, *([1] * (values.ndim - 1))), 0)
    return values + shift


def deck_nodes(deck: _morvik.Deck, names: set[str], offsets: list[dict[str, int] | None]) -> tuple[np.ndarray, np.ndarray]:
    """Every node's id (shifted by its file's offset) and coordinates, in deck order."""
    node_ids, points = [], []
    for keyword in sorted(n for n in names if n == "NODE" or n.startswith("NODE_")):
        try:
            table = deck.table(keyword)
        except KeyError:
            continue
        if not {"nid", "x", "y", "z"} <= table.keys():
            continue
        node_ids.append(_shift(table["nid"], _per_row(deck, keyword, offsets, "idnoff")))
        points.append(np.column_stack([table["x"], table["y"], table["z"]]).astype(np.float64))
    ids = np.concatenate(node_ids) if node_ids else np.empty(0, dtype=np.int64)
    return ids, (np.concatenate(points) if points else np.empty((0, 3)))


def deck_elements(
    deck: _morvik.Deck, names: set[str], offsets: list[dict[str, int] | None]
) -> list[tuple[np.ndarray, np.ndarray, np.ndarray]]:
    """For each class of `_CLASSES`: node ids (0 for a blank), element ids and part ids of
    its elements, from the class's keyword and its option forms, ids shifted by their
    file's offsets."""
    out = []
    for _prefix, stem, nodes, _kind in _CLASSES:
        conns, eids, pids = [], [], []
        for keyword in sorted(n for n in names if n == stem or n.startswith(stem + "_")):
            try:
                table = deck.table(keyword)
            except KeyError:
                continue
            columns = [f"N{i}" for i in range(1, nodes + 1)]
            if not {"EID", "PID", *columns} <= table.keys():
                continue
            n_shift = _per_row(deck, keyword, offsets, "idnoff")
            conns.append(_shift(np.column_stack([table[c] for c in columns]), n_shift, keep_zero=True))
            eids.append(_shift(table["EID"], _per_row(deck, keyword, offsets, "ideoff")))
            pids.append(_shift(table["PID"], _per_row(deck, keyword, offsets, "idpoff")))
        empty = np.empty(0, dtype=np.int64)
        out.append((
            np.concatenate(conns) if conns else np.empty((0, nodes), dtype=np.int64),
            np.concatenate(eids) if eids else empty,
            np.concatenate(pids) if pids else empty,
        ))
    return out


def deck_mesh(deck: _morvik.Deck) -> pyvista.UnstructuredGrid:
    pv = optional("pyvista")
    offsets = deck._file_offsets()
    names = _keyword_names(deck)
    ids, xyz = deck_nodes(deck, names, offsets)
    order = np.argsort(ids, kind="stable")
    sorted_ids = ids[order]
    repeated = sorted_ids[1:][np.diff(sorted_ids) == 0]
    if len(repeated):
        raise ValueError(f"node {int(repeated[0])} is defined more than once ({len(repeated)} ids repeat)")
    rows, kinds, eids, pids = [], [], [], []
    for (conn, class_ids, class_pids), (_prefix, stem, _nodes, kind) in zip(deck_elements(deck, names, offsets), _CLASSES):
        # Node ids to point indexes; a blank fourth shell node marks a triangle.
        where = np.minimum(np.searchsorted(sorted_ids, conn), max(len(sorted_ids) - 1, 0))
        found = sorted_ids[where] == conn if len(sorted_ids) else np.zeros(conn.shape, dtype=bool)
        index = np.where(found, order[where] if len(order) else -1, -1)
        missing = ~found
        if kind == _VTK_QUAD:
            missing[:, 3] &= conn[:, 3] != 0
        if missing.any():
            row, column = np.argwhere(missing)[0]
            raise ValueError(
                f"element {int(class_ids[row])} of *{stem} refers to node {int(conn[row, column])}, "
                f"which no *NODE defines ({int(missing.any(axis=1).sum())} elements of *{stem} do so)"
            )
        rows.append(index.astype(np.int64))
        kinds.append(kind)
        eids.append(class_ids)
        pids.append(class_pids)
    cells, types = _cells(rows, kinds)
    grid = pv.UnstructuredGrid(cells, types, xyz)
    grid.cell_data["part_id"] = np.concatenate(pids)
    grid.cell_data["element_id"] = np.concatenate(eids)
    grid.point_data["node_id"] = ids
    return grid
