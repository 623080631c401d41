"""A deck and the d3plot of its run, side by side.

`link(deck, d3plot)` answers the two questions every results pipeline asks
of the deck: what is each part of the results (its heading, section,
material and the file that defines it), and do these results belong to
this deck at all.
"""
from __future__ import annotations

import html
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any

import numpy as np

import _morvik

from ._meshes import _CLASSES, _keyword_names, deck_elements, deck_nodes
from ._tables import optional

if TYPE_CHECKING:
    import pandas

# At most this many ids are named in a message; the count says the rest.
_SHOWN = 5



def _ids(values: np.ndarray) -> str:
    shown = ", ".join(str(int(v)) for v in values[:_SHOWN])
    return shown + (f", ... ({len(values)} in all)" if len(values) > _SHOWN else "")


@dataclass(frozen=True)
class Link:
    """What `morvik.link` finds: `parts`, one row per part of the d3plot in its order
    (part index i is row i) as columns of equal length, and `mismatches`, a sentence
    for each way the deck and the results disagree (empty when they agree)."""

    parts: dict[str, Any]
    mismatches: list[str] = field(default_factory=list)

    @property
    def ok(self) -> bool:
        """True when the deck and the d3plot agree on parts, node ids and element counts."""
        return not self.mismatches

    def dataframe(self) -> pandas.DataFrame:
        """`parts` as a pandas DataFrame (its columns copied). Needs pandas (`pip install morvik[pandas]`)."""
        pd = optional("pandas")
        return pd.DataFrame(self.parts)

    def __repr__(self) -> str:
        state = "agree" if self.ok else f"{len(self.mismatches)} mismatches"
        return f"Link({len(self.parts['part_id'])} parts, {state})"

    def _repr_html_(self) -> str:
        keys = list(self.parts)
        head = "".join(f"<th>{html.escape(k)}</th>" for k in keys)
        body = "".join(
            "<tr>" + "".join(f"<td>{html.escape(_cell(self.parts[k][i]))}</td>" for k in keys) + "</tr>"
            for i in range(len(self.parts["part_id"]))
        )
        notes = "".join(f"<li>{html.escape(m)}</li>" for m in self.mismatches)
        verdict = "<p>The deck and the d3plot agree.</p>" if self.ok else f"<ul>{notes}</ul>"
        return f"<table><thead><tr>{head}</tr></thead><tbody>{body}</tbody></table>{verdict}"


def _cell(value: Any) -> str:
    if value is None or (isinstance(value, float) and np.isnan(value)):
        return ""
    return str(value)


def _part_row(entity: _morvik.Entity | None) -> dict[str, Any]:
    if entity is None:
        return {"heading": None, "section_id": None, "thickness": np.nan, "elform": None,
                "material_id": None, "material_type": None, "file": None}
    section = entity.section()
    material = entity.material()
    thickness = np.nan
    elform = None
    if section is not None:
        if section.keyword.startswith("SECTION_SHELL"):
            t1 = section.field("t1")
            thickness = float(t1) if isinstance(t1, (int, float)) else np.nan
        value = section.field("elform")
        elform = int(value) if isinstance(value, (int, float)) else None
    heading = entity.field("heading")
    return {
        "heading": heading.strip() if isinstance(heading, str) else None,
        "section_id": section.id if section is not None else None,
        "thickness": thickness,
        "elform": elform,
        "material_id": material.id if material is not None else None,
        "material_type": material.keyword if material is not None else None,
        "file": entity.file,
    }


def link(deck: _morvik.Deck, d3plot: _morvik.D3plot) -> Link:
    """The deck's parts in the d3plot's part order, and where the two disagree.

    `parts` has the columns `part_id` (the d3plot's), `title` (the d3plot's part title,
    None where the file has none), `heading`, `section_id`, `thickness` (the shell
    section's T1, NaN for other sections), `elform` (the section's element formulation),
    `material_id`, `material_type` (the material's keyword, such as "MAT_ELASTIC") and
    `file` (the deck file that defines the part); the deck's columns are None (NaN) for
    a part the deck does not define. `mismatches` names the parts, node ids and element
    counts per part and class that one side has and the other does not, ids shifted by
    their file's *INCLUDE_TRANSFORM offsets as the solver numbers them.
    """
    if not isinstance(deck, _morvik.Deck):
        raise TypeError(f"link() takes a Deck first, not {type(deck).__name__}")
    if not isinstance(d3plot, _morvik.D3plot):
        raise TypeError(f"link() takes a D3plot second, not {type(d3plot).__name__}")
    part_ids = np.asarray(d3plot.array("part_ids"), dtype=np.int64)
    titles: dict[int, str] = {}
    names = set(d3plot.array_names())
    if "part_titles" in names and "part_titles_ids" in names:
        for pid, title in zip(d3plot.array("part_titles_ids"), d3plot.array("part_titles")):
            titles[int(pid)] = bytes(title).decode("utf-8", "replace").rstrip(" \0")
    deck_parts = {p.id: p for p in deck.parts()}
    rows = [_part_row(deck_parts.get(int(pid))) for pid in part_ids]
    parts: dict[str, Any] = {"part_id": part_ids, "title": [titles.get(int(p)) for p in part_ids]}
    for key in ("heading", "section_id", "thickness", "elform", "material_id", "material_type", "file"):
        parts[key] = [r[key] for r in rows]
    parts["thickness"] = np.array(parts["thickness"], dtype=np.float64)

    mismatches = []
    only_d3plot = np.array([p for p in part_ids if int(p) not in deck_parts], dtype=np.int64)
    only_deck = np.array(sorted(set(deck_parts) - set(int(p) for p in part_ids)), dtype=np.int64)
    if len(only_d3plot):
        mismatches.append(f"parts in the d3plot that the deck does not define: {_ids(only_d3plot)}")
    if len(only_deck):
        mismatches.append(f"parts of the deck that the d3plot does not have: {_ids(only_deck)}")

    offsets = deck._file_offsets()
    keywords = _keyword_names(deck)
    deck_node_ids, _ = deck_nodes(deck, keywords, offsets)
    d3plot_node_ids = np.asarray(d3plot.array("node_ids"), dtype=np.int64)
    only = np.setdiff1d(d3plot_node_ids, deck_node_ids)
    if len(only):
        mismatches.append(f"node ids in the d3plot that the deck does not define: {_ids(only)}")
    only = np.setdiff1d(deck_node_ids, d3plot_node_ids)
    if len(only):
        mismatches.append(f"node ids of the deck that the d3plot does not have: {_ids(only)}")

    for (_conn, _eids, deck_pids), (prefix, stem, _nodes, _kind) in zip(deck_elements(deck, keywords, offsets), _CLASSES):
        index = np.asarray(d3plot.array(f"element_{prefix}_part_indexes"), dtype=np.int64)
        in_d3plot = dict(zip(*np.unique(part_ids[index] if len(part_ids) else index, return_counts=True)))
        in_deck = dict(zip(*np.unique(deck_pids, return_counts=True)))
        for pid in sorted(set(in_d3plot) | set(in_deck)):
            a, b = int(in_deck.get(pid, 0)), int(in_d3plot.get(pid, 0))
            if a != b:
                mismatches.append(f"part {int(pid)}: {a} elements of *{stem} in the deck, {b} in the d3plot")
    return Link(parts, mismatches)
