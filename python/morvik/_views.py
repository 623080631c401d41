"""HTML views of reports, decks, d3plots and binouts for Jupyter (`_repr_html_`).

Each view is a summary a user reads at a glance, bounded in size whatever
the file: long lists are cut with a note of how many were left out. Every
text from a file is escaped.
"""
from __future__ import annotations

import html
import os
from collections import Counter
from collections.abc import Iterable, Sequence
from typing import Any

import numpy as np

import _morvik

# Rows shown of a long list before the rest is summed up in one line.
_ROWS = 50


def _table(caption: str, header: Sequence[str], rows: Iterable[Sequence[Any]], total: int | None = None) -> str:
    rows = list(rows)
    head = "".join(f"<th>{html.escape(h)}</th>" for h in header)
    body = "".join("<tr>" + "".join(f"<td>{html.escape(str(c))}</td>" for c in row) + "</tr>" for row in rows[:_ROWS])
    hidden = (total if total is not None else len(rows)) - min(len(rows), _ROWS)
    if hidden > 0:
        body += f'<tr><td colspan="{len(header)}">... and {hidden} more</td></tr>'
    return (f"<table><caption>{html.escape(caption)}</caption><thead><tr>{head}</tr></thead>"
            f"<tbody>{body}</tbody></table>")


def _wrap(title: str, *parts: str) -> str:
    return f"<div><strong>{html.escape(title)}</strong>{''.join(parts)}</div>"


def report_html(report: _morvik.Report) -> str:
    findings = report.findings
    rows = ((str(f.severity).rsplit(".", 1)[-1], f.rule, f.location(), f.message) for f in findings[:_ROWS])
    return _wrap(repr(report), _table("Findings", ("severity", "rule", "file:line", "message"), rows, len(findings)))


def deck_html(deck: _morvik.Deck) -> str:
    files = deck.files()
    counts: Counter[str] = Counter()
    file_rows = []
    for f in files:
        names = [k.name for k in f.keywords()]
        counts.update(names)
        try:
            size = os.path.getsize(f.path)
        except OSError:
            size = len(f.to_bytes())
        file_rows.append((f.path, size, len(names)))
    keyword_rows = sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))
    return _wrap(
        repr(deck),
        _table("Files", ("file", "bytes", "keywords"), file_rows),
        _table("Keywords", ("keyword", "blocks"), keyword_rows),
        _table("Definitions", ("kind", "count"), deck.definition_counts()),
    )


def d3plot_html(d3plot: _morvik.D3plot) -> str:
    names = set(d3plot.array_names())
    counts = [("nodes", d3plot.num_nodes)]
    for prefix, label in (("solid", "solids"), ("tshell", "thick shells"), ("beam", "beams"), ("shell", "shells")):
        key = f"element_{prefix}_ids"
        counts.append((label, len(d3plot.array(key)) if key in names else 0))
    counts.append(("parts", len(d3plot.array("part_ids")) if "part_ids" in names else 0))
    counts.append(("states", d3plot.num_states))
    times = np.asarray(d3plot.times())
    blocks = [(str(b).rsplit(".", 1)[-1], "x".join(map(str, d3plot.block_layout(b) or ()))) for b in d3plot.available_blocks()]
    return _wrap(
        repr(d3plot),
        _table("Counts", ("what", "count"), counts),
        _table("States", ("state", "time"), ((i, float(t)) for i, t in enumerate(times[:_ROWS])), len(times)),
        _table("Result blocks", ("block", "layout"), blocks),
    )


def _is_state(name: str) -> bool:
    return len(name) > 1 and name[0] == "d" and name[1:].isdigit()


def _entities(binout: _morvik.Binout, branch: str) -> int | str:
    """How many entities the branch's metadata names (ids, else a legend), or "" without either."""
    for read in (binout.ids, binout.legend):
        try:
            return len(read(branch))
        except (KeyError, ValueError):
            continue
    return ""


def binout_html(binout: _morvik.Binout) -> str:
    rows = []
    # Breadth-first over the branches: a branch of states shows its count and
    # the variables of its first state; other branches are walked into.
    pending = [[c] for c in binout.channels()]
    while pending and len(rows) < _ROWS:
        path = pending.pop(0)
        try:
            children = binout.channels(path)
        except (KeyError, ValueError):
            continue  # a variable, not a branch
        states = [c for c in children if _is_state(c)]
        if states:
            variables = [v for v in binout.channels([*path, states[0]]) if v != "time"]
            rows.append(("/".join(path), len(states), _entities(binout, "/".join(path)), ", ".join(variables)))
        else:
            pending.extend([*path, c] for c in children if c != "metadata")
    files = _table("Files", ("file",), ((f,) for f in binout.files))
    return _wrap(repr(binout), files, _table("Branches", ("branch", "states", "entities", "variables"), rows))
