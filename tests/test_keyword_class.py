"""The @keyword class layer: declared schemas lower to parse_schema and read
the same columns; records write back through write_keyword."""

from __future__ import annotations

import numpy as np
import pytest

import morvik
from morvik.schema import Card, Float, Int, Str, keyword


@keyword("NODE", repeat=True)
class Node:
    nid: Int[8]
    x: Float[16]
    y: Float[16]
    z: Float[16]
    tc: Int[8]
    rc: Int[8]


@keyword("ELEMENT_SHELL", repeat=True)
class Shell:
    eid: Int[8]
    pid: Int[8]
    n: Int[8, 8]


@keyword("SECTION_SHELL")
class SectionShell:
    secid: Int[10]
    elform: Int[10]
    title: Str[20]
    card2: Card
    t: Float[10, 4]


DECK = """*KEYWORD
*NODE
$#   nid               x               y               z      tc      rc
       1             0.0             1.5            -2.0       0       0
       2           1.0e3            0.25             0.0       7       5
*ELEMENT_SHELL
       1       3       1       2       3       4
*SECTION_SHELL
         1         2  thin shell
       1.0       1.1       1.2       1.3
*section_shell
3,16,thick
2.0,,2.2
*END
"""


@pytest.fixture
def deck(tmp_path):
    path = tmp_path / "deck.k"
    path.write_text(DECK)
    return path


def test_cards_lower_to_parse_schema_tuples():
    assert Node.cards() == [[("nid", "int", 8, 1), ("x", "float", 16, 1), ("y", "float", 16, 1),
                             ("z", "float", 16, 1), ("tc", "int", 8, 1), ("rc", "int", 8, 1)]]
    assert SectionShell.cards() == [[("secid", "int", 10, 1), ("elform", "int", 10, 1), ("title", "str", 20, 1)],
                                    [("t", "float", 10, 4)]]
    assert [f.card for f in SectionShell.fields()] == [0, 0, 0, 1]


@pytest.mark.parametrize("cls", [Node, Shell, SectionShell])
def test_read_gives_the_parse_schema_columns(deck, cls):
    kf = morvik.parse_keyword_file(str(deck))
    records = cls.read(kf)
    direct = kf.parse_schema(cls.__keyword__, cls.cards(), cls.__repeat__)
    got = records.columns()
    assert list(got) == list(direct)
    for name in direct:
        if isinstance(direct[name], np.ndarray):
            assert np.array_equal(got[name], direct[name])
        else:
            assert got[name] == direct[name]


def test_values_and_shapes(deck):
    nodes = Node.read(str(deck))  # a path works too
    assert len(nodes) == 2 and repr(nodes) == "Node(2 records of *NODE)"
    assert nodes.x.tolist() == [0.0, 1000.0] and nodes.tc.tolist() == [0, 7]
    shells = Shell.read(deck)
    assert shells.n.shape == (1, 8) and shells.n[0].tolist() == [1, 2, 3, 4, 0, 0, 0, 0]
    sections = SectionShell.read(deck)
    assert sections.secid.tolist() == [1, 3]
    assert sections.title == ["thin shell", "thick"]
    assert sections.t.tolist() == [[1.0, 1.1, 1.2, 1.3], [2.0, 0.0, 2.2, 0.0]]


def test_a_source_with_table_with_is_read_through_it():
    calls = []

    class FakeDeck:
        def table_with(self, keyword, cards, repeat):
            calls.append((keyword, cards, repeat))
            return {"nid": np.array([5]), "x": np.zeros(1), "y": np.zeros(1), "z": np.zeros(1),
                    "tc": np.zeros(1, np.int64), "rc": np.zeros(1, np.int64)}

    nodes = Node.read(FakeDeck())
    assert calls == [("NODE", Node.cards(), True)] and nodes.nid.tolist() == [5]


