"""Keyword reads that match real decks: shapes of public decks rebuilt as small
fixtures, each read through every reader (the table of a keyword, the
per-file read, a block's fields, an entity's fields, the reference rules).

- a field name several cards carry keeps one value per card, and a card that
  is absent from a record never writes that record's value;
- the k-th field of a series reads the k-th value;
- cards present only under a condition are read only then (each fixture
  carries the `$#` headers a pre-processor writes, checked against the
  structure as the corpus census checks real decks);
- option words in any order, and the _ID, _FAILURE and _THERMAL cards;
- text cards read whole, encrypted sections skipped, unknown keywords said.
"""
import numpy as np
import pytest

import _morvik as m
from morvik import Cmp, Predicate, Rule, Severity
from test_header_census import headers, matches


def row(*values, width=10):
    return "".join(str(v).rjust(width) for v in values)


# One definition of each kind the fixtures name, so that their references
# are checked (a deck that defines nothing of a kind is taken to be partial).
DEFINED = ("*NODE\n" + row(1, width=8) + "\n*PART\npart\n" + row(1) + "\n*DEFINE_CURVE\n" + row(1) + "\n"
           + row(0.0, 1.0, width=20) + "\n*SET_NODE_LIST\n" + row(1) + "\n" + row(1) + "\n")


def write(tmp_path, body, defined=True):
    path = tmp_path / "deck.k"
    path.write_text("*KEYWORD\n" + body + (DEFINED if defined else "") + "*END\n")
    return path


def plain(cols):
    return {k: (v.tolist() if isinstance(v, np.ndarray) else v) for k, v in cols.items()}


def findings(path, *rules):
    report = m.parse_deck(str(path)).validate(list(rules) or [Rule.references_resolve()])
    return [f.message for f in report.findings]


def assert_headers_name_the_cards(path):
    found = list(headers(path))
    assert found, "the fixture carries $# headers"
    for line, keyword, header, keys in found:
        assert matches(keyword, header, keys), (line, keyword, header, keys)


# ------------------------------------------------------------------ one value per field

COLLISIONS = (
    "*MESH_SIZE_SHAPE\nBOX\n" + row(0.05, -1.0, -1.0, -1.0, 1.0, 1.0, 1.0) + "\n"
    "SPHERE\n" + row(0.2, 2.0, 0.5, 0.5, 0.5) + "\n"
    "*SECTION_BEAM\n1,2\n100.0,833.0,833.0,1666.0\n3,1\n2.0,2.0,1.0,1.0\n"
    "*CONTACT_ERODING_NODES_TO_SURFACE\n" + row(1, 2, 3, 3) + "\n" + row(0.1) + "\n" + row(1.0) + "\n"
    + row(1, 1, 1) + "\n" + row(0, 0, 0, 0, 0, 0) + "\n" + row(0.0, 0, 0.0, 0, 0, 0, 0) + "\n"
)


@pytest.fixture
def collisions(tmp_path):
    return write(tmp_path, COLLISIONS)


@pytest.mark.parametrize("keyword, expected", [
    # The box's fields come from the box card, the sphere's from the sphere
    # card; a shape's absent cards write nothing.
    ("MESH_SIZE_SHAPE", {"SNAME": ["BOX", "SPHERE"], "MSIZE": [0.05, 0.2], "PMINX": [-1.0, 0.0],
                         "PMAXZ": [1.0, 0.0], "RADIUS": [0.0, 2.0], "CENTERX": [0.0, 0.5]}),
    # Beam formulation 2 reads A from its card, formulation 1 TS1 from its own.
    ("SECTION_BEAM", {"SECID": [1, 3], "ELFORM": [2, 1], "A": [100.0, 0.0], "TS1": [0.0, 2.0], "TT2": [0.0, 1.0]}),
    # The eroding card's ISYM and optional card B's are both kept.
    ("CONTACT_ERODING_NODES_TO_SURFACE", {"ISYM": [1], "ISYM@B": [0], "IGNORE": [0], "IGNORE@C": [0]}),
])
def test_a_name_on_several_cards_keeps_every_value(collisions, keyword, expected):
    per_file = plain(m.parse_keyword_file(str(collisions)).parse_builtin(keyword))
    deck = plain(m.parse_deck(str(collisions)).table(keyword))
    assert {k: per_file[k] for k in expected} == expected
    assert {k: deck[k] for k in expected} == expected
    # no key is held twice, so no column hides another
    assert all("@" not in k or k.split("@")[0] in per_file for k in per_file)


