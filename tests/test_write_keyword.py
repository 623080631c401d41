"""write_keyword: the deck layout, number texts, column checks, and the
round trip through parse_schema."""

import math

import numpy as np
import pytest

import morvik

ROWS_PER_TASK = 65536


def write(tmp_path, name, columns):
    path = tmp_path / "out.k"
    morvik.write_keyword(str(path), name, columns)
    return path.read_bytes()


def expected_float_text(v):
    """The shortest positional text that reads back to v. From 2**53 up every
    double is a whole number and its exact digits are never longer than a
    rounded form padded with zeros (1e23 is 99999999999999991611392, one digit
    shorter than 1 and 23 zeros), so those are written exactly."""
    if math.isnan(v):
        return "NaN"
    if math.isfinite(v) and abs(v) >= 2.0**53:
        return str(int(v))
    return np.format_float_positional(v, unique=True, trim="-")


def test_small_node_deck(tmp_path):
    out = write(tmp_path, "NODE", {"nid": np.array([1, 2], dtype=np.int64), "x": np.array([0.0, 1.5])})
    assert out == b"*KEYWORD\n*NODE\n1,0\n2,1.5\n*END\n"


@pytest.mark.parametrize("name, expected_line", [
    ("NODE", b"*NODE"), ("*NODE", b"**NODE"), ("node_x ", b"*node_x "), ("n\u00e9", "*n\u00e9".encode()),
])
def test_empty_columns_give_header_and_end(tmp_path, name, expected_line):
    out = write(tmp_path, name, {"nid": np.zeros(0, dtype=np.int64), "x": np.zeros(0)})
    assert out == b"*KEYWORD\n" + expected_line + b"\n*END\n"


@pytest.mark.parametrize("value, text", [
    (0.0, "0"), (-0.0, "-0"), (1.0, "1"), (1.5, "1.5"), (0.1, "0.1"), (1e20, "1" + "0" * 20),
    (1.5e-7, "0.00000015"), (123456.789, "123456.789"), (-2.5, "-2.5"),
    (float("nan"), "NaN"), (float("inf"), "inf"), (float("-inf"), "-inf"),
    (5e-324, "0." + "0" * 323 + "5"), (1e23, "99999999999999991611392"), (2.0**60, str(2**60)),
    (1.7976931348623157e308, str(int(1.7976931348623157e308))),
    (0.30000000000000004, "0.30000000000000004"),
])
def test_float_texts(tmp_path, value, text):
    out = write(tmp_path, "X", {"v": np.array([value])})
    assert out == f"*KEYWORD\n*X\n{text}\n*END\n".encode()


@pytest.mark.parametrize("value", [0, -1, 7, 2**63 - 1, -2**63, 1000000])
def test_int_texts(tmp_path, value):
    out = write(tmp_path, "X", {"v": np.array([value], dtype=np.int64)})
    assert out == f"*KEYWORD\n*X\n{value}\n*END\n".encode()


def test_text_is_written_as_is(tmp_path):
    path = tmp_path / "t.k"
    morvik.write_keyword(str(path), "T", {"s": ["a b", "\u00e9 x", "$", "*X"], "i": np.array([1, 2, 3, 4])})
    assert path.read_bytes() == "*KEYWORD\n*T\na b,1\n\u00e9 x,2\n$,3\n*X,4\n*END\n".encode()


BAD_COLUMN = "each column must be a numpy array of integers or floats or a list[str]"


@pytest.mark.parametrize("column, same_as", [
    (np.array([1, -2], dtype=np.int32), np.array([1, -2])),
    (np.array([1, 2], dtype=np.uint64), np.array([1, 2])),
    (np.array([1, -2], dtype=">i8"), np.array([1, -2])),
    (np.array([7, 1, 8, 2], dtype=np.int16)[::2], np.array([7, 8])),
    (np.array([1.5, -0.25], dtype=np.float32), np.array([1.5, -0.25])),
    (np.array([1.5, -0.25], dtype=">f8"), np.array([1.5, -0.25])),
])
def test_columns_of_other_widths_byte_orders_and_layouts(tmp_path, column, same_as):
    # Integers of any width are an integer column, floats of any width a
    # float column, whatever their byte order or layout.
    assert write(tmp_path, "X", {"v": column}) == write(tmp_path, "X", {"v": same_as})


