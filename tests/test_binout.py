"""Binout reader: the real solver file, hand-made LSDA layouts, and every read form."""

import threading

import numpy as np
import pytest

import _morvik as m
from lsda_bytes import decode, lsda_file, same_values, walk

CORPUS_BINOUT = "results/binout/binout"

IDS = np.array([10, 20, 30, 40, 42], dtype=np.int32)
NAMES = ["front", "rear", "left", "right", "Müller"]
T, C = 3, 5


def legend_bytes(names, width):
    return np.frombuffer(b"".join(n.encode().ljust(width) for n in names), dtype=np.int8)


def x_acc(t):
    return (np.arange(C, dtype=np.float32) + 1) * (t + 1)


def nodout_ops(extra_state_ops=()):
    ops = [
        ("cd", "/nodout/metadata"),
        ("var", "ids", IDS),
        ("var", "legend", legend_bytes(NAMES, 10)),
        ("var", "title", np.frombuffer(b"  Nodal data \xc3\xbc  ", dtype=np.int8)),
    ]
    for t in range(T):
        ops += [
            ("cd", f"../d{t + 1:06d}"),
            ("var", "time", np.array([0.5 * t])),
            ("var", "x_acceleration", x_acc(t)),
            ("var", "energy", np.array([100.0 + t])),
        ]
        ops += [op for state, op in extra_state_ops if state == t]
    return ops


@pytest.fixture
def nodout(tmp_path):
    path = tmp_path / "binout"
    path.write_bytes(lsda_file(nodout_ops()))
    return m.Binout(str(path))


def write(tmp_path, name, ops, **layout):
    path = tmp_path / name
    path.write_bytes(lsda_file(ops, **layout))
    return str(path)


# ---------------------------------------------------------------- the real file


@pytest.fixture(scope="module")
def corpus_binout(corpus_dir):
    return m.Binout(str(corpus_dir / CORPUS_BINOUT))


def test_corpus_every_dataset_reads_as_the_plain_walk_says(corpus_binout, corpus_dir):
    expected = walk((corpus_dir / CORPUS_BINOUT).read_bytes())
    assert len(expected) > 2000
    for path, (code, raw, big) in expected.items():
        got = corpus_binout.read(list(path))
        assert same_values(got, decode(code, raw, big)), path


def test_corpus_branches_aggregate(corpus_binout):
    branches = corpus_binout.read()
    assert branches == sorted(branches) and branches
    aggregated = 0
    for branch in branches:
        states = [c for c in corpus_binout.read(branch) if c[0] == "d" and c[1:].isdigit()]
        if not states:
            continue
        aggregated += 1
        ids = corpus_binout.ids(branch)
        variables = [v for v in corpus_binout.read(branch, states[0]) if v != "time"]
        for var in variables:
            full = corpus_binout.read_states(branch, var)
            assert full["n_steps"] == len(states) and full["values"].shape == (len(states), full["n_channels"])
            assert np.all(np.diff(full["time"]) > 0)
            if full["n_channels"] != len(ids):
                continue  # a per-branch scalar, not a per-entity variable
            assert np.array_equal(full["ids"], ids)
            # Three ways to the same channel: a selector, the matrix, a state.
            column = len(ids) // 2
            by_id = corpus_binout.read(branch, var, id=int(ids[column]))
            assert np.array_equal(by_id, full["values"][:, column])
            last = corpus_binout.read(branch, states[-1], var)
            assert np.array_equal(last.astype(np.float64), full["values"][-1])
        if "legend" in corpus_binout.read(branch, "metadata"):
            assert len(corpus_binout.legend(branch)) == len(ids)
    assert aggregated > 0


def test_corpus_metadata(corpus_binout):
    assert corpus_binout.ids("swforc")[:3].tolist() == [52890, 52891, 52892]
    assert corpus_binout.title("swforc") == ""  # the solver wrote 80 blanks
    assert np.array_equal(corpus_binout.read("swforc", "ids"), corpus_binout.read("swforc", "metadata", "ids"))


# ---------------------------------------------------------------- finding files


@pytest.fixture
def run_dir(tmp_path):
    """run/binout with %001 and %002, and no %003."""
    run = tmp_path / "run"
    run.mkdir()
    for name in ["binout", "binout%001", "binout%002"]:
        (run / name).write_bytes(lsda_file([("cd", "/a"), ("var", name.replace("%", "_"), np.arange(2.0))]))
    return run


