"""Properties that hold for every input, checked on inputs Hypothesis makes: the
block splitter against a line-by-line model, numbers in the solver's forms
against Python's reading, the columnar writer against the built-in read,
single field writes, include trees with cycles and missing files, and the two
binary writers against their readers. Example counts are kept small: each
property runs in a second or two."""

import string
from pathlib import Path

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import _morvik as m

FAST = settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])


def fresh(tmp_path, name, data):
    """A file of its own for every example (tmp_path is shared by them)."""
    fresh.count = getattr(fresh, "count", 0) + 1
    folder = tmp_path / f"x{fresh.count}"
    folder.mkdir()
    path = folder / name
    path.write_bytes(data)
    return path


# ---------------------------------------------------------------- block splitting

NAMES = st.sampled_from(["NODE", "PART", "SECTION_SHELL", "KEYWORD", "END", "INCLUDE", "MAT_ELASTIC_TITLE",
                         "node", "X_Y-Z", "NODE+", "CONTROL_TERMINATION"])
KEYWORD_LINE = st.builds(lambda name, tail: "*" + name + tail, NAMES,
                         st.sampled_from(["", " +", " -", "   ", "\t", " LONG=Y", " title words"]))
COMMENT_LINE = st.builds(lambda t: "$" + t, st.text(alphabet=string.ascii_letters + " #$*,", max_size=12))
DATA_LINE = st.text(alphabet=string.digits + " .,-+eE&abc\t*$", max_size=24).map(
    lambda t: t if not t.startswith(("*", "$")) else " " + t)
BLANK_LINE = st.sampled_from(["", "   ", "\t"])
LINE = st.one_of(KEYWORD_LINE, COMMENT_LINE, DATA_LINE, BLANK_LINE)


@st.composite
def keyword_texts(draw):
    lines = draw(st.lists(LINE, max_size=16))
    endings = draw(st.lists(st.sampled_from(["\n", "\r\n"]), min_size=len(lines), max_size=len(lines)))
    text = "".join(line + end for line, end in zip(lines, endings))
    if lines and draw(st.booleans()):
        text = text[: -len(endings[-1])]  # the last line without its ending
    return text.encode()


def model_blocks(data):
    """Blocks as a reader of lines sees them: a keyword line starts a block;
    the comment and blank lines right above it travel with it, so the block
    before ends where they start; the first block also takes everything
    before it. Each block: (name, its keyword line's first byte, its end)."""
    lines = data.splitlines(keepends=True)
    starts, offset = [], 0
    for line in lines:
        starts.append(offset)
        offset += len(line)
    keyword_rows = [i for i, line in enumerate(lines) if line.startswith(b"*")]
    blocks = []
    for k, row in enumerate(keyword_rows):
        first = row
        while k > 0 and first > 0 and (lines[first - 1].strip() == b"" or
                                       lines[first - 1].lstrip(b" \t").startswith(b"$")):
            first -= 1
        name = lines[row][1:].split(None, 1)[0] if lines[row][1:].strip() else b""
        blocks.append([name.decode(), starts[row], starts[first], None])
    for k, block in enumerate(blocks):
        block[3] = blocks[k + 1][2] if k + 1 < len(blocks) else len(data)
    return [(name, keyword_line, end) for name, keyword_line, _, end in blocks]


@FAST
@given(data=keyword_texts())
def test_blocks_split_like_the_line_model(tmp_path, data):
    # (splitlines would also cut at a lone CR, which the splitter does not:
    # the texts here hold CR only before LF.)
    path = fresh(tmp_path, "deck.k", data)
    kf = m.parse_keyword_file(str(path))
    model = model_blocks(data)
    assert kf.block_names() == [name for name, _, _ in model]
    assert kf.to_bytes() == data
    # A block replaced by set_keyword gives up its bytes from its keyword line
    # to its end, and only those: so where the new text sits shows the span.
    for index, (_, keyword_line, end) in enumerate(model[:6]):
        kf = m.parse_keyword_file(str(path))
        kf.set_keyword(index, "QQQ", [["7"]])
        out = kf.to_bytes()
        middle = out[keyword_line:len(out) - (len(data) - end)]
        assert out[:keyword_line] == data[:keyword_line] and out.endswith(data[end:])
        assert middle in (b"*QQQ\n7\n", b"*QQQ\r\n7\r\n")


# ---------------------------------------------------------------- numbers

DIGITS = st.text(alphabet=string.digits, min_size=1, max_size=5)


