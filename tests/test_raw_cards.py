"""Raw cards (`KeywordFile.keyword(i)["cards"]`) cut as the solver reads each
line: by the columns of the card the library's structure places there, so
that writing them back with `set_keyword` keeps every value."""
import pytest

import _morvik as m
from conftest import CORPUS


def row(*values, width=10):
    return "".join(str(v).rjust(width) for v in values)


def parse(tmp_path, text):
    path = tmp_path / "deck.k"
    path.write_text(text)
    return m.parse_keyword_file(str(path)), path


@pytest.mark.parametrize("block, cards", [
    # 10-column fields
    ("*SECTION_SHELL\n" + row(1, 2, 1.0, 5) + "\n" + row(1.5, 1.5, 1.5, 1.5) + "\n",
     [["1", "2", "1.0", "5"], ["1.5", "1.5", "1.5", "1.5"]]),
    # the node card: 8, then 16-column coordinates
    ("*NODE\n" + row(1, width=8) + row(0.5, -1.25, 1e3, width=16) + row(1, 2, width=8) + "\n",
     [["1", "0.5", "-1.25", "1000.0", "1", "2"]]),
    # a heading is one text, commas included; parameters stay as written
    ("*PART\nSteel, DP600 left\n" + row(1, "&sec", 7) + "\n", [["Steel, DP600 left"], ["1", "&sec", "7"]]),
    # long format: 20 columns at least
    ("*SECTION_SHELL +\n" + row(1, 2, width=20) + "\n", [["1", "2"]]),
    # a keyword the library does not know: 8-byte chunks
    ("*MYCARDS\n" + row(1, 2, 1.0, 5) + "\n", [["", "1", "2", "1.0", "5"]]),
    # *TITLE and *INCLUDE lines are one text each
    ("*TITLE\nCar, front crash\n", [["Car, front crash"]]),
    ("*INCLUDE\nparts/doors_and_hinges.k\n", [["parts/doors_and_hinges.k"]]),
])
def test_cards_are_cut_by_their_fields(tmp_path, block, cards):
    kf, _ = parse(tmp_path, "*KEYWORD\n" + block + "*END\n")
    assert kf.keyword(1)["cards"] == cards


def corpus_files():
    root = CORPUS / "decks"
    return sorted(p for p in root.rglob("*") if p.is_file()) if root.is_dir() else []


@pytest.mark.parametrize("path", corpus_files(), ids=lambda p: str(p.relative_to(CORPUS)))
def test_raw_cards_written_back_keep_every_value(tmp_path, path):
    """set_keyword(i, name, keyword(i)["cards"]) on every block of a library
    keyword reads back every field of every record as before (values, not
    bytes: the cards come back in free format)."""
    kf = m.parse_keyword_file(str(path))
    checked = 0
    for block in range(kf.num_blocks):
        try:
            before = m._block_cards(str(path), block)
        except KeyError:
            continue
        kw = kf.keyword(block)
        kf.set_keyword(block, kw["name"], kw["cards"], kw["options"])
        checked += 1
    if not checked:
        pytest.skip("no blocks of library keywords")
    out = tmp_path / path.name
    out.write_bytes(kf.to_bytes())
    for block in range(kf.num_blocks):
        try:
            before = m._block_cards(str(path), block)
        except KeyError:
            continue
        after = m._block_cards(str(out), block)
        got = [(record, keys, values) for _, record, keys, _, _, _, values, _ in after]
        want = [(record, keys, values) for _, record, keys, _, _, _, values, _ in before]
        assert got == want, (block, kf.block_names()[block])