@pytest.mark.parametrize("pattern", ["binout", "binout*", "bin?ut", "b[a-i]nout", "**/binout", "binout%00[12]"])
def test_continuation_files_follow_each_match_once(run_dir, pattern):
    found = m.Binout(str(run_dir / pattern) if "**" not in pattern else str(run_dir.parent / pattern)).files
    if pattern.startswith("binout%"):
        assert [f.rsplit("/", 1)[1] for f in found] == ["binout%001", "binout%002"]
    else:
        assert [f.rsplit("/", 1)[1] for f in found] == ["binout", "binout%001", "binout%002"]


def test_continuation_files_stop_at_the_first_gap(run_dir):
    (run_dir / "binout%004").write_bytes(lsda_file([]))
    assert len(m.Binout(str(run_dir / "binout")).files) == 3


def test_files_of_several_matches_sort_by_path_components(tmp_path):
    for folder in ["a", "a-b", "a/b"]:
        (tmp_path / folder).mkdir(parents=True, exist_ok=True)
        (tmp_path / folder / "binout").write_bytes(lsda_file([]))
    files = m.Binout(str(tmp_path / "**" / "binout")).files
    # Component by component: "a" < "a-b", and under "a", "b" < "binout".
    assert [f[len(str(tmp_path)) + 1 :] for f in files] == ["a/b/binout", "a/binout", "a-b/binout"]


def test_pattern_matching_nothing_is_file_not_found(tmp_path):
    with pytest.raises(FileNotFoundError, match="File not found"):
        m.Binout(str(tmp_path / "nothing*"))


@pytest.mark.parametrize("folder", ["run[1]", "run*", "run?", "a[!b]"])
def test_an_existing_path_with_wildcard_characters_is_that_file(tmp_path, folder):
    (tmp_path / folder).mkdir()
    path = tmp_path / folder / "binout"
    path.write_bytes(lsda_file([("cd", "/a"), ("var", "x", np.arange(2.0))]))
    (tmp_path / folder / "binout%001").write_bytes(lsda_file([("cd", "/a"), ("var", "y", np.arange(3.0))]))
    # A folder the pattern would match instead, if it were read as one.
    decoy = tmp_path / "run1"
    decoy.mkdir(exist_ok=True)
    (decoy / "binout").write_bytes(lsda_file([("cd", "/decoy"), ("var", "z", np.arange(1.0))]))
    assert m.Binout(str(path)).read("a") == ["x", "y"]
    assert m.BinoutEditor(str(path)).list(["a"]) == ["x", "y"]
    assert m.Binout(str(path)).files == [str(path), str(path) + "%001"]


def test_a_path_that_does_not_exist_is_a_pattern(tmp_path):
    (tmp_path / "run1").mkdir()
    (tmp_path / "run1" / "binout").write_bytes(lsda_file([("cd", "/a"), ("var", "x", np.arange(2.0))]))
    assert m.Binout(str(tmp_path / "run[1]" / "binout")).files == [str(tmp_path / "run1" / "binout")]


def test_folders_are_not_binout_files(tmp_path):
    (tmp_path / "binout").mkdir()
    for opener in (m.Binout, m.BinoutEditor):
        with pytest.raises(IsADirectoryError) as e:
            opener(str(tmp_path / "binout"))
        assert e.value.filename == str(tmp_path / "binout")
    with pytest.raises(FileNotFoundError):
        m.Binout(str(tmp_path / "missing"))
    # A pattern passes folders over, and so does the continuation search.
    (tmp_path / "run").mkdir()
    (tmp_path / "run" / "binout").write_bytes(lsda_file([("cd", "/a"), ("var", "x", np.arange(2.0))]))
    (tmp_path / "run" / "binout%001").mkdir()
    (tmp_path / "run" / "binout_dir").mkdir()
    assert m.Binout(str(tmp_path / "run" / "binout*")).files == [str(tmp_path / "run" / "binout")]


@pytest.mark.parametrize(
    "suffix, position, reason",
    [
        ("bin[out", 3, "unclosed character set"),
        ("binout**", 6, "`**` must be a whole path component"),
        ("b[z-a]", 2, "character range out of order"),
    ],
)
def test_malformed_patterns(tmp_path, suffix, position, reason):
    base = str(tmp_path) + "/"
    with pytest.raises(RuntimeError) as e:
        m.Binout(base + suffix)
    assert str(e.value) == f"Invalid path: Pattern syntax error near position {len(base) + position}: {reason}"


