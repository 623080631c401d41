"""The built-in keyword library: entries, look-up, parse_builtin, and the data behind them."""

import importlib.util
import json
from pathlib import Path

import numpy as np
import pytest

import _morvik as m
from morvik import library
from conftest import CORPUS

REPO = Path(__file__).resolve().parents[1]
KEYWORDS_SRC = REPO / "src" / "keywords"
DATA_JSONL = REPO.parent / "shared" / "keywords" / "library.jsonl"


def _load(name):
    module_spec = importlib.util.spec_from_file_location(name, KEYWORDS_SRC / f"{name}.py")
    mod = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(mod)
    return mod


library_text = _load("library_text")
id_spaces = _load("id_spaces")
GENERATED = library_text.parse((KEYWORDS_SRC / "library.txt").read_text(encoding="utf-8"), "library.txt")
HANDWRITTEN = library_text.parse((KEYWORDS_SRC / "handwritten.txt").read_text(encoding="utf-8"), "handwritten.txt")
ALL_ENTRIES = HANDWRITTEN + GENERATED
# What the compiled library holds: the data's marks in the solver's id spaces.
COMPILED = {e.name: e for e in id_spaces.apply(ALL_ENTRIES, library_text.Entry, library_text.Field)}

DTYPES = {"int": np.int64, "float": np.float64}


def parse_text(tmp_path, text, name="deck.k"):
    path = tmp_path / name
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    return m.parse_keyword_file(str(path))


@pytest.fixture(scope="module")
def empty_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("lib") / "empty.k"
    path.write_bytes(b"*KEYWORD\n*END\n")
    return m.parse_keyword_file(str(path))


def entry_as_rows(entry):
    """A library.LibraryEntry's cards as lists of (name, type, width, references)."""
    return [[(f.name, f.type, f.width, f.references) for f in card] for card in entry.cards]


def source_as_rows(entry):
    return [[(f.name, f.kind, f.width, tuple(f.refs)) for f in card] for card in entry.cards]


# ------------------------------------------------------------ rows in full