def test_unsigned_values_past_int64_raise_overflow(tmp_path):
    with pytest.raises(OverflowError):
        morvik.write_keyword(str(tmp_path / "x.k"), "X", {"v": np.array([2**63], dtype=np.uint64)})


@pytest.mark.parametrize("column", [
    np.array([True, False]),
    np.array([1 + 1j, 2]),
    np.zeros((2, 2), dtype=np.int64),
    np.zeros((2, 1)),
    np.array(3, dtype=np.int64),
    [1, 2],
    ["a", 2],
    ("a", "b"),
    "ab",
    None,
])
def test_column_kinds_that_are_refused(tmp_path, column):
    path = tmp_path / "never.k"
    with pytest.raises(TypeError) as err:
        morvik.write_keyword(str(path), "X", {"ok": np.array([1.0, 2.0]), "bad": column})
    assert str(err.value) == BAD_COLUMN
    assert not path.exists()


@pytest.mark.parametrize("columns, message", [
    ({}, "no columns given"),
    ({"a": np.arange(3), "b": np.zeros(4)}, "all columns must have the same length"),
    ({"a": ["x"], "b": np.zeros(0)}, "all columns must have the same length"),
    # text that would split its card or end it
    ({"heading": ["a,b"], "pid": np.array([1])},
     "columns['heading'][0] holds a comma, which would split its card: 'a,b'"),
    ({"pid": np.array([1, 2]), "h": ["ok", "1\n*END"]},
     "columns['h'][1] holds a line break, which would split its card: '1\\n*END'"),
    ({"h": ["x\r"]}, "columns['h'][0] holds a line break, which would split its card: 'x\\r'"),
    ({7: [","]}, "columns[7][0] holds a comma, which would split its card: ','"),
])
def test_value_errors_touch_no_file(tmp_path, columns, message):
    path = tmp_path / "never.k"
    with pytest.raises(ValueError) as err:
        morvik.write_keyword(str(path), "X", columns)
    assert str(err.value) == message
    assert not path.exists()


def test_name_with_a_line_break_touches_no_file(tmp_path):
    path = tmp_path / "never.k"
    with pytest.raises(ValueError) as err:
        morvik.write_keyword(str(path), "NODE\n*END", {"a": np.arange(2)})
    assert str(err.value) == "keyword name must not hold a line break: 'NODE\\n*END'"
    assert not path.exists()


def test_type_error_comes_before_length_error(tmp_path):
    with pytest.raises(TypeError):
        morvik.write_keyword(str(tmp_path / "x.k"), "X", {"a": np.arange(3), "b": np.zeros(4, bool)})


def test_columns_argument_must_be_a_dict(tmp_path):
    with pytest.raises(TypeError) as err:
        morvik.write_keyword(str(tmp_path / "x.k"), "X", [np.arange(3)])
    assert str(err.value) == "'list' object is not an instance of 'dict'"
    assert "while processing 'columns'" in err.value.__notes__


def test_unwritable_path_raises_os_error(tmp_path):
    with pytest.raises(OSError) as err:
        morvik.write_keyword(str(tmp_path / "missing" / "x.k"), "X", {"a": np.arange(3)})
    assert "(os error " in str(err.value)


def test_path_with_nul_byte_writes_no_file(tmp_path):
    with pytest.raises(OSError):
        morvik.write_keyword(str(tmp_path / "x.k") + "\0.bak", "X", {"a": np.arange(3)})
    assert list(tmp_path.iterdir()) == []


