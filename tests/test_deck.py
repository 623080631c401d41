"""The deck model: files in include order, keyword handles, fields by name, definitions by
global id across *INCLUDE_TRANSFORM offsets, and references followed to their entities."""

import gc
import threading

import numpy as np
import pytest

import _morvik as m
from conftest import CORPUS, corpus_files


def write(folder, name, text):
    path = folder / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    return path


def row(*values, width=10):
    return "".join(str(v).rjust(width) for v in values)


def one_file_deck(tmp_path, text, name="deck.k"):
    return m.parse_deck(str(write(tmp_path, name, text)))


# ------------------------------------------------------------------ a deck placed twice

PARTS = "\n".join([
    "*KEYWORD",
    "*PART",
    "bracket",
    row(5, 3, 7),
    "gusset",
    row(6, 3, -7),
    "*SECTION_SHELL_TITLE",
    "shell three",
    row(3, 2),
    row(2.0),
    "*MAT_PIECEWISE_LINEAR_PLASTICITY",
    row(7, 7.8e-9, 210000.0, 0.3, 250.0),
    row(0.0, 0.0, 9),
    "*DEFINE_CURVE",
    row(9),
    "0.0,0.0",
    "1.0,300.0",
    "*END",
    "",
])

ROOT = "\n".join([
    "*KEYWORD",
    "*PART",
    "root part",
    row(5, 1, 1),
    "*SECTION_SHELL",
    row(1, 2),
    row(1.0),
    "*MAT_ELASTIC",
    row(1, 7.8e-9, 210000.0, 0.3),
    "*INCLUDE",
    "mesh.k",
    "*INCLUDE_TRANSFORM",
    "parts.k",
    row(0, 0, 1000, 100, 0, 10, 0),
    row(20),
    "*INCLUDE_TRANSFORM",
    "parts.k",
    row(0, 0, 2000, 300, 0, 30, 0),
    row(40),
    "*END",
    "",
])

MESH = "\n".join([
    "*KEYWORD",
    "*NODE",
    "       1             0.0             0.0             0.0",
    "       2             1.0             0.0             0.0",
    "       3             1.0             1.0             0.0",
    "*ELEMENT_SHELL",
    "       1       5       1       2       3       3",
    "*END",
    "",
])


@pytest.fixture
def placed(tmp_path):
    write(tmp_path, "parts.k", PARTS)
    write(tmp_path, "mesh.k", MESH)
    return m.parse_deck(str(write(tmp_path, "root.k", ROOT)))


def test_files_follow_the_include_walk(placed, tmp_path):
    files = placed.files()
    assert [f.index for f in files] == [0, 1, 2, 3]
    names = [f.path.rsplit("/", 1)[1] for f in files]
    assert names == ["root.k", "mesh.k", "parts.k", "parts.k"]
    assert [f.path for f in files] == [n["path"] for n in m._include_walk(str(tmp_path / "root.k"))]
    assert repr(placed) == "Deck(4 files)"
    assert repr(files[1]) == f"File('{files[1].path}')"


@pytest.mark.parametrize(
    "kind, id, keyword, file_index",
    [
        ("part", 5, "PART", 0),
        ("part", 1005, "PART", 2),
        ("part", 1006, "PART", 2),
        ("part", 2005, "PART", 3),
        ("part", 2006, "PART", 3),
        ("part", -1006, "PART", 2),
        ("material", 1, "MAT_ELASTIC", 0),
        ("material", 107, "MAT_PIECEWISE_LINEAR_PLASTICITY", 2),
        ("material", 307, "MAT_PIECEWISE_LINEAR_PLASTICITY", 3),
        ("section", 1, "SECTION_SHELL", 0),
        ("section", 23, "SECTION_SHELL_TITLE", 2),
        ("section", 43, "SECTION_SHELL_TITLE", 3),
        ("curve", 19, "DEFINE_CURVE", 2),
        ("curve", 39, "DEFINE_CURVE", 3),
    ],
)
def test_definitions_by_global_id(placed, kind, id, keyword, file_index):
    e = getattr(placed, kind)(id)
    assert e is not None
    assert (e.id, e.keyword, e.file) == (id, keyword, placed.files()[file_index].path)
    assert repr(e) == f"Entity({e.kind} {id} [{keyword}])"


@pytest.mark.parametrize("kind, id", [("part", 6), ("part", 1), ("part", 0), ("material", 7), ("material", 1007),
                                      ("section", 3), ("section", 1023), ("curve", 9), ("curve", 1009)])