def test_wildcards_skip_hidden_names_and_match_characters(tmp_path):
    (tmp_path / ".binout").write_bytes(lsda_file([]))
    (tmp_path / "bünout").write_bytes(lsda_file([]))
    assert [f.rsplit("/", 1)[1] for f in m.Binout(str(tmp_path / "*")).files] == ["bünout"]
    assert [f.rsplit("/", 1)[1] for f in m.Binout(str(tmp_path / "b?nout")).files] == ["bünout"]
    assert [f.rsplit("/", 1)[1] for f in m.Binout(str(tmp_path / ".b*")).files] == [".binout"]


# ---------------------------------------------------------------- the container


def test_short_file(tmp_path):
    (tmp_path / "binout").write_bytes(b"\x08\x08\x08\x01\x01")
    with pytest.raises(RuntimeError, match="^Conversion error: LSDA file shorter than its 8-byte header"):
        m.Binout(str(tmp_path / "binout"))


def test_zero_first_table_offset_is_an_empty_tree(tmp_path):
    data = bytearray(lsda_file([("cd", "/a"), ("var", "x", np.arange(3.0))]))
    data[17:25] = bytes(8)
    (tmp_path / "binout").write_bytes(data)
    assert m.Binout(str(tmp_path / "binout")).read() == []


def test_directory_records_move_relative_to_the_current_directory(tmp_path):
    ops = [
        ("cd", "/nodout/"),
        ("cd", "d000001"),
        ("var", "x", np.arange(2.0)),
        ("cd", ".."),
        ("var", "y", np.arange(3.0)),
        ("cd", "/top"),
        ("cd", "./dot//twice"),
        ("var", "z", np.arange(1.0)),
    ]
    b = m.Binout(write(tmp_path, "binout", ops))
    assert b.read() == ["nodout", "top"]
    assert b.read("nodout") == ["d000001", "y"]
    assert b.read("nodout", "d000001", "x").tolist() == [0.0, 1.0]
    assert b.read("top", ".", "dot", "twice", "z").tolist() == [0.0]


def test_directories_filled_in_several_passes_keep_the_last_definitions(tmp_path):
    ops = [("cd", "/big")] + [("var", f"v{i:02d}", np.array([float(i)])) for i in range(40)]
    ops += [("cd", "/big/dirx"), ("var", "q", np.zeros(1)), ("cd", "/other"), ("var", "w", np.zeros(1))]
    ops += [("cd", "/big"), ("var", "v05", np.array([105.0])), ("var", "v40", np.array([40.0]))]
    ops += [("var", "dirx", np.array([7.0]))]  # a dataset replaces the directory of that name
    ops += [("cd", "/big/v07/sub"), ("var", "z", np.array([1.0]))]  # stops at the dataset v07: z is in /big
    ops += [("cd", "/small"), ("var", "a", np.array([1.0])), ("cd", "/other"), ("cd", "/small"), ("var", "a", np.array([2.0]))]
    b = m.Binout(write(tmp_path, "binout", ops))
    assert b.read("big") == sorted([f"v{i:02d}" for i in range(41)] + ["dirx", "z"])
    assert b.read("big", "v05").tolist() == [105.0] and b.read("big", "v39").tolist() == [39.0]
    assert b.read("big", "dirx").tolist() == [7.0] and b.read("big", "z").tolist() == [1.0]
    assert b.read("small", "a").tolist() == [2.0] and b.read() == ["big", "other", "small"]


def test_a_later_definition_wins_across_continuation_files(tmp_path):
    write(tmp_path, "binout", [("cd", "/a"), ("var", "x", np.array([1.0])), ("var", "y", np.array([5.0]))])
    write(tmp_path, "binout%001", [("cd", "/a"), ("var", "x", np.array([2.0, 3.0]))])
    b = m.Binout(str(tmp_path / "binout"))
    assert b.read("a", "x").tolist() == [2.0, 3.0]
    assert b.read("a", "y").tolist() == [5.0]
    assert repr(b) == "Binout(2 file(s))"