# Written out field by field, in the "name type width -> target" form of the
# keyword documentation; a target list is "A|B|C".
FULL_ROWS = {
    "NODE": ["nid int 8; x float 16; y float 16; z float 16; tc int 8; rc int 8"],
    "PART": [
        "heading str 80",
        "pid int 10; secid int 10 -> Section; mid int 10 -> Material; eosid int 10 -> Eos; "
        "hgid int 10 -> Hourglass; grav int 10; adpopt int 10; tmid int 10 -> ThermalMaterial",
    ],
    "SECTION_SHELL": [
        "SECID int 10; ELFORM int 10; SHRF float 10; NIP int 10; PROPT float 10; QR/IRID int 10; "
        "ICOMP int 10; SETYP int 10",
        "T1 float 10; T2 float 10; T3 float 10; T4 float 10; NLOC float 10; MAREA float 10; "
        "IDOF float 10; EDGSET int 10",
        "NIPP int 10; NXDOF int 10; IUNF int 10; IHGF int 10; ITAJ int 10; LMC int 10; NHSV int 10; "
        "ILOC int 10",
        "XI float 10; ETA float 10; WGT float 10",
        "Bi float 10; Bi_2 float 10; Bi_3 float 10; Bi_4 float 10; Bi_5 float 10; Bi_6 float 10; "
        "Bi_7 float 10; Bi_8 float 10",
        "Pi float 10; Pi_2 float 10; Pi_3 float 10; Pi_4 float 10; Pi_5 float 10; Pi_6 float 10; "
        "Pi_7 float 10; Pi_8 float 10",
    ],
    "MAT_ELASTIC": ["MID int 10; RO float 10; E float 10; PR float 10; DA float 10; DB float 10; NOT_USED float 10"],
    "DEFINE_CURVE": [
        "LCID int 10; SIDR int 10; SFA float 10; SFO float 10; OFFA float 10; OFFO float 10; "
        "DATTYP int 10; LCINT int 10",
        "A1 float 20; O1 float 20",
    ],
    "ELEMENT_SHELL": [
        "EID int 8; PID int 8 -> Part; N1 int 8 -> Node; N2 int 8 -> Node; N3 int 8 -> Node; "
        "N4 int 8 -> Node; N5 int 8 -> Node; N6 int 8 -> Node; N7 int 8 -> Node; N8 int 8 -> Node"
    ],
    "SET_NODE_LIST": [
        "SID int 10; DA1 float 10; DA2 float 10; DA3 float 10; DA4 float 10; SOLVER str 10; ITS str 10; - str 10",
        "NID1 int 10 -> Node; NID2 int 10 -> Node; NID3 int 10 -> Node; NID4 int 10 -> Node; "
        "NID5 int 10 -> Node; NID6 int 10 -> Node; NID7 int 10 -> Node; NID8 int 10 -> Node",
    ],
    "CONTACT_AUTOMATIC_SURFACE_TO_SURFACE": [
        "SURFA int 10 -> SegmentSet|NodeSet|PartSet; SURFB int 10 -> SegmentSet|NodeSet|PartSet; "
        "SURFATYP int 10; SURFBTYP int 10; SABOXID int 10 -> Box; SBBOXID int 10 -> Box; SAPR int 10; SBPR int 10",
        "FS float 10; FD float 10; DC float 10; VC float 10; VDC float 10; PENCHK int 10; BT float 10; DT float 10",
        "SFSA float 10; SFSB float 10; SAST float 10; SBST float 10; SFSAT float 10; SFSBT float 10; "
        "FSF float 10; VSF float 10",
    ],
    "ELEMENT_SOLID (ten nodes format)": [
        "EID int 8; PID int 8 -> Part",
        "N1 int 8 -> Node; N2 int 8 -> Node; N3 int 8 -> Node; N4 int 8 -> Node; N5 int 8 -> Node; "
        "N6 int 8 -> Node; N7 int 8 -> Node; N8 int 8 -> Node; N9 int 8 -> Node; N10 int 8 -> Node",
    ],
    "INCLUDE_TRANSFORM": [
        "FILENAME str 80",
        "IDNOFF int 10; IDEOFF int 10; IDPOFF int 10; IDMOFF int 10; IDSOFF int 10; IDFOFF int 10; IDDOFF int 10",
        "IDROFF int 10; - int 10; PREFIX str 10; SUFFIX str 10",
        "FCTMAS float 10; FCTTIM float 10; FCTLEN float 10; FCTTEM str 10; INCOUT1 int 10; FCTCHG float 10",
        "TRANID int 10 -> Transform",
    ],
}


def expected_rows(cards):
    rows = []
    for card in cards:
        row = []
        for item in card.split("; "):
            field, _, target = item.partition(" -> ")
            name, kind, width = field.split(" ")
            row.append((name, kind, int(width), tuple(target.split("|")) if target else ()))
        rows.append(row)
    return rows


@pytest.mark.parametrize("keyword", sorted(FULL_ROWS))
def test_full_rows(keyword, empty_file):
    want = expected_rows(FULL_ROWS[keyword])
    entry = library.lookup(keyword)
    assert entry.name == keyword
    assert entry_as_rows(entry) == want
    # parse_builtin has a column for every field (a series: one for its
    # values), each of its type, and empty on a deck without the keyword.
    cols = empty_file.parse_builtin(keyword)
    for name, kind, _, _ in (f for card in want for f in card):
        if name not in cols:
            continue  # a later value of a series card
        if kind == "str":
            assert cols[name] == []
        else:
            assert cols[name].dtype == DTYPES[kind] and cols[name].shape == (0,)
    assert want[0][0][0] in cols


def test_describe_shows_cards_and_references():
    assert library.describe("part") == (
        "*PART\n"
        "  card 1: heading str 80\n"
        "  card 2: pid int 10, secid int 10 -> Section, mid int 10 -> Material, eosid int 10 -> Eos, "
        "hgid int 10 -> Hourglass, grav int 10, adpopt int 10, tmid int 10 -> ThermalMaterial"
    )
    entry = library.lookup("CONTACT_AUTOMATIC_SURFACE_TO_SURFACE")
    assert entry.references() == {
        "SURFA": ("SegmentSet", "NodeSet", "PartSet"),
        "SURFB": ("SegmentSet", "NodeSet", "PartSet"),
        "SABOXID": ("Box",),
        "SBBOXID": ("Box",),
    }


