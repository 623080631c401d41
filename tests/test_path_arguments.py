"""Every function that takes a file path takes it as Python's own file
functions do: str, bytes or any os.PathLike, names that are not UTF-8
included (as os.listdir and os.fsdecode give them)."""
import os
import pathlib

import numpy as np
import pytest

import _morvik as m


class FsPath:
    """A PathLike of one's own, returning str or bytes."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


KINDS = {
    "str": str,
    "pathlib.Path": pathlib.Path,
    "bytes": os.fsencode,
    "PathLike -> str": lambda p: FsPath(str(p)),
    "PathLike -> bytes": lambda p: FsPath(os.fsencode(p)),
}

DECK = b"*KEYWORD\n*NODE\n1,0,0,0\n*END\n"


def read_calls(path):
    return {
        "parse_keyword_file": lambda: m.parse_keyword_file(path).to_bytes(),
        "parse_include_tree": lambda: m.parse_include_tree(path).byte_count,
        "_include_walk": lambda: len(m._include_walk(path)),
        "parse_deck": lambda: m.parse_deck(path).files()[0].to_bytes(),
        "Deck": lambda: m.Deck(path).table("NODE")["nid"].tolist(),
    }


@pytest.mark.parametrize("kind", KINDS.values(), ids=KINDS.keys())
@pytest.mark.parametrize("call", ["parse_keyword_file", "parse_include_tree", "_include_walk", "parse_deck", "Deck"])
def test_reading_takes_any_path(tmp_path, kind, call):
    (tmp_path / "deck.k").write_bytes(DECK)
    want = read_calls(str(tmp_path / "deck.k"))[call]()
    assert read_calls(kind(tmp_path / "deck.k"))[call]() == want


@pytest.mark.parametrize("kind", KINDS.values(), ids=KINDS.keys())
def test_writing_takes_any_path(tmp_path, kind):
    (tmp_path / "deck.k").write_bytes(DECK)
    m.parse_keyword_file(kind(tmp_path / "deck.k")).write(kind(tmp_path / "copy.k"))
    assert (tmp_path / "copy.k").read_bytes() == DECK
    m.parse_deck(kind(tmp_path / "deck.k")).files()[0].write(kind(tmp_path / "deck_copy.k"))
    assert (tmp_path / "deck_copy.k").read_bytes() == DECK
    m.write_keyword(kind(tmp_path / "nodes.k"), "NODE", {"nid": np.array([1], dtype=np.int64)})
    assert (tmp_path / "nodes.k").read_bytes() == b"*KEYWORD\n*NODE\n1\n*END\n"
    editor = m.BinoutEditor()
    editor.set(["d", "x"], np.array([1.0]))
    editor.write(kind(tmp_path / "binout"))
    assert m.BinoutEditor(kind(tmp_path / "binout")).get(["d", "x"]).tolist() == [1.0]
    assert m.parse_binout(kind(tmp_path / "binout")).files == m.Binout(kind(tmp_path / "binout")).files
    coords = np.zeros((4, 3))
    writer = m.D3plotWriter(coords)
    writer.add_state(0.0, coords)
    writer.write(kind(tmp_path / "d3plot"))
    assert m.open_d3plot(kind(tmp_path / "d3plot")).num_states == m.D3plot(kind(tmp_path / "d3plot")).num_states == 1
    d3plot_editor = m.D3plotEditor(kind(tmp_path / "d3plot"))
    d3plot_editor.write(kind(tmp_path / "copy"))
    assert (tmp_path / "copy").read_bytes() == writer.to_bytes()
    intfor = m.IntforWriter(coords)
    intfor.write(kind(tmp_path / "intfor"))
    assert (tmp_path / "intfor").read_bytes() == intfor.to_bytes()


def test_names_that_are_not_utf8(tmp_path):
    name = os.fsencode(tmp_path) + b"/tr\xe4ger.k"
    with open(name, "wb") as f:
        f.write(DECK)
    listed = os.fsdecode(name)  # 'tr\udce4ger.k', as os.listdir gives it
    for given in (listed, name, pathlib.Path(listed)):
        kf = m.parse_keyword_file(given)
        assert kf.to_bytes() == DECK
        kf.write(given)
    assert m.parse_include_tree(listed).byte_count == len(DECK)


@pytest.mark.parametrize("bad, shown", [(123, "int"), (None, "NoneType"), (["a.k"], "list"), (FsPath(5), None)])
@pytest.mark.parametrize("call, param", [
    (lambda p: m.parse_keyword_file(p), "path"),
    (lambda p: m.parse_include_tree(p), "path"),
    (lambda p: m.write_keyword(p, "NODE", {"a": [""]}), "path"),
    (lambda p: m.parse_binout(p), "pattern"),
])
def test_what_is_not_a_path(bad, shown, call, param):
    with pytest.raises(TypeError) as err:
        call(bad)
    if shown:
        assert err.value.args == (f"expected str, bytes or os.PathLike object, not {shown}",)
    assert err.value.__notes__ == [f"while processing '{param}'"]
