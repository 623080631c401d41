"""Keyword files: block split, names and options, raw cards, lossless round trip, writing."""

import os
import stat
import threading

import pytest

import _morvik as m
from conftest import TEXT_HEAD, corpus_files
import unprivileged


def parse_bytes(tmp_path, data: bytes, name: str = "deck.k"):
    path = tmp_path / name
    path.write_bytes(data)
    return m.parse_keyword_file(str(path))


# ------------------------------------------------------------------ block split


def test_blocks_names_and_comment_prefix(tmp_path):
    kf = parse_bytes(tmp_path, b"$ header\n*KEYWORD\n*NODE\n1,0.0,0.0,0.0\n*END\n")
    assert kf.num_blocks == 3
    assert kf.block_names() == ["KEYWORD", "NODE", "END"]
    # the title comment belongs to block 0, ahead of its keyword line
    assert kf.keyword(0) == {"name": "KEYWORD", "options": [], "cards": []}
    assert kf.keyword(1)["cards"] == [["1", "0.0", "0.0", "0.0"]]


def test_comments_directly_above_a_keyword_belong_to_it(tmp_path):
    data = b"*NODE\n1\n$ about part\n\n  $ indented\n*PART\n"
    kf = parse_bytes(tmp_path, data)
    assert kf.keyword(0)["cards"] == [["1"]]
    # replacing the *PART block keeps its attached comments and drops nothing else
    kf.set_keyword(1, "PART", [])
    assert kf.to_bytes() == b"*NODE\n1\n$ about part\n\n  $ indented\n*PART\n"
    kf.set_keyword(0, "NODE", [["2"]])
    assert kf.to_bytes() == b"*NODE\n2\n$ about part\n\n  $ indented\n*PART\n"


@pytest.mark.parametrize(
    "data, names",
    [
        (b"  *NODE\n*PART\n", ["PART"]),  # a star after blanks is no keyword line
        (b"*A\r*B\n*C", ["A", "C"]),  # CR alone is no line end
        (b"no keywords here\n", []),
        (b"", []),
        (b"*node\n*Part_Title\n", ["node", "Part_Title"]),
        (b"*END", ["END"]),
    ],
)
def test_keyword_lines(tmp_path, data, names):
    kf = parse_bytes(tmp_path, data)
    assert kf.block_names() == names
    assert kf.to_bytes() == data


def test_star_after_blanks_is_a_card_of_the_previous_block(tmp_path):
    kf = parse_bytes(tmp_path, b"*PART\n  *NODE\n")
    assert kf.num_blocks == 1
    assert kf.keyword(0)["cards"] == [["*NODE"]]


def test_options_and_crlf(tmp_path):
    data = b"*KEYWORD LONG=S 64M\r\n*NODE \t+ \r\n1,2\r\n*END\r\n"
    kf = parse_bytes(tmp_path, data)
    assert kf.keyword(0) == {"name": "KEYWORD", "options": ["LONG=S", "64M"], "cards": []}
    assert kf.keyword(1) == {"name": "NODE", "options": ["+"], "cards": [["1", "2"]]}
    assert kf.to_bytes() == data


def test_last_line_without_line_feed(tmp_path):
    kf = parse_bytes(tmp_path, b"*NODE\n1\n*END")
    assert kf.block_names() == ["NODE", "END"]
    assert kf.keyword(1)["cards"] == []


def test_empty_and_keywordless_files(tmp_path):
    empty = parse_bytes(tmp_path, b"", "empty.k")
    assert empty.num_blocks == 0 and empty.to_bytes() == b""
    plain = parse_bytes(tmp_path, b"just text\n", "plain.k")
    assert plain.to_bytes() == b"just text\n"
    with pytest.raises(IndexError, match=r"^block index 0 out of range$"):
        plain.keyword(0)


@pytest.mark.parametrize("index, name", [(0, "A"), (2, "C"), (-1, "C"), (-3, "A"), (3, None), (-4, None)])
def test_block_indices_count_from_either_end(tmp_path, index, name):
    kf = parse_bytes(tmp_path, b"*A\n*B\n*C\n")
    if name is None:
        with pytest.raises(IndexError) as e:
            kf.keyword(index)
        assert e.value.args == (f"block index {index} out of range",)
        with pytest.raises(IndexError):
            kf.set_keyword(index, "X", [])
        return
    assert kf.keyword(index)["name"] == name
    kf.set_keyword(index, "X", [])
    assert kf.to_bytes() == b"*A\n*B\n*C\n".replace(f"*{name}\n".encode(), b"*X\n")


def test_invalid_utf8_names_are_empty_fields_latin1_and_the_bytes_round_trip(tmp_path):
    data = b"*N\xffODE opt\xfe\n1\xff,2\nTr\xe4ger\n*END\n"
    kf = parse_bytes(tmp_path, data)
    assert kf.keyword(0) == {"name": "", "options": [], "cards": [["1\u00ff", "2"], ["Tr\u00e4ger"]]}
    assert kf.to_bytes() == data