def test_schema_cards_read_like_parse_builtin(tmp_path):
    # An entry whose records are one plain card reads alike by its cards
    # handed to parse_schema (repeating) and by parse_builtin.
    text = (
        "*KEYWORD\n*ELEMENT_SHELL\n"
        "       1       2       3       4       5       6\n"
        "7,2,8,9\n"
        "*END\n"
    )
    kf = parse_text(tmp_path, text)
    cards = library.lookup("ELEMENT_SHELL").schema_cards()
    got = kf.parse_schema("ELEMENT_SHELL", cards, True)
    want = kf.parse_builtin("ELEMENT_SHELL")
    assert list(got) == list(want)
    for key in want:
        np.testing.assert_array_equal(got[key], want[key])
    assert want["EID"].tolist() == [1, 7] and want["N2"].tolist() == [4, 9] and want["N3"].tolist() == [5, 0]


# ------------------------------------------------------------ look-up


@pytest.mark.parametrize(
    "query, name",
    [
        ("NODE", "NODE"),
        ("node", "NODE"),
        ("NoDe", "NODE"),
        ("part", "PART"),
        ("section_shell", "SECTION_SHELL"),
        ("MAT_115_O", "MAT_115_o"),
        ("mat_115_o", "MAT_115_o"),
        ("Mat_115_O", "MAT_115_o"),
        ("MAT_249_UDFIBER", "MAT_249_UDfiber"),
        ("ELEMENT_SOLID (TEN NODES FORMAT)", "ELEMENT_SOLID (ten nodes format)"),
        ("element_solid_ortho_dof (ten nodes format)", "ELEMENT_SOLID_ORTHO_DOF (ten nodes format)"),
        ("HOURGLASS_HOURGLASS", "HOURGLASS_HOURGLASS"),
        ("keyword_keyword", "KEYWORD_KEYWORD"),
        ("MAT_054/055", "MAT_054/055"),
        ("MAT_041_050", "MAT_041_050"),
        ("CASE_CASE", "CASE_CASE"),
        ("AIRBAG_ADIABATIC_GAS_MODEL", "AIRBAG_ADIABATIC_GAS_MODEL"),  # first entry
        ("SET_SOLID_GENERATE_INCREMENT_COLLECT", "SET_SOLID_GENERATE_INCREMENT_COLLECT"),
        ("*NODE", "NODE"),  # a keyword line's name as written
        ("*part", "PART"),
        ("*mat_115_o", "MAT_115_o"),
        # names the solver reads as an entry: option suffixes and bare aliases
        ("PART_TITLE", "PART"),
        ("Section_Shell_Title", "SECTION_SHELL"),
        ("DEFINE_CURVE_TITLE", "DEFINE_CURVE"),
        ("HOURGLASS", "HOURGLASS_HOURGLASS"),
        ("set_node", "SET_NODE_LIST"),
        ("CONTACT_AUTOMATIC_SURFACE_TO_SURFACE_MPP_ID", "CONTACT_AUTOMATIC_SURFACE_TO_SURFACE"),
        ("AIRBAG_ADIABATIC_GAS_MODEL_ID", "AIRBAG_ADIABATIC_GAS_MODEL_ID"),  # an entry of its own
    ],
)
def test_lookup_finds(query, name):
    assert library.lookup(query).name == name


@pytest.mark.parametrize(
    "query",
    [
        "SECTION_SHELL_ID",  # SECTION_SHELL takes TITLE, not ID
        "PART_TITLE_TITLE",
        "KEYWORD",
        "END",
        "TITLE",
        "INCLUDE",
        "COMMENT",
        "PARAMETER",
        "PART ",  # whole name: no trimming
        " NODE",
        "NOD",
        "NODES",
        "NODE\x00",  # a NUL does not end the name
        "",
        "nodé",
        "ｎｏｄｅ",  # fullwidth letters are not ASCII: not upper-cased
        "MAT_115_Ö",
    ],
)
def test_lookup_misses_with_the_name_as_passed(query, empty_file):
    message = f"'{query}' is not in the built-in keyword library"
    with pytest.raises(KeyError) as info:
        empty_file.parse_builtin(query)
    assert info.value.args == (message,)
    with pytest.raises(KeyError) as info:
        library.lookup(query)
    assert info.value.args == (message,)


