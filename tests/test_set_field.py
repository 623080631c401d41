"""Field editing: one field of one card line changed, every other byte of the
deck kept; reads, line numbers and validation keep the file as read.

The edge cases as tables, then the same write on a sample of the fields of
every block the library knows in the corpus decks: the bytes differ on that
card line only, and the written file reads the new value in that field and
the old value in every other field of the block.
"""
import os
import threading

import pytest

import _morvik as m
from conftest import CORPUS
from morvik import Rule


def row(*values, width=10):
    return "".join(str(v).rjust(width) for v in values)


def deck_of(tmp_path, text, name="deck.k"):
    path = tmp_path / name
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    return m.parse_deck(str(path)), path


SHELL = "*KEYWORD\n*SECTION_SHELL\n" + row(1, 2, 1.0, 5) + "\n" + row(1.0, 1.5, 1.5, 1.5) + "\n*END\n"


def lines_changed(before: bytes, after: bytes):
    a, b = before.split(b"\n"), after.split(b"\n")
    assert len(a) == len(b)
    return [(i, x, y) for i, (x, y) in enumerate(zip(a, b)) if x != y]


# ------------------------------------------------------------------ value texts

@pytest.mark.parametrize("value, text", [
    (7, "7"), (-12, "-12"), (True, "1"), (100.0, "100"), (1e20, "1e20"), (2.5e-5, "2.5e-5"), (1e-7, "1e-7"),
    (0.5, "0.5"), (float("nan"), "NaN"), (float("-inf"), "-inf"), ("abc", "abc"), ("  x ", "  x "),
])
def test_values_are_written_as_their_shortest_text(tmp_path, value, text):
    deck, path = deck_of(tmp_path, "*KEYWORD\n*MYCARDS\n" + row(1, 2, 3) + "\n*END\n")
    assert deck.files()[0].set_field(1, 0, 1, [10, 10, 10], value) == "in_place"
    line = deck.files()[0].to_bytes().split(b"\n")[2].decode()
    assert line[10:20] == text.rjust(10) and line[:10] == row(1) and line[20:] == row(3)


@pytest.mark.parametrize("value", [None, [1], b"1", 1 + 2j])
def test_other_values_are_refused_before_anything_changes(tmp_path, value):
    deck, _ = deck_of(tmp_path, SHELL)
    (kw,) = deck.keywords("SECTION_SHELL")
    with pytest.raises(TypeError, match="value must be str, int, or float"):
        kw.set_field("T1", value)
    assert not deck.files()[0].dirty


# ------------------------------------------------------------------ the writer

@pytest.mark.parametrize("line, col, widths, value, result, expected", [
    # in place: right-aligned in its columns, every other byte kept
    (row(1.0, 1.5, 1.5, 1.5), 0, [10] * 8, "2.5", "in_place", row(2.5, 1.5, 1.5, 1.5)),
    # a value too wide: the card re-emitted in free format, trailing empty fields dropped
    (row(1.0, 1.5, 1.5, 1.5), 0, [10] * 8, "1.23456789012345", "reflowed", "1.23456789012345,1.5,1.5,1.5"),
    (row(1.0, 1.5), 3, [10] * 8, "12345678901", "reflowed", "1.0,1.5,,12345678901"),
    # a line shorter than the field's start is padded
    (row(1), 2, [10] * 3, "9", "in_place", row(1, "", 9)),
    # free-format lines: the field's text replaced, or appended after commas
    ("1,2,3", 1, [10] * 3, "9", "in_place", "1,9,3"),
    ("1,2,3", 4, [10] * 3, "9", "in_place", "1,2,3,,9"),
    (" 1 , 2 ,3", 1, [10] * 3, "x,y", "in_place", " 1 ,x,y,3"),   # commas stay allowed on free lines
    # the slot past the widths of a fixed line: nothing
    (row(1, 2), 8, [10] * 8, "9", None, row(1, 2)),
])
def test_file_set_field_writes_one_field(tmp_path, line, col, widths, value, result, expected):
    text = "$ head\n*KEYWORD\n*MYCARDS\n$ note\n" + line + "\n  \n" + row(7) + "\n*END\n"
    deck, path = deck_of(tmp_path, text)
    f = deck.files()[0]
    assert f.set_field(1, 0, col, widths, value) == result
    assert f.dirty is (result is not None)
    after = f.to_bytes()
    assert after == text.replace(line + "\n", expected + "\n", 1).encode()