@pytest.mark.parametrize("keyword, name, value", [
    ("MESH_SIZE_SHAPE", "MSIZE", 0.05),
    ("MESH_SIZE_SHAPE", "PMAXX", 1.0),
    ("MESH_SIZE_SHAPE", "RADIUS", None),          # the first shape is a box: no sphere card
    ("SECTION_BEAM", "A", 100.0),
    ("SECTION_BEAM", "TS1", None),
    ("CONTACT_ERODING_NODES_TO_SURFACE", "ISYM", 1),
    ("CONTACT_ERODING_NODES_TO_SURFACE", "isym@b", 0),
])
def test_keyword_field_reads_the_card_the_record_holds(collisions, keyword, name, value):
    (kw,) = m.parse_deck(str(collisions)).keywords(keyword)
    got = kw.field(name)
    assert (got is None or got == "") if value is None else got == value


def test_entity_fields_read_their_own_card(collisions):
    deck = m.parse_deck(str(collisions))
    assert deck.section(1).field("A") == 100.0 and deck.section(1).field("TS1") is None
    assert deck.section(3).field("TS1") == 2.0 and deck.section(3).field("A") is None


def test_rules_read_the_value_of_the_card_present(collisions):
    rule = Rule.field_forbidden_values("SECTION_BEAM", "A", [100.0])
    assert findings(collisions, rule) == ["A = 100 is forbidden"]
    required = Rule.field_required("CONTACT_ERODING_NODES_TO_SURFACE", Predicate.field("ISYM@B", Cmp.Eq, 0))
    assert findings(collisions, required) == []


# ------------------------------------------------------------------ series by position

def test_series_fields_read_their_position(tmp_path):
    path = write(tmp_path, "*SET_NODE_LIST\n" + row(1) + "\n" + row(1, 5, 9, 13) + "\n"
                 "*NODE\n" + "".join(row(n, width=8) + "\n" for n in (1, 5, 9)) + "*LOAD_NODE_SET\n" + row(1, 1, 7) + "\n"
                 "*DEFINE_CURVE\n" + row(7) + "\n" + row(0.0, 1.0, width=20) + "\n", defined=False)
    deck = m.parse_deck(str(path))
    (kw,) = deck.keywords("SET_NODE_LIST")
    assert [kw.field(f"NID{k}") for k in (1, 2, 3, 4)] == [1, 5, 9, 13]
    assert kw.field("NID5") in (None, "")
    sets = plain(deck.table("SET_NODE_LIST"))
    # blank slots after the last value are no values; "-" is no column
    assert sets["NID1"] == [1, 5, 9, 13] and sets["NID1.offsets"] == [0, 4] and "-" not in sets
    # the undefined node is the fourth value, found as such
    assert findings(path) == ["SET_NODE_LIST.NID4 references Node 13 \u2014 not defined in the deck"]


# ------------------------------------------------------------------ conditional cards

FATIGUE = """*FREQUENCY_DOMAIN_RANDOM_VIBRATION_FATIGUE
$#   mdmin     mdmax     fnmin     fnmax    restrt
         1        10       0.0     100.0         0
$#   dampf     lcdam     lctyp    dmpmas    dmpstf    dmptyp
      0.02         0         0       0.0       0.0         0
$#  vaflag    method      unit      umlt     vapsd     varms     napsd     ncpsd
         1         0         0       0.0         0         0         1         0
$#   ldtyp   ipanelu   ipanelv    temper         -    ldflag   icoarse   tcoarse
         0         0         0       0.0         0         0         0       0.1
$#     sid     stype       dof     ldpsd     ldvel     ldflw     ldspn       cid
         1         0         3       100         0         0         0         0
$#    mftg      nftg    sntype    texpos     strsf     inftg
         1         1         0       0.0       1.0         0
$#     pid      lcid     ptype     ltype         a         b    sthres    snlimt
         2       200         0         0       0.0       0.0       0.0         0
"""