@pytest.mark.parametrize("query", ["**PART", "*", "*NOD", "* NODE"])
def test_lookup_drops_one_star_only(query):
    with pytest.raises(KeyError) as info:
        library.lookup(query)
    assert info.value.args == (f"'{query}' is not in the built-in keyword library",)


def test_parse_builtin_takes_the_name_without_star(empty_file):
    with pytest.raises(KeyError):
        empty_file.parse_builtin("*PART")


def test_names_list_every_entry_once():
    names = library.names()
    assert len(names) == 3170 and names == sorted(names)
    assert len({n.upper() for n in names}) == len(names)
    assert {"NODE", "PART", "MAT_115_o", "DEFINE_CURVE", "AIRBAG_ADIABATIC_GAS_MODEL"} <= set(names)
    assert all(library.lookup(n).name == n for n in names)
    assert "PART_TITLE" not in names and "*NODE" not in names


def test_parse_builtin_argument_errors(empty_file):
    with pytest.raises(TypeError) as info:
        empty_file.parse_builtin(5)
    assert "while processing 'keyword'" in getattr(info.value, "__notes__", [])
    with pytest.raises(TypeError):
        empty_file.parse_builtin()
    assert empty_file.parse_builtin(keyword="node").keys() == {"nid", "x", "y", "z", "tc", "rc"}


def test_parse_builtin_docstring():
    doc = m.KeywordFile.parse_builtin.__doc__
    assert m.KeywordFile.parse_builtin.__text_signature__ == "($self, /, keyword)"
    assert doc == (
        "Parse a keyword using morvik' built-in library (generated from the pyDYNA field database), "
        "returning the same column dict.\nErrors if the keyword is not in the library."
    )


def test_aliases_share_cards_but_select_their_own_blocks(tmp_path):
    assert entry_as_rows(library.lookup("MAT_001")) == entry_as_rows(library.lookup("MAT_ELASTIC"))
    text = (
        "*KEYWORD\n"
        "*MAT_001\n         1      7.85     210.0       0.3\n"
        "*MAT_ELASTIC\n         2      2.70      70.0      0.33\n"
        "*MAT_ELASTIC_TITLE\naluminium\n         3      1.00       1.0      0.25\n"
        "*END\n"
    )
    kf = parse_text(tmp_path, text)
    a = kf.parse_builtin("MAT_001")
    b = kf.parse_builtin("mat_elastic")
    assert list(a) == list(b) == ["TITLE", "MID", "RO", "E", "PR", "DA", "DB", "NOT_USED"]
    assert a["MID"].tolist() == [1] and a["E"].tolist() == [210.0]
    assert b["MID"].tolist() == [2, 3] and b["PR"].tolist() == [0.33, 0.25] and b["TITLE"] == ["", "aluminium"]


def test_lowercase_library_name_selects_blocks_ignoring_case(tmp_path):
    text = "*KEYWORD\n*MAT_115_O\n        42\n*mat_115_o\n        43\n*END\n"
    kf = parse_text(tmp_path, text)
    entry = library.lookup("MAT_115_O")
    cols = kf.parse_builtin("MAT_115_O")
    # one material per block; the cards the blocks lack take their defaults
    assert cols[entry.cards[0][0].name].tolist() == [42, 43]


# ------------------------------------------------------------ reading with library schemas