def test_ids_without_definition(placed, kind, id):
    assert getattr(placed, kind)(id) is None


def test_offsets_of_a_placement(placed):
    assert placed.part(5).offsets is None
    assert placed.part(1005).offsets == {
        "idnoff": 0, "ideoff": 0, "idpoff": 1000, "idmoff": 100,
        "idsoff": 0, "idfoff": 10, "iddoff": 0, "idroff": 20,
    }
    assert placed.part(2006).offsets["idpoff"] == 2000


@pytest.mark.parametrize(
    "part, material, section",
    [(5, 1, 1), (1005, 107, 23), (2005, 307, 43), (1006, -107, 23), (2006, -307, 43)],
)
def test_references_follow_the_offsets_of_the_referring_file(placed, part, material, section):
    p = placed.part(part)
    # A negative mid keeps its sign through the offset: -7 placed with idmoff 100 is -107,
    # which finds material 107.
    assert p.material().id == material
    assert p.reference("MID").id == material
    assert p.reference("mid").keyword == p.material().keyword
    assert p.section().id == section


def test_reference_from_a_material_to_its_curve(placed):
    assert placed.material(107).reference("LCSS").id == 19
    assert placed.material(307).reference("lcss").id == 39
    assert placed.material(107).reference("E") is None  # no reference mark
    assert placed.material(107).reference("NOPE") is None


def test_every_record_of_a_block_is_its_own_entity(placed):
    # Both parts live in one *PART block; each reads its own lines.
    a, b = placed.part(1005), placed.part(1006)
    assert a.line == b.line
    assert (a.field("pid"), a.field("heading"), a.field("mid")) == (5, "bracket", 7)
    assert (b.field("pid"), b.field("heading"), b.field("mid")) == (6, "gusset", -7)
    assert sorted(p.id for p in placed.parts()) == [5, 1005, 1006, 2005, 2006]


def test_definition_counts(placed):
    counts = placed.definition_counts()
    assert dict(counts) == {"Part": 5, "Material": 3, "Section": 3, "Curve": 2, "Node": 3, "ShellElement": 1, "Element": 1}
    assert [c for _, c in counts] == sorted((c for _, c in counts), reverse=True)


def test_enumerations_are_in_deck_order(placed):
    assert [p.id for p in placed.parts()] == [5, 1005, 1006, 2005, 2006]
    assert [x.id for x in placed.materials()] == [1, 107, 307]
    assert [x.id for x in placed.sections()] == [1, 23, 43]
    assert [x.id for x in placed.curves()] == [19, 39]


def test_table_reads_every_file(placed):
    t = placed.table("PART")
    assert t["pid"].tolist() == [5, 5, 6, 5, 6]
    assert t["heading"] == ["root part", "bracket", "gusset", "bracket", "gusset"]
    with pytest.raises(KeyError, match="'NOT_A_KEYWORD' is not in the built-in keyword library"):
        placed.table("NOT_A_KEYWORD")


# ------------------------------------------------------------------ the corpus

CORPUS_DECKS = corpus_files("decks")


@pytest.mark.parametrize("path", CORPUS_DECKS, ids=[str(p.relative_to(CORPUS)) for p in CORPUS_DECKS])
def test_corpus_decks_open_as_their_files_do(path):
    deck = m.parse_deck(str(path))
    walk = m._include_walk(str(path))
    files = deck.files()
    assert [f.path for f in files] == [n["path"] for n in walk]
    for f in files:
        single = m.parse_keyword_file(f.path)
        assert [k.name for k in f.keywords()] == single.block_names()
        assert f.to_bytes() == single.to_bytes()
    # The deck-wide table is the files' tables one after another.
    node = deck.table("NODE")
    per_file = [m.parse_keyword_file(f.path).parse_builtin("NODE") for f in files]
    for key, column in node.items():
        parts = [t[key] for t in per_file]
        if isinstance(column, np.ndarray):
            assert np.array_equal(column, np.concatenate(parts) if parts else column)
        else:
            assert column == [x for p in parts for x in p]
    # Every part the columns hold is a definition, and every definition is in the columns.
    pids = {int(p) for key in ("PART", "PART_INERTIA", "PART_CONTACT", "ICFD_PART")
            for p in deck.table(key)["pid" if key == "PART" else "PID"] if p != 0}
    assert {p.id for p in deck.parts()} == pids
    for p in deck.parts():
        assert p.field("pid") == p.id or p.field("PID") == p.id