@pytest.mark.parametrize("dtype", ["i1", "i2", "i4", "i8", "u1", "u2", "u4", "u8", "f4", "f8"])
@pytest.mark.parametrize("layout", [dict(), dict(big=True), dict(length=4, offset=4), dict(length=2, offset=2, big=True)])
def test_every_type_code_in_both_byte_orders(tmp_path, dtype, layout):
    info = np.iinfo(dtype) if dtype[0] in "iu" else np.finfo(dtype)
    values = np.array([info.min, 0, 1, info.max], dtype=dtype)
    b = m.Binout(write(tmp_path, "binout", [("cd", "/a"), ("var", "v", values)], **layout))
    got = b.read("a", "v")
    if dtype == "i1":  # signed bytes are the solver's text
        assert got == values.astype(np.uint8).tobytes().decode("latin-1")
    else:
        assert got.dtype == np.dtype(dtype) and np.array_equal(got, values)
    assert np.array_equal(b.read_f64(["a", "v"]), values.astype(np.float64))


def test_raw_and_unknown_type_codes_read_as_bytes(tmp_path):
    ops = [("cd", "/a"), ("var", "raw", np.array([1, 255], dtype=np.uint8), 11),
           ("var", "odd", np.array([7, 200], dtype=np.uint8), 42)]
    b = m.Binout(write(tmp_path, "binout", ops))
    assert b.read("a", "raw").tolist() == [1, 255] and b.read("a", "raw").dtype == np.uint8
    assert b.read_f64(["a", "raw"]).size == 0  # raw bytes are not numbers
    assert b.read_f64(["a", "odd"]).tolist() == [7.0, 200.0]


def test_empty_dataset_and_header_byte_five(tmp_path):
    b = m.Binout(write(tmp_path, "binout", [("cd", "/a"), ("var", "e", np.zeros(0, "f4")), ("var", "v", np.arange(2.0))],
                       big=True, header_byte5=7))
    assert b.read("a", "e").dtype == np.float32 and b.read("a", "e").size == 0
    assert b.read("a", "v").tolist() == [0.0, 1.0]  # any byte other than 1 is big-endian


def test_data_past_the_end_fails_only_when_read(tmp_path):
    ops = [("cd", "/a"), ("var", "ok", np.arange(2.0)), ("var", "long", np.arange(2.0), 10, 10**6),
           ("var", "far", np.arange(2.0), 10, 2, 2**63)]
    b = m.Binout(write(tmp_path, "binout", ops))
    assert b.read("a", "ok").tolist() == [0.0, 1.0]
    for name in ["long", "far"]:
        with pytest.raises(RuntimeError, match="^Conversion error: symbol data past end of file") as e:
            b.read("a", name)
        assert "binout" in e.value.__notes__[0]
    assert b.read("a", "ok").tolist() == [0.0, 1.0]  # still usable


def test_missing_path_names_the_first_missing_segment(nodout):
    with pytest.raises(KeyError, match="Symbol not found: x"):
        nodout.read("nodout", "d000001", "x")
    with pytest.raises(KeyError, match="Symbol not found: deeper"):
        nodout.read("nodout", "d000001", "time", "deeper")  # through a dataset


# ---------------------------------------------------------------- symbol tables that break


def table_offset(data):
    return int.from_bytes(data[17:25], "little")


def corrupt(tmp_path, data):
    (tmp_path / "bad").write_bytes(bytes(data))
    return str(tmp_path / "bad")


def test_record_length_below_its_header(tmp_path):
    data = bytearray(lsda_file([("cd", "/a"), ("var", "x", np.arange(2.0))]))
    first = table_offset(data) + 9
    data[first : first + 8] = (5).to_bytes(8, "little")
    with pytest.raises(RuntimeError) as e:
        m.Binout(corrupt(tmp_path, data))
    assert str(e.value) == "Conversion error: corrupt binout symbol table: record length 5 is smaller than its 9-byte header"
    assert e.value.__notes__ == [f"in {tmp_path}/bad, byte {first}"]


@pytest.mark.parametrize("cut", [1, 9, 17, 20])
def test_tables_cut_short_read_past_end(tmp_path, cut):
    """A killed run leaves a table without its end: every field is checked before it is read."""
    data = lsda_file([("cd", "/a"), ("var", "x", np.arange(2.0)), ("var", "y", np.arange(2.0))])
    with pytest.raises(RuntimeError, match="^Conversion error: read past end of LSDA file"):
        m.Binout(corrupt(tmp_path, data[: len(data) - cut]))


def test_table_offset_past_the_end(tmp_path):
    data = bytearray(lsda_file([]))
    data[17:25] = (10**6).to_bytes(8, "little")
    with pytest.raises(RuntimeError, match="^Conversion error: seek out of range in LSDA file"):
        m.Binout(corrupt(tmp_path, data))


