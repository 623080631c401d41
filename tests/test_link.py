"""`morvik.link`: a deck's parts in the d3plot's part order, and every way the two disagree."""

import re

import numpy as np
import pytest

import morvik


def write_d3plot_of(deck, path, drop_element=False, part_ids=None):
    """A d3plot of the deck's solids as the solver would number it: nodes in deck order, parts 1..n
    in id order."""
    nodes = deck.table("NODE")
    solids = deck.table("ELEMENT_SOLID")
    xyz = np.column_stack([nodes["x"], nodes["y"], nodes["z"]])
    row_of = {int(nid): k for k, nid in enumerate(nodes["nid"])}
    conn = np.vectorize(row_of.get)(np.column_stack([solids[f"N{i}"] for i in range(1, 9)])) + 1
    pids = np.unique(solids["PID"])
    parts = np.searchsorted(pids, solids["PID"]) + 1
    eids = solids["EID"]
    if drop_element:
        conn, parts, eids = conn[1:], parts[1:], eids[1:]
    w = morvik.D3plotWriter(xyz)
    w.add_solids(conn, parts=parts)
    w.set_ids(node_ids=nodes["nid"], solid_ids=eids, part_ids=pids if part_ids is None else part_ids)
    w.set_part_titles(["plate"] * len(pids), ids=pids if part_ids is None else part_ids)
    w.add_state(0.0, xyz)
    w.write(path)
    return morvik.open_d3plot(path)


@pytest.fixture(scope="module")
def corpus_deck(corpus_dir):
    return morvik.parse_deck(corpus_dir / "decks" / "pyansys" / "run" / "case-keywords" / "projectile.k")


def test_deck_and_its_d3plot_agree(corpus_deck, tmp_path):
    d3plot = write_d3plot_of(corpus_deck, tmp_path / "d3plot")
    link = morvik.link(corpus_deck, d3plot)
    assert link.ok and link.mismatches == []
    assert list(link.parts["part_id"]) == [1, 2]
    assert link.parts["heading"] == ["Projectile", "Plate"]
    assert link.parts["title"] == ["plate", "plate"]
    assert link.parts["material_type"] == ["MAT_PLASTIC_KINEMATIC", "MAT_PLASTIC_KINEMATIC"]
    assert link.parts["material_id"] == [1, 2]
    assert all(f.endswith("projectile.k") for f in link.parts["file"])
    assert np.isnan(link.parts["thickness"]).all()  # solid sections
    assert repr(link) == "Link(2 parts, agree)"


@pytest.mark.parametrize("plant, message", [
    ({"drop_element": True}, r"part 1: \d+ elements of \*ELEMENT_SOLID in the deck, \d+ in the d3plot"),
    ({"part_ids": [1, 3]}, "parts in the d3plot that the deck does not define: 3"),
    ({"part_ids": [1, 3]}, "parts of the deck that the d3plot does not have: 2"),
])
def test_a_planted_mismatch_is_reported(corpus_deck, tmp_path, plant, message):
    link = morvik.link(corpus_deck, write_d3plot_of(corpus_deck, tmp_path / "d3plot", **plant))
    assert not link.ok
    assert any(re.fullmatch(message, m) for m in link.mismatches), link.mismatches


SHELL_DECK = """*KEYWORD
*NODE
       1     0.0     0.0     0.0
       2     1.0     0.0     0.0
       3     1.0     1.0     0.0
       4     0.0     1.0     0.0
       5     2.0     0.0     0.0
*PART
door
        10         4         7
*SECTION_SHELL
         4         2
       1.5
*MAT_ELASTIC
         7     7.8e-9   210000.0        0.3
*ELEMENT_SHELL
       1      10       1       2       3       4
*END
"""


def test_node_ids_and_shell_sections(tmp_path):
    (tmp_path / "main.k").write_text(SHELL_DECK)
    deck = morvik.parse_deck(tmp_path / "main.k")
    xyz = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [9, 9, 9]], dtype=np.float64)
    w = morvik.D3plotWriter(xyz)
    w.add_shells(np.array([[1, 2, 3, 4]]))
    w.set_ids(node_ids=[1, 2, 3, 4, 6], part_ids=[10])
    w.add_state(0.0, xyz)
    w.write(tmp_path / "d3plot")
    link = morvik.link(deck, morvik.open_d3plot(tmp_path / "d3plot"))
    assert link.parts["thickness"].tolist() == [1.5]
    assert link.parts["elform"] == [2]
    assert link.parts["section_id"] == [4]
    assert link.parts["heading"] == ["door"]
    assert link.mismatches == [
        "node ids in the d3plot that the deck does not define: 6",
        "node ids of the deck that the d3plot does not have: 5",
    ]
    assert "node ids of the deck" in link._repr_html_()


def test_link_takes_a_deck_and_a_d3plot(tmp_path):
    (tmp_path / "main.k").write_text(SHELL_DECK)
    deck = morvik.parse_deck(tmp_path / "main.k")
    with pytest.raises(TypeError, match="D3plot second"):
        morvik.link(deck, deck)
    with pytest.raises(TypeError, match="Deck first"):
        morvik.link("main.k", deck)