def test_node_and_part_columns(tmp_path):
    text = (
        "*KEYWORD\n"
        "*NODE\n"
        "       1             0.5            -1.5           2.5e3       3       4\n"
        "       2,1.0,2.0,3.0\n"
        "*PART\n"
        "$ heading\n"
        "door inner\n"
        "        10         1         2         0         0         0         0         5\n"
        "door outer\n"
        "        11         3         4\n"
        "*PART_INERTIA\n"
        "not a part of *PART\n"
        "        99        99        99\n"
        "*END\n"
    )
    kf = parse_text(tmp_path, text)
    node = kf.parse_builtin("node")
    assert list(node) == ["nid", "x", "y", "z", "tc", "rc"]
    assert node["nid"].dtype == np.int64 and node["x"].dtype == np.float64
    assert node["nid"].tolist() == [1, 2]
    assert node["x"].tolist() == [0.5, 1.0]
    assert node["y"].tolist() == [-1.5, 2.0]
    assert node["z"].tolist() == [2500.0, 3.0]
    assert node["tc"].tolist() == [3, 0] and node["rc"].tolist() == [4, 0]
    part = kf.parse_builtin("PART")
    assert list(part) == ["heading", "pid", "secid", "mid", "eosid", "hgid", "grav", "adpopt", "tmid"]
    assert part["heading"] == ["door inner", "door outer"]
    assert part["pid"].tolist() == [10, 11]
    assert part["secid"].tolist() == [1, 3]
    assert part["mid"].tolist() == [2, 4]
    assert part["tmid"].tolist() == [5, 0]


@pytest.mark.parametrize("head, keyword", [("*KEYWORD LONG=Y\n", "*NODE"), ("*KEYWORD\n", "*NODE +")])
def test_node_in_long_format_reads_twenty_columns_per_field(tmp_path, head, keyword):
    # The solver's long format: id, coordinates and codes all 20 columns wide.
    line = f"{7:20d}{1.25:20.4f}{-2.0:20.4f}{3.5:20.4f}{1:20d}{2:20d}\n"
    kf = parse_text(tmp_path, f"{head}{keyword}\n" + line + "*END\n")
    node = kf.parse_builtin("NODE")
    assert node["nid"].tolist() == [7]
    assert (node["x"].tolist(), node["y"].tolist(), node["z"].tolist()) == ([1.25], [-2.0], [3.5])
    assert (node["tc"].tolist(), node["rc"].tolist()) == ([1], [2])


