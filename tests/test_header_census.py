"""Pre-processors write a `$#` comment line naming the fields above each card
they write. Those headers say which card the solver reads on the next line,
so they check the card structure: for every header directly above a data line
of a library keyword in the corpus decks, the names must be those of the card
the structure places on that line.

How a header is compared with the card's keys (rules, not exceptions):
- names are compared without regard to case; a key's `@card` suffix and a
  within-card `_2`, `_3` suffix are not part of the name a header gives;
- a placeholder name (`-`, `unused`, `unused1`, `not_used`, `blank`) stands
  for any field;
- a library field whose name holds blanks ("LCO or A1") takes as many words;
- a header may name fewer fields than the card has (the line ends early), not
  more;
- fields renamed by later solver versions read as their new names (RENAMED:
  the contact surfaces were SSID/MSID before SURFA/SURFB), and a part's
  title is its `heading`.
Disagreements left after these rules must each be listed in ACCEPTED with the
reason they are not a fault of the structure.
"""
import os
import re

import pytest

import _morvik as m
from conftest import CORPUS

PLACEHOLDER = re.compile(r"^(-+|unused\d*|not_used\d*|notused\d*|blank)$", re.I)

# Field names that headers give differently from the library, by keyword
# family: those of earlier solver versions, and the part's title, which the
# library's hand-written *PART calls `heading`.
RENAMED = {
    "CONTACT_": {"ssid": "surfa", "msid": "surfb", "sstyp": "surfatyp", "mstyp": "surfbtyp",
                 "sboxid": "saboxid", "mboxid": "sbboxid", "spr": "sapr", "mpr": "sbpr"},
    "PART": {"title": "heading"},
}

# (file relative to the corpus decks, line of the card) -> why the header and
# the card the structure reads there differ without a fault of the structure.
ACCEPTED = {}


def header_words(line):
    return line[2:].decode("latin-1").split()


def matches(keyword, header, keys):
    """Whether the words of a header name the fields keyed `keys`."""
    renamed = {}
    for family, table in RENAMED.items():
        if keyword.upper().startswith(family):
            renamed.update(table)
    words = [renamed.get(w.lower(), w.lower()) for w in header]
    at = 0
    for key in keys:
        if at == len(words):
            return True  # the header stops early
        name = re.sub(r"_\d+$", "", key.split("@")[0]).lower()
        parts = name.split()
        take = words[at:at + len(parts)]
        if len(parts) > 1 and " ".join(take) == name:
            at += len(parts)
            continue
        word = words[at]
        at += 1
        if not key or PLACEHOLDER.match(word) or PLACEHOLDER.match(name):
            continue
        if word != name and word != key.lower():
            return False
    return at == len(words)


def headers(path):
    """(line of the card, keyword, header words, keys of the card placed there)."""
    data = path.read_bytes()
    lines = data.split(b"\n")
    kf = m.parse_keyword_file(str(path))
    names = kf.block_names()
    for block in range(kf.num_blocks):
        try:
            placed = m._block_cards(str(path), block)
        except KeyError:
            continue  # not a library keyword
        for line_no, _record, keys, *_rest in placed:
            above = lines[line_no - 2].rstrip(b"\r") if line_no >= 2 else b""
            if above.startswith(b"$#"):
                yield line_no, names[block], header_words(above), keys


def census():
    decks = CORPUS / "decks"
    compared, disagreements = 0, {}
    for root, _dirs, files in os.walk(decks):
        for name in sorted(files):
            path = decks.parent / os.path.relpath(os.path.join(root, name), decks.parent)
            rel = os.path.relpath(path, decks)
            try:
                found = list(headers(path))
            except (OSError, ValueError):
                continue
            for line_no, keyword, header, keys in found:
                # A header naming one field twice was not written from a card.
                if len({w.lower() for w in header if not PLACEHOLDER.match(w)}) != \
                        len([w for w in header if not PLACEHOLDER.match(w)]):
                    continue
                compared += 1
                if not matches(keyword, header, keys):
                    disagreements[(rel, line_no)] = (keyword, header, keys)
    return compared, disagreements


@pytest.fixture(scope="module")
def corpus_census():
    if not (CORPUS / "decks").is_dir():
        pytest.skip(f"corpus not found at {CORPUS}")
    return census()


def test_every_header_names_the_card_read_below_it(corpus_census):
    compared, disagreements = corpus_census
    print(f"\n$# headers compared: {compared}; disagreements left: {len(disagreements)} (all accepted)")
    assert compared > 0
    unexplained = {k: v for k, v in disagreements.items() if k not in ACCEPTED}
    assert not unexplained, "\n".join(f"{f}:{ln} *{kw}: header {h} over card {k}"
                                      for (f, ln), (kw, h, k) in unexplained.items())


def test_every_accepted_disagreement_is_still_one(corpus_census):
    _, disagreements = corpus_census
    assert set(ACCEPTED) <= set(disagreements)


@pytest.mark.parametrize("keyword, header, keys, expected", [
    ("SECTION_BEAM", ["ts1", "ts2", "tt1", "tt2", "print", "-", "itoff"],
     ["TS1", "TS2", "TT1", "TT2", "PRINT", "UNUSED", "ITOFF"], True),
    ("SECTION_BEAM", ["a", "iss", "itt"], ["TS1", "TS2", "TT1", "TT2"], False),
    ("MAT_RIGID", ["lco", "or", "a1", "a2"], ["LCO OR A1", "A2", "A3"], True),
    ("CONTACT_AUTOMATIC_SINGLE_SURFACE", ["ssid", "msid"], ["SURFA", "SURFB", "SURFATYP"], True),
    ("SECTION_SHELL", ["ssid", "msid"], ["SURFA", "SURFB"], False),
    ("CONTACT_ERODING_SINGLE_SURFACE", ["penmax", "thkopt", "shlthk", "snlog", "isym"],
     ["PENMAX", "THKOPT", "SHLTHK", "SNLOG", "ISYM@B"], True),
    ("SET_NODE_LIST", ["nid1", "nid2", "nid3"], ["NID1", "NID2"], False),
])
def test_header_comparison_rules(keyword, header, keys, expected):
    assert matches(keyword, header, keys) is expected
