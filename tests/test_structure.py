"""Built-in keywords read by their card structure: the records a solver sees.

Conditional cards, tables and series with counts or running to the end of
the block, repeated sets, option cards by name and by more lines, blank
cards, the long and free formats; checked on small fixtures, on every deck of
the corpus and on random blocks of every library entry against a plain
reading by the keyword data's own structure (structure_reference.py).
"""
import math
import random

import numpy as np
import pytest

import _morvik as m
import structure_reference as ref
from conftest import CORPUS, corpus_files


def plain(cols):
    return {k: (v.tolist() if isinstance(v, np.ndarray) else v) for k, v in cols.items()}


def deck(tmp_path, text, name="deck.k"):
    path = tmp_path / name
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    return path


def read(tmp_path, text, keyword):
    return plain(m.parse_keyword_file(str(deck(tmp_path, text))).parse_builtin(keyword))


def row(*values, width=10):
    return "".join(str(v).rjust(width) for v in values)


@pytest.fixture(scope="module")
def lib():
    if not (ref.KEYWORDS / "structure.jsonl").is_file():
        pytest.skip(f"keyword data not found at {ref.KEYWORDS}")
    return ref.Library()


# ------------------------------------------------------------------ each item kind

CASES = [
    # A conditional card, absent: a one-line *SECTION_SOLID is one section.
    ("conditional card absent", "*SECTION_SOLID\n" + row(1, 1) + "\n", "SECTION_SOLID",
     {"SECID": [1], "ELFORM": [1], "NIP": [0], "XI": [], "XI.offsets": [0, 0], "Pi.offsets": [0, 0]}),
    # ... present, with the table of NIP rows and the series of LMC values it brings.
    ("conditional card present, table and series with counts",
     "*SECTION_SOLID\n" + row(7, 101) + "\n" + row(2, 0, 0, 0, 3) + "\n" + row(0.1, 0.2, 0.3, 0.4) + "\n"
     + row(0.5, 0.6, 0.7, 0.8) + "\n" + row(1.0, 2.0, 3.0) + "\n" + row(9, 1) + "\n",
     "SECTION_SOLID",
     {"SECID": [7, 9], "ELFORM": [101, 1], "NIP": [2, 0], "LMC": [3, 0], "XI": [0.1, 0.5], "WGT": [0.4, 0.8],
      "XI.offsets": [0, 2, 2], "Pi": [1.0, 2.0, 3.0], "Pi.offsets": [0, 3, 3]}),
    # A card whose condition reads its own fields: kept when it holds...
    ("card conditional on its own fields, kept", "*CONTROL_IMPLICIT_EIGENVALUE\n" + row(10) + "\n" + row(1) + "\n",
     "CONTROL_IMPLICIT_EIGENVALUE", {"NEIG": [10], "ISOLID": [1], "MSTRSCL": [0.001]}),
    # ... else the line is left for what follows (here: a second record).
    ("card conditional on its own fields, left", "*CONTROL_IMPLICIT_EIGENVALUE\n" + row(10) + "\n" + row(0) + "\n",
     "CONTROL_IMPLICIT_EIGENVALUE", {"NEIG": [10, 0], "ISOLID": [0, 0]}),
    # A table to the end of the block: a curve's points.
    ("table to the end", "*DEFINE_CURVE\n" + row(5) + "\n" + row(0.0, 1.0, width=20) + "\n"
     + row(1.0, 3.0, width=20) + "\n" + row(2.0, 2.0, width=20) + "\n" + "*DEFINE_CURVE\n" + row(6) + "\n",
     "DEFINE_CURVE",
     {"LCID": [5, 6], "SFA": [1.0, 1.0], "A1": [0.0, 1.0, 2.0], "O1": [1.0, 3.0, 2.0], "A1.offsets": [0, 3, 3]}),
    # A series with a count: ICOMP=1 brings NIP angles (NIP 0 counts as 2).
    ("series with a count", "*SECTION_SHELL\n" + row(1, 2, 1.0, 3, 1.0, 0, 1) + "\n" + row(0.1) + "\n"
     + row(30, 45, 60) + "\n" + "*SECTION_SHELL\n" + row(2, 2, 1.0, 0, 1.0, 0, 1) + "\n" + row(0.2) + "\n"
     + row(10, 20) + "\n",
     "SECTION_SHELL", {"SECID": [1, 2], "NIP": [3, 0], "T1": [0.1, 0.2], "Bi": [30.0, 45.0, 60.0, 10.0, 20.0],
                       "Bi.offsets": [0, 3, 5]}),
    # A series to the end: a node set of 30 node lines is one set.
    ("series to the end", "*SET_NODE_LIST\n" + row(3) + "\n"
     + "\n".join(row(*range(8 * k + 1, 8 * k + 9)) for k in range(30)) + "\n",
     "SET_NODE_LIST", {"SID": [3], "SOLVER": ["MECH"], "NID1": list(range(1, 241)), "NID1.offsets": [0, 240]}),
    # A set repeated NPLANE*NTHICK times, each with a series of NHISV values.
    ("nested set with a series", "*INITIAL_STRESS_SHELL\n" + row(5, 1, 2, 3) + "\n" + row(0.0, 1.0) + "\n"
     + row(1, 2, 3) + "\n" + row(0.5, 2.0) + "\n" + row(4, 5, 6) + "\n",
     "INITIAL_STRESS_SHELL",
     {"EID": [5], "T": [0.0, 0.5], "SIGXX": [1.0, 2.0], "HISV1": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0],
      "HISV1.offsets": [0, 3, 6], "T.offsets": [0, 2]}),
    # Option cards by name: the title of _TITLE blocks, empty for the others.
    ("option by name", "*DEFINE_CURVE_TITLE\nmy curve\n" + row(1) + "\n" + row(0.0, 0.0, width=20) + "\n"
     + "*DEFINE_CURVE\n" + row(2) + "\n", "DEFINE_CURVE",
     {"TITLE": ["my curve", ""], "LCID": [1, 2], "A1.offsets": [0, 1, 1]}),
    # Several options in the order the name gives them; optional cards A, B by more lines.
    ("options in name order and by more lines",
     "*CONTACT_AUTOMATIC_SURFACE_TO_SURFACE_MPP_ID\n" + row(1, 2, 3) + "\n" + row(4) + "\n" + row(9, "contact")
     + "\n" + row(11, 12) + "\n" + row(0.2) + "\n" + row(1.0) + "\n" + row(2, 0.5) + "\n" + row(0.3) + "\n",
     "CONTACT_AUTOMATIC_SURFACE_TO_SURFACE",
     # (IGNORE of the MPP card shares its name with card C's, which holds the key)
     {"BCKT": [2], "LCBCKT": [3], "MPP2": [4], "CID": [9], "HEADING": ["contact"], "SURFA": [11], "SURFB": [12],
      "FS": [0.2], "SFSA": [1.0], "SOFT": [2], "SOFSCL": [0.5], "PENMAX": [0.3], "IGAP": [1], "SHLOFF": [0.0]}),
    # _TITLE on an entry without a TITLE option names its ID option.
    ("title as id", "*CONTACT_AUTOMATIC_SURFACE_TO_SURFACE_TITLE\n" + row(8, "front") + "\n" + row(1, 2) + "\n",
     "CONTACT_AUTOMATIC_SURFACE_TO_SURFACE", {"CID": [8], "HEADING": ["front"], "SURFA": [1], "SURFB": [2]}),
    # _TITLE on an entry with neither: one title line before the first record.
    ("title line", "*SECTION_SOLID_TITLE\nsteel solid\n" + row(4, 2) + "\n", "SECTION_SOLID",
     {"SECID": [4], "ELFORM": [2]}),
    # Blank cards: a blank heading line is the heading of the part.
    ("blank card", "*PART\n\n" + row(3, 1, 1) + "\n  \t\n" + row(4, 2, 2) + "\n\n\n", "PART",
     {"heading": ["", ""], "pid": [3, 4], "secid": [1, 2], "mid": [1, 2]}),
    # Blank fields read as the structure's defaults.
    ("defaults", "*SECTION_SHELL\n" + row(1) + "\n\n", "SECTION_SHELL",
     {"SECID": [1], "ELFORM": [2], "SHRF": [1.0], "NIP": [2], "SETYP": [1], "T1": [0.0]}),
    # Long format: every field 20 columns.
    ("long format", "*KEYWORD LONG=Y\n*SECTION_SHELL\n" + row(1, 16, 0.8, 5, width=20) + "\n"
     + row(2.5, width=20) + "\n", "SECTION_SHELL", {"SECID": [1], "ELFORM": [16], "SHRF": [0.8], "NIP": [5], "T1": [2.5]}),
    ("long format of one keyword", "*KEYWORD\n*NODE +\n" + row(7, 1.5, 2.5, 3.5, 1, 2, width=20) + "\n", "NODE",
     {"nid": [7], "x": [1.5], "y": [2.5], "z": [3.5], "tc": [1], "rc": [2]}),
    # Free format: values in field order.
    ("free format", "*SECTION_SHELL\n3,,,,,,1\n1.5,1.5,1.5,1.5\n30,60\n", "SECTION_SHELL",
     {"SECID": [3], "ELFORM": [2], "ICOMP": [1], "NIP": [2], "T4": [1.5], "Bi": [30.0, 60.0]}),
    # Bare names the solver reads as an entry.
    ("alias", "*HOURGLASS\n" + row(5, 4) + "\n", "HOURGLASS_HOURGLASS", {"HGID": [5], "IHQ": [4], "QM": [0.1]}),
    # Solid elements: nodes on the element's line, or on a line of their own.
    ("solid in one line", "*ELEMENT_SOLID\n" + row(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, width=8) + "\n", "ELEMENT_SOLID",
     {"EID": [1], "PID": [2], "N1": [3], "N8": [10]}),
    ("solid in two lines", "*ELEMENT_SOLID\n" + row(1, 2, width=8) + "\n" + row(3, 4, 5, 6, 7, 8, 9, 10, width=8)
     + "\n" + row(11, 2, width=8) + "\n" + row(13, 14, 15, 16, width=8) + "\n", "ELEMENT_SOLID",
     {"EID": [1, 11], "PID": [2, 2], "N1": [3, 13], "N4": [6, 16], "N8": [10, 0]}),
    ("orthotropic solid in two lines", "*ELEMENT_SOLID_ORTHO\n" + row(1, 2, width=8) + "\n"
     + row(3, 4, 5, 6, width=8) + "\n" + row(1.0, 0.0, 0.0, width=16) + "\n" + row(0.0, 1.0, 0.0, width=16) + "\n",
     "ELEMENT_SOLID_ORTHO", {"EID": [1], "N4": [6], "A1": [1.0], "D2": [1.0]}),
    # Every remaining line as text.
    ("text", "*DEFINE_FUNCTION\n" + row(1, "f") + "\nfloat f(float x)\n{\n  return 2*x;\n}\n", "DEFINE_FUNCTION",
     {"FID": [1], "FUNCTION": ["float f(float x)\n{\n  return 2*x;\n}"]}),
]


