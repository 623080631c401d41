"""BinoutEditor: the in-memory tree, the exact LSDA bytes it writes, and round trips through Binout."""

import os
import struct

import numpy as np
import pytest

import _morvik as m
from lsda_bytes import decode, lsda_file, same_values, walk

DTYPES = ["i1", "i2", "i4", "i8", "u1", "u2", "u4", "u8", "f4", "f8"]


def records(data):
    """(offset, length, command, payload) of every record after the header, read front to back."""
    out, pos = [], 8
    while pos < len(data):
        length, command = struct.unpack_from("<QB", data, pos)
        # The table start record's length spans the table; its records follow it directly.
        out.append((pos, length, command, data[pos + 9 : pos + length] if command != 5 else b""))
        pos += 9 if command == 5 else length
    return out


def test_empty_editor_is_51_bytes():
    data = m.BinoutEditor().to_bytes()
    assert data == (bytes([8, 8, 8, 1, 1, 1, 0, 0])
                    + struct.pack("<QBQ", 17, 7, 25)
                    + struct.pack("<QB", 26, 5)
                    + struct.pack("<QBQ", 17, 6, 0))


def test_empty_editor_opens_as_an_empty_tree(tmp_path):
    m.BinoutEditor().write(str(tmp_path / "binout"))
    assert m.Binout(str(tmp_path / "binout")).read() == []


def test_one_dataset_layout():
    e = m.BinoutEditor()
    e.set(["a", "x"], np.array([1, 2, 3], dtype=np.int32))
    data = e.to_bytes()
    recs = records(data)
    assert [(r[2], r[3]) for r in recs] == [
        (7, struct.pack("<Q", 60)),
        (2, b"/a"),
        (3, bytes([3, 1]) + b"x" + np.array([1, 2, 3], "<i4").tobytes()),
        (5, b""),
        (2, b"/a"),
        (4, b"x" + bytes([3]) + struct.pack("<QQ", 36, 3)),
        (6, struct.pack("<Q", 0)),
    ]
    assert recs[2][0] == 36 and recs[2][1] == 12 + 1 + 11  # the data record, where the variable points
    assert recs[3][0] == 60 and recs[3][1] == len(data) - 60  # the table length covers it through its end record


def test_directories_in_preorder_with_datasets_first():
    e = m.BinoutEditor()
    e.set(["z"], [1.0])
    e.set(["b", "c", "v"], [1.0])
    e.set(["a", "w"], [1.0])
    e.set(["b", "u"], [1.0])
    e.set(["e", "f", "g"], [1.0])
    e.remove(["e", "f", "g"])  # leaves e/f without datasets: no record
    dirs = [r[3] for r in records(e.to_bytes()) if r[2] == 2]
    assert dirs == [b"/", b"/a", b"/b", b"/b/c"] * 2


@pytest.mark.parametrize("dtype", DTYPES)
def test_every_dtype_round_trips(tmp_path, dtype):
    info = np.iinfo(dtype) if dtype[0] in "iu" else np.finfo(dtype)
    values = np.array([info.min, 0, info.max], dtype=dtype)
    e = m.BinoutEditor()
    e.set(["a", "v"], values[::-1][::-1])  # a strided view is copied as its values
    assert e.get(["a", "v"]).dtype == values.dtype and np.array_equal(e.get(["a", "v"]), values)
    e.write(str(tmp_path / "binout"))
    got = m.Binout(str(tmp_path / "binout")).read("a", "v")
    if dtype == "i1":  # signed bytes are the solver's text, read back as str
        text = values.astype(np.uint8).tobytes().decode("latin-1")
        assert got == text and m.BinoutEditor(str(tmp_path / "binout")).get(["a", "v"]) == text
        return
    assert got.dtype == values.dtype and np.array_equal(got, values)
    assert np.array_equal(m.BinoutEditor(str(tmp_path / "binout")).get(["a", "v"]), values)


def test_text_and_number_lists(tmp_path):
    e = m.BinoutEditor()
    e.set(["d"], "Müller")
    e.set(["v"], [1, 2.5])
    e.set(["w"], (np.float32(1.5), True, "3"))  # anything float() takes
    assert e.get(["d"]) == "Müller"
    assert e.get(["v"]).dtype == np.float64 and e.get(["v"]).tolist() == [1.0, 2.5]
    assert e.get(["w"]).tolist() == [1.5, 1.0, 3.0]
    e.write(str(tmp_path / "binout"))
    assert m.BinoutEditor(str(tmp_path / "binout")).get(["d"]) == "Müller"
    assert m.Binout(str(tmp_path / "binout")).read("d") == "Müller"