def test_several_parts_in_one_block_of_a_real_deck(corpus_dir):
    deck = m.parse_deck(str(corpus_dir / "decks/pyansys/run/case-keywords/projectile.k"))
    assert [(p.id, p.field("heading")) for p in deck.parts()] == [(1, "Projectile"), (2, "Plate")]
    assert deck.part(2).material().id == 2
    assert deck.part(2).section().id == 1
    assert deck.part(1).material().keyword == "MAT_PLASTIC_KINEMATIC"


# ------------------------------------------------------------------ files and keywords

def test_deck_without_includes(tmp_path):
    deck = one_file_deck(tmp_path, "*KEYWORD\n*PART\np\n" + row(1) + "\n*END\n")
    assert [f.index for f in deck.files()] == [0]
    assert repr(deck) == "Deck(1 files)"
    assert m.Deck(str(tmp_path / "deck.k")).files()[0].path == deck.files()[0].path


def test_root_that_does_not_exist(tmp_path):
    with pytest.raises(FileNotFoundError, match="Cannot resolve root path .*missing.k: "):
        m.parse_deck(str(tmp_path / "missing.k"))
    with pytest.raises(TypeError):
        m.parse_deck(123)


def test_root_that_cannot_be_read(tmp_path):
    # An include that cannot be read is left out; a root that cannot be read is an error,
    # not a deck of no files.
    (tmp_path / "folder.k").mkdir()
    deck = one_file_deck(tmp_path, "*INCLUDE\nfolder.k\n*PART\np\n" + row(1) + "\n", name="root.k")
    assert len(deck.files()) == 1 and deck.part(1) is not None
    with pytest.raises(OSError, match="Is a directory"):
        m.parse_deck(str(tmp_path / "folder.k"))


@pytest.mark.parametrize("kind", ["fifo", "device"])
def test_special_files_never_block_a_deck(tmp_path, kind):
    # An include naming a FIFO or a device is left out like a file that cannot be read; a
    # root naming one is an error, at once.
    from test_special_files import SETUP, run

    out = run(SETUP + """
print([os.path.basename(f.path) for f in m.parse_deck(main).files()])
try:
    m.parse_deck(special)
except OSError as e:
    print("OSError", e)
""", kind, tmp_path, timeout=20)
    lines = out.splitlines()
    assert lines[0] == "['main.k', 'ok.k']"
    assert lines[1].startswith("OSError") and "not a regular file" in lines[1]


def test_same_file_twice(tmp_path):
    write(tmp_path, "sub.k", "*KEYWORD\n*END\n")
    deck = one_file_deck(tmp_path, "\n".join([
        "*KEYWORD", "*INCLUDE", "sub.k", "*INCLUDE", "sub.k",
        "*INCLUDE_TRANSFORM", "sub.k", row(0, 0, 100), "*INCLUDE_TRANSFORM", "sub.k", row(0, 0, 100), "*END", ""]),
        name="root.k")
    paths = [f.path for f in deck.files()]
    assert len(paths) == 3 and paths[1] == paths[2] and paths[1].endswith("/sub.k")


def test_file_by_path_components(tmp_path):
    for folder in ("a", "b"):
        write(tmp_path, f"{folder}/sub.k", "*KEYWORD\n*END\n")
    deck = one_file_deck(tmp_path, "*KEYWORD\n*INCLUDE\na/sub.k\n*INCLUDE\nb/sub.k\n*END\n", name="root.k")
    assert deck.file("sub.k").path.endswith("/a/sub.k")
    assert deck.file("b/sub.k").path.endswith("/b/sub.k")
    assert deck.file("b//./sub.k").path.endswith("/b/sub.k")
    assert deck.file("ub.k") is None
    assert deck.file("c/sub.k") is None
    assert deck.file(str(tmp_path / "b" / "sub.k")).index == 2
    assert deck.file("/b/sub.k") is None  # an absolute suffix names the whole path


SECTIONS = "\n".join([
    "*KEYWORD",
    "$ a comment",
    "*SECTION_SHELL",
    row(1, 2),
    row(1.0),
    "*SECTION_SHELL_TITLE",
    "titled",
    row(2, 16),
    row(2.5),
    "*SECTION_SOLID",
    row(3, 1),
    "*INCLUDE",
    "nothing.k",
    "*END",
    "",
])