def test_write_then_read_gives_the_same_records(tmp_path, deck):
    shells = Shell.read(deck)
    nodes = Node(nid=np.array([1, 2]), x=np.array([0.5, -0.0]), y=np.array([1e-7, 2.0]),
                 z=np.array([np.inf, 3.0]), tc=np.array([0, 1]), rc=np.array([2, 3]))
    for records, cls in ((shells, Shell), (nodes, Node)):
        out = tmp_path / f"{cls.__name__}.k"
        records.write(out)
        back = cls.read(out)
        for name, column in records.columns().items():
            assert np.array_equal(getattr(back, name), column)
    assert np.signbit(Node.read(tmp_path / "Node.k").x[1])


def test_text_fields_with_slots_write_and_read_back(tmp_path):
    @keyword("TAGS", repeat=True)
    class Tags:
        id: Int[8]
        tag: Str[8, 2]

    tags = Tags(id=np.array([1, 2]), tag=[["a", "b"], ["c", ""]])
    tags.write(tmp_path / "t.k")
    assert (tmp_path / "t.k").read_text() == "*KEYWORD\n*TAGS\n1,a,b\n2,c,\n*END\n"
    assert Tags.read(tmp_path / "t.k").tag == [["a", "b"], ["c", ""]]


@pytest.mark.parametrize("annotation, values", [
    (Float[16], np.array([0.30000000000000004, 1e-300, -2.5, 5e-324])),   # texts longer than the width
    (Int[8], np.array([123456789, -2**63, 7], dtype=np.int64)),
    (Str[8], ["a", "", "a longer text than eight bytes"]),                  # an empty text: no blank line
])
def test_single_value_records_write_and_read_back(tmp_path, annotation, values):
    One = keyword("ONE", repeat=True)(type("One", (), {"__annotations__": {"v": annotation}}))
    One(v=values).write(tmp_path / "one.k")
    back = One.read(tmp_path / "one.k").v
    if isinstance(values, list):
        assert back == values
    else:
        assert back.dtype == values.dtype and back.tolist() == values.tolist()


def test_multi_card_records_cannot_be_written(tmp_path, deck):
    with pytest.raises(ValueError, match="2 cards"):
        SectionShell.read(deck).write(tmp_path / "s.k")


@keyword("PART")
class Part:
    pid: Int[10]
    secid: Int[10]


@pytest.mark.parametrize("pids, error", [([], None), ([4], None), ([4, 5], "one record per block")])
def test_records_of_a_schema_without_repeat_write_only_what_reads_back(tmp_path, pids, error):
    parts = Part(pid=np.array(pids, dtype=np.int64), secid=np.array(pids, dtype=np.int64) * 10)
    path = tmp_path / "p.k"
    if error:
        with pytest.raises(ValueError, match=error):
            parts.write(path)
        assert not path.exists()
    else:
        parts.write(path)
        assert Part.read(path).pid.tolist() == pids


@pytest.mark.parametrize("body, error", [
    ("x: int", TypeError),
    ("x: Int['8']", TypeError),
    ("x: Int[-1]", ValueError),
    ("x: Int[8, 0]", ValueError),
    ("card: Card", TypeError),  # no field at all
    ("columns: Int[8]", TypeError),  # would hide the method of that name
    ("write: Int[8]", TypeError),
])
def test_bad_declarations(body, error):
    source = f"@keyword('X')\nclass Bad:\n    {body}\n"
    with pytest.raises(error):
        exec(source, {"keyword": keyword, "Int": Int, "Card": Card})


def test_constructor_checks_columns():
    with pytest.raises(TypeError, match="missing nid"):
        Node(x=[], y=[], z=[], tc=[], rc=[])
    with pytest.raises(ValueError, match="differ in length"):
        Node(nid=[1], x=[1.0, 2.0], y=[1.0], z=[1.0], tc=[0], rc=[0])


def test_exported_from_the_package():
    assert morvik.keyword is keyword
