"""Keyword tables and binout histories as pandas DataFrames and Arrow tables: one row per
record with the values `table` reads, group columns cut at their offsets, no copies of
numeric columns, and the tidy binout frame against the arrays read directly."""

import numpy as np
import pytest

import morvik
from morvik import library

from conftest import CORPUS, corpus_files

pd = pytest.importorskip("pandas", reason="pandas is an optional extra (morvik[pandas])")
pa = pytest.importorskip("pyarrow", reason="pyarrow is an optional extra (morvik[arrow])")

import _morvik  # noqa: E402


def record_count(keyword, table):
    """Records of a read: the rows of a record column, or the starts of a group the records open."""
    for key, group in _morvik._table_groups(keyword):
        if key in table and group is None:
            values = table[key]
            return len(values) - 1 if key.endswith(".offsets") else len(values)
    return 0


def flatten(cells, depth):
    """A group column's cells joined back into the column the read gave."""
    for _ in range(depth):
        cells = [x for cell in cells for x in cell]
    return cells


def depth_of(keyword, key):
    groups = dict(_morvik._table_groups(keyword))
    depth, group = 0, groups[key]
    while group is not None:
        depth += 1
        group = groups[group]
    return depth


def assert_frame_matches_table(keyword, table, frame, arrow):
    rows = record_count(keyword, table)
    assert len(frame) == rows and arrow.num_rows == rows
    value_keys = [k for k in table if not k.endswith(".offsets")]
    assert list(frame.columns) == value_keys and arrow.column_names == value_keys
    for key in value_keys:
        expected = table[key]
        depth = depth_of(keyword, key)
        got_pandas = flatten(list(frame[key]), depth) if depth else list(frame[key])
        got_arrow = flatten(arrow.column(key).to_pylist(), depth)
        if isinstance(expected, list):
            assert got_pandas == expected and got_arrow == expected, key
            assert all(type(v) is str for v in got_pandas), key
        else:
            assert np.array_equal(np.asarray(got_pandas, dtype=expected.dtype).reshape(expected.shape), expected), key
            assert np.array_equal(np.asarray(got_arrow, dtype=expected.dtype).reshape(expected.shape), expected), key


def library_keywords(keyword_file):
    names = []
    for name in sorted(set(keyword_file.block_names())):
        try:
            library.lookup(name)
        except KeyError:
            continue
        names.append(name)
    return names


DECKS = corpus_files("decks", "*.k") + corpus_files("decks", "*.key")


@pytest.mark.parametrize("path", DECKS, ids=lambda p: str(p.relative_to(CORPUS)))
def test_corpus_keywords_round_trip(path):
    kf = morvik.parse_keyword_file(path)
    for name in library_keywords(kf):
        try:
            table = kf.parse_builtin(name)
        except (ValueError, KeyError):
            continue  # a keyword the library reads differently; parse_builtin's own tests cover it
        assert_frame_matches_table(name, table, kf.dataframe(name), kf.arrow_table(name))


def test_deck_frame_spans_its_includes(corpus_dir):
    deck = morvik.parse_deck(corpus_dir / "decks" / "qd" / "keyfile.key")
    for name in ("NODE", "PART"):
        assert_frame_matches_table(name, deck.table(name), deck.dataframe(name), deck.arrow_table(name))


NESTED = b"""*KEYWORD
*INITIAL_STRESS_SHELL
         1         1         2         3         0         0
      -1.0       1.0       2.0       3.0       4.0       5.0       6.0       0.1
      11.0      12.0      13.0
       1.0       7.0       8.0       9.0      10.0      11.0      12.0       0.2
      21.0      22.0      23.0
         2         1         1         2         0         0
       0.0      31.0      32.0      33.0      34.0      35.0      36.0       0.3
      41.0      42.0
*DEFINE_CURVE_TITLE
first curve
         7
                 0.0                 1.0
                 1.0                 2.0
*DEFINE_CURVE
         8
*END
"""


@pytest.fixture
def nested(tmp_path):
    path = tmp_path / "nested.k"
    path.write_bytes(NESTED)
    return morvik.parse_keyword_file(path)


def test_nested_groups_cut_per_parent_row(nested):
    df = nested.dataframe("INITIAL_STRESS_SHELL")
    assert [list(map(list, cell)) for cell in df["HISV1"]] == [[[11, 12, 13], [21, 22, 23]], [[41, 42]]]
    assert [list(cell) for cell in df["T"]] == [[-1.0, 1.0], [0.0]]
    at = nested.arrow_table("INITIAL_STRESS_SHELL")
    assert at.column("HISV1").to_pylist() == [[[11, 12, 13], [21, 22, 23]], [[41, 42]]]
    assert_frame_matches_table("INITIAL_STRESS_SHELL", nested.parse_builtin("INITIAL_STRESS_SHELL"), df, at)


def test_record_without_rows_and_text_columns(nested):
    df = nested.dataframe("DEFINE_CURVE")
    # Both *DEFINE_CURVE blocks are read, the titled one and one without points.
    assert list(df["LCID"]) == [7, 8]
    assert [list(c) for c in df["A1"]] == [[0.0, 1.0], []]
    assert list(df["TITLE"]) == ["first curve", ""]
    at = nested.arrow_table("DEFINE_CURVE")
    assert at.column("O1").to_pylist() == [[1.0, 2.0], []]
    assert at.schema.field("TITLE").type == pa.string()