@pytest.mark.parametrize(
    "name, count",
    [("SECTION_SHELL", 2), ("section_shell_title", 2), ("SECTION_SHELL_ID", 2), ("*SECTION_SHELL", 2),
     ("SECTION_SOLID", 1), ("SECTION_BEAM", 0), ("KEYWORD", 1), ("END", 1)],
)
def test_keywords_match_on_the_canonical_base(tmp_path, name, count):
    deck = one_file_deck(tmp_path, SECTIONS)
    found = deck.keywords(name)
    assert len(found) == count
    assert [k.name for k in deck.files()[0].keywords(name)] == [k.name for k in found]


def test_keyword_handles(tmp_path):
    deck = one_file_deck(tmp_path, SECTIONS)
    everything = deck.files()[0].keywords()
    assert [k.name for k in everything] == ["KEYWORD", "SECTION_SHELL", "SECTION_SHELL_TITLE", "SECTION_SOLID",
                                            "INCLUDE", "END"]
    assert [k.line for k in everything] == [1, 3, 6, 10, 12, 14]
    k = everything[2]
    assert repr(k) == f"Keyword(SECTION_SHELL_TITLE [{deck.files()[0].path}])"
    assert k.file == deck.files()[0].path
    # The title line comes first: SECID reads the line after it.
    assert [k.field(n) for n in ("SECID", "secid", "Secid", "ELFORM", "T1")] == [2, 2, 2, 16, 2.5]
    with pytest.raises(KeyError, match="'NO_SUCH_FIELD' is not a field of SECTION_SHELL; its fields: TITLE, SECID"):
        k.field("NO_SUCH_FIELD")
    assert everything[0].field("anything") is None  # *KEYWORD has no schema


def test_line_after_nine_comment_lines(tmp_path):
    deck = one_file_deck(tmp_path, "$ c\n" * 9 + "*PART\np\n" + row(1) + "\n")
    assert deck.keywords("PART")[0].line == 10


@pytest.mark.parametrize(
    "text, value",
    [
        ("     1.5e2", 150),
        ("       abc", "abc"),
        ("          ", ""),
        ("      7.9 ", 7),
        ("        -3", -3),
    ],
)
def test_int_field_reads(tmp_path, text, value):
    deck = one_file_deck(tmp_path, "*SECTION_SOLID\n" + text + "         1\n")
    got = deck.keywords("SECTION_SOLID")[0].field("SECID")
    assert got == value and type(got) is type(value)


@pytest.mark.parametrize(
    "text, value",
    [
        ("     0.125", 0.125),
        ("    1.5D-3", 0.0015),  # the solver's D exponent, as the columnar read reads it
        ("     2.5-3", 0.0025),
        ("      oops", "oops"),
        ("          ", ""),
    ],
)
def test_float_field_reads(tmp_path, text, value):
    # T2 keeps the line a card when T1 is blank.
    deck = one_file_deck(tmp_path, "*SECTION_SHELL\n" + row(1, 2) + "\n" + text + row(9.0) + "\n")
    got = deck.keywords("SECTION_SHELL")[0].field("T1")
    assert got == value and type(got) is type(value)
    if isinstance(value, float):
        assert deck.table("SECTION_SHELL")["T1"][0] == value


def test_fields_of_missing_cards_and_free_format(tmp_path):
    deck = one_file_deck(tmp_path, "*PART\np\n1,2\n*SECTION_SHELL\n" + row(4) + "\n")
    part = deck.keywords("PART")[0]
    assert (part.field("pid"), part.field("secid"), part.field("mid")) == (1, 2, "")
    assert deck.keywords("SECTION_SHELL")[0].field("T1") is None  # the block has no second card


def test_registered_schema(tmp_path):
    deck = one_file_deck(tmp_path, "*MYKW\n         1     hello     world\n*MYKW_TITLE\nt\n         2       two\n")
    first, titled = deck.keywords("MYKW")
    assert first.field("b") is None
    assert deck.register_schema("MYKW", [[("a", "int", 10, 1), ("b", "str", 10, 1)]]) is None
    assert (first.field("a"), first.field("B")) == (1, "hello")
    assert (titled.field("a"), titled.field("b")) == (2, "two")
    deck.register_schema("MYKW", [[("a", "int", 10, 2), ("b", "str", 10, 1)]])
    assert (first.field("a"), first.field("b")) == (1, "world")
    deck.register_schema("mykw_title", [[("b", "str", 20, 1)]])
    assert first.field("b") == "1     hello"
    with pytest.raises(ValueError):
        deck.register_schema("MYKW", [[("a", "integer", 10, 1)]])
    assert first.field("b") == "1     hello"  # a refused schema stores nothing
    cols = deck.table_with("MYKW", [[("a", "int", 10, 1)]])
    assert cols["a"].tolist() == [1]