# ------------------------------------------------------------------ long format


@pytest.mark.parametrize(
    "first_line, is_long",
    [
        (b"*KEYWORD LONG=Y", True),
        (b"*KEYWORD LONG = y", True),
        (b"*keyword long=s", True),
        (b"*KEYWORD_ID LONG=S", True),
        (b"*KEYWORD LONGX LONG=S", False),  # the first LONG decides for the line
        (b"*KEYWORD LONG=N", False),
        (b"*KEYWORD +", False),
        (b"*KEYWORD", False),
    ],
)
def test_long_format_detection(tmp_path, first_line, is_long):
    # a keyword the library does not know: its lines are cut in 8-byte chunks, 20 in long format
    card = b"%20s%20s" % (b"1", b"0.0") + b"%8s" % b"1.5"
    kf = parse_bytes(tmp_path, first_line + b"\n*MYCARDS\n" + card + b"\n")
    cards = kf.keyword(1)["cards"]
    if is_long:
        assert cards == [["1", "0.0", "1.5"]]
    else:
        assert cards[0][:2] == ["", ""]


def test_long_keyword_in_a_card_line_does_not_count(tmp_path):
    kf = parse_bytes(tmp_path, b"*KEYWORD\nLONG=S\n*MYCARDS\n       1     0.0     1.5\n")
    assert kf.keyword(1)["cards"] == [["1", "0.0", "1.5"]]


def test_long_format_twenty_byte_chunks(tmp_path):
    line = b"       1     0.0     1.5"
    kf = parse_bytes(tmp_path, b"*KEYWORD LONG=Y\n*NODE\n" + line + b"\n")
    assert kf.keyword(1)["cards"] == [["1     0.0", "1.5"]]


# ------------------------------------------------------------------ raw cards


@pytest.mark.parametrize(
    "body, cards",
    [
        (b"       1     0.0     1.5\n", [["1", "0.0", "1.5"]]),
        (b"1, 2.5 ,abc\r\n", [["1", "2.5", "abc"]]),
        (b"1,,\n", [["1", "", ""]]),
        (b"  $ not a comment here\n", [["$ not", "a commen", "t here"]]),
        (b"$ comment\n\n   \n", []),
        (b"\t\t\r\n", []),
        (b"       1                       2\n", [["1", "", "", "2"]]),
        # blank lines inside the block are cards of blank fields; after the last card, nothing
        (b"\n1\n$ c\n \t\r\n\n2\n\n\n", [[], ["1"], [], [], ["2"]]),
        (b"   \n  $ not a comment here\n", [[], ["$ not", "a commen", "t here"]]),
    ],
)
def test_raw_cards(tmp_path, body, cards):
    kf = parse_bytes(tmp_path, b"*MYCARDS\n" + body)
    assert kf.keyword(0)["cards"] == cards


# ------------------------------------------------------------------ errors


@pytest.mark.parametrize(
    "name, error, code, text",
    [
        ("nope.k", FileNotFoundError, 2, "No such file or directory (os error 2)"),
        ("", IsADirectoryError, 21, "Is a directory (os error 21)"),
    ],
)
def test_missing_path_and_directory(tmp_path, name, error, code, text):
    # Python's own class for the errno, with errno, the "(os error N)" text
    # and the path set, as open() would raise it.
    path = str(tmp_path / name) if name else str(tmp_path)
    with pytest.raises(OSError) as failed:
        m.parse_keyword_file(path)
    assert type(failed.value) is error
    assert (failed.value.errno, failed.value.strerror, failed.value.filename) == (code, text, path)


def test_unreadable_file(tmp_path):
    path = tmp_path / "secret.k"
    path.write_bytes(b"*NODE\n")
    path.chmod(0)
    out = unprivileged.run(
        """
        import sys, _morvik as m
        try:
            m.parse_keyword_file(sys.argv[1])
        except OSError as e:
            print(type(e).__name__, e.strerror)
        """,
        path,
    )
    assert out.strip() == "PermissionError Permission denied (os error 13)"


def test_binary_file_round_trips(tmp_path):
    # Binary bytes after a text start: a file with NUL bytes at its start is refused.
    data = TEXT_HEAD + bytes(range(256)) * 64 + b"\n*\x00\x01\n" + os.urandom(4096)
    kf = parse_bytes(tmp_path, data, "blob.bin")
    assert kf.to_bytes() == data
    kf.block_names()
    for i in range(kf.num_blocks):
        kf.keyword(i)