@pytest.mark.parametrize("value, message", [
    ("1\n*END", "line break"),
    ("1\r", "line break"),
    ("1,5", "comma"),
    ("$c", "comment"),
])
def test_values_that_would_change_the_deck_are_refused(tmp_path, value, message):
    deck, path = deck_of(tmp_path, SHELL)
    (kw,) = deck.keywords("SECTION_SHELL")
    with pytest.raises(ValueError, match=message):
        kw.set_field("SECID", value)
    assert not deck.files()[0].dirty and deck.files()[0].to_bytes() == path.read_bytes()


def test_a_value_that_would_start_a_keyword_is_refused(tmp_path):
    deck, _ = deck_of(tmp_path, "*KEYWORD\n*MYCARDS\n" + row(1, 2) + "\n*END\n")
    with pytest.raises(ValueError, match="keyword"):
        deck.files()[0].set_field(1, 0, 0, [3, 10], "*END")
    assert not deck.files()[0].dirty


def test_text_cards_take_commas_but_not_more_than_their_columns(tmp_path):
    deck, _ = deck_of(tmp_path, "*KEYWORD\n*PART\ndoor\n" + row(1, 1, 1) + "\n*END\n")
    assert deck.part(1).set_field("heading", "door, inner left") == "in_place"
    assert deck.files()[0].to_bytes().split(b"\n")[2] == b"door, inner left"
    with pytest.raises(ValueError, match="longer than its 80-column text field"):
        deck.part(1).set_field("heading", "x" * 81)


# ------------------------------------------------------------------ named writes

def test_named_write_keeps_every_other_byte_and_reads_stay_on_disk(tmp_path):
    deck, path = deck_of(tmp_path, SHELL)
    (kw,) = deck.keywords("SECTION_SHELL")
    f = deck.files()[0]
    assert kw.set_field("t1", 2.5) == "in_place"
    assert f.dirty and repr(f).endswith(", edited)")
    assert lines_changed(path.read_bytes(), f.to_bytes()) == [(3, row(1.0, 1.5, 1.5, 1.5).encode(),
                                                               row(2.5, 1.5, 1.5, 1.5).encode())]
    # reads see the file as read
    assert kw.field("T1") == 1.0 and deck.table("SECTION_SHELL")["T1"].tolist() == [1.0] and kw.line == 2
    # a later write works on the text the first left; after a reflow, in free format
    assert kw.set_field("T2", 1.0 / 3.0) == "reflowed"
    assert kw.set_field("T3", 9) == "in_place"
    assert f.to_bytes().split(b"\n")[3] == b"2.5,0.3333333333333333,9,1.5"
    out = tmp_path / "out.k"
    f.write(str(out))
    back = m.parse_deck(str(out))
    assert [back.section(1).field(n) for n in ("T1", "T2", "T3", "T4", "ELFORM")] == [2.5, 1.0 / 3.0, 9.0, 1.5, 2]


def test_named_writes_go_where_fields_are_read(tmp_path):
    text = ("*KEYWORD\n*PART\nfront\n" + row(1, 1, 7) + "\nrear\n" + row(2, 1, 7) + "\n"
            "*SECTION_SHELL\n" + row(1) + "\n" + row(1.0) + "\n" + row(5, 2, 0.8, 3, 0, 0, 1) + "\n" + row(2.0) + "\n"
            + row(0.0, 45.0, 90.0) + "\n"
            "*SECTION_BEAM\n" + row(3, 1) + "\n" + row(2.0, 2.0, 1.0, 1.0) + "\n"
            "*NODE\n" + row(1, 0.0, 0.0, 0.0, width=8) + "\n*END\n")
    deck, path = deck_of(tmp_path, text)
    assert deck.part(2).set_field("mid", 99) == "in_place"          # the second part of the block
    assert deck.section(5).set_field("T1", 2.25) == "in_place"       # the second section
    assert deck.section(3).set_field("TS2", 3.5) == "in_place"       # the card ELFORM 1 brings
    assert deck.section(3).set_field("A", 1.0) is None               # no such card in this section
    assert deck.part(1).set_field("NO_SUCH_FIELD", 1) is None
    changed = lines_changed(path.read_bytes(), deck.files()[0].to_bytes())
    assert [i + 1 for i, _, _ in changed] == [6, 11, 15]
    out = tmp_path / "out.k"
    deck.files()[0].write(str(out))
    back = m.parse_deck(str(out))
    assert back.part(1).field("mid") == 7 and back.part(2).field("mid") == 99
    assert back.section(1).field("T1") == 1.0 and back.section(5).field("T1") == 2.25
    assert back.section(5).field("ICOMP") == 1 and back.section(3).field("TS2") == 3.5