CYLINDER = """*RIGIDWALL_GEOMETRIC_CYLINDER_MOTION
$#    nsid    nsidex     boxid     birth     death
         0         0         0       0.0     1e+20
$#      xt        yt        zt        xh        yh        zh      fric
       0.0       0.0       0.0       0.0       0.0       1.0       0.0
$#  radcyl    lencyl     nsegs
      50.0     100.0         0
$#    lcid       opt        vx        vy        vz
       300         1       0.0       0.0       1.0
"""

USER_MATERIAL = """*MAT_USER_DEFINED_MATERIAL_MODELS
$#     mid        ro        mt       lmc       nhv    iortho     ibulk        ig
         1    7.8e-9        41         3         0         0         3         4
$#   ivect     ifail    itherm    ihyper      ieos      lmca
         0         0         0         0         0         0
$#      p1        p2        p3
  210000.0       0.3     500.0
"""

IMPLICIT = """*CONTROL_IMPLICIT_NONLINEAR
$#  nsolvr    ilimit    maxref     dctol     ectol     rctol     lstol    abstol
        12        11        15     0.001      0.01     1e+10       0.9    1e-10
$#   dnorm    diverg     istif   nlprint    nlnorm   d3itctl     cpchk
         2         1         1         0       2.0         0         0
$#  arcctl    arcdir    arclen    arcmth    arcdmp    arcpsi    arcalf    arctim
         7         0       1.5         1         2       0.0       0.0       0.0
$#   lsmtd     lsdir      irad      srad      awgt      sred
         5         2       0.0       0.0       0.0       0.0
"""


@pytest.mark.parametrize("text, keyword, fields, refs", [
    # No cross-PSD card with NCPSD 0: MFTG reads MFTG, the S-N card its PID.
    (FATIGUE, "FREQUENCY_DOMAIN_RANDOM_VIBRATION_FATIGUE",
     {"MFTG": 1, "PID": 2, "LCID": 200, "LDPSD": 100, "LOAD_I": None},
     ["LDPSD references Curve 100", "PID references Part 2", "LCID references Curve 200"]),
    # No segment card with NSEGS 0: the motion card's curve is the curve.
    (CYLINDER, "RIGIDWALL_GEOMETRIC_CYLINDER_MOTION", {"NSEGS": 0, "LCID": 300, "VZ": 1.0, "VL": None},
     ["LCID references Curve 300"]),
    # No material axes for IORTHO 0: the constants follow the second card.
    (USER_MATERIAL, "MAT_USER_DEFINED_MATERIAL_MODELS", {"LMC": 3, "MACF": None, "P1": 210000.0, "P2": 0.3, "P3": 500.0},
     []),
    # No individual tolerances for DNORM 2: the third card is the arc length.
    (IMPLICIT, "CONTROL_IMPLICIT_NONLINEAR", {"ARCCTL": 7, "ARCLEN": 1.5, "LSMTD": 5, "DMTOL": None},
     ["ARCCTL references Node 7"]),
])
def test_conditional_cards_are_read_only_when_present(tmp_path, text, keyword, fields, refs):
    path = write(tmp_path, text)
    assert_headers_name_the_cards(path)
    (kw,) = m.parse_deck(str(path)).keywords(keyword)
    got = {name: kw.field(name) for name in fields}
    assert {k: (None if v == "" else v) for k, v in got.items()} == fields
    table = plain(m.parse_deck(str(path)).table(keyword))
    for name, value in fields.items():
        if value is not None and name in table:
            assert value in table[name], name
    said = [f.split(" \u2014 ")[0].split(".", 1)[1] for f in findings(path)]
    assert said == refs


def test_user_material_constants_are_one_run(tmp_path):
    cols = plain(m.parse_deck(str(write(tmp_path, USER_MATERIAL))).table("MAT_USER_DEFINED_MATERIAL_MODELS"))
    assert cols["P1"] == [210000.0, 0.3, 500.0] and cols["P1.offsets"] == [0, 3]
    assert cols["AOPT"] == [0.0] and cols["MACF"] == [1]  # absent cards: their defaults


# ------------------------------------------------------------------ option forms