@pytest.mark.parametrize("suffix", ["\0", "\0other.k"])
def test_path_with_a_nul_byte_names_no_file(tmp_path, suffix):
    # The system cuts a path at its first NUL: opening or writing the cut
    # path instead would read or replace the wrong file.
    path = tmp_path / "deck.k"
    path.write_bytes(b"*NODE\n")
    with pytest.raises(OSError) as failed:
        m.parse_keyword_file(str(path) + suffix)
    assert (failed.value.errno, failed.value.strerror) == (22, "Invalid argument (os error 22)")
    kf = m.parse_keyword_file(str(path))
    out = tmp_path / "out.k"
    with pytest.raises(OSError) as failed:
        kf.write(str(out) + suffix)
    assert (failed.value.errno, failed.value.strerror) == (22, "Invalid argument (os error 22)")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["deck.k"]


def test_path_argument_errors():
    with pytest.raises(TypeError) as e:
        m.parse_keyword_file(123)
    assert e.value.args == ("expected str, bytes or os.PathLike object, not int",)
    assert e.value.__notes__ == ["while processing 'path'"]


# ------------------------------------------------------------------ round trip


@pytest.mark.parametrize(
    "data",
    [
        b"*KEYWORD\r\n*NODE\r\n       1     0.0\r\n*END\r\n",
        b"*KEYWORD\n*NODE\n1,2,3",
        b"\n\n$ lead\n*A\n\n\n",
        b"\xef\xbb\xbf*KEYWORD\n",
        "*TITLE\ncaf\u00e9 \u00fc\u00df\n*END\n".encode(),
    ],
)
def test_round_trip(tmp_path, data):
    assert parse_bytes(tmp_path, data).to_bytes() == data


DECKS = corpus_files("decks")


@pytest.mark.skipif(not DECKS, reason="real-file corpus not present")
def test_corpus_decks_round_trip_byte_for_byte(tmp_path):
    assert len(DECKS) > 10
    for path in DECKS:
        kf = m.parse_keyword_file(str(path))
        data = path.read_bytes()
        assert kf.to_bytes() == data, path
        out = tmp_path / "copy.k"
        kf.write(str(out))
        assert out.read_bytes() == data, path
        for i in range(kf.num_blocks):
            kf.keyword(i)


# ------------------------------------------------------------------ writing


def test_write_over_own_path_keeps_reading_old_bytes(tmp_path):
    path = tmp_path / "deck.k"
    data = b"*MYCARDS\n" + b"       1     0.0     0.0     0.0\n" * 5000 + b"*END\n"
    path.write_bytes(data)
    kf = m.parse_keyword_file(str(path))
    kf.set_keyword(1, "END", [], ["X"])
    kf.write(str(path))
    expected = data[: data.rindex(b"*END")] + b"*END X\n"
    assert path.read_bytes() == expected
    # the object still reads the bytes it was opened with
    assert kf.keyword(0)["cards"][4999] == ["1", "0.0", "0.0", "0.0"]
    assert kf.to_bytes() == expected
    assert kf.dirty  # writing does not clear edits


def test_write_follows_symlink_and_keeps_permissions(tmp_path):
    real = tmp_path / "real.k"
    real.write_bytes(b"old\n")
    real.chmod(0o640)
    link = tmp_path / "link.k"
    link.symlink_to(real)
    kf = parse_bytes(tmp_path, b"*NODE\n", "src.k")
    kf.write(str(link))
    assert link.is_symlink()
    assert real.read_bytes() == b"*NODE\n"
    assert stat.S_IMODE(real.stat().st_mode) == 0o640
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.k", "real.k", "src.k"]


def test_write_failure_leaves_target_and_object(tmp_path):
    kf = parse_bytes(tmp_path, b"*NODE\n")
    with pytest.raises(FileNotFoundError, match=r"\(os error 2\): "):
        kf.write(str(tmp_path / "missing_dir" / "out.k"))
    with pytest.raises(IsADirectoryError, match=r"\(os error 21\): "):
        kf.write(str(tmp_path))
    assert kf.to_bytes() == b"*NODE\n" and not kf.dirty


# ------------------------------------------------------------------ block replacement


def test_set_keyword_example_from_a_six_line_file(tmp_path):
    data = b"$ c1\n*KEYWORD\n*NODE\n       1             0.0             0.0             0.0\n$ c2\n*END\n"
    kf = parse_bytes(tmp_path, data, "a.k")
    assert repr(kf) == "KeywordFile('%s', 3 blocks)" % (tmp_path / "a.k")
    kf.set_keyword(1, "NODE", [("1", "0.0", "0.0", "0.0"), ["2", "1.0", "0.0", "0.0"]])
    assert kf.to_bytes() == b"$ c1\n*KEYWORD\n*NODE\n1,0.0,0.0,0.0\n2,1.0,0.0,0.0\n$ c2\n*END\n"
    assert kf.dirty
    assert repr(kf).endswith(", 3 blocks, edited)")
    # readers still see the file as opened
    assert kf.block_names() == ["KEYWORD", "NODE", "END"]
    assert kf.keyword(1)["cards"] == [["1", "0.0", "0.0", "0.0"]]