def test_registered_schema_with_a_huge_count(tmp_path):
    deck = one_file_deck(tmp_path, "*MYKW\n         1         2\n")
    deck.register_schema("MYKW", [[("a", "int", 10, 2**40), ("b", "int", 10, 1)]])
    assert deck.keywords("MYKW")[0].field("a") == 1
    assert deck.keywords("MYKW")[0].field("b") == ""  # its columns start far past the line's end


def test_file_bytes_and_write(tmp_path):
    text = "*KEYWORD\r\n*PART\r\np\r\n" + row(1) + "\r\n"
    deck = one_file_deck(tmp_path, text)
    f = deck.files()[0]
    assert f.to_bytes() == text.encode()
    assert not f.dirty
    f.write(str(tmp_path / "copy.k"))
    assert (tmp_path / "copy.k").read_bytes() == text.encode()
    # Writing over the file's own path keeps the deck's view of it.
    f.write(f.path)
    assert deck.keywords("PART")[0].field("pid") == 1
    with pytest.raises(OSError):
        f.write(str(tmp_path / "no" / "such" / "folder.k"))


# ------------------------------------------------------------------ definitions

@pytest.mark.parametrize(
    "text, counts",
    [
        ("*MAT_THERMAL_ISOTROPIC\n" + row(4), {"ThermalMaterial": 1}),
        ("*MAT_T01\n" + row(4), {"ThermalMaterial": 1}),
        ("*MAT_ADD_EROSION\n" + row(4), {}),
        ("*MAT_NONLOCAL\n" + row(4, 2), {}),
        ("*MAT_WINFRITH_CONCRETE_REINFORCEMENT\n" + row(4, 2), {}),
        ("*SET_PART_ADD_ADVANCED\n" + row(4), {}),
        ("*SET_PART_ADD\n" + row(4) + "\n" + row(1, 2), {"PartSet": 1}),
        ("*SET_NODE_ADD_ADVANCED\n" + row(4) + "\n" + row(1, 1), {"NodeSet": 1}),
        ("*SET_PART\n" + row(4) + "\n" + row(1, 2), {"PartSet": 1}),
        ("*SET_NODE\n" + row(4) + "\n" + row(1, 2), {"NodeSet": 1}),
        ("*SET_SHELL\n" + row(4) + "\n" + row(1, 2), {"ShellSet": 1}),
        ("*SET_PART_LIST_TITLE\nparts\n" + row(4) + "\n" + row(1, 2), {"PartSet": 1}),
        ("*HOURGLASS\n" + row(4, 1) + "\n" + row(5, 2), {"Hourglass": 2}),
        ("*DEFINE_CURVE_FEEDBACK\n" + row(4), {}),
        ("*DEFINE_CURVE_TRIM_3D\n" + row(4), {}),
        ("*DEFINE_CURVE_TITLE\nc\n" + row(4) + "\n0,0\n", {"Curve": 1}),
        ("*DEFINE_TABLE\n" + row(5) + "\n1.0\n", {"Curve": 1}),
        ("*PART_INERTIA\np\n" + row(4, 1, 1) + "\n" + row(0.0), {"Part": 1}),
        ("*PART_CONTACT\np\n" + row(4, 1, 1), {"Part": 1}),
        ("*PART_MOVE\n" + row(4), {}),
        ("*PART_DUPLICATE\n" + row(1, 4), {}),
        ("*ICFD_PART\n" + row(4, 1, 1) + "\n" + row(5, 1, 1), {"IcfdPart": 2}),
        ("*ICFD_SECTION\n" + row(4) + "\n*ICFD_MAT\n" + row(4, 1), {"IcfdSection": 1, "IcfdMaterial": 1}),
        ("*PART\n\n" + row(4), {"Part": 1}),  # a blank heading is a card
        ("*PART\np\n" + row(""), {}),
        ("*PART\np\n" + row(0), {}),
        ("*PART\np\n" + row("x"), {}),
        ("*SECTION_SHELL\n" + row(3) + "\n" + row(1.0) + "\n*SECTION_SHELL\n" + row(3) + "\n" + row(2.0),
         {"Section": 1}),
        ("*SECTION_SHELL\n12,0.5\n1.0\n", {"Section": 1}),
        ("*MAT_ELASTIC\n" + row(1) + "\n" + row(2), {"Material": 2}),
        # Elements of several lines are one definition each.
        ("*ELEMENT_SHELL_THICKNESS\n" + "".join(row(e, 1, 1, 2, 3, 4, width=8) + "\n" + row(1.0, 1.0, 1.0, 1.0, width=16)
                                                + "\n" for e in (7, 8)), {"ShellElement": 2, "Element": 2}),
        ("*ELEMENT_SOLID\n" + "".join(row(e, 1, width=8) + "\n" + row(1, 2, 3, 4, 5, 6, 7, 8, width=8) + "\n"
                                       for e in (7, 8, 9)), {"SolidElement": 3, "Element": 3}),
        ("*ELEMENT_SOLID\n" + row(7, 1, 1, 2, 3, 4, 5, 6, 7, 8, width=8), {"SolidElement": 1, "Element": 1}),
    ],
)
def test_what_keywords_define(tmp_path, text, counts):
    deck = one_file_deck(tmp_path, "*KEYWORD\n" + text + "\n*END\n")
    assert dict(deck.definition_counts()) == counts


