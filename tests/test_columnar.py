"""KeywordFile.parse_schema: block selection, records, fixed and free slots,
defaults, the column dict, and the parallel single-card read against the
serial walk."""

import math
import random
import re

import numpy as np
import pytest

import morvik
from conftest import TEXT_HEAD

NODE_CARD = [("nid", "int", 8, 1), ("x", "float", 16, 1), ("y", "float", 16, 1),
             ("z", "float", 16, 1), ("tc", "int", 8, 1), ("rc", "int", 8, 1)]


def open_text(tmp_path, text, name="deck.k"):
    path = tmp_path / name
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    return morvik.parse_keyword_file(str(path))


def parse(tmp_path, text, keyword, cards, repeat=False):
    return open_text(tmp_path, text).parse_schema(keyword, cards, repeat)


def as_plain(columns):
    """Columns as plain Python lists, for comparing whole tables."""
    return {k: (v.tolist() if isinstance(v, np.ndarray) else v) for k, v in columns.items()}


# --------------------------------------------------------------- schema edge cases

@pytest.mark.parametrize("cards", [[], [[]], [[], []]])
def test_schemas_without_fields_give_empty_dict(tmp_path, cards):
    assert parse(tmp_path, "*NODE\n1,2,3\n", "NODE", cards, True) == {}


def test_absent_keyword_gives_empty_columns_of_the_right_shape(tmp_path):
    cols = parse(tmp_path, "*KEYWORD\n*PART\n1\n*END\n", "NODE",
                 [[("a", "int", 8, 3), ("b", "float", 8, 1), ("s", "str", 8, 2), ("t", "str", 8, 1)]])
    assert list(cols) == ["a", "b", "s", "t"]
    assert cols["a"].shape == (0, 3) and cols["a"].dtype == np.int64
    assert cols["b"].shape == (0,) and cols["b"].dtype == np.float64
    assert cols["s"] == [] and cols["t"] == []


@pytest.mark.parametrize("type_text", ["Int", "integer", " int", "FLOAT", "string", ""])
def test_unknown_type_text_fails_even_when_keyword_absent(tmp_path, type_text):
    kf = open_text(tmp_path, "*KEYWORD\n*END\n")
    with pytest.raises(ValueError) as err:
        kf.parse_schema("NODE", [[("a", "int", 8, 1)], [("b", type_text, 8, 1)]])
    assert str(err.value) == f"unknown field type '{type_text}' (expected int/float/str)"


@pytest.mark.parametrize("cards, exc", [
    ("abc", TypeError),                                   # a text is not a list of cards
    (["abc"], TypeError),                                 # nor a list of fields
    ([[("a", "int", 8)]], TypeError),                     # three items
    ([[["a", "int", 8, 1]]], TypeError),                  # a list, not a tuple
    ([[("a", "int", -1, 1)]], OverflowError),            # negative width
    ([[("a", "int", 8, -2)]], OverflowError),            # negative count
    ([[("a", "int", 8.0, 1)]], TypeError),               # non-integer width
    ([[(1, "int", 8, 1)]], TypeError),                    # name not a str
])
def test_bad_argument_shapes_raise_conversion_errors(tmp_path, cards, exc):
    kf = open_text(tmp_path, "*NODE\n1\n")
    with pytest.raises(exc) as err:
        kf.parse_schema("NODE", cards)
    assert "while processing 'cards'" in getattr(err.value, "__notes__", [])


def test_repeat_accepts_numpy_bool_and_rejects_int(tmp_path):
    kf = open_text(tmp_path, "*NODE\n1\n2\n")
    assert kf.parse_schema("NODE", [[("a", "int", 8, 1)]], np.bool_(True))["a"].tolist() == [1, 2]
    with pytest.raises(TypeError):
        kf.parse_schema("NODE", [[("a", "int", 8, 1)]], 1)


# --------------------------------------------------------------- records

FIVE_LINES = "*BLK\n1\n2\n3\n4\n5\n"
TWO_CARDS = [[("a", "int", 8, 1)], [("b", "int", 8, 1)]]


@pytest.mark.parametrize("text, repeat, a, b", [
    (FIVE_LINES, False, [1], [2]),                       # first C lines, the rest ignored
    (FIVE_LINES, True, [1, 3], [2, 4]),                  # full groups only
    ("*BLK\n1\n", False, [], []),                         # fewer lines than cards: no record
    ("*BLK\n1\n", True, [], []),
    ("*BLK\n1\n2\n*BLK\n3\n*BLK\n5\n6\n", False, [1, 5], [2, 6]),   # per block
    ("*BLK\n1\n2\n3\n*BLK\n4\n5\n", True, [1, 4], [2, 5]),          # groups never span blocks
    # comments (also indented) are not cards; blank and white-space lines
    # inside the block are cards of blank fields, as the solver reads them
    ("*BLK\n$ c\n1\n\n   $ indented\n \t \n2\r\n$x\n3\n4", True, [1, 0, 3], [0, 2, 4]),
    # long runs of blanks and tabs before a comment, a value or the line end
    ("*BLK\n          \t   $ c\n\t\t\t\t\t\t\t\t\t1,\n                 \t\r\n" + " " * 16 + "2,\r\r\n",
     False, [1], [0]),
    # blank lines after the last card (and before the first comment) carry no card
    ("*BLK\n\n1\n2\n\n \n$ c\n\n", True, [0], [1]),
    ("*BLK\n1\n2\n3\n\n\n\n", True, [1], [2]),
])
def test_records(tmp_path, text, repeat, a, b):
    cols = parse(tmp_path, text, "BLK", TWO_CARDS, repeat)
    assert cols["a"].tolist() == a and cols["b"].tolist() == b