def test_strided_and_reversed_arrays_are_read_by_index(tmp_path):
    base = np.arange(10, dtype=np.int64)
    f = np.linspace(0, 1, 10)
    out = write(tmp_path, "X", {"a": base[::2], "b": f[::-2]})
    lines = out.decode().splitlines()[2:-1]
    assert lines == [f"{a},{expected_float_text(b)}" for a, b in zip(base[::2], f[::-2])]


def test_overwrites_an_existing_file(tmp_path):
    path = tmp_path / "x.k"
    path.write_bytes(b"old content that is longer than the new one\n" * 10)
    morvik.write_keyword(str(path), "X", {"a": np.arange(2)})
    assert path.read_bytes() == b"*KEYWORD\n*X\n0\n1\n*END\n"


@pytest.mark.parametrize("rows", [ROWS_PER_TASK - 1, ROWS_PER_TASK, ROWS_PER_TASK + 1, 100000])
def test_chunked_rows_give_the_serial_bytes(tmp_path, rows):
    rng = np.random.default_rng(rows)
    ints = rng.integers(-2**63, 2**63 - 1, size=rows, dtype=np.int64)
    floats = rng.standard_normal(rows) * 10.0 ** rng.integers(-8, 8, size=rows)
    texts = [f"t{i % 97}" for i in range(rows)]
    out = write(tmp_path, "ROWS", {"i": ints, "f": floats, "s": texts})
    body = "".join(f"{a},{expected_float_text(b)},{c}\n" for a, b, c in zip(ints.tolist(), floats.tolist(), texts))
    assert out == ("*KEYWORD\n*ROWS\n" + body + "*END\n").encode()


def extreme_floats(rng, n):
    special = np.array([0.0, -0.0, 5e-324, -5e-324, 2.2250738585072014e-308, 2.2250738585072009e-308,
                        1e308, -1e308, 1.7976931348623157e308, np.nan, np.inf, -np.inf, 0.1, 1e-300,
                        9007199254740993.0, 1e22, 1e23, 123456789.123456789])
    # Random bit patterns: every exponent, subnormals, infinities and NaNs, both signs.
    random_doubles = rng.integers(0, 2**64 - 1, size=n, dtype=np.uint64, endpoint=True).view(np.float64)
    return np.concatenate([special, random_doubles, rng.standard_normal(n)])


def same_floats(a, b):
    a, b = np.asarray(a), np.asarray(b)
    both_nan = np.isnan(a) & np.isnan(b)
    same_bits = a.view(np.int64) == b.view(np.int64)
    return bool(np.all(both_nan | same_bits))


@pytest.mark.parametrize("seed", [1, 2])
def test_round_trip_through_parse_schema(tmp_path, seed):
    rng = np.random.default_rng(seed)
    f1 = extreme_floats(rng, 3000)
    n = len(f1)
    i1 = np.concatenate([[0, -1, 2**63 - 1, -2**63], rng.integers(-2**63, 2**63 - 1, size=n - 4, dtype=np.int64)])
    f2 = rng.permutation(f1)
    i2 = rng.integers(-1000, 1000, size=n, dtype=np.int64)
    texts = [rng.choice(["", "a", "steel", "\u00e9l\u00e9ment", "x y"]) + str(i) for i in range(n)]
    path = tmp_path / "rt.k"
    morvik.write_keyword(str(path), "DATA", {"i1": i1, "f1": f1, "s": texts, "f2": f2, "i2": i2})
    cards = [[("i1", "int", 8, 1), ("f1", "float", 8, 1), ("s", "str", 8, 1), ("f2", "float", 8, 1),
              ("i2", "int", 8, 1)]]
    cols = morvik.parse_keyword_file(str(path)).parse_schema("DATA", cards, True)
    assert cols["i1"].tolist() == i1.tolist()
    assert cols["i2"].tolist() == i2.tolist()
    assert same_floats(cols["f1"], f1) and same_floats(cols["f2"], f2)
    assert cols["s"] == texts


