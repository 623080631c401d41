"""The public API as a typed program uses it. Never run: `test_typing.py` has mypy check it
against the installed stubs, so that a stub whose name, parameter or return type drifts from
the module fails the suite. Arguments are passed by keyword wherever the API allows it, so a
renamed parameter is caught too."""

from __future__ import annotations

from pathlib import Path
from typing import Any, assert_type

import numpy as np
import numpy.typing as npt

import morvik


def keyword_files(path: Path) -> None:
    kf = morvik.parse_keyword_file(path=path)
    assert_type(kf, morvik.KeywordFile)
    assert_type(kf.block_names(), list[str])
    nodes = kf.parse_builtin(keyword="NODE")
    assert_type(nodes, dict[str, npt.NDArray[np.int64] | npt.NDArray[np.float64] | list[str]])
    kf.dataframe(name="NODE")
    kf.arrow_table(name="NODE")
    kf.write(path=path.with_suffix(".out.k"))
    morvik.write_keyword(path=path, name="NODE", columns={"nid": np.arange(3)})
    assert_type(morvik.library.lookup("PART").name, str)


def decks(path: Path) -> None:
    deck = morvik.parse_deck(path=path)
    assert_type(deck, morvik.Deck)
    part = deck.part(id=1)
    assert_type(part, morvik.Entity | None)
    if part is not None:
        assert_type(part.field(name="heading"), int | float | str | None)
        assert_type(part.section(), morvik.Entity | None)
    assert_type(deck.table(keyword="NODE"), dict[str, npt.NDArray[np.int64] | npt.NDArray[np.float64] | list[str]])
    deck.dataframe(name="PART")
    deck.arrow_table(name="PART")
    deck.mesh()
    report = deck.validate(rules=[morvik.Rule.duplicate_ids(), morvik.Rule.keyword_forbidden(keyword="NODE")])
    assert_type(report, morvik.Report)
    assert_type(report.count(severity=morvik.Severity.Error), int)
    assert_type(report.findings[0].location(), str)
    assert_type(report._repr_html_(), str)
    tree = morvik.parse_include_tree(path=path)
    assert_type(tree.children, list[morvik.IncludeNode])


def results(d3plot_path: Path, binout_path: Path, deck: morvik.Deck) -> None:
    d = morvik.open_d3plot(path=d3plot_path)
    assert_type(d.num_states, int)
    assert_type(d.times(), npt.NDArray[np.float64])
    assert_type(d.array(name="node_displacement", states=[0, -1]), npt.NDArray[Any])
    d.mesh(state=-1)
    assert_type(d.write_vtk(folder=d3plot_path.parent / "vtk", states=[0]), str)
    link = morvik.link(deck, d)
    assert_type(link.ok, bool)
    assert_type(link.mismatches, list[str])
    b = morvik.parse_binout(pattern=binout_path)
    assert_type(b.channels(path=["nodout"]), list[str])
    assert_type(b.ids(branch="nodout"), npt.NDArray[np.int64])
    b.dataframe(path="nodout/x_displacement", wide=True)
    w = morvik.D3plotWriter(node_coords=np.zeros((4, 3)), title="t", double_precision=False)
    w.add_shells(conn=np.array([[1, 2, 3, 4]]), parts=[1])
    w.add_state(time=0.0, disp=np.zeros((4, 3)))
    w.write(path=d3plot_path, durable=False)


def signals(a: npt.NDArray[np.float64]) -> None:
    assert_type(morvik.hic(a=a, dt=1e-4, window=0.015), float)
    assert_type(morvik.cfc(values=a, cfc=60, dt=1e-4), npt.NDArray[np.float64])