@pytest.mark.parametrize("lines, rows", [(1, 1), (2, 1), (3, 2), (4, 2)])
def test_section_shell_reads_a_section_per_two_lines(tmp_path, lines, rows):
    # Without ICOMP=1 and a user element form, a section is its two cards.
    body = ["         7        16     0.833         5       1.0         0         0         1",
            "       1.5       1.6       1.7       1.8       0.0       0.0       0.0         0"] * 2
    kf = parse_text(tmp_path, "*KEYWORD\n*SECTION_SHELL\n" + "\n".join(body[:lines]) + "\n*END\n")
    cols = kf.parse_builtin("SECTION_SHELL")
    assert cols["SECID"].tolist() == [7] * rows and cols["ELFORM"].tolist() == [16] * rows
    assert cols["T1"].tolist() == [1.5, 1.5][: lines // 2] + [0.0] * (rows - lines // 2)
    assert cols["Bi"].tolist() == [] and cols["Bi.offsets"].tolist() == [0] * (rows + 1)


def test_ten_node_solid_entry_never_matches_a_block(tmp_path):
    text = "*KEYWORD\n*ELEMENT_SOLID (ten nodes format)\n       1       1\n" + "       1" * 10 + "\n*END\n"
    kf = parse_text(tmp_path, text)
    cols = kf.parse_builtin("ELEMENT_SOLID (ten nodes format)")
    assert list(cols) == ["EID", "PID"] + [f"N{i}" for i in range(1, 11)]
    assert all(len(v) == 0 for v in cols.values())


def test_names_repeated_across_cards_keep_every_value(tmp_path):
    # AIRBAG_ALE has a field UNUSED on several of its cards, all read in every
    # record: the first keeps the name, the others are keyed by their card's
    # number.
    entry = library.lookup("AIRBAG_ALE")
    # every field of card c holds 100 * (c + 1)
    lines = ["".join(f"{100 * (c + 1):>{f.width}d}" for f in card) or "0" for c, card in enumerate(entry.cards)]
    kf = parse_text(tmp_path, "*KEYWORD\n*AIRBAG_ALE\n" + "\n".join(lines) + "\n*END\n")
    cols = kf.parse_builtin("AIRBAG_ALE")
    cards_with = [c for c, card in enumerate(entry.cards) if any(f.name == "UNUSED" for f in card)]
    assert len(cards_with) > 2
    keys = ["UNUSED"] + [f"UNUSED@{c + 1}" for c in cards_with[1:]]
    assert [cols[k].tolist() for k in keys] == [[100 * (c + 1)] for c in cards_with]
    # one column per field: nothing lost
    assert len([k for k in cols if not k.endswith(".offsets")]) == sum(len(card) for card in entry.cards)


# ------------------------------------------------------------ the whole library

def _slot_text(field, number):
    if field.kind == "int":
        text = str(number)
    elif field.kind == "float":
        text = f"{number}.5"
    else:
        text = f"s{number}"
    assert len(text) < field.width
    return text.rjust(field.width)


def _expected_value(field, number):
    return {"int": number, "float": number + 0.5, "str": f"s{number}"}[field.kind]


@pytest.fixture(scope="module")
def whole_library_deck(tmp_path_factory):
    """One block per library entry, one data line per card, every slot a distinct value."""
    out = ["*KEYWORD"]
    for entry in ALL_ENTRIES:
        if " " in entry.name:
            continue  # "*ELEMENT_SOLID (ten nodes format)" would be an *ELEMENT_SOLID block
        out.append("*" + entry.name)
        number = 1
        for card in entry.cards:
            if not card:
                out.append("         0")  # an empty card still takes a data line
                continue
            out.append("".join(_slot_text(f, number + i) for i, f in enumerate(card)))
            number += len(card)
    out.append("*END")
    path = tmp_path_factory.mktemp("lib") / "every_keyword.k"
    path.write_text("\n".join(out) + "\n", encoding="utf-8")
    return m.parse_keyword_file(str(path))


def test_whole_library_parses_with_every_field(whole_library_deck):
    # One block per entry, one line per card: every entry reads, every field
    # has its column of its type, and the records hold the lines' values
    # (which lines are which cards is the card structure's, test_structure.py).
    assert len(ALL_ENTRIES) == 3170
    for entry in ALL_ENTRIES:
        cols = whole_library_deck.parse_builtin(entry.name)
        first = entry.cards[0][0] if entry.cards[0] else None
        names = [f.name for card in entry.cards for f in card]
        for card in entry.cards:
            for f in card:
                if f.name not in cols or names.count(f.name) > 1:
                    continue  # a later value of a series card, or a name whose last field holds the key
                col = cols[f.name]
                if f.kind == "str":
                    assert isinstance(col, list), (entry.name, f.name)
                else:
                    assert col.dtype == DTYPES[f.kind], (entry.name, f.name)
        if " " in entry.name:
            assert all(len(v) == 0 for v in cols.values()), entry.name
        elif first is not None and first.name in cols and cols.get(first.name + ".offsets") is None:
            assert len(cols[first.name]) >= 1, entry.name


@pytest.mark.parametrize("variant", [str, str.lower, str.swapcase])
def test_every_entry_is_found_under_any_case(variant):
    for entry in ALL_ENTRIES:
        got = library.lookup(variant(entry.name))
        assert got.name == entry.name
        assert entry_as_rows(got) == source_as_rows(COMPILED[entry.name]), entry.name


def test_source_form_facts():
    assert [e.name for e in HANDWRITTEN] == ["NODE", "PART"]
    names = [e.name.encode() for e in GENERATED]
    assert len(names) == 3168 and names == sorted(names) and len(set(names)) == len(names)
    assert len({e.cards for e in GENERATED}) == 1872
    assert sum(1 for e in GENERATED for c in e.cards if not c) == 40
    assert max(len(e.cards) for e in GENERATED) == 21 and min(len(e.cards) for e in GENERATED) == 1
    assert {n for e in GENERATED for n in [e.name] if n != n.upper()} == {
        "ELEMENT_SOLID (ten nodes format)",
        "ELEMENT_SOLID_DOF (ten nodes format)",
        "ELEMENT_SOLID_ORTHO (ten nodes format)",
        "ELEMENT_SOLID_ORTHO_DOF (ten nodes format)",
        "MAT_115_o",
        "MAT_249_UDfiber",
    }
    widths = {f.width for e in GENERATED for c in e.cards for f in c}
    assert widths == {8, 9, 10, 16, 20, 40, 60, 70, 80, 256, 512}
    lists = {f.refs for e in GENERATED for c in e.cards for f in c if len(f.refs) > 1}
    assert lists == {("SegmentSet", "NodeSet", "PartSet")}


def _jsonl_entries():
    if not DATA_JSONL.is_file():
        pytest.skip(f"keyword field data not found at {DATA_JSONL}")
    entries = []
    with open(DATA_JSONL, encoding="utf-8") as f:
        for line in f:
            row = json.loads(line)
            cards = []
            for card in row["cards"]:
                fields = []
                for name, kind, width, ref in card:
                    refs = () if ref is None else (ref,) if isinstance(ref, str) else tuple(ref)
                    fields.append((name, kind, width, refs))
                cards.append(fields)
            entries.append((row["name"], cards))
    return entries


def test_compiled_library_matches_the_field_data():
    data = _jsonl_entries()
    assert len(data) == 3170
    source = {e.name: source_as_rows(e) for e in ALL_ENTRIES}
    assert set(source) == {name for name, _ in data}
    for name, cards in data:
        assert source[name] == cards, name
        assert entry_as_rows(library.lookup(name)) == source_as_rows(COMPILED[name]), name


@pytest.mark.parametrize("name, field, data, solver", [
    # Element fields name the class their keyword is about; elements are numbered per class.
    ("SET_SHELL_LIST", "EID1", ("Element",), ("ShellElement",)),
    ("DATABASE_HISTORY_TSHELL", "ID1", ("Element",), ("ThickShellElement",)),
    ("DEFINE_ELEMENT_DEATH_THICK_SHELL", "EID", ("Element",), ("ThickShellElement",)),
    ("DEFINE_HEX_SPOTWELD_ASSEMBLY", "EID1", ("Element",), ("SolidElement",)),
    ("LOAD_BEAM_ELEMENT", "EID", ("Element",), ("BeamElement",)),
    ("INITIAL_MOMENTUM", "EID", ("Element",), ("Element",)),
    # The flow solver's parts, sections and materials are its own.
    ("ICFD_BOUNDARY_PRESCRIBED_VEL", "PID", ("Part",), ("IcfdPart",)),
    ("MESH_VOLUME", "PID1", ("Part",), ("IcfdPart",)),
    ("ICFD_PART", "SECID", (), ("IcfdSection",)),
    ("ICFD_PART_VOL", "MID", (), ("IcfdMaterial",)),
    ("ICFD_BOUNDARY_FSWAVE", "SFLCID", ("Curve",), ("Curve",)),
    # Marks the data lacks.
    ("BOUNDARY_PRESCRIBED_MOTION_RIGID_LOCAL", "PID", (), ("Part",)),
])
def test_marks_in_the_solvers_id_spaces(name, field, data, solver):
    source = {f.name: f.refs for c in next(e for e in ALL_ENTRIES if e.name == name).cards for f in c}
    compiled = {f.name: f.references for c in library.lookup(name).cards for f in c}
    assert (source[field], compiled[field]) == (data, solver)


def test_text_form_round_trips():
    text = (KEYWORDS_SRC / "library.txt").read_text(encoding="utf-8")
    body = "".join(line + "\n" for line in text.split("\n") if line and not line.startswith("#"))
    assert library_text.format_entries(GENERATED) == body


@pytest.mark.parametrize(
    "text, message",
    [
        ("*A\n  X:q10\n", "bad kind/width"),
        ("*A\n  X:i10>Nodes\n", "unknown entity kind"),
        ("*A\n  X:i10>Node,Node\n", "listed twice"),
        ("*A = B\n", "alias of unknown entry"),
        ("  X:i10\n", "card line outside an entry"),
        ("*A\n  X:i10\n*A\n  Y:i10\n", "duplicate entry"),
    ],
)
def test_text_form_rejects_malformed_lines(text, message):
    with pytest.raises(library_text.FormatError, match=message):
        library_text.parse(text)


def test_text_form_escapes_blanks_tabs_and_percent():
    entry = library_text.Entry("K", ((library_text.Field("A B\t%", "str", 10, ()),),))
    text = library_text.format_entries([entry])
    assert text == "*K\n  A%20B%09%25:s10\n"
    assert library_text.parse(text) == [entry]


# ------------------------------------------------------------ real decks


def corpus_deck(rel):
    path = CORPUS / "decks" / rel
    if not path.is_file():
        pytest.skip(f"corpus deck not found: {path}")
    return m.parse_keyword_file(str(path))


def test_corpus_part_headings_and_ids():
    part = corpus_deck("pyansys/keywords/test_node_sets.k").parse_builtin("PART")
    assert part["heading"] == ["Solid"]
    assert [part[k].tolist() for k in ("pid", "secid", "mid", "eosid", "hgid", "grav", "adpopt", "tmid")] == [
        [1], [1], [1], [0], [0], [0], [0], [0]
    ]
    # Two parts in one *PART block, headings on their own lines.
    part = corpus_deck("pyansys/run/case-keywords/projectile.k").parse_builtin("PART")
    assert part["heading"] == ["Projectile", "Plate"]
    assert part["pid"].tolist() == [1, 2] and part["secid"].tolist() == [1, 1] and part["mid"].tolist() == [1, 2]
    part = corpus_deck("qd/keyfile.key").parse_builtin("part")
    assert part["heading"] == ["Iam beautiful"]
    assert (part["pid"].tolist(), part["secid"].tolist(), part["mid"].tolist()) == ([1], [1], [1])


def test_corpus_part_with_blank_heading_lines():
    # These decks leave the heading line blank: a blank card, so each block
    # is one part with an empty heading.
    part = corpus_deck("pyansys/keywords/expand_test/bird_B.k").parse_builtin("PART")
    assert part["heading"] == [""] * 4
    assert part["pid"].tolist() == [3, 4, 5, 6] and part["secid"].tolist() == [1, 2, 2, 6]
    assert part["mid"].tolist() == [1, 2, 2, 7]
    part = corpus_deck("pyansys/run/basic-eddy-current/struc.k").parse_builtin("PART")
    assert part["heading"] == [""] and part["pid"].tolist() == [1] and part["mid"].tolist() == [1]


def test_corpus_mat_elastic():
    mat = corpus_deck("pyansys/keywords/test_node_sets.k").parse_builtin("MAT_ELASTIC")
    assert {k: (v.tolist() if hasattr(v, "tolist") else v) for k, v in mat.items()} == {
        "TITLE": [""], "MID": [1], "RO": [7.85e-09], "E": [200000.0], "PR": [0.3], "DA": [0.0], "DB": [0.0],
        "NOT_USED": [0.0]
    }
    mat = corpus_deck("pyansys/keywords/expand_test/bird_B.k").parse_builtin("MAT_ELASTIC")
    # "1.00000+4" is the solver's exponent form without the E
    assert {k: (v.tolist() if hasattr(v, "tolist") else v) for k, v in mat.items()} == {
        "TITLE": [""], "MID": [1], "RO": [1.0], "E": [10000.0], "PR": [0.0], "DA": [0.0], "DB": [0.0],
        "NOT_USED": [0.0]
    }


def test_corpus_define_curve_free_format_points():
    cur = corpus_deck("pyansys/run/basic-eddy-current/voltage.k").parse_builtin("DEFINE_CURVE")
    # a header and ten comma-separated points: one curve
    assert cur["LCID"].tolist() == [10] and cur["SFA"].tolist() == [1.0] and cur["SFO"].tolist() == [100.0]
    assert cur["A1"].tolist()[:5] == [0.0, 0.025e-3, 0.050e-3, 0.075e-3, 0.1e-3]
    assert cur["O1"].tolist()[:5] == [0.0, 0.1564, 0.309, 0.45399, 0.58778]
    assert cur["A1.offsets"].tolist() == [0, 10]
    cur = corpus_deck("pyansys/keywords/test.k").parse_builtin("DEFINE_CURVE")
    # the first curve has its header only; the second, a header and three points
    assert cur["SFA"].tolist() == [1.0, 1.0] and cur["OFFA"].tolist() == [0.0, 2.0]
    assert cur["A1.offsets"].tolist() == [0, 0, 3]
    assert cur["A1"].tolist() == [1.0, 3.0, 5.0] and cur["O1"].tolist() == [2.0, 4.0, 6.0]