@pytest.mark.parametrize("text, keyword, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_item_kinds(tmp_path, text, keyword, expected):
    got = read(tmp_path, "*KEYWORD\n" + text + "*END\n" if not text.startswith("*KEYWORD") else text + "*END\n",
               keyword)
    assert {k: got[k] for k in expected} == expected


def test_option_variants_read_as_their_entry(tmp_path):
    text = ("*KEYWORD\n*DEFINE_CURVE_TITLE\nfirst\n" + row(1) + "\n*DEFINE_CURVE\n" + row(2) + "\n"
            "*define_curve_title\nthird\n" + row(3) + "\n*END\n")
    kf = m.parse_keyword_file(str(deck(tmp_path, text)))
    base = plain(kf.parse_builtin("DEFINE_CURVE"))
    assert base["TITLE"] == ["first", "", "third"] and base["LCID"] == [1, 2, 3]
    for name in ("DEFINE_CURVE_TITLE", "define_curve_title"):
        assert plain(kf.parse_builtin(name)) == base


def test_offsets_slice_each_record(tmp_path):
    text = "*KEYWORD\n*SET_NODE_LIST\n" + row(1) + "\n" + row(10, 11, 12) + "\n*SET_NODE_LIST_TITLE\nends\n" \
        + row(2) + "\n" + row(20) + "\n" + row(21, 22) + "\n*END\n"
    cols = m.parse_keyword_file(str(deck(tmp_path, text))).parse_builtin("SET_NODE_LIST")
    offsets = cols["NID1.offsets"]
    # the blank slots after a run's last value are no values; blank slots on
    # an earlier line are (they read as 0, as the solver reads them)
    assert offsets.dtype == np.int64 and offsets.tolist() == [0, 3, 13]
    ids = cols["NID1"]
    per_set = [ids[offsets[r]:offsets[r + 1]] for r in range(len(cols["SID"]))]
    assert [s[s != 0].tolist() for s in per_set] == [[10, 11, 12], [20, 21, 22]]
    assert cols["TITLE"] == ["", "ends"]


@pytest.mark.parametrize("name", ["PART_TITLE", "Section_Shell_Title", "DEFINE_CURVE_TITLE", "HOURGLASS",
                                  "SET_NODE", "SET_NODE_TITLE", "CONTACT_AUTOMATIC_SURFACE_TO_SURFACE_ID_MPP",
                                  "LOAD_SEGMENT_ID", "NODE+"])
def test_names_the_solver_reads_are_found(tmp_path, name):
    kf = m.parse_keyword_file(str(deck(tmp_path, "*KEYWORD\n*END\n")))
    assert isinstance(kf.parse_builtin(name), dict)


@pytest.mark.parametrize("name", ["SECTION_SHELL_FOO", "SECTION_SHELL_TITLE_TITLE", "MAT_ELASTIC_ID", "PART_",
                                  "_TITLE", "CONTACT_AUTOMATIC_SURFACE_TO_SURFACE_MPP_MPP"])
def test_names_with_unknown_option_words_are_not_found(tmp_path, name):
    kf = m.parse_keyword_file(str(deck(tmp_path, "*KEYWORD\n*END\n")))
    with pytest.raises(KeyError) as info:
        kf.parse_builtin(name)
    assert info.value.args == (f"'{name}' is not in the built-in keyword library",)


# ------------------------------------------------------------------ the corpus


CORPUS_DECKS = corpus_files("decks")


@pytest.mark.parametrize("path", CORPUS_DECKS, ids=[str(p.relative_to(CORPUS)) for p in CORPUS_DECKS])
def test_corpus_reads_as_the_structure_says(lib, path):
    data = path.read_bytes()
    kf = m.parse_keyword_file(str(path))
    by_entry = ref.blocks_by_entry(lib, [data])
    for entry, blocks in by_entry.items():
        want = ref.Reader(lib, entry).read(blocks)
        got = plain(kf.parse_builtin(blocks[0][0]))
        assert list(got) == list(want), entry
        for key, column in want.items():
            assert same_values(got[key], column), (entry, key)


def same_values(a, b):
    return len(a) == len(b) and all(
        x == y or (isinstance(x, float) and isinstance(y, float) and math.isnan(x) and math.isnan(y))
        for x, y in zip(a, b))


def corpus_read(rel, keyword):
    path = CORPUS / "decks" / rel
    if not path.is_file():
        pytest.skip(f"corpus deck not found: {path}")
    return plain(m.parse_keyword_file(str(path)).parse_builtin(keyword))


def test_corpus_sections_of_one_line():
    # Both decks hold one-line *SECTION_SOLID blocks, which the fixed-group
    # reading of all its cards missed.
    sec = corpus_read("pyansys/keywords/expand_test/bird_B.k", "SECTION_SOLID")
    assert (sec["SECID"], sec["ELFORM"], sec["XI.offsets"]) == ([2], [12], [0, 0])
    sec = corpus_read("pyansys/keywords/test_node_sets.k", "SECTION_SOLID")
    assert (sec["SECID"], sec["ELFORM"]) == ([1], [1])
    sec = corpus_read("pyansys/keywords/expand_test/bird_B.k", "SECTION_SHELL")
    assert sec["SECID"] == [1] and sec["T1"] == [0.1] and sec["NIP"] == [2] and sec["Bi"] == []


def test_corpus_node_and_segment_sets():
    sets = corpus_read("pyansys/keywords/test_node_sets.k", "SET_NODE_LIST")
    assert sets["SID"] == [1, 2, 7] and sets["TITLE"] == ["", "", "Node_Set_7"]
    # the first two sets end with four ids on their last line: 164 ids, not 168
    assert sets["NID1.offsets"] == [0, 164, 328, 616]
    assert sets["NID1"][:3] == [4801, 4802, 4803] and sets["NID1"][163] == 4964
    seg = corpus_read("pyansys/keywords/test_multiline_comment.k", "SET_SEGMENT")
    assert seg["SID"] == [1, 2] and seg["SOLVER"] == ["MECH", "MECH"]
    assert seg["N1"] == [2842, 2846, 626] and seg["N4"] == [3242, 2843, 627] and seg["N1.offsets"] == [0, 2, 3]


def test_corpus_curves():
    cur = corpus_read("pyansys/keywords/test_node_sets.k", "DEFINE_CURVE")
    assert cur["LCID"] == [2, 3, 4, 7] and cur["A1.offsets"] == [0, 3, 6, 9, 12]
    assert cur["A1"][:3] == [0.0, 0.1, 1.0] and cur["O1"][9:] == [0.0, -10000.0, -10000.0]
    cur = corpus_read("pyansys/run/basic-eddy-current/voltage.k", "DEFINE_CURVE")
    assert cur["LCID"] == [10] and cur["SFO"] == [100.0] and cur["A1.offsets"] == [0, 10]
    assert cur["A1"][:3] == [0.0, 2.5e-05, 5e-05] and cur["O1"][-1] == 1.0


def test_corpus_contact_with_option_cards():
    con = corpus_read("pyansys/keywords/test_multiline_comment.k", "CONTACT_AUTOMATIC_SURFACE_TO_SURFACE")
    assert (con["SURFA"], con["SURFB"], con["FS"], con["DT"]) == ([1], [2], [0.2], [1e20])
    # the fourth line is optional card A; "0.00" in the int field SBOPT is unreadable
    assert (con["SOFT"], con["MAXPAR"], con["SBOPT"], con["BSORT"]) == ([2], [1.025], [0], [10])
    assert con["IGAP"] == [1]  # card C absent: its default
    # _TITLE names the ID card; card B is a blank line (its defaults), C and D follow
    con = corpus_read("pyansys/keywords/contact_surface_inputdeck.txt", "CONTACT_AUTOMATIC_SURFACE_TO_SURFACE")
    assert con["SOFT"] == [2] and con["PENMAX"] == [0.0] and con["Q2TRI"] == [3]


def test_corpus_parts_in_one_block():
    part = corpus_read("pyansys/run/case-keywords/projectile.k", "PART")
    assert part["heading"] == ["Projectile", "Plate"] and part["pid"] == [1, 2] and part["mid"] == [1, 2]


# ------------------------------------------------------------------ every entry, random blocks

VALUES = ["0", "1", "2", "3", "-1", "101", "0.5", "1e1", "", "abc", "2.5D1", "4", "1.5-1", "\xe4"]


def random_line(rng):
    r = rng.random()
    if r < 0.1:
        return ""
    if r < 0.15:
        return "$ comment"
    if r < 0.45:
        return ",".join(rng.choice(VALUES) for _ in range(rng.randrange(1, 9)))
    width = rng.choice([8, 10, 10, 16, 20])
    return "".join(rng.choice(VALUES).rjust(width) for _ in range(rng.randrange(1, 9)))


@pytest.mark.parametrize("seed", [0, 1])
def test_every_entry_reads_random_blocks_as_the_structure_says(lib, tmp_path, seed):
    rng = random.Random(seed)
    out = ["*KEYWORD LONG=S" if seed else "*KEYWORD"]
    names = [n for n in lib.cards if " " not in n]
    for name in names:
        options = sorted({o["name"] for o in lib.structure[name].get("options", []) if o["by"] == "name"}
                         | lib.option_words(name))
        suffix = ""
        if options and rng.random() < 0.5:
            suffix = "_" + "_".join(rng.sample(options, rng.randrange(1, len(options) + 1)))
        elif rng.random() < 0.1:
            suffix = "_TITLE"
        out.append("*" + name + suffix + (" +" if rng.random() < 0.05 else ""))
        out += [random_line(rng) for _ in range(rng.randrange(0, 9))]
    out.append("*END")
    data = ("\n".join(out) + "\n").encode("latin-1")
    kf = m.parse_keyword_file(str(deck(tmp_path, data)))
    by_entry = ref.blocks_by_entry(lib, [data])
    for name in names:
        want = ref.Reader(lib, name).read(by_entry.get(name, []))
        got = plain(kf.parse_builtin(name))
        assert list(got) == list(want), name
        for key, column in want.items():
            assert same_values(got[key], column), (name, key)


# ------------------------------------------------------------------ sites for the deck model


def test_locate_field_of_each_record_row_and_value(tmp_path):
    text = ("*KEYWORD\n*PART\nfirst\n" + row(1, 10, 100) + "\nsecond\n" + row(2, 20, 200) + "\n"
            "*SET_NODE_LIST\n" + row(5) + "\n" + row(*range(1, 9)) + "\n" + row(9, 10) + "\n"
            "*ELEMENT_SOLID\n" + row(1, 2, width=8) + "\n" + row(*range(3, 11), width=8) + "\n*END\n")
    path = deck(tmp_path, text)
    data = path.read_bytes()

    def field(block, record, name, row_=0):
        site = m._locate_field(str(path), block, record, name, row_)
        if site is None:
            return None
        line = data[site[0]:site[1]].decode()
        return line, (None if site[2] is None else data[site[2]:site[3]].decode().strip())

    assert field(1, 1, "mid") == (row(2, 20, 200), "200")
    assert field(1, 1, "HEADING") == ("second", "second")
    assert field(1, 2, "mid") is None          # no third part
    assert field(1, 0, "tmid") == (row(1, 10, 100), None)  # the line ends before the field
    assert field(2, 0, "NID1", 9) == (row(9, 10), "10")    # the tenth value of the set
    assert field(2, 0, "NID1", 16) is None
    assert field(2, 0, "sid") == (row(5), "5")
    assert field(3, 0, "N3") == (row(*range(3, 11), width=8), "5")  # the nodes' own line
    assert field(3, 0, "PID") == (row(1, 2, width=8), "2")
    assert field(1, 0, "no such field") is None


def test_references_of_every_record_and_value(tmp_path):
    text = ("*KEYWORD\n*PART\nfirst\n" + row(1, 10, 100) + "\nsecond\n" + row(2, 20, 200, 0, 7) + "\n"
            "*SET_NODE_LIST\n" + row(5) + "\n" + row(11, 12) + "\n" + row(13, "", "x", 1.5) + "\n*END\n")
    path = str(deck(tmp_path, text))
    records, refs = m._block_references(path, 1)
    assert records == 2
    assert [(r, f, k, v) for r, f, k, v, _ in refs] == [
        (0, "secid", ("Section",), 10), (0, "mid", ("Material",), 100),
        (1, "secid", ("Section",), 20), (1, "mid", ("Material",), 200), (1, "eosid", ("Eos",), 0),
        (1, "hgid", ("Hourglass",), 7),
    ]
    data = open(path, "rb").read()
    assert data[refs[2][4]:].startswith(row(2, 20, 200).encode())  # the line of the second part's card
    records, refs = m._block_references(path, 2)
    # series values: blank and unreadable slots are skipped, 1.5 reads as 1
    assert records == 1 and [(f, v) for _, f, _, v, _ in refs] == [("NID1", 11), ("NID2", 12), ("NID1", 13),
                                                                   ("NID4", 1)]
    with pytest.raises(KeyError):
        m._block_references(path, 0)  # *KEYWORD is no library keyword
    with pytest.raises(IndexError):
        m._block_references(path, 9)


# ------------------------------------------------------------------ the source form and its build-time checks

import importlib  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
from pathlib import Path  # noqa: E402

KEYWORDS_SRC = Path(__file__).resolve().parents[1] / "src" / "keywords"


@pytest.fixture(scope="module")
def source_modules():
    sys.path.insert(0, str(KEYWORDS_SRC))
    try:
        yield (importlib.import_module("structure_text"), importlib.import_module("expressions"),
               importlib.import_module("convert_jsonl"))
    finally:
        sys.path.remove(str(KEYWORDS_SRC))


def test_structure_text_says_what_the_keyword_data_says(lib, source_modules):
    structure_text, _, convert = source_modules
    text = (KEYWORDS_SRC / "structure.txt").read_text(encoding="utf-8")
    committed = structure_text.parse(text, "structure.txt")
    cards_of = {name: tuple(tuple(convert.library_text.Field(f[0], f[1], f[2], ()) for f in card) for card in cards)
                for name, cards in lib.cards.items()}
    assert committed == convert.convert_structure(ref.KEYWORDS / "structure.jsonl", cards_of)
    body = "".join(line + "\n" for line in text.split("\n") if line and not line.startswith("#"))
    assert structure_text.format_entries(committed) == body


@pytest.mark.parametrize("text, message", [
    ("card 0\n    when (ELFORM ==", "expected"),           # does not parse
    ("card 0\n    when NO_SUCH_FIELD > 1", "no field of the entry"),
    ("card 0 = NO_SUCH_FIELD:1", "no field of the card"),
    ("card 0 = SECID:\"text\"", "is a text"),
    ("card 1", "are not each card once"),                  # card 0 never read
    ("card 0\n  card 0", "are not each card once"),        # card 0 read twice
    ("series 0", "one kind and width"),
    ("text 0", "one text field"),
])
def test_build_refuses_a_broken_structure(tmp_path, text, message):
    # The build checks the structure before generating the tables: a broken
    # refresh of the data fails with a message naming the entry.
    structure = (KEYWORDS_SRC / "structure.txt").read_text(encoding="utf-8")
    start = structure.index("*SECTION_SOLID repeat\n")
    end = structure.index("\n*", start + 1) + 1
    broken = structure[:start] + "*SECTION_SOLID repeat\n  " + text + "\n" + structure[end:]
    (tmp_path / "structure.txt").write_text(broken, encoding="utf-8")
    proc = subprocess.run([sys.executable, str(KEYWORDS_SRC / "generate_tables.py"), str(KEYWORDS_SRC / "library.txt"),
                           str(KEYWORDS_SRC / "handwritten.txt"), str(tmp_path / "structure.txt"),
                           str(KEYWORDS_SRC / "corrections.txt"), str(tmp_path / "out.cpp")],
                          capture_output=True, text=True)
    assert proc.returncode != 0 and "SECTION_SOLID" in proc.stderr and message in proc.stderr, proc.stderr
    assert not (tmp_path / "out.cpp").exists()


@pytest.mark.parametrize("text", ["(A or 0)", "if(NIP == 0, 2, NIP)", "ELFORM in [101, -102]", "`QR/IRID` != null",
                                  "not A and B", "ceil((NR + 1) / 4)", "option(\"ID\")", "more()", "A not in [1]"])
def test_expressions_parse_and_compile(source_modules, text):
    _, expressions, _ = source_modules
    tree = expressions.parse(text)
    code = expressions.compile_tree(tree, lambda n: 0, lambda v: 0)
    assert code and all(0 <= op < len(expressions.OPS) for op, _ in code)


@pytest.mark.parametrize("text", ["A <", "A == B == C", "foo(1)", "abs(1, 2)", "option(A)", "[A]", "A $ B", ""])
def test_malformed_expressions_are_refused(source_modules, text):
    _, expressions, _ = source_modules
    with pytest.raises(expressions.ExpressionError):
        expressions.parse(text)
