"""Files that are no keyword text (a d3plot, a binout, random bytes) are refused as a deck's root
and never read as keywords when included; a root that does not exist is FileNotFoundError; an
include written with Windows separators that does not resolve says which file was likely meant."""

import random
import struct

import pytest

import _morvik as m
from conftest import CORPUS, corpus_files


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data.encode() if isinstance(data, str) else data)
    return path


# A d3plot's control block: a title, then small integers as 4-byte words.
D3PLOT_HEAD = b"mapped run".ljust(40) + struct.pack("<8i", 0, 0, 3, 0, 0, 4915, 0, 0)
PGP = b"*MAT_ELASTIC\n-----BEGIN PGP MESSAGE-----\n\x85\x01\x00\x03\n\x00\x00\n-----END PGP MESSAGE-----\n"

ROOT_CASES = {
    "d3plot head": (D3PLOT_HEAD + b"*KEYWORD\n" * 4, False),
    "random bytes": (random.Random(25).randbytes(20000), False),
    "NUL in a card line": (b"*KEYWORD\n*PART\npart\x00one\n*END\n", False),
    "NUL just past an encrypted section": (b"*KEYWORD\n" + PGP + b"\x00\n*END\n", False),
    # ciphertext may hold any byte: a vendor's encrypted material is keyword text
    "NUL in an encrypted section": (b"*KEYWORD\n" + PGP + b"*END\n", True),
    "NUL after the first 64 KiB": (b"*KEYWORD\n" + b"$" * 70000 + b"\n\x00\n*END\n", True),
    "NUL as the 65536th byte": (b"*KEYWORD\n".ljust(65535, b"$") + b"\x00\n*END\n", False),
    "empty": (b"", True),
}


@pytest.mark.parametrize("case", ROOT_CASES)
@pytest.mark.parametrize("parse", [m.parse_deck, m.Deck, m.parse_include_tree, m.parse_keyword_file, m._include_walk])
def test_a_root_that_is_no_keyword_text(tmp_path, monkeypatch, case, parse):
    data, is_text = ROOT_CASES[case]
    write(tmp_path / "run" / "d3plot", data)
    monkeypatch.chdir(tmp_path)
    if is_text:
        parse("run/d3plot")
        return
    with pytest.raises(ValueError) as err:
        parse("run/d3plot")
    assert str(err.value) == "not a keyword file: run/d3plot"  # the path as passed


@pytest.mark.parametrize("parse", [m.parse_deck, m.Deck, m.parse_include_tree, m.parse_keyword_file, m._include_walk])
def test_a_root_that_does_not_exist(tmp_path, parse):
    missing = str(tmp_path / "missing.k")
    with pytest.raises(FileNotFoundError) as err:
        parse(missing)
    assert err.value.filename == missing
    if parse is not m.parse_keyword_file:
        assert err.value.strerror == f"Cannot resolve root path {missing}: No such file or directory (os error 2)"


ROOT = """*KEYWORD
*INCLUDE
mesh.k
*INCLUDE
{binary}
*INCLUDE_BINARY
{binary}
*PART
door
         1         1         1
*END
"""


@pytest.mark.parametrize("binary", ["d3plot", "sub/random.bin"])
def test_an_included_binary_file_is_not_read_and_is_reported(tmp_path, binary):
    write(tmp_path / "mesh.k", "*KEYWORD\n*SECTION_SHELL\n         1\n*END\n")
    # '*' lines in a binary file are no keywords: this one would define part 1 twice
    write(tmp_path / binary, D3PLOT_HEAD + b"\n*PART\nx\n         1         1         1\n")
    root = write(tmp_path / "main.k", ROOT.format(binary=binary))
    deck = m.parse_deck(str(root))
    assert [f.path for f in deck.files()] == [str(root), str(tmp_path / "mesh.k")]
    assert [c.path for c in m.parse_include_tree(str(root)).children] == [str(tmp_path / "mesh.k")]
    assert [n["path"] for n in m._include_walk(str(root))] == [str(root), str(tmp_path / "mesh.k")]
    report = deck.validate([m.Rule.include_missing(), m.Rule.duplicate_ids(), m.Rule.references_resolve()])
    # *INCLUDE_BINARY names a binary file by design: no finding for it
    assert [(f.rule, f.severity, f.keyword, f.line, f.message) for f in report.findings] == [
        ("include_missing", m.Severity.Error, "INCLUDE", 4, f"include '{binary}' is not a keyword file")]


def test_a_binary_file_included_twice_is_reported_at_each_statement(tmp_path):
    write(tmp_path / "d3plot", D3PLOT_HEAD)
    write(tmp_path / "a.k", "*INCLUDE\nd3plot\n")
    root = write(tmp_path / "main.k", "*INCLUDE\nd3plot\n*INCLUDE\na.k\n")
    report = m.parse_deck(str(root)).validate([m.Rule.include_missing()])
    assert [(f.file, f.line) for f in report.findings] == [(str(root), 1), (str(tmp_path / "a.k"), 1)]


# ------------------------------------------------------------------ Windows paths

HINT = "; a file named 'mesh.k' sits beside the including file: the name is a Windows path, and '\\' separates no folders here"


@pytest.mark.parametrize(
    "name, beside, hint",
    [
        ("C:\\models\\mesh.k", "mesh.k", True),
        ("..\\mesh\\mesh.k", "mesh.k", True),
        ("mesh\\mesh.k", "mesh.k", True),
        ("..\\mesh\\mesh.k", "other.k", False),  # nothing of that name beside it
        ("sub/mesh.k", "mesh.k", False),  # no backslash: no Windows path
        ("..\\mesh\\", "mesh.k", False),  # names a folder
    ],
)
def test_a_windows_path_that_does_not_resolve(tmp_path, name, beside, hint):
    # The including file sits in a folder of its own: "beside" is beside it, not the root.
    write(tmp_path / "inc" / beside, "*KEYWORD\n*END\n")
    write(tmp_path / "inc" / "parts.k", f"*KEYWORD\n*INCLUDE\n{name}\n*END\n")
    root = write(tmp_path / "main.k", "*INCLUDE\ninc/parts.k\n")
    deck = m.parse_deck(str(root))
    (f,) = deck.validate([m.Rule.include_missing()]).findings
    base = f"include '{name}' resolves to a missing file: {tmp_path / 'inc' / name}"
    assert (f.file, f.line, f.message) == (str(tmp_path / "inc" / "parts.k"), 2, base + (HINT if hint else ""))
    assert len(deck.files()) == 2  # resolved as the solver resolves it: not found


# ------------------------------------------------------------------ real files

DECKS = corpus_files("decks")
RESULTS = corpus_files("results")


@pytest.mark.skipif(not DECKS, reason=f"real-file corpus not found at {CORPUS}")
def test_every_corpus_file_of_the_decks_folder_still_opens():
    # One of them carries an encrypted include whose ciphertext holds NUL bytes.
    for path in DECKS:
        deck = m.parse_deck(str(path))
        assert deck.files()[0].path == str(path.resolve())
        assert not [f for f in deck.validate([m.Rule.include_missing()]).findings if "not a keyword" in f.message]


@pytest.mark.skipif(not RESULTS, reason=f"real-file corpus not found at {CORPUS}")
@pytest.mark.parametrize("parse", [m.parse_deck, m.parse_include_tree, m.parse_keyword_file])
def test_corpus_result_files_are_no_keyword_files(parse):
    for path in RESULTS:
        with pytest.raises(ValueError, match="^not a keyword file: "):
            parse(str(path))