@pytest.mark.parametrize("keyword, selected", [
    ("node", [1, 2, 3]),          # case ignored
    ("NODE", [1, 2, 3]),
    ("NoDe", [1, 2, 3]),
    ("NOD", []),                  # whole names only
    ("NODE_SCALAR", [9]),
    ("PART", [5]),                # no suffix matching: PART_TITLE is not PART
    ("PART_TITLE", [7]),
    ("*NODE", []),                # the '*' is not part of the name
])
def test_block_selection(tmp_path, keyword, selected):
    text = ("*KEYWORD\n*NODE\n1\n2\n*PART\n5\n*node  +\n3\n*PART_TITLE\n7\n*NODE_SCALAR\n9\n*END\n")
    assert parse(tmp_path, text, keyword, [[("v", "int", 8, 1)]], True)["v"].tolist() == selected


def test_blocks_across_the_file_keep_file_order(tmp_path):
    text = "*NODE\n1\n*PART\n10\n*NODE\n2\n3\n*NODE\n*NODE\n4\n"
    assert parse(tmp_path, text, "NODE", [[("v", "int", 8, 1)]], True)["v"].tolist() == [1, 2, 3, 4]


# --------------------------------------------------------------- slots and kinds

MIXED = [("i", "int", 10, 1), ("f", "float", 10, 1), ("j", "int", 10, 1), ("s", "str", 10, 1)]


@pytest.mark.parametrize("line, expected", [
    # fixed columns
    ("         1       2.5         3       abc", (1, 2.5, 3, "abc")),
    ("         1       2.5", (1, 2.5, 0, "")),               # short line: defaults
    ("         1       2.5   ", (1, 2.5, 0, "")),            # trailing blanks before slot 2 end
    ("         1       2.5         7", (1, 2.5, 7, "")),
    ("         1       2.5        7", (1, 2.5, 7, "")),     # last slot clipped
    ("1         2.5", (1, 2.5, 0, "")),                      # left-aligned values
    ("  -42     1.5D-3    +7        x y  ", (-42, 0.0015, 7, "x y")),
    ("       1.0       1e3         1", (0, 1000.0, 1, "")),  # an int slot holding 1.0 reads 0
    # free format
    ("1,2.5,,abc", (1, 2.5, 0, "abc")),
    ("1,2.5", (1, 2.5, 0, "")),
    ("1,2.5,3,abc,99,100", (1, 2.5, 3, "abc")),              # surplus tokens ignored
    (" 1 , 2.5 ,\t3\t, ab c ", (1, 2.5, 3, "ab c")),
    ("1,", (1, 0.0, 0, "")),
    (",,,", (0, 0.0, 0, "")),
    ("       abc,def", (0, 0.0, 0, "")),                     # a comma anywhere: free format
    ("1,1.5-3,x,y", (1, 0.0015, 0, "y")),
    ("1.0,1e3,1e3,s", (0, 1000.0, 0, "s")),
])
def test_one_card_line(tmp_path, line, expected):
    cols = parse(tmp_path, f"*C\n{line}\n", "C", [MIXED])
    assert (cols["i"][0], cols["f"][0], cols["j"][0], cols["s"][0]) == expected


@pytest.mark.parametrize("text, expected", [
    ("1", 1), ("+7", 7), ("-7", -7), ("  42 \r", 42), ("9223372036854775807", 9223372036854775807),
    ("-9223372036854775808", -9223372036854775808), ("9223372036854775808", 0), ("1.0", 0),
    ("1e3", 0), ("", 0), ("abc", 0), ("1 2", 0), ("0x10", 0), ("1_000", 0),
])
def test_int_slot_values(tmp_path, text, expected):
    cols = parse(tmp_path, f"*C\n{text},\n", "C", [[("v", "int", 20, 1)]])
    assert cols["v"].tolist() == [expected]


@pytest.mark.parametrize("text, expected", [
    ("1.5", 1.5), ("-.5", -0.5), ("7", 7.0), ("1.", 1.0), ("1.0E+02", 100.0), ("1.0D+02", 100.0),
    ("2.0d-1", 0.2), ("1.5-3", 0.0015), ("-2.+2", -200.0), ("1e400", math.inf), ("-1e400", -math.inf),
    ("1e-400", 0.0), ("4.9e-324", 5e-324), ("inf", math.inf), ("-Infinity", -math.inf),
    ("0.1", 0.1), ("123456789012345678901234567890", 1.2345678901234568e29),
    ("0.30000000000000004", 0.30000000000000004), ("9007199254740993", 9007199254740992.0),
    ("1.7976931348623157e308", 1.7976931348623157e308), ("", 0.0), (".", 0.0), ("abc", 0.0),
    ("1,5", 1.0),  # the comma splits the line: the slot holds 1
])
def test_float_slot_values(tmp_path, text, expected):
    cols = parse(tmp_path, f"*C\n{text},\n", "C", [[("v", "float", 20, 1)]])
    assert cols["v"][0] == expected


def test_float_slot_nan_and_negative_zero(tmp_path):
    cols = parse(tmp_path, "*C\nNaN,-0.0,-0,\n", "C", [[("v", "float", 20, 3)]])
    v = cols["v"][0]
    assert math.isnan(v[0])
    assert v[1] == 0.0 and math.copysign(1, v[1]) == -1
    assert v[2] == 0.0 and math.copysign(1, v[2]) == -1


def test_text_that_is_not_utf8_reads_as_latin1_and_leaves_neighbours(tmp_path):
    body = b"*C\n       1ab\xff\xfe   x      \xc3\xa9t\xc3\xa9\n       2Tr\xe4ger\n"
    cols = open_text(tmp_path, body).parse_schema("C", [[("i", "int", 8, 1), ("s", "str", 8, 2)]], True)
    assert cols["i"].tolist() == [1, 2]
    assert cols["s"] == [["ab\u00ff\u00fe   x", "\u00e9"], ["Tr\u00e4ger", ""]]