def test_part_part_defines_a_part_per_pid_card(tmp_path):
    # One heading, then one PID card per part to the end of the block.
    text = ("*KEYWORD\n*PART_PART\nshared heading\n" + row(1, 1, 1) + "\n" + row(2, 1, 1) + "\n" + row(3, 1, 2) + "\n"
            "*SECTION_SHELL\n" + row(1) + "\n" + row(1.0) + "\n*MAT_ELASTIC\n" + row(1) + "\n*MAT_ELASTIC\n" + row(2)
            + "\n*PART\nplain\n" + row(2, 1, 1) + "\n*END\n")
    deck = one_file_deck(tmp_path, text)
    assert dict(deck.definition_counts()) == {"Part": 3, "Section": 1, "Material": 2}
    parts = deck.parts()
    assert [(p.id, p.keyword, p.field("PID"), p.field("MID"), p.field("HEADING")) for p in parts] == [
        (1, "PART_PART", 1, 1, "shared heading"),
        (2, "PART_PART", 2, 1, "shared heading"),
        (3, "PART_PART", 3, 2, "shared heading"),
    ]
    assert deck.part(3).material().id == 2
    assert deck.part(2).section().id == 1
    # Part 2 is defined twice: by its PID card and by the *PART below.
    report = deck.validate([m.Rule.duplicate_ids()])
    lines = text.split("\n")
    assert [(f.keyword, lines[f.line - 1]) for f in report.findings] == [
        ("PART_PART", row(2, 1, 1)), ("PART", row(2, 1, 1))]


def test_thermal_materials_are_not_materials(tmp_path):
    deck = one_file_deck(tmp_path, "*MAT_THERMAL_ISOTROPIC\n" + row(4) + "\n*MAT_ELASTIC_TITLE\nsteel\n" + row(5))
    assert deck.material(4) is None
    assert deck.material(5).keyword == "MAT_ELASTIC_TITLE"
    assert deck.material(5).field("MID") == 5


def test_first_of_two_definitions_wins(tmp_path):
    deck = one_file_deck(tmp_path, "*SECTION_SHELL\n" + row(3, 2) + "\n" + row(1.0) + "\n*SECTION_SHELL\n"
                         + row(3, 16) + "\n" + row(2.0) + "\n")
    assert deck.section(3).field("ELFORM") == 2
    assert deck.definition_counts() == [("Section", 1)]


def test_signs_and_zero(tmp_path):
    deck = one_file_deck(tmp_path, "*PART\np\n" + row(5))
    assert deck.part(-5).id == -5
    assert deck.part(-5).field("pid") == 5
    assert deck.part(0) is None
    with pytest.raises(OverflowError):
        deck.part(2**63)