@pytest.mark.parametrize("width_byte, value", [(1, 3), (2, 5), (2, 0), (2, 16), (3, 0), (3, 2), (4, 0), (4, 9)])
def test_header_field_widths_no_lsda_file_has(tmp_path, width_byte, value):
    data = bytearray(lsda_file([("cd", "/a"), ("var", "x", np.arange(2.0))]))
    data[width_byte] = value
    path = corrupt(tmp_path, data)
    with pytest.raises(RuntimeError) as e:
        m.Binout(path)
    assert e.value.args == (f"not a binout file: {path}",)


@pytest.mark.parametrize("content", [b"*KEYWORD\n*NODE\n1,0,0,0\n*END\n", bytes(range(64)), b"\x40" * 64])
def test_files_that_are_not_lsda_say_so(tmp_path, content):
    # A deck, a d3plot or anything else given by mistake.
    path = tmp_path / "binout"
    path.write_bytes(content)
    for opener in (m.Binout, m.BinoutEditor):
        with pytest.raises(RuntimeError) as e:
            opener(str(path))
        assert e.value.args == (f"not a binout file: {path}",)


def test_variable_record_shorter_than_its_fixed_fields(tmp_path):
    data = bytearray(lsda_file([("var", "x", np.arange(2.0))]))
    var = table_offset(data) + 9
    data[var : var + 8] = (9 + 10).to_bytes(8, "little")  # 10 payload bytes < 1 + 8 + 8
    data[var + 19 : var + 19] = (9 + 8).to_bytes(8, "little") + b"\x06" + bytes(8)  # a new end record
    with pytest.raises(RuntimeError) as e:
        m.Binout(corrupt(tmp_path, data))
    assert str(e.value) == ("Conversion error: corrupt binout symbol-table entry: "
                            "record shorter than its fixed fields (10-byte record)")


def test_table_chain_that_loops_back_ends(tmp_path):
    data = bytearray(lsda_file([("cd", "/a"), ("var", "x", np.arange(2.0))]))
    table = table_offset(data)
    data[-8:] = table.to_bytes(8, "little")  # the end record points at its own table
    assert m.Binout(corrupt(tmp_path, data)).read("a", "x").tolist() == [0.0, 1.0]


def test_table_chain_across_tables(tmp_path):
    """Two tables, the first pointing to the second, with the directory carried across."""
    first = lsda_file([("cd", "/a"), ("var", "x", np.arange(2.0))])
    second_part = lsda_file([("var", "y", np.arange(3.0))])
    # Append the second file's records after the first and chain the tables.
    shift = len(first) - 8
    second = bytearray(second_part[8:])
    second_table = table_offset(second_part) + shift
    data = bytearray(first) + second
    # Offsets inside the second part move by `shift`: its pointer record's payload and its data offset.
    var = second_table + 9
    at = int.from_bytes(data[var + 9 + 2 : var + 9 + 10], "little") + shift
    data[var + 9 + 2 : var + 9 + 10] = at.to_bytes(8, "little")
    data[len(first) - 8 : len(first)] = second_table.to_bytes(8, "little")
    b = m.Binout(corrupt(tmp_path, data))
    assert b.read("a") == ["x", "y"] and b.read("a", "y").tolist() == [0.0, 1.0, 2.0]


# ---------------------------------------------------------------- read forms


def test_read_lists_and_datasets(nodout):
    assert nodout.read() == ["nodout"]
    assert nodout.read("nodout") == ["d000001", "d000002", "d000003", "metadata"]
    assert nodout.read(["nodout", "metadata"]) == nodout.read(("nodout", "metadata")) == ["ids", "legend", "title"]
    raw = nodout.read("nodout", "d000002", "x_acceleration")
    assert raw.dtype == np.float32 and np.array_equal(raw, x_acc(1))
    assert nodout.channels() == ["nodout"] and nodout.channels([]) == ["nodout"]
    assert nodout.channels(["nodout", "d000001", "time"]) == []


def test_read_aggregates_a_branch_variable(nodout):
    full = nodout.read("nodout", "x_acceleration")
    assert full.shape == (T, C) and full.dtype == np.float64
    assert np.array_equal(full, np.stack([x_acc(t) for t in range(T)]))
    assert nodout.read("nodout", "energy").tolist() == [100.0, 101.0, 102.0]  # one value per state: [T]