OPTION_FORMS = [
    ("*CONSTRAINED_JOINT_REVOLUTE_ID\n" + row(10) + "hinge\n" + row(1, 99, 1, 1) + "\n",
     "CONSTRAINED_JOINT_REVOLUTE_ID", {"JID": 10, "HEADING": "hinge", "N2": 99},
     ["CONSTRAINED_JOINT_REVOLUTE.N2 references Node 99"]),
    ("*CONSTRAINED_JOINT_LOCKING_ID\n" + row(11) + "\n" + row(1, 99) + "\n",
     "CONSTRAINED_JOINT_LOCKING_ID", {"JID": 11, "N2": 99}, ["CONSTRAINED_JOINT_LOCKING.N2 references Node 99"]),
    ("*CONSTRAINED_SPOTWELD_ID\n" + row(21) + "\n" + row(1, 99, 10.0) + "\n",
     "CONSTRAINED_SPOTWELD_ID", {"WID": 21, "N2": 99, "SN": 10.0},
     ["CONSTRAINED_SPOTWELD.N2 references Node 99"]),
    ("*CONSTRAINED_SPOTWELD\n" + row(1, 99, 10.0) + "\n",
     "CONSTRAINED_SPOTWELD", {"WID": None, "N1": 1, "N2": 99}, ["CONSTRAINED_SPOTWELD.N2 references Node 99"]),
    ("*CONSTRAINED_JOINT_SPHERICAL_FAILURE\n" + row(1, 99) + "\n" + row(0.5, 1.0, 100.0) + "\n",
     "CONSTRAINED_JOINT_SPHERICAL_FAILURE", {"N2": 99, "TFAIL": 0.5, "NXX": 100.0},
     ["CONSTRAINED_JOINT_SPHERICAL_FAILURE.N2 references Node 99"]),
    ("*CONSTRAINED_JOINT_SPHERICAL_ID_FAILURE\n" + row(12) + "\n" + row(1, 99) + "\n" + row(0.5) + "\n",
     "CONSTRAINED_JOINT_SPHERICAL_FAILURE_ID", {"JID": 12, "N2": 99, "TFAIL": 0.5},
     ["CONSTRAINED_JOINT_SPHERICAL_ID_FAILURE.N2 references Node 99"]),
    ("*RIGIDWALL_GEOMETRIC_CYLINDER_ID_DISPLAY\n" + row(3) + "\n" + row(0) + "\n" + row(0.0, 0.0, 0.0, 0.0, 0.0, 1.0)
     + "\n" + row(50.0, 100.0, 0) + "\n" + row(77, 1e-9) + "\n",
     "RIGIDWALL_GEOMETRIC_CYLINDER_DISPLAY_ID", {"ID": 3, "RADCYL": 50.0, "PID": 77},
     ["RIGIDWALL_GEOMETRIC_CYLINDER_ID_DISPLAY.PID references Part 77"]),
    ("*RIGIDWALL_PLANAR_ID_MOVING\n" + row(4) + "\n" + row(55) + "\n" + row(0.0, 0.0, 0.0, 0.0, 0.0, 1.0) + "\n"
     + row(1.0, 2.0) + "\n",
     "RIGIDWALL_PLANAR_MOVING_ID", {"ID": 4, "NSID": 55, "MASS": 1.0, "V0": 2.0},
     ["RIGIDWALL_PLANAR_ID_MOVING.NSID references NodeSet 55"]),
    ("*CONTACT_AUTOMATIC_SURFACE_TO_SURFACE_THERMAL_ID\n" + row(5) + "thermal\n" + row(8, 9, 3, 3) + "\n"
     + row(0.1) + "\n" + row(1.0) + "\n" + row(0.5, 0.0, 100.0) + "\n",
     "CONTACT_AUTOMATIC_SURFACE_TO_SURFACE_ID_THERMAL", {"CID": 5, "SURFA": 8, "K": 0.5, "H0": 100.0, "FTOSA": None},
     ["CONTACT_AUTOMATIC_SURFACE_TO_SURFACE_THERMAL.SURFA references Part 8",
      "CONTACT_AUTOMATIC_SURFACE_TO_SURFACE_THERMAL.SURFB references Part 9"]),
]