def test_writing_over_a_parameter_writes_the_value(tmp_path):
    text = ("*KEYWORD\n*PARAMETER\n" + "Rthick".ljust(10) + "1.5".rjust(10) + "\n*SECTION_SHELL\n" + row(1) + "\n"
            + row("&thick", 1.5) + "\n*END\n")
    deck, path = deck_of(tmp_path, text)
    assert deck.section(1).field("T1") == 1.5
    assert deck.section(1).set_field("T1", 2.0) == "in_place"
    assert deck.files()[0].to_bytes().split(b"\n")[5] == row(2, 1.5).encode()  # 2.0 is written "2"


def test_long_format_fields_are_twice_as_wide(tmp_path):
    text = "*KEYWORD LONG=Y\n*NODE\n" + row(1, 0.0, 0.0, 0.0, width=20) + "\n*END\n"
    deck, _ = deck_of(tmp_path, text)
    (kw,) = deck.keywords("NODE")
    assert kw.set_field("y", 123456789.125) == "in_place"
    assert deck.files()[0].to_bytes().split(b"\n")[2] == row(1, 0.0, 123456789.125, 0.0, width=20).encode()


def test_validation_and_reads_see_the_disk_and_two_decks_do_not_share_edits(tmp_path):
    text = "*KEYWORD\n*PART\np\n" + row(1, 1, 7) + "\n*MAT_ELASTIC\n" + row(7) + "\n*SECTION_SHELL\n" + row(1) + "\n\n*END\n"
    deck, path = deck_of(tmp_path, text)
    other = m.parse_deck(str(path))
    (part,) = deck.keywords("PART")
    assert part.set_field("MID", 5) == "in_place"
    assert part.field("mid") == 7 and deck.validate([Rule.references_resolve()]).is_clean()
    assert b"         5" in deck.files()[0].to_bytes()
    assert not other.files()[0].dirty and other.files()[0].to_bytes() == path.read_bytes()


def test_a_file_placed_twice_is_one_text(tmp_path):
    (tmp_path / "mesh.k").write_text("*KEYWORD\n*NODE\n" + row(1, width=8) + row(0.0, 0.0, 0.0, width=16) + "\n*END\n")
    text = ("*KEYWORD\n*INCLUDE_TRANSFORM\nmesh.k\n" + row(0) + "\n\n\n\n*INCLUDE_TRANSFORM\nmesh.k\n" + row(1000)
            + "\n\n\n\n*END\n")
    deck, _ = deck_of(tmp_path, text)
    files = [f for f in deck.files() if f.path.endswith("mesh.k")]
    assert len(files) == 2
    assert files[0].set_field(1, 0, 1, [8, 16, 16, 16], 5.5) == "in_place"
    assert files[1].set_field(1, 0, 2, [8, 16, 16, 16], 6.5) == "in_place"
    assert files[0].to_bytes() == files[1].to_bytes() and files[1].dirty
    node = files[0].to_bytes().split(b"\n")[2]
    assert node == row(1, width=8).encode() + row(5.5, 6.5, 0.0, width=16).encode()


def test_a_failed_write_leaves_the_file(tmp_path):
    deck, path = deck_of(tmp_path, SHELL)
    (kw,) = deck.keywords("SECTION_SHELL")
    kw.set_field("T1", 3.0)
    with pytest.raises(OSError):
        deck.files()[0].write(str(tmp_path / "no" / "such" / "dir.k"))
    assert path.read_text() == SHELL
    deck.files()[0].write(str(path))   # over its own path, while it is read
    assert m.parse_deck(str(path)).section(1).field("T1") == 3.0


def test_out_of_range_addresses_write_nothing(tmp_path):
    deck, _ = deck_of(tmp_path, SHELL)
    f = deck.files()[0]
    assert f.set_field(99, 0, 0, [10], 1) is None
    assert f.set_field(1, 2, 0, [10], 1) is None     # two card lines
    assert f.set_field(1, 0, 8, [10] * 8, 1) is None
    assert not f.dirty