def test_read_with_selectors(nodout):
    assert nodout.read("nodout", "x_acceleration", id=42).tolist() == [5.0, 10.0, 15.0]
    assert nodout.read("nodout", "x_acceleration", ids=[42]).shape == (T, 1)
    two = nodout.read("nodout", "x_acceleration", ids=np.array([20, 10, 20], dtype=np.uint16))
    assert two.tolist() == [[2.0, 1.0, 2.0], [4.0, 2.0, 4.0], [6.0, 3.0, 6.0]]
    assert nodout.read("nodout", "x_acceleration", name="Müller").tolist() == [5.0, 10.0, 15.0]
    assert nodout.read("nodout", "x_acceleration", names=["rear", "front"])[0].tolist() == [2.0, 1.0]


def test_read_gives_branch_metadata_by_name(nodout):
    assert nodout.read("nodout", "ids").tolist() == IDS.tolist()
    assert nodout.read("nodout", "ids").dtype == np.int32


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda b: b.read("nodout", id=42), ValueError, "read(branch, var, id=/name=...) needs a branch and a variable"),
        (lambda b: b.read_states("nodout", "x_acceleration", id=1, name="a"), ValueError,
         "pass only one of id, ids, name, names"),
        (lambda b: b.read_states("nodout", "x_acceleration", id=999), KeyError, "id 999 not found in 'nodout'"),
        (lambda b: b.read("nodout", "x_acceleration", names=["front", "nobody"]), KeyError,
         "name nobody not found in 'nodout'"),
        (lambda b: b.read_states("absent", "x"), KeyError, "Symbol not found: no state directories under absent"),
        (lambda b: b.read("absent", "x", id=1), KeyError, "Symbol not found: no state directories under absent"),
        (lambda b: b.read_states("nodout", "absent"), KeyError, "Symbol not found: absent"),
        (lambda b: b.read_time_series([]), RuntimeError, "Invalid path: empty path"),
        (lambda b: b.read_many([["nodout"], ["missing"], ["nope"]]), KeyError, "Symbol not found: missing"),
        (lambda b: b.read("nodout", "x_acceleration", ids=np.array([1.5])), TypeError,
         "expected a sequence of int or a 1-D integer numpy array"),
    ],
)
def test_read_errors(nodout, call, exc, message):
    with pytest.raises(exc) as e:
        call(nodout)
    assert e.value.args[0] == message


@pytest.mark.parametrize("call, message", [
    (lambda b: b.read("glstat", "x", name="a"), "'glstat' has no names to select from (no metadata/legend)"),
    (lambda b: b.read_states("glstat", "x", names=["a", "b"]), "'glstat' has no names to select from (no metadata/legend)"),
    (lambda b: b.read("bare", "x", id=1), "'bare' has no ids to select from (no metadata/ids)"),
    (lambda b: b.read_states("bare", "x", ids=[1]), "'bare' has no ids to select from (no metadata/ids)"),
    (lambda b: b.read_states("bare", "x", name="a"), "'bare' has no names to select from (no metadata/legend)"),
])
def test_selecting_in_a_branch_without_that_metadata_says_so(tmp_path, call, message):
    # glstat has ids but no legend; bare has no metadata at all.
    path = write(tmp_path, "binout", [
        ("cd", "/glstat/metadata"), ("var", "ids", np.array([1, 2], dtype=np.int32)),
        ("cd", "../d000001"), ("var", "x", np.array([1.0, 2.0])),
        ("cd", "/bare/d000001"), ("var", "x", np.array([1.0])),
    ])
    with pytest.raises(KeyError) as e:
        call(m.Binout(path))
    assert e.value.args == (message,)


def test_read_states_dicts(nodout):
    full = nodout.read_states("nodout", "x_acceleration")
    assert list(full) == ["time", "values", "ids", "n_steps", "n_channels"]
    assert full["time"].tolist() == [0.0, 0.5, 1.0] and full["ids"].dtype == np.int64
    assert (full["n_steps"], full["n_channels"]) == (T, C) and full["ids"].tolist() == IDS.tolist()
    one = nodout.read_states("nodout", "x_acceleration", name="left")
    assert list(one) == ["time", "values", "ids"]
    assert one["values"].tolist() == [3.0, 6.0, 9.0] and one["ids"].tolist() == [30]
    several = nodout.read_states("nodout", "x_acceleration", ids=[42, 10])
    assert several["values"].shape == (T, 2) and several["ids"].tolist() == [42, 10]