def test_count_fields_fill_row_major_and_count_zero_is_one(tmp_path):
    text = "*E\n       1       2       3       4\n       5       6\n"
    cols = parse(tmp_path, text, "E", [[("id", "int", 8, 0), ("n", "int", 8, 3)]], True)
    assert cols["id"].shape == (2,)
    assert cols["n"].tolist() == [[2, 3, 4], [6, 0, 0]]


def test_width_zero_slots_are_empty(tmp_path):
    cols = parse(tmp_path, "*C\n123\n", "C", [[("a", "int", 0, 2), ("b", "int", 8, 1)]])
    assert cols["a"].tolist() == [[0, 0]] and cols["b"].tolist() == [123]


def test_huge_widths_and_counts_do_not_wrap(tmp_path):
    big = 2 ** 64 - 1
    cols = parse(tmp_path, "*C\n       1       2\n", "C",
                 [[("a", "int", 8, 1), ("b", "int", big, 1), ("c", "int", big, 1), ("d", "int", 8, 1)]])
    assert [cols[k].tolist() for k in "abcd"] == [[1], [2], [0], [0]]
    absent = parse(tmp_path, "*C\n1\n", "X", [[("a", "int", 8, 2 ** 40)]])
    assert absent["a"].shape == (0, 2 ** 40)
    with pytest.raises(ValueError, match="array is too big"):  # no array has such a dimension
        parse(tmp_path, "*C\n1\n", "X", [[("a", "int", 8, 2 ** 64 - 1)]])


def test_text_fields_repeat_as_lists_of_lists(tmp_path):
    text = "*T\nab      cd      ef\n$\ngh\n"
    cols = parse(tmp_path, text, "T", [[("s", "str", 8, 2), ("t", "str", 8, 1)]], True)
    assert cols == {"s": [["ab", "cd"], ["gh", ""]], "t": ["ef", ""]}


LONG_LINE = f"{1:>20}{2.5:>20}{'name':>20}{'a long text':>80}"
STANDARD_LINE = f"{1:>8}{2.5:>16}{'name':>10}{'a long text':>80}"
LONG_CARDS = [[("i", "int", 8, 1), ("f", "float", 16, 1), ("s", "str", 10, 1), ("t", "str", 80, 1)]]


@pytest.mark.parametrize("head, keyword_line, line", [
    # long format: every field 20 columns, a wider text field keeps its width
    ("*KEYWORD LONG=Y", "*C", LONG_LINE),
    ("*KEYWORD long = s", "*C", LONG_LINE),
    # one keyword in long format: its keyword line ends in '+'
    ("*KEYWORD", "*C +", LONG_LINE),
    ("*KEYWORD", "*C\t+  ", LONG_LINE),
    # ... and one in standard format inside a long file: a '-' word at the end
    ("*KEYWORD LONG=Y", "*C -", STANDARD_LINE),
    ("*KEYWORD", "*C", STANDARD_LINE),
])
def test_long_format_fields_are_twenty_columns_or_wider(tmp_path, head, keyword_line, line):
    cols = parse(tmp_path, f"{head}\n{keyword_line}\n{line}\n", "C", LONG_CARDS)
    assert as_plain(cols) == {"i": [1], "f": [2.5], "s": ["name"], "t": ["a long text"]}


def test_a_plus_sign_changes_only_its_own_keyword(tmp_path):
    text = f"*KEYWORD\n*C +\n{LONG_LINE}\n*C\n{STANDARD_LINE}\n"
    cols = parse(tmp_path, text, "C", LONG_CARDS, True)
    assert as_plain(cols) == {"i": [1, 1], "f": [2.5, 2.5], "s": ["name"] * 2, "t": ["a long text"] * 2}


def test_duplicate_names_keep_first_position_and_last_column(tmp_path):
    text = "*C\n       1       2       3\n"
    cols = parse(tmp_path, text, "C", [[("a", "int", 8, 1), ("b", "int", 8, 1), ("a", "float", 8, 1)]])
    assert list(cols) == ["a", "b"]
    assert cols["a"].dtype == np.float64 and cols["a"].tolist() == [3.0]


def test_arrays_are_owned_and_writeable(tmp_path):
    kf = open_text(tmp_path, "*C\n1\n2\n")
    a = kf.parse_schema("C", [[("v", "int", 8, 1)]], True)["v"]
    assert a.flags.writeable and a.flags.c_contiguous and a.flags.owndata is False
    a[0] = 99
    assert kf.parse_schema("C", [[("v", "int", 8, 1)]], True)["v"].tolist() == [1, 2]


def test_pending_edits_are_not_seen(tmp_path):
    kf = open_text(tmp_path, "*C\n1\n*END\n")
    kf.set_keyword(0, "C", [["2"]])
    assert kf.parse_schema("C", [[("v", "int", 8, 1)]], True)["v"].tolist() == [1]


# --------------------------------------------------------------- parallel == serial

def reference_read(lines, kinds_widths):
    """A plain-Python reading of single-card data lines (plain number forms only)."""
    out = [[] for _ in kinds_widths]
    for line in lines:
        if "," in line:
            toks = line.split(",")
            slots = toks[:len(kinds_widths)] + [""] * (len(kinds_widths) - len(toks))
        else:
            slots, pos = [], 0
            for _, w in kinds_widths:
                slots.append(line[pos:pos + w])
                pos += w
        for i, ((kind, _), s) in enumerate(zip(kinds_widths, slots)):
            s = s.lstrip(" \t").rstrip(" \t\r\n")
            if kind == "int":
                out[i].append(int(s) if s and s.lstrip("+-").isdigit() else 0)
            elif kind == "float":
                try:
                    out[i].append(float(s) if s else 0.0)
                except ValueError:
                    out[i].append(0.0)
            else:
                out[i].append(s)
    return out