def test_a_chain_of_transforms_composes(tmp_path):
    write(tmp_path, "b.k", "*PART\nin b\n" + row(1) + "\n")
    write(tmp_path, "a.k", "*INCLUDE_TRANSFORM\nb.k\n" + row(0, 0, 10) + "\n")
    deck = one_file_deck(tmp_path, "*INCLUDE_TRANSFORM\na.k\n" + row(0, 0, 100) + "\n", name="root.k")
    assert deck.part(111).field("heading") == "in b"
    assert deck.part(111).offsets["idpoff"] == 110


def test_node_lines_are_definitions(tmp_path):
    nodes = "".join(f"{i:8d}{0.0:16.1f}{0.0:16.1f}{0.0:16.1f}\n" for i in range(1, 1001))
    deck = one_file_deck(tmp_path, "*NODE\n" + nodes + "*ELEMENT_SHELL\n" + "       1       1       1       2       3\n")
    assert dict(deck.definition_counts()) == {"Node": 1000, "ShellElement": 1, "Element": 1}
    assert deck.definition_counts()[0] == ("Node", 1000)


def test_long_format_ids(tmp_path):
    deck = one_file_deck(tmp_path, "*KEYWORD LONG=Y\n*SECTION_SHELL\n" + row(123456789012, 2, width=20) + "\n"
                         + row(1.0, width=20) + "\n")
    assert deck.section(123456789012).field("ELFORM") == 2


# ------------------------------------------------------------------ entity reads and navigation

def part_deck(tmp_path, mid, more=""):
    return one_file_deck(tmp_path, "*PART\np\n" + row(1, 1) + mid + "\n*MAT_ELASTIC\n" + row(5) + "\n" + more)


@pytest.mark.parametrize(
    "mid, field, material",
    [("         5", 5, 5), ("       5.0", 5, 5), ("          ", None, None), ("     steel", None, None),
     ("         0", 0, None), ("        -5", -5, -5)],
)
def test_part_material(tmp_path, mid, field, material):
    deck = part_deck(tmp_path, mid)
    p = deck.part(1)
    assert p.field("mid") == field
    got = p.material()
    assert (got.id if got else None) == material


def test_entity_field_reads(tmp_path):
    deck = one_file_deck(tmp_path, "*SECTION_SHELL\n" + row(1, "7.9") + "\n    1.5D-3       abc\n")
    s = deck.section(1)
    assert s.field("ELFORM") == 7
    assert s.field("T1") == 0.0015
    assert s.field("T2") is None  # a number that cannot be read is nothing for an entity
    assert s.field("NIP") is None  # blank
    with pytest.raises(KeyError, match="'heading' is not a field of SECTION_SHELL"):
        s.field("heading")  # a field of parts, not of sections
    assert s.reference("heading") is None


def test_hourglass_and_eos_are_followed(tmp_path):
    deck = one_file_deck(tmp_path, "*PART\np\n" + row(1, 0, 0, 4, 6) + "\n*HOURGLASS\n" + row(6, 4)
                         + "\n*EOS_LINEAR_POLYNOMIAL\n" + row(4) + "\n")
    p = deck.part(1)
    assert p.hourglass().keyword == "HOURGLASS"
    assert p.eos().id == 4
    assert p.material() is None and p.section() is None


def test_part_inertia_is_followed_like_a_part(tmp_path):
    deck = one_file_deck(tmp_path, "*PART_INERTIA\nheavy\n" + row(8, 2, 5) + "\n" + row(0.0) + "\n"
                         + "*MAT_RIGID\n" + row(5) + "\n*SECTION_SOLID\n" + row(2) + "\n")
    p = deck.part(8)
    assert (p.keyword, p.material().keyword, p.section().id) == ("PART_INERTIA", "MAT_RIGID", 2)


# ------------------------------------------------------------------ lifetime and threads

def test_handles_keep_the_deck_alive(placed):
    keyword = placed.keywords("PART")[1]
    entity = placed.part(1006)
    file = placed.files()[3]
    del placed
    gc.collect()
    assert keyword.field("pid") == 5
    assert entity.material().id == -107
    assert file.keywords("PART")[0].line == 2


def test_handles_are_not_constructible():
    for cls in (m.File, m.Keyword, m.Entity):
        with pytest.raises(TypeError, match=f"cannot create '_morvik.{cls.__name__}' instances"):
            cls()