def test_states_without_time_or_ids(tmp_path):
    ops = [("cd", "/b/d01"), ("var", "v", np.arange(2.0)), ("var", "time", np.array([3.0])),
           ("cd", "/d01"), ("var", "v", np.zeros(1)),
           ("cd", "/b/d02"), ("var", "v", np.arange(2.0) + 1), ("cd", "/b/dx"), ("var", "v", np.zeros(7))]
    b = m.Binout(write(tmp_path, "binout", ops))
    full = b.read_states("b", "v")
    assert full["time"].tolist() == [3.0, 0.0]  # "dx" is no state directory
    assert full["ids"].size == 0 and full["values"].tolist() == [[0.0, 1.0], [1.0, 2.0]]
    with pytest.raises(KeyError, match="Symbol not found: no state directories under d01"):
        b.read_states("d01", "v")  # a state directory itself holds none


def test_states_of_different_lengths_are_a_shape_error(tmp_path):
    ops = [("cd", "/b/d1"), ("var", "v", np.arange(4.0)), ("cd", "/b/d2"), ("var", "v", np.arange(6.0)),
           ("cd", "/b/d3"), ("var", "v", np.arange(2.0))]
    b = m.Binout(write(tmp_path, "binout", ops))
    # 4 + 6 + 2 values would fill 3 x 4, but the rows would shift into each other.
    with pytest.raises(ValueError, match="state d2 holds 6 values, the first state 4"):
        b.read_states("b", "v")
    with pytest.raises(ValueError):
        b.read("b", "v")


def test_selected_column_beyond_a_state_or_the_ids_is_a_key_error(tmp_path):
    ops = [("cd", "/b/metadata"), ("var", "ids", np.array([1, 2, 3])), ("var", "legend", legend_bytes(["a", "b", "c", "d"], 2)[:8]),
           ("cd", "/b/d1"), ("var", "v", np.arange(3.0)), ("cd", "/b/d2"), ("var", "v", np.arange(2.0))]
    b = m.Binout(write(tmp_path, "binout", ops))
    assert b.legend("b") == ["a", "b", "c", "d"]  # 8 bytes over 3 ids: slots of 2
    assert b.read("b", "v", id=2).tolist() == [1.0, 1.0]
    with pytest.raises(KeyError, match=r"id 3 has no column in 'b/d2/v' \(2 values\)"):
        b.read("b", "v", id=3)
    with pytest.raises(KeyError, match=r"name d has no column in 'b' \(3 ids\)"):
        b.read("b", "v", name="d")


def test_selected_variable_that_is_a_directory(tmp_path):
    ops = [("cd", "/b/metadata"), ("var", "ids", np.array([1])), ("cd", "/b/d1/v"), ("var", "w", np.arange(1.0))]
    b = m.Binout(write(tmp_path, "binout", ops))
    with pytest.raises(RuntimeError, match="^Conversion error: expected a dataset, got a directory"):
        b.read("b", "v", id=1)


def test_time_series(nodout, tmp_path):
    series = nodout.read_time_series(["nodout", "d000002", "x_acceleration"])
    assert series["channel"] == "x_acceleration" and series["time"].tolist() == [0.5]
    assert np.array_equal(series["values"], x_acc(1).astype(np.float64))
    b = m.Binout(write(tmp_path, "b2", [("cd", "/n/d1"), ("var", "x", np.array([4, 5, 6], dtype=np.int16))]))
    assert b.read_time_series(["n", "d1", "x"])["time"].tolist() == [0.0, 1.0, 2.0]
    assert b.read_f64(["n", "d1"]).size == 0  # a directory


def test_legend_and_title(nodout, tmp_path):
    assert nodout.legend("nodout") == NAMES  # "Müller" holds bytes above 0x7f as negative int8
    assert nodout.title("nodout") == "Nodal data ü"
    ops = [("cd", "/b/metadata"), ("var", "ids", np.array([1, 2])), ("var", "legend", legend_bytes(["one", "two"], 80))]
    b = m.Binout(write(tmp_path, "b2", ops))
    assert b.legend("b") == ["one", "two"]
    with pytest.raises(KeyError, match="Symbol not found: title"):
        b.title("b")