def test_get_list_remove():
    e = m.BinoutEditor()
    e.set(["a"], [1.0])
    e.set(["p", "q", "r"], [2.0])
    assert e.get(["p"]) is None and e.get(["nope"]) is None and e.get(["a", "x"]) is None
    assert e.list() == e.list([]) == ["a", "p"]
    assert e.list(["a"]) is None and e.list(["missing"]) is None
    assert e.remove([]) is False
    assert e.remove(["p"]) is True and e.remove(["p"]) is False
    assert e.remove(["a", "x"]) is False
    assert e.list() == ["a"]


def test_set_replaces_a_directory_and_its_subtree():
    e = m.BinoutEditor()
    e.set(["p", "q", "r"], [1.0])
    e.set(["p", "q"], [2.0])
    assert e.get(["p", "q"]).tolist() == [2.0] and e.list(["p"]) == ["q"]


@pytest.mark.parametrize(
    "path, message",
    [
        ([], "Invalid path: cannot set the root"),
        (["a", "b"], "Invalid path: parent is a dataset, not a directory"),
        (["a", "b", "c"], "Invalid path: 'a' is a dataset, not a directory"),
        (["x", ""], "Invalid path: empty path segment"),
        (["x/y"], "Invalid path: segment 'x/y' holds '/'"),
        ([".", "y"], "Invalid path: '.' is not a name"),
        (["..", "y"], "Invalid path: '..' is not a name"),
        (["n" * 256], "Invalid path: dataset name of 256 bytes is longer than 255"),
    ],
)
def test_set_refuses_bad_paths_and_leaves_the_tree_alone(path, message):
    e = m.BinoutEditor()
    e.set(["a"], [1.0])
    before = e.to_bytes()
    with pytest.raises(RuntimeError) as exc:
        e.set(path, [2.0])
    assert exc.value.args[0] == message
    assert e.to_bytes() == before


def test_long_directory_names_and_255_byte_dataset_names_are_fine(tmp_path):
    e = m.BinoutEditor()
    e.set(["d" * 300, "n" * 255], [1.0])
    e.write(str(tmp_path / "binout"))
    assert m.Binout(str(tmp_path / "binout")).read("d" * 300, "n" * 255).tolist() == [1.0]


@pytest.mark.parametrize("values, dtype", [
    (np.array([1.5, -2.0], dtype=np.float16), np.float32),
    (np.array([True, False, True]), np.uint8),
    (np.array([1.5, -2.0], dtype=">f8"), np.float64),
    (np.array([7, -8], dtype=">i4"), np.int32),
    (np.array([1, 2, 3, 4, 5, 6], dtype=np.uint16)[::2], np.uint16),
    (np.array([1.0, 2.0, 3.0, 4.0])[::-2], np.float64),
])
def test_arrays_of_other_dtypes_byte_orders_and_layouts(tmp_path, values, dtype):
    # Each is stored in a type LSDA has that holds its values, in the file's
    # byte order, and reads back equal.
    e = m.BinoutEditor()
    e.set(["a", "v"], values)
    e.write(str(tmp_path / "binout"))
    for got in (e.get(["a", "v"]), m.Binout(str(tmp_path / "binout")).read("a", "v")):
        assert got.dtype == dtype and got.tolist() == values.astype(dtype).tolist()


@pytest.mark.parametrize(
    "values",
    [{"a": 1}, 5, np.zeros((2, 2)), np.array([1 + 2j]), np.array(["x"]), np.array([None], dtype=object),
     [1.0, "x"], [1.0, None], iter([1.0])],
)
def test_set_refuses_other_values(values):
    e = m.BinoutEditor()
    with pytest.raises(TypeError, match="expected a 1-D numpy array, a list of numbers, or a str") as exc:
        e.set(["v"], values)
    assert exc.value.__notes__ == ["while processing 'values'"]
    assert e.list() == []


def test_path_must_be_a_sequence_of_str():
    with pytest.raises(TypeError):
        m.BinoutEditor().set("ab", [1.0])
    with pytest.raises(TypeError):
        m.BinoutEditor().get([1])