@pytest.mark.parametrize("text, other_order, fields, refs", OPTION_FORMS, ids=[c[1] for c in OPTION_FORMS])
def test_option_forms_read_their_fields_and_check_their_references(tmp_path, text, other_order, fields, refs):
    path = write(tmp_path, text)
    deck = m.parse_deck(str(path))
    (kw,) = [k for k in deck.keywords(text[1:text.index("\n")]) if k.name == text[1:text.index("\n")]]
    assert {n: (None if kw.field(n) == "" else kw.field(n)) for n in fields} == fields
    # the table of the entry holds the block, read by either spelling of its name
    base = m._library_entry(other_order)[0]
    assert len(deck.table(other_order)[next(iter(fields))]) == 1
    assert len(deck.table(base)[next(iter(fields))]) == 1
    assert [f.split(" \u2014 ")[0] for f in findings(path)] == refs


# ------------------------------------------------------------------ text, encryption, unknown keywords

def test_text_cards_are_read_whole(tmp_path):
    path = write(tmp_path, "*PART\nSteel, DP600 left\n" + row(1, 1, 1) + "\n*SECTION_SHELL_TITLE\nshell, 1.5 mm\n"
                 + row(1) + "\n" + row(1.5) + "\n", defined=False)
    deck = m.parse_deck(str(path))
    assert deck.part(1).field("heading") == "Steel, DP600 left" and deck.part(1).field("pid") == 1
    assert plain(deck.table("PART"))["heading"] == ["Steel, DP600 left"]
    assert plain(deck.table("SECTION_SHELL"))["TITLE"] == ["shell, 1.5 mm"]
    assert deck.section(1).field("T1") == 1.5


ENCRYPTED = ("*NODE\n" + row(11, 7.0, 7.0, 7.0, width=16)[8:] + "\n"
             "-----BEGIN PGP MESSAGE-----\nhQEMA5xT3kz4UvYaAQf/Zj8\n12345678\n"
             "        99       1.0\n-----END PGP MESSAGE-----\n" + row(12, width=8) + "\n")


def test_encrypted_sections_are_no_cards(tmp_path):
    path = write(tmp_path, ENCRYPTED, defined=False)
    kf = m.parse_keyword_file(str(path))
    assert plain(kf.parse_builtin("NODE"))["nid"] == [11, 12]
    assert kf.keyword(1)["encrypted"] is True and "encrypted" not in kf.keyword(0)
    deck = m.parse_deck(str(path))
    assert plain(deck.table("NODE"))["nid"] == [11, 12]
    report = deck.validate([Rule.references_resolve_with_connectivity()])
    (f,) = report.findings
    assert f.severity == Severity.Info and "encrypted" in f.message and f.line == 4


def test_encrypted_sections_across_the_pieces_of_a_large_block(tmp_path):
    # Large enough that the read is cut into pieces: the section must not be
    # read as cards by the piece that starts inside it.
    lines = [row(n, 1.0, 2.0, 3.0, width=16)[8:] for n in range(1, 60001)]
    secret = ["-----BEGIN PGP MESSAGE-----"] + [f"{n:8d}{'x' * 40}" for n in range(900000, 960000)] + \
             ["-----END PGP MESSAGE-----"]
    text = "*NODE\n" + "\n".join(lines[:30000] + secret + lines[30000:]) + "\n"
    path = write(tmp_path, text, defined=False)
    nid = m.parse_deck(str(path)).table("NODE")["nid"]
    assert nid.tolist() == list(range(1, 60001))


def test_unknown_keywords_are_said_not_read_as_empty(tmp_path):
    path = write(tmp_path, "*CONSTRAINED_JOINT_REVOLUTE_SPRINGY\n" + row(1, 99) + "\n*FOO_BAR\n" + row(1) + "\n"
                 "*FOO_BAR\n" + row(2) + "\n*NODE\n" + row(1, width=8) + "\n")
    deck = m.parse_deck(str(path))
    with pytest.raises(KeyError) as info:
        deck.table("FOO_BAR")
    assert "not in the built-in keyword library" in str(info.value) and "2 blocks" in str(info.value)
    assert f"{path}:4" in str(info.value) and f"{path}:6" in str(info.value)
    for rule in (Rule.references_resolve(), Rule.unreferenced_entities()):
        said = [(f.severity, f.line, f.message) for f in deck.validate([rule]).findings if f.severity == Severity.Info]
        assert said == [
            (Severity.Info, 2, "*CONSTRAINED_JOINT_REVOLUTE_SPRINGY is not in the keyword library: its references are not checked"),
            (Severity.Info, 4, "*FOO_BAR is not in the keyword library: its references are not checked"),
        ]