def make_lines(rng, n, with_text):
    """Single-card lines of mixed shapes: fixed, free, short, CRLF, with
    comments and blank lines between them. `raw` holds one piece of text per
    data line (the comment and blank lines above it, then the line), so that
    cutting the pieces anywhere keeps every blank line inside a block; `data`
    holds the card lines, a blank card as "," (a line of empty fields)."""
    data, raw = [], []
    for i in range(n):
        nid = rng.randrange(-10**12, 10**12)
        x, y = rng.uniform(-1e4, 1e4), rng.choice([0.0, -0.0, 1.5, rng.uniform(-1, 1)])
        name = rng.choice(["", "a", "steel part", "x_" + str(i)])
        shape = rng.random()
        if shape < 0.5:
            line = f"{nid:>16}{x:>16.9g}{y:>16.6e}" + (f"{name:>16}" if with_text else "")
        elif shape < 0.8:
            line = f"{nid},{x!r},{y!r}" + (f",{name}" if with_text else "")
        elif shape < 0.9:
            line = f"{nid:>16}{x:>16.9g}"  # short fixed line
        else:
            line = f" {nid} ,{x!r}"       # short free line
        above = ""
        r = rng.random()
        if r < 0.05:
            above = "$ a comment, with a comma\n"
        elif r < 0.08:
            above = "    $ indented comment\r\n"
        elif r < 0.1:
            above = "   \t \n"
            data.append(",")
        elif r < 0.11:
            above = "\n$ comment between blank lines\n\r\n"
            data += [",", ","]
        data.append(line)
        end = "\r\n" if rng.random() < 0.3 else "\n"
        raw.append(above + line + end)
    return data, raw


@pytest.mark.parametrize("with_text", [False, True], ids=["numeric", "text"])
def test_parallel_single_card_read_equals_serial_walk(tmp_path, with_text):
    rng = random.Random(7 + with_text)
    # Large enough for the pool to cut it into several chunks; the cut points
    # themselves are covered with chunks of a few bytes by the native tests.
    data, raw = make_lines(rng, 30000, with_text)
    fields = [("nid", "int", 16, 1), ("x", "float", 16, 1), ("y", "float", 16, 1)]
    if with_text:
        fields.append(("name", "str", 16, 1))
    # One block split over several files worth of blocks, the last without a final LF.
    third = len(raw) // 3
    text = ("*KEYWORD\n*DATA\n" + "".join(raw[:third]) + "*OTHER\n1\n*data\n" + "".join(raw[third:])).rstrip("\n")
    kf = open_text(tmp_path, text, "par.k")
    parallel = as_plain(kf.parse_schema("DATA", [fields], True))

    # The serial walk: each line in a block of its own, read without repeat.
    serial_text = "".join(f"*DATA\n{line}\n" for line in data)
    serial = as_plain(open_text(tmp_path, serial_text, "ser.k").parse_schema("DATA", [fields], False))

    assert len(parallel["nid"]) == len(data)
    for k in parallel:
        if k == "y" or k == "x":  # compare floats bitwise: -0.0 must stay -0.0
            assert np.array_equal(np.array(parallel[k]).view(np.int64), np.array(serial[k]).view(np.int64))
        else:
            assert parallel[k] == serial[k]

    expected = reference_read(data, [(f[1], f[2]) for f in fields])
    for k, ref in zip(parallel, expected):
        assert parallel[k] == ref, k


def test_parallel_read_of_many_small_blocks(tmp_path):
    text = "".join(f"*NODE\n{i:>8}{i * 0.5:>16}\n$\n" for i in range(20000))
    cols = parse(tmp_path, text, "NODE", [NODE_CARD], True)
    assert cols["nid"].tolist() == list(range(20000))
    assert cols["x"].tolist() == [i * 0.5 for i in range(20000)]