def test_reads_while_table_runs(tmp_path):
    nodes = "".join(f"{i:8d}{i * 0.5:16.3f}{0.0:16.1f}{1.0:16.1f}\n" for i in range(1, 200_001))
    parts = "".join(f"*PART\npart {p}\n{row(p, p, p)}\n*SECTION_SHELL\n{row(p)}\n{row(1.0)}\n*MAT_ELASTIC\n{row(p)}\n"
                    for p in range(1, 301))
    write(tmp_path, "mesh.k", "*NODE\n" + nodes)
    path = write(tmp_path, "root.k", "*INCLUDE\nmesh.k\n" + parts)

    def reads(deck):
        return [(p.id, p.material().id, p.section().field("T1"), p.field("heading")) for p in deck.parts()]

    expected = reads(m.parse_deck(str(path)))
    deck = m.parse_deck(str(path))
    results, errors = [], []
    stop = threading.Event()

    def tables():
        while not stop.is_set():
            if len(deck.table("NODE")["nid"]) != 200_000:
                errors.append("short table")

    def readers():
        try:
            for _ in range(5):
                results.append((reads(deck), [k.field("secid") for k in deck.keywords("PART")][:3]))
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    t = threading.Thread(target=tables)
    t.start()
    workers = [threading.Thread(target=readers) for _ in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    stop.set()
    t.join()
    assert not errors
    assert len(results) == 20
    assert all(r == (expected, [1, 2, 3]) for r in results)


# ------------------------------------------------------------------ files that shrink

DECK_READS = {
    "table": "deck.table('NODE')",
    "table_with": "deck.table_with('NODE', [[('nid', 'int', 8, 1)]], True)",
    "keywords": "deck.keywords('NODE')",
    "part": "deck.part(1)",
    "parts": "deck.parts()",
    "definition_counts": "deck.definition_counts()",
    "validate": "deck.validate([m.Rule.duplicate_ids(), m.Rule.references_resolve_with_connectivity()])",
    "file.keywords": "mesh.keywords('NODE')",
    "file.to_bytes": "mesh.to_bytes()",
    "file.write": "mesh.write(sys.argv[1] + '.out')",
    "keyword.field": "node.field('nid')",
    "keyword.name": "node.name",
    "keyword.line": "node.line",
}


@pytest.mark.parametrize("call", DECK_READS.values(), ids=DECK_READS.keys())
def test_reading_a_deck_whose_file_shrank_raises_oserror(tmp_path, call):
    # The mesh is large enough to be mapped; truncating it under the deck must end each
    # read with an OSError naming it, never a SIGBUS or values read from zeros. Each case
    # runs in a subprocess, so that a regression fails a test instead of the test run.
    import subprocess
    import sys
    import textwrap

    mesh = tmp_path / "mesh.k"
    mesh.write_bytes(b"*KEYWORD\n*NODE\n" + b"       1     0.0     0.0     0.0\n" * 200_000 + b"*END\n")
    root = write(tmp_path, "root.k", "*INCLUDE\nmesh.k\n*PART\np\n" + row(1) + "\n")
    code = f"""
        import os, sys, _morvik as m
        deck = m.parse_deck(sys.argv[2])
        mesh = deck.files()[1]
        node = mesh.keywords("NODE")[0]
        os.truncate(sys.argv[1], 0)
        for attempt in range(2):
            try:
                {call}
                print("no error")
            except OSError as e:
                print(type(e).__name__, e)
    """
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code), str(mesh), str(root)],
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    want = f"OSError Cannot read {mesh}: the file shrank while it was open"
    assert out.stdout.splitlines() == [want, want]
    assert not (tmp_path / "mesh.k.out").exists()


def test_indices_built_before_a_file_shrank_keep_answering(tmp_path):
    import subprocess
    import sys
    import textwrap

    mesh = tmp_path / "mesh.k"
    mesh.write_bytes(b"*KEYWORD\n*NODE\n" + b"       1     0.0     0.0     0.0\n" * 200_000 + b"*END\n")
    root = write(tmp_path, "root.k", "*INCLUDE\nmesh.k\n*PART\np\n" + row(1, 1, 1) + "\n*MAT_ELASTIC\n" + row(1) + "\n")
    code = """
        import os, sys, _morvik as m
        deck = m.parse_deck(sys.argv[2])
        deck.part(1)
        os.truncate(sys.argv[1], 0)
        print(deck.part(1).material())           # from the index and the root's own lines
        try:
            deck.files()[1].keywords("NODE")
        except OSError as e:
            print("OSError")
    """
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code), str(mesh), str(root)],
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["Entity(Material 1 [MAT_ELASTIC])", "OSError"]