def test_set_keyword_composition(tmp_path):
    kf = parse_bytes(tmp_path, b"$ title\n*NODE\n$ inner\n1\n*END\n")
    kf.set_keyword(0, "PART", [], ["TITLE"])
    assert kf.to_bytes() == b"$ title\n*PART TITLE\n*END\n"
    kf.set_keyword(0, "x", [[], ["only"], ["a", "", "b"]], ["y"])  # second edit replaces the first
    assert kf.to_bytes() == b"$ title\n*x y\n\nonly\na,,b\n*END\n"


@pytest.mark.parametrize(
    "data, index, want",
    [
        # the replacement ends its lines as the file does
        (b"*A\r\n1\r\n*B\r\n2\r\n", 1, b"*A\r\n1\r\n*B\r\n3\r\n"),
        (b"*A\n1\n*B\n2\n", 1, b"*A\n1\n*B\n3\n"),
        # the last line without a line ending: the file's first line decides
        (b"*A\r\n1\r\n*B", 1, b"*A\r\n1\r\n*B\r\n3\r\n"),
        (b"*B", 0, b"*B\n3\n"),
        # mixed: the replaced block's own keyword line decides
        (b"*A\n*B\r\n2\r\n*C\n", 1, b"*A\n*B\r\n3\r\n*C\n"),
        (b"*A\r\n*B\n2\n*C\r\n", 1, b"*A\r\n*B\n3\n*C\r\n"),
        # a comment above keeps its own ending
        (b"$ c\n*A\r\n1\r\n", 0, b"$ c\n*B\r\n3\r\n"),
    ],
)
def test_set_keyword_writes_the_line_ending_of_the_file(tmp_path, data, index, want):
    kf = parse_bytes(tmp_path, data)
    kf.set_keyword(index, "B", [["3"]])
    assert kf.to_bytes() == want


@pytest.mark.parametrize(
    "args, exc, message, note",
    [
        ((5, "N", []), IndexError, "block index 5 out of range", None),
        ((-4, "N", []), IndexError, "block index -4 out of range", None),
        ((2**63, "N", []), OverflowError, None, "index"),
        ((0, "N", "abc"), TypeError, None, "cards"),
        ((0, "N", ["abc"]), TypeError, None, "cards"),
        ((0, "N", [[1]]), TypeError, "'int' object is not an instance of 'str'", "cards"),
        ((0, "N", [], "opt"), TypeError, None, "options"),
        ((0, 7, []), TypeError, "'int' object is not an instance of 'str'", "name"),
        # text that would change the deck beyond the block
        ((0, "", []), ValueError, "keyword name must not be empty", None),
        ((0, "*NODE", []), ValueError, "keyword name must not start with '*': '*NODE'", None),
        ((0, "NODE\n*END", []), ValueError, "keyword name must not hold blanks or line breaks: 'NODE\\n*END'", None),
        ((0, "NODE\r", []), ValueError, "keyword name must not hold blanks or line breaks: 'NODE\\r'", None),
        ((0, "NODE X", []), ValueError, "keyword name must not hold blanks or line breaks: 'NODE X'", None),
        ((0, "NODE\tX", []), ValueError, "keyword name must not hold blanks or line breaks: 'NODE\\tX'", None),
        ((0, "N", [["1", "2\n*END"]]), ValueError, "cards[0][1] holds a line break: '2\\n*END'", None),
        ((0, "N", [[], ["1\r"]]), ValueError, "cards[1][0] holds a line break: '1\\r'", None),
        ((0, "N", [], ["A", "B\n*END"]), ValueError, "options[1] holds a line break: 'B\\n*END'", None),
        # checked before the index
        ((5, "", []), ValueError, "keyword name must not be empty", None),
    ],
)
def test_set_keyword_errors_leave_no_edit(tmp_path, args, exc, message, note):
    kf = parse_bytes(tmp_path, b"*A\n*B\n*C\n")
    with pytest.raises(exc) as err:
        kf.set_keyword(*args)
    if message:
        assert err.value.args == (message,)
    if note:
        assert err.value.__notes__ == [f"while processing '{note}'"]
    assert not kf.dirty and kf.to_bytes() == b"*A\n*B\n*C\n"


def test_parse_from_many_threads_at_once(tmp_path):
    # Many threads opening at once must all succeed and agree.
    path = tmp_path / "big.k"
    path.write_bytes(b"*NODE\n" + b"       1     0.0     0.0     0.0\n" * 20000)
    results = []

    def work():
        results.append(m.parse_keyword_file(str(path)).num_blocks)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [1] * 8