def test_corpus_round_trip(corpus_dir, tmp_path):
    source = corpus_dir / "results/binout/binout"
    e = m.BinoutEditor(str(source))
    e.write(str(tmp_path / "copy"))
    original, copy = m.Binout(str(source)), m.Binout(str(tmp_path / "copy"))
    expected = walk(source.read_bytes())
    assert walk((tmp_path / "copy").read_bytes()).keys() == expected.keys()
    for path, (code, raw, big) in expected.items():
        assert same_values(copy.read(list(path)), decode(code, raw, big)), path
    assert copy.read("swforc") == original.read("swforc")
    assert np.array_equal(copy.read("swforc", "axial"), original.read("swforc", "axial"))


def test_loading_continuation_files_takes_later_definitions(tmp_path):
    (tmp_path / "binout").write_bytes(lsda_file([("cd", "/a"), ("var", "x", np.array([1.0])), ("var", "y", np.array([7], "i4"))]))
    (tmp_path / "binout%001").write_bytes(lsda_file([("cd", "/a"), ("var", "x", np.array([2.0, 3.0]))]))
    e = m.BinoutEditor(str(tmp_path / "binout"))
    assert e.get(["a", "x"]).tolist() == [2.0, 3.0] and e.get(["a", "y"]).tolist() == [7]


def test_loading_raw_and_unknown_codes_as_u8_and_big_endian_as_native(tmp_path):
    ops = [("cd", "/a"), ("var", "raw", np.array([1, 2], np.uint8), 11), ("var", "f", np.array([1.5, -2.0]))]
    (tmp_path / "binout").write_bytes(lsda_file(ops, big=True))
    e = m.BinoutEditor(str(tmp_path / "binout"))
    assert e.get(["a", "raw"]).dtype == np.uint8 and e.get(["a", "f"]).tolist() == [1.5, -2.0]


def test_loading_errors(tmp_path):
    with pytest.raises(FileNotFoundError, match="File not found"):
        m.BinoutEditor(str(tmp_path / "none*"))
    (tmp_path / "bad").write_bytes(lsda_file([("cd", "/a"), ("var", "x", np.arange(2.0), 10, 10**6)]))
    with pytest.raises(RuntimeError, match="Conversion error: symbol data past end of file"):
        m.BinoutEditor(str(tmp_path / "bad"))


def test_write_replaces_the_file_and_refuses_over_continuation_files(tmp_path):
    target = tmp_path / "binout"
    e = m.BinoutEditor()
    e.set(["a", "x"], [1.0])
    target.write_bytes(b"old")
    e.write(str(target))
    assert m.Binout(str(target)).read("a", "x").tolist() == [1.0]
    for suffix in ["%001", "%002"]:
        (tmp_path / ("binout" + suffix)).write_bytes(lsda_file([("cd", "/a"), ("var", "x", np.array([9.0]))]))
    with pytest.raises(RuntimeError) as exc:
        e.write(str(target))
    assert exc.value.args[0] == (f"cannot write {target}: its continuation files ({target}%001, {target}%002) "
                                 "would be read as part of it; remove them first")
    assert m.BinoutEditor(str(target)).get(["a", "x"]).tolist() == [9.0]  # the old file was not replaced


def test_write_failure_is_an_os_error_and_keeps_the_tree(tmp_path):
    e = m.BinoutEditor()
    e.set(["a"], [1.0])
    with pytest.raises(OSError):
        e.write(str(tmp_path / "missing" / "binout"))
    with pytest.raises(IsADirectoryError):
        e.write(str(tmp_path))
    assert e.get(["a"]).tolist() == [1.0]
    assert not os.listdir(tmp_path)


def test_a_dataset_300000_directories_deep_writes_and_reads_back(tmp_path):
    # Serialising walks the tree with one path buffer: linear in the depth
    # (a path copied at every level made it quadratic: 9 s here).
    path = ["d"] * 300_000 + ["x"]
    e = m.BinoutEditor()
    e.set(path, np.arange(3.0))
    data = e.to_bytes()
    assert len(data) == 51 + 2 * (9 + 2 * 300_000) + (11 + 1 + 24) + (26 + 1)
    e.write(str(tmp_path / "binout"))
    back = m.BinoutEditor(str(tmp_path / "binout"))
    assert back.get(path).tolist() == [0.0, 1.0, 2.0]
    assert back.to_bytes() == data


def test_get_returns_a_copy():
    e = m.BinoutEditor()
    e.set(["v"], np.array([1, 2], dtype=np.int16))
    got = e.get(["v"])
    got[0] = 99
    assert e.get(["v"]).tolist() == [1, 2]