def test_round_trip_of_many_rows_uses_parallel_read_and_write(tmp_path):
    rng = np.random.default_rng(5)
    n = 150000
    nid = np.arange(1, n + 1, dtype=np.int64)
    xyz = [rng.uniform(-1e3, 1e3, n) for _ in range(3)]
    path = tmp_path / "nodes.k"
    morvik.write_keyword(str(path), "NODE", {"nid": nid, "x": xyz[0], "y": xyz[1], "z": xyz[2]})
    cards = [[("nid", "int", 8, 1), ("x", "float", 16, 1), ("y", "float", 16, 1), ("z", "float", 16, 1)]]
    cols = morvik.parse_keyword_file(str(path)).parse_schema("NODE", cards, True)
    assert cols["nid"].tolist() == nid.tolist()
    for k, v in zip("xyz", xyz):
        assert same_floats(cols[k], v)


def test_float_text_never_uses_an_exponent(tmp_path):
    rng = np.random.default_rng(3)
    values = extreme_floats(rng, 500)
    out = write(tmp_path, "X", {"v": values})
    lines = out.decode().splitlines()[2:-1]
    assert len(lines) == len(values)
    for line in lines:
        assert "e" not in line.lower().replace("inf", "").replace("nan", "")
    assert same_floats([float(line) for line in lines], values)


# ------------------------------------------------------------------ keywords of several cards

def row(*values, width=10):
    return "".join(str(v).rjust(width) for v in values)


def same_columns(a, b):
    assert list(a) == list(b)
    for k in a:
        x, y = a[k], b[k]
        if isinstance(x, list):
            assert x == y, k
        else:
            assert x.dtype == y.dtype and np.array_equal(x, y, equal_nan=x.dtype.kind == "f"), k


def test_a_part_is_written_as_its_two_cards(tmp_path):
    path = tmp_path / "p.k"
    morvik.write_keyword(str(path), "PART", {"heading": ["door, inner"], "pid": np.array([5]),
                                             "secid": np.array([1]), "mid": np.array([7])})
    assert path.read_text() == "*KEYWORD\n*PART\ndoor, inner\n5,1,7\n*END\n"
    (part,) = morvik.parse_deck(str(path)).parts()
    assert (part.id, part.field("heading"), part.field("mid")) == (5, "door, inner", 7)


@pytest.mark.parametrize("text, name", [
    # conditional cards: each beam formulation's own card
    ("*SECTION_BEAM\n1,2\n100.0,833.0,833.0,1666.0\n3,1\n2.0,2.0,1.0,1.0\n", "SECTION_BEAM"),
    # a title option, a table of points read to the end of the block: one block per curve
    ("*DEFINE_CURVE_TITLE\nfirst\n" + row(1) + "\n" + row(0.0, 1.0, width=20) + "\n" + row(1.0, 2.0, width=20) + "\n"
     "*DEFINE_CURVE\n" + row(2, 0, 2.0) + "\n" + row(0.0, 5.0, width=20) + "\n", "DEFINE_CURVE_TITLE"),
    # a series of node ids, the last line partly filled
    ("*SET_NODE_LIST\n" + row(7) + "\n" + row(*range(1, 12)) + "\n" + row(*range(12, 14)) + "\n", "SET_NODE_LIST"),
    # a section with angles: a series whose count is a field of the record
    ("*SECTION_SHELL\n" + row(1, 2, 0.8, 3, 0, 0, 1) + "\n" + row(1.5) + "\n" + row(0.0, 45.0, 90.0) + "\n"
     "*SECTION_SHELL\n" + row(2) + "\n" + row(2.0) + "\n", "SECTION_SHELL"),
    # optional cards read while lines remain
    ("*CONTACT_AUTOMATIC_SURFACE_TO_SURFACE_ID\n" + row(4) + "door\n" + row(1, 2, 3, 3) + "\n" + row(0.2) + "\n\n"
     + row(2, 0.1) + "\n", "CONTACT_AUTOMATIC_SURFACE_TO_SURFACE_ID"),
])
def test_several_cards_read_back_as_the_same_columns(tmp_path, text, name):
    src = tmp_path / "src.k"
    src.write_text("*KEYWORD\n" + text + "*END\n")
    cols = morvik.parse_keyword_file(str(src)).parse_builtin(name)
    out = tmp_path / "out.k"
    morvik.write_keyword(str(out), name, cols)
    same_columns(morvik.parse_keyword_file(str(out)).parse_builtin(name), cols)
    # column names are matched without regard to case
    morvik.write_keyword(str(out), name, {k.lower(): v for k, v in cols.items()})
    same_columns(morvik.parse_keyword_file(str(out)).parse_builtin(name), cols)