@pytest.mark.parametrize("group", [2, 3])
@pytest.mark.parametrize("with_text", [False, True], ids=["numeric", "text"])
def test_parallel_read_of_card_groups_equals_the_plain_reading(tmp_path, group, with_text):
    # Records of several lines, cut into chunks wherever the lines fall: a
    # record that starts in one chunk is finished from the next one's lines.
    rng = random.Random(group * 10 + with_text)
    data, raw = make_lines(rng, 40000, with_text)
    fields = [("nid", "int", 16, 1), ("x", "float", 16, 1), ("y", "float", 16, 1)]
    if with_text:
        fields.append(("name", "str", 16, 1))
    cards = [[(f"{name}{k}", kind, width, 1) for name, kind, width, _ in fields] for k in range(group)]
    half = len(raw) // 2
    text = "*KEYWORD\n*DATA\n" + "".join(raw[:half]) + "*data\n" + "".join(raw[half:])
    got = as_plain(open_text(tmp_path, text, "groups.k").parse_schema("DATA", cards, True))
    kinds_widths = [(f[1], f[2]) for f in fields]
    # data lines of the first block: each piece is its blank cards and its line
    first = sum(1 + sum(1 for ln in piece.split("\n")[:-1] if not ln.strip(" \t\r")) for piece in raw[:half])
    want = {}
    for lines in (data[:first], data[first:]):
        lines = lines[:len(lines) // group * group]  # each block drops its partial group
        for k in range(group):
            ref = reference_read(lines[k::group], kinds_widths)
            for (name, *_), column in zip(fields, ref):
                want.setdefault(f"{name}{k}", []).extend(column)
    assert len(got["nid0"]) >= len(data) // group - 1
    assert got == want


# --------------------------------------------------------------- real decks

NODE = [("nid", "int", 8, 1), ("x", "float", 16, 1), ("y", "float", 16, 1), ("z", "float", 16, 1),
        ("tc", "int", 8, 1), ("rc", "int", 8, 1)]
SHELL = [("eid", "int", 8, 1), ("pid", "int", 8, 1), ("n", "int", 8, 8)]

CORPUS_MESHES = [
    "pyansys/keywords/expand_test/fol/mesh.k",
    "pyansys/run/case-keywords/elem.k",
    "pyansys/run/basic-eddy-current/mesh.k",
    "pyansys/keywords/test_node_sets.k",
    "pyansys/keywords/plot_test.k",
    "qd/keyfile.key",
    "qd/keyfile_include1.key",
]


def fixed_rows(path, keyword, widths):
    """Data lines of every `keyword` block, cut at fixed widths by plain Python."""
    rows, current = [], None
    for raw in path.read_bytes().split(b"\n"):
        line = raw.rstrip(b"\r\n")
        if line.startswith(b"*"):
            current = line[1:].split()[0].decode().upper() if line[1:].split() else ""
            continue
        stripped = line.lstrip(b" \t")
        if current != keyword or not stripped or stripped.startswith(b"$"):
            continue
        assert b"," not in line  # these meshes are all in fixed columns
        slots, pos = [], 0
        for w in widths:
            slots.append(line[pos:pos + w].decode().strip())
            pos += w
        rows.append(slots)
    return rows


def as_int(s):
    return int(s) if s.lstrip("+-").isdigit() else 0


def as_float(s):
    try:
        return float(s) if s else 0.0
    except ValueError:
        return 0.0


@pytest.mark.parametrize("rel", CORPUS_MESHES)
def test_corpus_nodes_and_shells_match_a_plain_reading(corpus_dir, rel):
    path = corpus_dir / "decks" / rel
    kf = morvik.parse_keyword_file(str(path))

    nodes = kf.parse_schema("NODE", [NODE], True)
    rows = fixed_rows(path, "NODE", [8, 16, 16, 16, 8, 8])
    assert len(rows) > 0
    assert nodes["nid"].tolist() == [as_int(r[0]) for r in rows]
    for i, key in enumerate("xyz", start=1):
        assert nodes[key].tolist() == [as_float(r[i]) for r in rows]
    assert nodes["tc"].tolist() == [as_int(r[4]) for r in rows]
    assert nodes["rc"].tolist() == [as_int(r[5]) for r in rows]
    assert len(set(nodes["nid"].tolist())) == len(rows)  # node ids are unique

    shells = kf.parse_schema("element_shell", [SHELL], True)
    rows = fixed_rows(path, "ELEMENT_SHELL", [8] * 10)
    assert shells["eid"].tolist() == [as_int(r[0]) for r in rows]
    assert shells["pid"].tolist() == [as_int(r[1]) for r in rows]
    assert shells["n"].shape == (len(rows), 8)
    assert shells["n"].tolist() == [[as_int(v) for v in r[2:]] for r in rows]
    # In the real mesh every corner node of a shell is a node of the same file.
    if rel.endswith("fol/mesh.k"):
        assert len(shells["eid"]) == 99
        corners = shells["n"][:, :3]
        assert np.isin(corners, nodes["nid"]).all()


@pytest.mark.parametrize("rel, keyword, index, expected", [
    # values read off the files by eye
    ("pyansys/keywords/expand_test/fol/mesh.k", "NODE", 0, (1569, 0.0, 0.6000000238, 0.0, 3, 0)),
    ("pyansys/keywords/expand_test/fol/mesh.k", "ELEMENT_SHELL", 0, (1, 3, [3137, 3237, 3238, 3138, 0, 0, 0, 0])),
    ("pyansys/run/case-keywords/elem.k", "NODE", 0, (1, 9.241751, -1.534e-05, 0.05137928, 2, 6)),
    ("pyansys/keywords/test_node_sets.k", "NODE", 3, (4, 900.0, 172.20304682, 95.77766428, 0, 0)),
    ("qd/keyfile.key", "NODE", 1, (3, 0.0, 1.0, 0.0, 0, 0)),
    ("qd/keyfile.key", "ELEMENT_SHELL", 0, (1, 1, [1, 2, 3, 4, 1, 1, 1, 1])),
    ("pyansys/keywords/plot_test.k", "ELEMENT_SHELL", 2, (7, 1, [1, 2, 3, 4, 5, 6, 7, 0])),
])
def test_corpus_values_checked_by_hand(corpus_dir, rel, keyword, index, expected):
    kf = morvik.parse_keyword_file(str(corpus_dir / "decks" / rel))
    if keyword == "NODE":
        cols = kf.parse_schema(keyword, [NODE], True)
        got = tuple(cols[k][index].item() for k in ("nid", "x", "y", "z", "tc", "rc"))
    else:
        cols = kf.parse_schema(keyword, [SHELL], True)
        got = (cols["eid"][index].item(), cols["pid"][index].item(), cols["n"][index].tolist())
    assert got == expected


def test_corpus_parameter_reference_in_a_float_slot_reads_zero(corpus_dir):
    path = corpus_dir / "decks" / "pyansys/keywords/parameter_error_location/test_node_param.k"
    cols = morvik.parse_keyword_file(str(path)).parse_schema("NODE", [NODE], True)
    assert [cols[k].tolist() for k in ("nid", "x", "y", "z")] == [[1], [0.0], [0.0], [0.0]]


# --------------------------------------------------------------- numbers in bulk

def random_decimal_texts(rng, n):
    """Decimal texts of the shapes found in decks and around the limits of
    exact short reading: up to 22 significant digits, leading and trailing
    zeros, exponents near +-22 and far beyond, mantissas near 2**53."""
    out = []
    for _ in range(n):
        sign = rng.choice(["", "-", "+"])
        shape = rng.randrange(6)
        digits = "".join(rng.choice("0123456789") for _ in range(rng.randrange(1, 23)))
        if shape == 0:
            text = digits
        elif shape == 1:
            cut = rng.randrange(0, len(digits) + 1)
            text = digits[:cut] + "." + digits[cut:]
        elif shape == 2:
            text = "0." + "0" * rng.randrange(0, 30) + digits
        elif shape == 3:
            text = f"{digits[:1]}.{digits[1:]}{rng.choice('eE')}{rng.choice(['', '+', '-'])}{rng.randrange(0, 40):0{rng.randrange(1, 4)}d}"
        elif shape == 4:
            text = str(2**53 + rng.randrange(-3, 4)) + rng.choice(["", ".0", "e0", "e1", "e-1"])
        else:
            text = repr(rng.uniform(-1e6, 1e6) * 10.0 ** rng.randrange(-30, 30))
            sign = ""
        out.append(sign + text)
    return out


def test_float_slots_are_correctly_rounded(tmp_path):
    rng = random.Random(11)
    texts = random_decimal_texts(rng, 20000)
    texts = [t for t in texts if t not in (".", "-.", "+.")]
    body = "*F\n" + "".join(f"{t},\n" for t in texts)
    cols = parse(tmp_path, body, "F", [[("v", "float", 40, 1)]], True)
    expected = np.array([float(t) for t in texts])
    assert np.array_equal(cols["v"].view(np.int64), expected.view(np.int64))


def test_int_slots_match_python_int_near_the_64_bit_limits(tmp_path):
    rng = random.Random(12)
    texts = []
    for _ in range(5000):
        n = rng.randrange(1, 21)
        texts.append(rng.choice(["", "-", "+"]) + "".join(rng.choice("0123456789") for _ in range(n)))
    texts += ["9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
              "000000000000000000000000000001", "99999999999999999999", "999999999999999999", "-0"]
    body = "*I\n" + "".join(f"{t},\n" for t in texts)
    cols = parse(tmp_path, body, "I", [[("v", "int", 40, 1)]], True)
    expected = [int(t) if -2**63 <= int(t) < 2**63 else 0 for t in texts]
    assert cols["v"].tolist() == expected


def test_eight_byte_int_slots_of_every_shape(tmp_path):
    import re
    rng = random.Random(13)
    alphabet = " 0123456789+-\t.e/:"
    slots = ["       0", "12345678", "99999999", "-1234567", "+1234567", "     -0", "      +5", "   12 3",
             "1234567 ", "\t      5", "       -", "-      1", "0000000a", "       /", "       :", "        "]
    for _ in range(4000):
        k = rng.randrange(1, 9)
        body = "".join(rng.choice("0123456789" if rng.random() < 0.8 else alphabet) for _ in range(k))
        slots.append(body.rjust(8) if rng.random() < 0.7 else body.ljust(8))
    text = "*I\n" + "".join(f"pad_____{s}\n" for s in slots)
    cols = parse(tmp_path, text, "I", [[("pad", "str", 8, 1), ("v", "int", 8, 1)]], True)

    def reference(s):
        t = s.lstrip(" \t").rstrip(" \t\r\n")
        return int(t) if re.fullmatch(r"[+-]?[0-9]+", t) else 0

    assert cols["v"].tolist() == [reference(s) for s in slots]


FLOAT_FORM = r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?"


def reference_float(slot):
    """The float field rules on a slot, with Python's float as the decimal reader."""
    import re
    t = slot.lstrip(" \t").rstrip(" \t\r\n")
    if not t:
        return 0.0
    if re.fullmatch(FLOAT_FORM, t):
        return float(t)
    s = t.replace("d", "E").replace("D", "E")
    if s != t and re.fullmatch(FLOAT_FORM, s):
        return float(s)
    for p in range(1, len(s)):
        if s[p] in "+-" and (s[p - 1].isdigit() or s[p - 1] == "."):
            s = s[:p] + "E" + s[p:]
            return float(s) if re.fullmatch(FLOAT_FORM, s) else 0.0
    return 0.0


@pytest.mark.parametrize("width", [16, 10, 20, 7])
def test_float_slots_of_every_shape(tmp_path, width):
    rng = random.Random(17 + width)
    slots = ["     -804.318945", " 6.000000238E-01", "-1.534000E-05   ", "            0.00", "           -0.0",
             "               .", "              5.", "              .5", "  1.2.3         ", "     1.5E+3     ",
             "    -  1.0      ", " 1.0e+1234567890", "1234567890123456", "9007199254740993", "   9.9999999E+22",
             " 1.0E-22        ", "0.00000000000001", "-.0000000000001E", "       1.5D-03  ", "         1.5-003",
             "+1.5E+05        ", "\t         123.5", "    12 34.5     "]
    pieces = "0123456789"
    for _ in range(6000):
        k = rng.randrange(1, 16)
        mant = "".join(rng.choice(pieces) for _ in range(k))
        if rng.random() < 0.8:
            cut = rng.randrange(0, k + 1)
            mant = mant[:cut] + "." + mant[cut:]
        if rng.random() < 0.4:
            mant = rng.choice("-+") + mant
        if rng.random() < 0.3:
            mant += rng.choice("eE") + rng.choice("+-") + f"{rng.randrange(0, 40):02d}"
        if rng.random() < 0.05:
            mant = "".join(rng.choice(pieces + ".-+eE d") for _ in range(rng.randrange(1, 17)))
        mant = mant[:width]
        slots.append(mant.rjust(width) if rng.random() < 0.85 else mant.ljust(width))
    slots = [s[:width].rjust(width) for s in slots]
    text = "*F\n" + "".join(f"pad_____{s}\n" for s in slots)
    cols = parse(tmp_path, text, "F", [[("pad", "str", 8, 1), ("v", "float", width, 1)]], True)
    expected = np.array([reference_float(s) for s in slots])
    got = cols["v"]
    bad = [(s, g, e) for s, g, e in zip(slots, got.tolist(), expected.tolist())
           if not (g == e and math.copysign(1, g) == math.copysign(1, e))]
    assert bad == []


def test_concurrent_reads_from_threads_agree(tmp_path):
    from concurrent.futures import ThreadPoolExecutor
    text = "*NODE\n" + "".join(f"{i:>8}{i * 0.25:>16}{-i:>16}{i % 3:>16}\n" for i in range(40000))
    kf = open_text(tmp_path, text)
    expected = as_plain(kf.parse_schema("NODE", [NODE_CARD], True))
    with ThreadPoolExecutor(4) as ex:
        results = list(ex.map(lambda _: as_plain(kf.parse_schema("NODE", [NODE_CARD], True)), range(8)))
    assert all(r == expected for r in results)
    assert expected["nid"] == list(range(40000)) and expected["y"] == [float(-i) for i in range(40000)]


@pytest.mark.parametrize("kind", ["int", "float", "str"])
@pytest.mark.parametrize("repeat", [True, False])
@pytest.mark.parametrize("count", [2**62, 2**64 - 1])
def test_counts_too_large_for_memory_fail_cleanly(tmp_path, kind, repeat, count):
    kf = open_text(tmp_path, "*C\n1\n2\n3\n4\n")
    with pytest.raises(MemoryError):
        kf.parse_schema("C", [[("a", kind, 8, count)]], repeat)
    assert kf.parse_schema("C", [[("a", "int", 8, 1)]], True)["a"].tolist() == [1, 2, 3, 4]


# --------------------------------------------------------------- numbers against the rules

NUMBER_FORM = re.compile(rb"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?|[+-]?(?:inf|infinity|nan)",
                         re.IGNORECASE)
INT_FORM = re.compile(rb"[+-]?[0-9]+")


def rule_float(slot):
    """The float field rules of the solver, on bytes, with Python's float as
    the correctly rounded decimal reader."""
    def plain(t):
        return float(t.decode()) if NUMBER_FORM.fullmatch(t) else None

    t = slot.lstrip(b" \t").rstrip(b" \t\r\n")
    if not t:
        return 0.0
    if (v := plain(t)) is not None:
        return v
    s = t.replace(b"d", b"E").replace(b"D", b"E")
    if (v := plain(s)) is not None:
        return v
    for p in range(1, len(s)):
        if s[p] in b"+-" and (s[p - 1] in b"0123456789."):
            v = plain(s[:p] + b"E" + s[p:])
            return 0.0 if v is None else v
    return 0.0


def rule_int(slot):
    t = slot.lstrip(b" \t").rstrip(b" \t\r\n")
    v = int(t) if INT_FORM.fullmatch(t) else 0
    return v if -2**63 <= v < 2**63 else 0


JUNK = b"0123456789" * 4 + b"+-.eEdD  \tx\rnaifNAIFty\x00\xff/:$"


def random_number_text(rng, size):
    """A text of at most `size` bytes: mostly number-like (signs, points,
    exponents with E, D or no letter, the words), sometimes with one stray
    byte, sometimes plain junk; placed anywhere in the slot among blanks."""
    if rng.random() < 0.3:
        body = bytes(rng.choice(JUNK) for _ in range(rng.randrange(size + 1)))
    else:
        body = bytes(rng.choice(b"0123456789") for _ in range(rng.randrange(17)))
        if rng.random() < 0.7:
            cut = rng.randrange(len(body) + 1)
            body = body[:cut] + b"." + body[cut:]
        if rng.random() < 0.4:
            body = rng.choice([b"-", b"+"]) + body
        if rng.random() < 0.4:
            body += (rng.choice([b"e", b"E", b"d", b"D", b""]) + rng.choice([b"+", b"-", b""])
                     + bytes(rng.choice(b"0123456789") for _ in range(rng.randrange(4))))
        if rng.random() < 0.05:
            body = rng.choice([b"inf", b"-Infinity", b"NaN", b"+nan", b"INF", b"infinite"])
        if rng.random() < 0.1:
            at = rng.randrange(len(body) + 1)
            body = body[:at] + bytes([rng.choice(JUNK)]) + body[at:]
    body = body[:size]
    free = size - len(body)
    left = free if rng.random() < 0.6 else rng.randrange(free + 1)
    blank = lambda n: bytes(9 if rng.random() < 0.1 else 32 for _ in range(n))
    return blank(left) + body + blank(free - left)


@pytest.mark.parametrize("layout", ["8", "16", "8-long", "10", "20", "free"])
def test_number_slots_follow_the_rules_for_any_text(tmp_path, layout):
    """Every text, read as an int and as a float through the bulk reader's
    fast paths, gives what the plain rules give."""
    rng = random.Random(layout)
    width = 0 if layout == "free" else int(layout.split("-")[0])
    long_format = layout.endswith("long")
    size = max(width, 20) if long_format else width  # long format: every field at least 20 columns
    texts = [random_number_text(rng, size or rng.choice([8, 16, 20, 25])) for _ in range(6000)]
    pad = 20 if long_format else 8
    if layout == "free":
        lines = [b"P," + t + b"," + t + b",Z" for t in texts]
    else:
        lines = [b"P" * pad + t + t + b"Z" * pad for t in texts]
    head = b"*KEYWORD LONG=Y\n" if long_format else b"*KEYWORD\n"
    path = tmp_path / "numbers.k"
    path.write_bytes(TEXT_HEAD + head + b"*N\n" + b"\n".join(lines) + b"\n")
    cards = [[("p", "str", 8, 1), ("f", "float", width, 1), ("i", "int", width, 1), ("z", "str", 8, 1)]]
    cols = morvik.parse_keyword_file(str(path)).parse_schema("N", cards, True)
    assert cols["z"] == ["Z" * (pad if width else 1)] * len(texts)  # every line kept, slots in place
    got_f = cols["f"]
    want_f = np.array([rule_float(t) for t in texts])
    same = (got_f.view(np.int64) == want_f.view(np.int64)) | (np.isnan(got_f) & np.isnan(want_f))
    assert [(t, g) for t, g, ok in zip(texts, got_f.tolist(), same) if not ok] == []
    want_i = [rule_int(t) for t in texts]
    assert [(t, g, w) for t, g, w in zip(texts, cols["i"].tolist(), want_i) if g != w] == []


# --------------------------------------------------------------- whole reads against a model

def model_read(blocks, keyword, cards, repeat, long_format):
    """The columnar read written out plainly: blocks by whole name (ASCII case
    ignored), data lines, records, then fixed or free slots per card line."""
    def data_lines(body):
        out, held = [], []
        for raw in body.split(b"\n"):
            ln = raw.rstrip(b"\r\n")
            if not ln.lstrip(b" \t"):
                held.append(ln)  # a blank card, if a card line follows
            elif not ln.lstrip(b" \t").startswith(b"$"):
                out += held + [ln]
                held = []
        return out

    def value(kind, b):
        if kind == "int":
            return rule_int(b)
        if kind == "float":
            return rule_float(b)
        b = b.lstrip(b" \t").rstrip(b" \t\r\n")
        try:
            return b.decode()
        except UnicodeDecodeError:
            return b.decode("latin-1")

    def slots(line, card):
        toks = line.split(b",") if b"," in line else None
        out, pos = [], 0
        for _, kind, width, count in card:
            w = max(width, 20) if long_format and width else width
            for _ in range(max(count, 1)):
                out.append(value(kind, (toks[len(out)] if len(out) < len(toks) else b"") if toks else line[pos:pos + w]))
                pos += w
        return out

    fields = [f for card in cards for f in card]
    if not fields:
        return {}
    columns = [[] for _ in fields]
    for name, body in blocks:
        try:
            name.decode()
        except UnicodeDecodeError:
            name = b""
        if name.upper() != keyword.encode().upper():
            continue
        lines, c = data_lines(body), len(cards)
        groups = [lines[r * c:(r + 1) * c] for r in range(len(lines) // c)] if repeat else [lines[:c]][:len(lines) >= c]
        for group in groups:
            values = [v for line, card in zip(group, cards) for v in slots(line, card)]
            for i, f in enumerate(fields):
                n = max(f[3], 1)
                columns[i].append(values[:n])
                values = values[n:]
    out = {}
    for (name, kind, _, count), column in zip(fields, columns):
        if kind == "str":
            out[name] = [row[0] for row in column] if max(count, 1) == 1 else column
        else:
            rows = np.array(column, dtype=np.int64 if kind == "int" else np.float64).reshape(len(column), max(count, 1))
            out[name] = rows[:, 0] if max(count, 1) == 1 else rows
    return out


MODEL_LINES = [b"", b"   ", b"\t", b"$ comment", b"   $x,1", b"1,,3.5", b" -2 ,1.5D2,abc", b"\xc3\xa9t\xc3\xa9,\xff,7-1",
               b"       1     2.5    -3.0", b"  1.5-3     abc        ", b" \xc3\xa91       2", b"4e1,", b"1", b"\t2\t"]


@pytest.mark.parametrize("seed", range(4))
def test_random_decks_and_schemas_read_as_the_model_says(tmp_path, seed):
    rng = random.Random(seed)
    path = tmp_path / "deck.k"
    for _ in range(150):
        long_format = rng.random() < 0.2
        blocks = []
        for _ in range(rng.randrange(5)):
            lines = [rng.choice(MODEL_LINES) if rng.random() < 0.7 else
                     bytes(rng.choice(b"0123456789  \t,.-+eEdx$\r\xff") for _ in range(rng.randrange(30)))
                     for _ in range(rng.randrange(8))]
            body = b"".join(ln + rng.choice([b"\n", b"\r\n", b"\r\r\n"]) for ln in lines)
            blocks.append((rng.choice([b"NODE", b"node", b"NODE_X", b"NOD", b"\xff\xfe", b""]), body))
        text = b"*KEYWORD LONG=Y\n" if long_format else b"*KEYWORD\n"
        text += b"".join(b"*" + name + rng.choice([b"\n", b" opt\n", b"\r\n"]) + body for name, body in blocks)
        path.write_bytes(text)
        cards = [[(rng.choice("abcd"), rng.choice(["int", "float", "str"]), rng.choice([0, 1, 8, 10, 16]),
                   rng.choice([0, 1, 1, 2, 3])) for _ in range(rng.randrange(4))] for _ in range(rng.randrange(4))]
        repeat = rng.random() < 0.6
        keyword = rng.choice(["NODE", "node", "", "NODE_X"])
        got = morvik.parse_keyword_file(str(path)).parse_schema(keyword, cards, repeat)
        want = model_read(blocks, keyword, cards, repeat, long_format)
        assert list(got) == list(want), (text, cards, repeat)
        for name, column in want.items():
            if isinstance(column, list):
                assert got[name] == column, (name, text, cards, repeat)
            else:
                assert got[name].dtype == column.dtype and got[name].shape == column.shape
                g = got[name]
                same = (g == column) if column.dtype == np.int64 else \
                    (g.view(np.int64) == column.view(np.int64)) | (np.isnan(g) & np.isnan(column))
                assert same.all(), (name, text, cards, repeat)