def test_numeric_columns_share_the_read(corpus_dir):
    from morvik import _tables

    kf = morvik.parse_keyword_file(corpus_dir / "decks" / "pyansys" / "keywords" / "test_node_sets.k")
    table = kf.parse_builtin("NODE")
    frame = _tables._frame("NODE", table)
    assert all(np.shares_memory(frame[k].to_numpy(), table[k]) for k in table)
    sets = kf.parse_builtin("SET_NODE_LIST")
    cells = _tables._frame("SET_NODE_LIST", sets)["NID1"]
    assert np.shares_memory(cells[0], sets["NID1"])
    arrow = _tables._arrow("NODE", table)
    assert arrow.column("x").chunks[0].buffers()[1].address == table["x"].ctypes.data


def test_unknown_keyword_raises_key_error(nested):
    with pytest.raises(KeyError):
        nested.dataframe("NOT_A_KEYWORD")
    with pytest.raises(TypeError):
        nested.dataframe(5)


# ---------------------------------------------------------------- binout


@pytest.fixture(scope="module")
def binout_path(tmp_path_factory):
    """A nodout of 3 nodes over 4 states with ids and legend, a glstat of one value per state, and a
    second file that continues the nodout (as the solver's binout0001 does)."""
    folder = tmp_path_factory.mktemp("binout")
    ids = np.array([10, 20, 30], dtype=np.int32)
    for n, states in enumerate([range(0, 2), range(2, 4)]):
        e = morvik.BinoutEditor()
        e.set(["nodout", "metadata", "ids"], ids)
        e.set(["nodout", "metadata", "legend"], "".join(f"node {i}".ljust(80) for i in ids))
        for t in states:
            state = f"d{t + 1:06d}"
            e.set(["nodout", state, "time"], np.array([t * 0.5], dtype=np.float32))
            e.set(["nodout", state, "x_displacement"], (ids * 1.0 + t).astype(np.float32))
            e.set(["nodout", state, "y_displacement"], (ids * -1.0 - t).astype(np.float32))
            e.set(["glstat", state, "time"], np.array([t * 0.5], dtype=np.float32))
            e.set(["glstat", state, "kinetic_energy"], np.array([t * 2.0], dtype=np.float32))
        e.write(folder / ("binout" if n == 0 else "binout0001"))
    return folder / "binout*"


def test_binout_long_frame(binout_path):
    b = morvik.Binout(binout_path)
    df = b.dataframe("nodout")
    assert list(df.columns) == ["time", "id", "variable", "value"]
    assert len(df) == 4 * 3 * 2
    x = df[df["variable"] == "x_displacement"]
    assert list(x["time"]) == [t * 0.5 for t in range(4) for _ in range(3)]
    assert list(x["id"]) == [10, 20, 30] * 4
    assert list(x["value"]) == [i + t for t in range(4) for i in (10, 20, 30)]
    assert list(df[df["variable"] == "y_displacement"]["value"]) == [-i - t for t in range(4) for i in (10, 20, 30)]


def test_binout_wide_frame(binout_path):
    b = morvik.Binout(binout_path)
    df = b.dataframe(["nodout"], wide=True)
    assert list(df.columns) == ["time", "id", "x_displacement", "y_displacement"]
    assert len(df) == 12
    read = b.read_states("nodout", "y_displacement")["values"]
    assert np.array_equal(df["y_displacement"].to_numpy().reshape(4, 3), read)
    one = b.dataframe("nodout/x_displacement", wide=True)
    assert list(one.columns) == ["time", "id", "x_displacement"]


def test_binout_one_value_per_state(binout_path):
    df = morvik.Binout(binout_path).dataframe("glstat")
    assert list(df.columns) == ["time", "variable", "value"]
    assert list(df["value"]) == [0.0, 2.0, 4.0, 6.0]


@pytest.mark.parametrize(
    "path, error",
    [("nope", KeyError), ("nodout/nope", KeyError), ("nodout/time", KeyError), ("", ValueError), (5, TypeError)],
)
def test_binout_frame_errors(binout_path, path, error):
    with pytest.raises(error):
        morvik.Binout(binout_path).dataframe(path)


def test_corpus_binout_frame_equals_direct_reads(corpus_dir):
    b = morvik.Binout(corpus_dir / "results" / "binout" / "binout")
    branch = "swforc"
    variables = [v for v in b.channels([branch, "d000001"]) if v != "time"]
    long = b.dataframe(branch)
    wide = b.dataframe(branch, wide=True)
    ids = b.ids(branch)
    for v in variables:
        read = b.read_states(branch, v)
        rows = long[long["variable"] == v]
        assert np.array_equal(rows["value"].to_numpy(), read["values"].reshape(-1))
        assert np.array_equal(rows["time"].to_numpy(), np.repeat(read["time"], len(ids)))
        assert np.array_equal(rows["id"].to_numpy(), np.tile(ids, len(read["time"])))
        assert np.array_equal(wide[v].to_numpy(), read["values"].reshape(-1))


def test_missing_extra_names_it(monkeypatch):
    from morvik import _tables

    real = _tables.importlib.import_module

    def without_pandas(name, *args):
        if name == "pandas":
            raise ImportError("No module named 'pandas'")
        return real(name, *args)

    monkeypatch.setattr(_tables.importlib, "import_module", without_pandas)
    with pytest.raises(ImportError, match=r"morvik\[pandas\]"):
        _tables.optional("pandas")