def test_ids_are_exact_int64(tmp_path):
    big = np.array([2**53 + 1, -(2**62)], dtype=np.int64)
    b = m.Binout(write(tmp_path, "binout", [("cd", "/b/metadata"), ("var", "ids", big),
                                            ("cd", "/f/metadata"), ("var", "ids", np.array([1.9, -2.9, np.nan]))]))
    assert b.ids("b").tolist() == big.tolist()
    assert b.ids("f").tolist() == [1, -2, 0]


def test_read_many_is_aligned_with_its_paths(nodout):
    got = nodout.read_many([["nodout", "d000003", "x_acceleration"], ["nodout"], ["nodout", "metadata", "ids"]])
    assert np.array_equal(got[0], x_acc(2)) and got[1] == nodout.read("nodout") and got[2].tolist() == IDS.tolist()


def test_one_reader_serves_many_threads(nodout):
    expected = nodout.read("nodout", "x_acceleration")
    errors = []

    def work():
        for _ in range(200):
            if not np.array_equal(nodout.read("nodout", "x_acceleration"), expected):
                errors.append("mismatch")

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


# ---------------------------------------------------------------- text, odd names, deeper branches


def test_corpus_text_datasets_read_as_text(corpus_binout):
    assert corpus_binout.read("swforc", "metadata", "date") == "11/05/2013"
    assert corpus_binout.read("swforc", "metadata", "version") == "mpp d R6.1.2"
    assert corpus_binout.read("swforc", "revision") == "85139     "
    assert corpus_binout.read("swforc", "typenames").split(",")[:3] == ["constraint", "weld", "beam"]
    assert corpus_binout.read_many([["swforc", "metadata", "title"]]) == [" " * 80]
    # Numbers stay numbers, and the text's bytes are still there as numbers.
    assert corpus_binout.read("swforc", "metadata", "ids").dtype == np.int64
    assert corpus_binout.read_f64(["swforc", "metadata", "date"])[:2].tolist() == [49.0, 49.0]


def test_corpus_text_reads_as_lasso_python_reads_it(corpus_binout, corpus_dir):
    lasso = pytest.importorskip("lasso.dyna", reason="lasso-python is not installed (pip install .[peers])")
    theirs = lasso.Binout(str(corpus_dir / CORPUS_BINOUT))
    for name in ["date", "revision", "title", "typenames", "version"]:
        assert corpus_binout.read("swforc", name) == theirs.read("swforc", name), name


def test_a_name_that_is_not_utf8_reads_by_the_name_listed(tmp_path):
    ops = [("cd", "/b"), ("var", b"ax\xe4al", np.array([1.5])), ("var", b"ax\xe5al", np.array([2.5])),
           ("var", "plain", np.array([3.5]))]
    b = m.Binout(write(tmp_path, "binout", ops))
    listed = b.read("b")
    assert listed == ["ax\ufffdal", "ax\ufffdal", "plain"]
    # Both list alike: the first, in listing order, is the one read.
    assert b.read("b", listed[0]).tolist() == [1.5]
    assert b.read_many([["b", "ax\ufffdal"]])[0].tolist() == [1.5]
    with pytest.raises(KeyError, match="Symbol not found: ax\ufffdbl"):
        b.read_many([["b", "ax\ufffdbl"]])


def test_a_branch_below_the_top_level_reads_by_variable(tmp_path):
    ops = [("cd", "/elout/shell/metadata"), ("var", "ids", np.array([7, 8])), ("cd", "/elout/shell/d000001"),
           ("var", "sig_xx", np.array([1.0, 2.0])), ("var", "time", np.array([0.5])),
           ("cd", "/elout/shell/d000002"), ("var", "sig_xx", np.array([3.0, 4.0])), ("var", "time", np.array([1.5]))]
    b = m.Binout(write(tmp_path, "binout", ops))
    assert b.read("elout", "shell", "sig_xx").tolist() == [[1.0, 2.0], [3.0, 4.0]]
    assert b.read("elout", "shell", "sig_xx", id=8).tolist() == [2.0, 4.0]
    assert b.read("elout", "shell", "ids").tolist() == [7, 8]
    states = b.read_states("elout/shell", "sig_xx")
    assert states["time"].tolist() == [0.5, 1.5] and states["ids"].tolist() == [7, 8]
    with pytest.raises(KeyError, match="Symbol not found: nope"):
        b.read("elout", "shell", "d000001", "nope")
    with pytest.raises(KeyError, match="Symbol not found: no state directories under elout"):
        b.read("elout", "sig_xx")