@pytest.mark.parametrize("name, columns, message", [
    ("PART", {"pid": np.array([1]), "colour": np.array([2])}, "*PART has no field for columns['colour']"),
    ("PART", {"pid": np.array([1, 2]), "mid": np.array([3])}, "as long as each other"),
    ("SET_NODE_LIST", {"SID": np.array([1]), "NID1": np.array([1, 2, 3])}, "without columns['NID1.offsets']"),
    ("SET_NODE_LIST", {"SID": np.array([1]), "NID1": np.array([1, 2, 3]), "NID1.offsets": np.array([0, 2])},
     "ends at 2"),
    ("SET_NODE_LIST", {"SID": np.array([1]), "NID1": np.array([1, 2]), "NID1.offsets": np.array([1, 2])},
     "does not start at 0"),
    # a value on a card the record does not hold
    ("SECTION_BEAM", {"SECID": np.array([1]), "ELFORM": np.array([1]), "A": np.array([100.0])},
     "columns['A'][0] is 100, but record 0 holds no card with that field"),
    # an option the name does not select
    ("DEFINE_CURVE", {"TITLE": ["first"], "LCID": np.array([1])}, "columns['TITLE'][0] is 'first'"),
    # a count field that the rows contradict
    ("SECTION_SHELL", {"SECID": np.array([1]), "NIP": np.array([2]), "ICOMP": np.array([1]),
                       "Bi": np.array([0.0, 45.0, 90.0]), "Bi.offsets": np.array([0, 3])}, "says 2 values"),
    # a float that is no whole number in an integer field
    ("PART", {"pid": np.array([1.5]), "mid": np.array([2])}, "not a whole number for the integer field pid"),
    # a text with a comma wider than its columns, in a card of several fields
    ("SET_NODE_LIST", {"SID": np.array([1]), "SOLVER": ["MECH,THERMAL"]}, "holds a comma"),
])
def test_columns_that_cannot_be_placed_are_refused(tmp_path, name, columns, message):
    path = tmp_path / "never.k"
    with pytest.raises(ValueError, match=message.replace("[", r"\[").replace("]", r"\]").replace("*", r"\*")):
        morvik.write_keyword(str(path), name, columns)
    assert not path.exists()


import _morvik  # noqa: E402
from conftest import CORPUS  # noqa: E402


def corpus_files():
    root = CORPUS / "decks"
    return sorted(p for p in root.rglob("*") if p.is_file()) if root.is_dir() else []


@pytest.mark.parametrize("path", corpus_files(), ids=lambda p: str(p.relative_to(CORPUS)))
def test_corpus_keywords_write_and_read_back(tmp_path, path):
    """Every library keyword of a corpus deck, written from parse_builtin's
    columns under the name its blocks use (the one with most option words
    when they differ), reads back as the same columns."""
    kf = morvik.parse_keyword_file(str(path))
    by_entry = {}
    for name in kf.block_names():
        try:
            entry = _morvik._library_entry(name)[0]
        except KeyError:
            continue
        by_entry.setdefault(entry, set()).add(name.rstrip("+"))
    if not by_entry:
        pytest.skip("no library keywords")
    for entry, names in sorted(by_entry.items()):
        name = max(names, key=lambda n: (n.count("_"), n))
        cols = kf.parse_builtin(name)
        if not cols:
            continue  # an entry of no fields
        out = tmp_path / "out.k"
        morvik.write_keyword(str(out), name, cols)
        same_columns(morvik.parse_keyword_file(str(out)).parse_builtin(name), cols)