@st.composite
def real_texts(draw):
    """A real as decks write it: signs, a missing integer or fraction part,
    exponents with e, E, d or D, or only the exponent's sign (1.5-3)."""
    sign = draw(st.sampled_from(["", "-", "+"]))
    whole, frac = draw(DIGITS), draw(DIGITS)
    body = draw(st.sampled_from([f"{whole}.{frac}", f".{frac}", f"{whole}.", whole]))
    exponent = ""
    if draw(st.booleans()):
        digits = draw(st.text(alphabet=string.digits, min_size=1, max_size=2))
        letter = draw(st.sampled_from(["e", "E", "d", "D", ""]))
        esign = draw(st.sampled_from(["+", "-"] if letter == "" else ["", "+", "-"]))
        if letter == "" and "." not in body:
            body += "."
        exponent = letter + esign + digits
    text = sign + body + exponent
    value = float(sign + body + ("e" + exponent.lstrip("eEdD") if exponent else ""))
    return text, value


@FAST
@given(reals=st.lists(real_texts(), min_size=1, max_size=8), ids=st.lists(st.integers(-9999999, 99999999),
                                                                           min_size=8, max_size=8))
def test_numbers_read_like_the_solver(tmp_path, reals, ids):
    lines = []
    for k, (text, _) in enumerate(reals):
        pad = " " * (16 - len(text))
        lines.append(f"{ids[k]:>8}" + pad[: len(pad) // 2] + text + pad[len(pad) // 2:] + f"{text:>16}" + f"{text:<16}")
    data = ("*NODE\n" + "\n".join(lines) + "\n").encode()
    table = m.parse_keyword_file(str(fresh(tmp_path, "n.k", data))).parse_builtin("NODE")
    assert table["nid"].tolist() == ids[: len(reals)]
    want = [value for _, value in reals]
    for column in ("x", "y", "z"):
        assert table[column].tolist() == want


# ---------------------------------------------------------------- write_keyword, parse_builtin

FINITE = st.floats(allow_nan=False, allow_infinity=False, width=64)


@FAST
@given(rows=st.lists(st.tuples(st.integers(-2**63, 2**63 - 1), FINITE, FINITE, FINITE), max_size=20))
def test_write_keyword_then_parse_builtin_round_trips(tmp_path, rows):
    columns = {
        "nid": np.array([r[0] for r in rows], dtype=np.int64),
        "x": np.array([r[1] for r in rows], dtype=np.float64),
        "y": np.array([r[2] for r in rows], dtype=np.float64),
        "z": np.array([r[3] for r in rows], dtype=np.float64),
    }
    path = fresh(tmp_path, "written.k", b"")
    m.write_keyword(str(path), "NODE", columns)
    table = m.parse_keyword_file(str(path)).parse_builtin("NODE")
    assert table["nid"].tolist() == columns["nid"].tolist()
    for key in ("x", "y", "z"):
        # bit for bit: -0.0 stays negative, subnormals keep every digit
        assert table[key].view(np.int64).tolist() == columns[key].view(np.int64).tolist()


# ---------------------------------------------------------------- set_field

SHELL_FIELDS = {"SECID": int, "SHRF": float, "NIP": int, "PROPT": float, "SETYP": int, "T1": float, "T2": float,
                "T3": float, "T4": float, "NLOC": float, "MAREA": float, "IDOF": float, "EDGSET": int}
SHELL_CARDS = [["SECID", "ELFORM", "SHRF", "NIP", "PROPT", "QR/IRID", "ICOMP", "SETYP"],
               ["T1", "T2", "T3", "T4", "NLOC", "MAREA", "IDOF", "EDGSET"]]


@FAST
@given(field=st.sampled_from(sorted(SHELL_FIELDS)), ints=st.integers(-999999999, 999999999),
       reals=st.floats(min_value=-1e12, max_value=1e12, allow_nan=False), free=st.booleans())
def test_set_field_changes_that_field_only(tmp_path, field, ints, reals, free):
    first = ["1", "2", "0.833", "5", "1.0", "0", "0", "1"]
    second = ["1.5", "1.5", "1.5", "1.5", "0.0", "0.0", "0.0", "0"]
    lines = [",".join(first) if free else "".join(v.rjust(10) for v in first),
             "".join(v.rjust(10) for v in second)]
    before_bytes = ("*KEYWORD\n$ leading comment\n*SECTION_SHELL\n" + "\n".join(lines) + "\n*END\n").encode()
    path = fresh(tmp_path, "deck.k", before_bytes)
    deck = m.parse_deck(str(path))
    names = [n for card in SHELL_CARDS for n in card]
    before = {n: deck.keywords("SECTION_SHELL")[0].field(n) for n in names}
    value = ints if SHELL_FIELDS[field] is int else reals
    assert deck.keywords("SECTION_SHELL")[0].set_field(field, value) in ("in_place", "reflowed")
    written = deck.files()[0].to_bytes()
    # every line but the field's own is kept byte for byte
    changed = [k for k, (a, b) in enumerate(zip(before_bytes.split(b"\n"), written.split(b"\n"))) if a != b]
    assert len(written.split(b"\n")) == len(before_bytes.split(b"\n")) and len(changed) <= 1
    reread = m.parse_deck(str(fresh(tmp_path, "deck.k", written))).keywords("SECTION_SHELL")[0]
    after = {n: reread.field(n) for n in names}
    assert after[field] == value
    assert {n: v for n, v in after.items() if n != field} == {n: v for n, v in before.items() if n != field}


# ---------------------------------------------------------------- include trees

@st.composite
def include_graphs(draw):
    count = draw(st.integers(1, 6))
    names = [f"f{i}.k" for i in range(count)]
    targets = st.sampled_from(names + ["missing.k", "gone/also_missing.k"])
    return {name: draw(st.lists(targets, max_size=4)) for name in names}


def model_tree(graph, root):
    """Breadth first from the root, statements in order; a file is placed the
    first time it is reached and never again (so cycles end), and files that
    do not exist leave no trace. Returns (name, children) nested."""
    placed, children = {root}, {root: []}
    level = [root]
    while level:
        following = []
        for name in level:
            for child in graph[name]:
                if child not in graph or child in placed:
                    continue
                placed.add(child)
                children[name].append(child)
                children[child] = []
                following.append(child)
        level = following

    def shape(name):
        return (name, [shape(c) for c in children[name]])
    return shape(root)


@FAST
@given(graph=include_graphs())
def test_include_trees_with_cycles_and_missing_files(tmp_path, graph):
    folder = fresh(tmp_path, "marker", b"").parent
    for name, includes in graph.items():
        (folder / name).write_text("".join(f"*INCLUDE\n{child}\n" for child in includes) + "*END\n")

    def shape(node):
        return (Path(node.path).name, [shape(c) for c in node.children])
    assert shape(m.parse_include_tree(str(folder / "f0.k"))) == model_tree(graph, "f0.k")


# ---------------------------------------------------------------- binout editor

DTYPES = ["i2", "i4", "i8", "u1", "u2", "u4", "u8", "f4", "f8"]
SEGMENT = st.text(alphabet=string.ascii_lowercase + string.digits + "_", min_size=1, max_size=6)


@st.composite
def binout_trees(draw):
    datasets = {}
    for _ in range(draw(st.integers(1, 8))):
        path = tuple(draw(st.lists(SEGMENT, min_size=1, max_size=3)))
        # a path must not run through a dataset, nor name a directory
        if any(path[: len(p)] == p or p[: len(path)] == path for p in datasets):
            continue
        dtype = np.dtype(draw(st.sampled_from(DTYPES)))
        raw = draw(st.binary(max_size=8 * dtype.itemsize))
        values = np.frombuffer(raw[: len(raw) // dtype.itemsize * dtype.itemsize], dtype=dtype)
        datasets[path] = values
    return datasets


@FAST
@given(datasets=binout_trees())
def test_binout_written_by_the_editor_reads_back(tmp_path, datasets):
    editor = m.BinoutEditor()
    for path, values in datasets.items():
        editor.set(list(path), values)
    path = fresh(tmp_path, "binout", b"")
    editor.write(str(path))
    binout = m.Binout(str(path))
    for segments, values in datasets.items():
        got = binout.read(*segments)
        assert got.dtype == values.dtype
        # bit for bit, NaN payloads included
        assert got.tobytes() == values.tobytes()
    top = sorted({p[0] for p in datasets}, key=str.encode)
    assert binout.channels() == top


# ---------------------------------------------------------------- d3plot writer

@st.composite
def d3plot_models(draw):
    nodes = draw(st.integers(1, 12))
    coords = draw(st.lists(st.floats(-1e6, 1e6, allow_nan=False), min_size=3 * nodes, max_size=3 * nodes))
    shells = draw(st.lists(st.lists(st.integers(1, nodes), min_size=4, max_size=4), max_size=6))
    states = draw(st.integers(0, 4))
    times = sorted(draw(st.lists(st.floats(0.0, 1.0), min_size=states, max_size=states)))
    double = draw(st.booleans())
    return np.array(coords).reshape(nodes, 3), np.array(shells, dtype=np.int64).reshape(-1, 4), times, double


@FAST
@given(model=d3plot_models())
def test_d3plot_written_then_read_back(tmp_path, model):
    coords, shells, times, double = model
    writer = m.D3plotWriter(coords, double_precision=double)
    if len(shells):
        writer.add_shells(shells)
    rounded = (lambda a: np.asarray(a, dtype=np.float64)) if double else (lambda a: np.asarray(a, np.float32))
    for k, t in enumerate(times):
        writer.add_state(t, coords + k)
    path = fresh(tmp_path, "d3plot", b"")
    writer.write(str(path))
    d = m.D3plot(str(path))
    assert d.num_nodes == len(coords) and d.num_states == len(times)
    np.testing.assert_array_equal(d.initial_coordinates(), rounded(coords))
    np.testing.assert_array_equal(d.times(), rounded(times))
    for k in range(len(times)):
        np.testing.assert_array_equal(d.node_coordinates(k), rounded(coords + k))
    conn, _ = d.shell_connectivity()
    np.testing.assert_array_equal(conn, shells)