def test_rows_count_blank_cards_and_title_lines(tmp_path):
    text = "*KEYWORD\n*SECTION_SHELL_TITLE\nshell one\n" + row(1) + "\n\n$ c\n" + row(9) + "\n*END\n"
    deck, path = deck_of(tmp_path, text)
    f = deck.files()[0]
    assert f.set_field(1, 0, 0, [80], "renamed") == "in_place"
    assert f.set_field(1, 2, 0, [10], 2.5) == "in_place"     # the blank line inside the block is row 2
    assert f.to_bytes().split(b"\n")[2:5] == [b"renamed".rjust(80), row(1).encode(), row(2.5).encode()]


def test_a_write_while_the_deck_is_read_elsewhere_is_refused(tmp_path):
    path = tmp_path / "big.k"
    path.write_bytes(b"*KEYWORD\n*NODE\n" + b"       1             0.0             0.0             0.0\n" * 300_000
                     + b"*SECTION_SHELL\n" + row(1).encode() + b"\n" + row(1.0).encode() + b"\n*END\n")
    deck = m.parse_deck(str(path))
    (kw,) = deck.keywords("SECTION_SHELL")
    seen, done = [], threading.Event()

    def reader():
        try:
            for _ in range(50):
                if seen:
                    break
                deck.table("NODE")
        finally:
            done.set()

    t = threading.Thread(target=reader)
    t.start()
    while not done.is_set() and not seen:
        try:
            kw.set_field("T1", 2.0)
        except RuntimeError as e:
            seen.append(e.args)
    t.join()
    assert seen == [("Already borrowed",)]
    assert kw.set_field("T1", 2.0) == "in_place"


# ------------------------------------------------------------------ the corpus

def corpus_decks():
    root = CORPUS / "decks"
    if not root.is_dir():
        return []
    return sorted(p for p in root.rglob("*") if p.is_file())


def new_value(kind, old, width, wide=False):
    if kind == "int":
        return (old + 1 if isinstance(old, int) else 7)
    if kind == "float":
        if wide:
            return 1.0 / 3.0
        return (old * 2 + 0.5 if isinstance(old, float) and abs(old) < 1e6 else 2.5)
    return "zq" if width >= 2 else "z"


def samples(path, block):
    """A few fields of the block to write: of each kind, on the first and last records."""
    lines = m._block_cards(str(path), block)
    picked, seen = [], set()
    for line, record, keys, widths, kinds, raw_row, values, decides in lines:
        for k, (key, width, kind, value, decide) in enumerate(zip(keys, widths, kinds, values, decides)):
            # a field that decides which cards follow would change what
            # every later line is: not a one-field change
            if not key or key == "TITLE" or decide:
                continue
            if isinstance(value, str) and value.startswith(("&", "-&")):
                continue
            tag = (kind, record == lines[0][1])
            if tag in seen and record != lines[-1][1]:
                continue
            seen.add(tag)
            picked.append((line, record, k, key, width, kind, raw_row, value, widths))
    return picked[:6]


@pytest.mark.parametrize("path", corpus_decks(), ids=lambda p: str(p.relative_to(CORPUS)))
def test_corpus_writes_change_one_field(tmp_path, path):
    kf = m.parse_keyword_file(str(path))
    disk = path.read_bytes()
    wrote = 0
    for block in range(kf.num_blocks):
        try:
            before = m._block_cards(str(path), block)
        except KeyError:
            continue
        for n, (line, record, k, key, width, kind, raw_row, old, widths) in enumerate(samples(path, block)):
            deck = m.parse_deck(str(path))
            f = deck.files()[0]
            value = new_value(kind, old, width, wide=(n == 1 and kind == "float"))
            result = f.set_field(block, raw_row, k, widths, value)
            assert result in ("in_place", "reflowed"), (block, key)
            after = f.to_bytes()
            changed = lines_changed(disk, after)
            assert [i + 1 for i, _, _ in changed] in ([line], []), (block, key, changed)
            out = tmp_path / path.name
            out.write_bytes(after)
            back = m._block_cards(str(out), block)
            assert len(back) == len(before)
            for (l0, r0, k0, w0, t0, row0, v0, _), (l1, r1, k1, w1, t1, row1, v1, _) in zip(before, back):
                assert (l0, r0, k0) == (l1, r1, k1)
                for j, (a, b) in enumerate(zip(v0, v1)):
                    if l0 == line and j == k:
                        want = float(value) if kind == "float" else value
                        assert b == want, (block, key, b, want)
                    else:
                        assert a == b or (a == "" and b == ""), (block, l0, k0[j], a, b)
            wrote += 1
    if wrote == 0:
        pytest.skip("no library blocks with fields to write")
