"""Jupyter views: each `_repr_html_` shows what a user looks for, escapes the file's text, and
leaves the plain repr as it was."""

import numpy as np
import pytest

import morvik

DECK = """*KEYWORD
*PART
<b>door</b>
        10         4         7
*SECTION_SHELL
         4
*NODE
       1     0.0     0.0     0.0
*END
"""


@pytest.fixture
def deck(tmp_path):
    (tmp_path / "main.k").write_text(DECK)
    return morvik.parse_deck(tmp_path / "main.k")


def test_report_view_lists_findings(deck):
    report = deck.validate([morvik.Rule.keyword_forbidden("NODE"), morvik.Rule.keyword_forbidden("PART")])
    assert len(report) == 2
    html = report._repr_html_()
    for f in report.findings:
        assert f"<tr><td>Error</td><td>{f.rule}</td><td>{f.location()}</td><td>{f.message}</td></tr>" in html
    assert "<th>severity</th><th>rule</th><th>file:line</th><th>message</th>" in html
    assert repr(report).startswith("Report(")


def test_deck_view(deck, tmp_path):
    html = deck._repr_html_()
    size = (tmp_path / "main.k").stat().st_size
    assert f"<td>{tmp_path / 'main.k'}</td><td>{size}</td><td>5</td>" in html
    assert "<td>NODE</td><td>1</td>" in html
    assert "<td>Part</td><td>1</td>" in html
    assert "<b>door</b>" not in html  # a file's text never becomes markup
    assert repr(deck) == "Deck(1 files)"


def test_d3plot_view_cuts_long_state_lists(tmp_path):
    xyz = np.zeros((2, 3))
    w = morvik.D3plotWriter(xyz)
    w.add_beams(np.array([[1, 2, 0]]))
    for t in range(60):
        w.add_state(float(t), xyz)
    w.write(tmp_path / "d3plot")
    d = morvik.open_d3plot(tmp_path / "d3plot")
    html = d._repr_html_()
    assert "<td>beams</td><td>1</td>" in html and "<td>states</td><td>60</td>" in html
    assert "<td>49</td><td>49.0</td>" in html and "<td>50</td><td>50.0</td>" not in html
    assert "... and 10 more" in html
    assert "<td>Displacement</td><td>2x3</td>" in html
    assert repr(d) == "D3plot(2 nodes, 60 states)"


def test_binout_view_lists_branches(tmp_path):
    e = morvik.BinoutEditor()
    e.set(["nodout", "metadata", "ids"], np.array([1, 2], dtype=np.int32))
    for t in range(3):
        e.set(["nodout", f"d{t + 1:06d}", "time"], np.array([t], dtype=np.float32))
        e.set(["nodout", f"d{t + 1:06d}", "x_displacement"], np.zeros(2, dtype=np.float32))
    e.set(["elout", "shell", "d000001", "time"], np.array([0], dtype=np.float32))
    e.set(["elout", "shell", "d000001", "sig_xx"], np.zeros(2, dtype=np.float32))
    e.write(tmp_path / "binout")
    html = morvik.Binout(tmp_path / "binout")._repr_html_()
    assert "<td>nodout</td><td>3</td><td>2</td><td>x_displacement</td>" in html
    assert "<td>elout/shell</td><td>1</td><td></td><td>sig_xx</td>" in html
