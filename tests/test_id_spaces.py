"""Findings as the solver sees the deck: flow-solver parts apart from the structure's, elements
numbered per class, references whose kind a type code chooses, mesh ids defined twice, rigid
materials, and messages that name the id the deck lacks."""

import pytest

import _morvik as m
from morvik import Rule as R


def row(*values, width=10):
    return "".join(str(v).rjust(width) for v in values)


def node(n):
    return row(n, width=8) + row(0.0, 0.0, 0.0, width=16) + "\n"


def deck_of(tmp_path, text, **includes):
    for name, body in includes.items():
        (tmp_path / f"{name}.k").write_text("*KEYWORD\n" + body + "*END\n")
    path = tmp_path / "main.k"
    path.write_text("*KEYWORD\n" + text + "*END\n")
    return m.parse_deck(str(path))


def found(deck, *rules):
    return [(f.rule, f.keyword, f.message) for f in deck.validate(list(rules)).findings]


# ---------------------------------------------------------------- flow-solver parts

# An FSI deck: structural part 1 of a rigid material beside flow part 1 with its own section and
# material, in either order.
STRUCTURE = "*PART\nplate\n" + row(1, 1, 1) + "\n*SECTION_SHELL\n" + row(1) + "\n\n*MAT_RIGID\n" + row(1, 7.8e-9) + "\n\n\n"
FLOW = "*ICFD_PART\n" + row(1, 1, 1) + "\n*ICFD_SECTION\n" + row(1) + "\n*ICFD_MAT\n" + row(1, 1) + "\n"


@pytest.mark.parametrize("text", [STRUCTURE + FLOW, FLOW + STRUCTURE], ids=["structure first", "flow first"])
def test_flow_parts_are_numbered_apart(tmp_path, text):
    deck = deck_of(tmp_path, text + "*LOAD_RIGID_BODY\n" + row(1, 1, 1) + "\n")
    counts = dict(deck.definition_counts())
    assert (counts["Part"], counts["IcfdPart"], counts["IcfdSection"], counts["IcfdMaterial"]) == (1, 1, 1, 1)
    assert deck.part(1).keyword == "PART" and deck.part(1).material().keyword.startswith("MAT_RIGID")
    assert found(deck, R.duplicate_ids(), R.rigid_context(), R.references_resolve(), R.unreferenced_entities()) == []


def test_flow_references_resolve_against_the_flow_kinds(tmp_path):
    # Flow part 2 names flow section 9 and material 9, which only the structure defines.
    deck = deck_of(tmp_path, STRUCTURE.replace(row(1, 1, 1), row(1, 9, 9)) + FLOW + "*ICFD_PART\n" + row(2, 9, 9) + "\n"
                   + "*SECTION_SHELL\n" + row(9) + "\n\n*MAT_ELASTIC\n" + row(9) + "\n"
                   + "*ICFD_BOUNDARY_PRESCRIBED_VEL\n" + row(3, 1, 1) + "\n")
    assert found(deck, R.references_resolve()) == [
        ("references_resolve", "ICFD_PART", "ICFD_PART.SECID references IcfdSection 9 \u2014 not defined in the deck"),
        ("references_resolve", "ICFD_PART", "ICFD_PART.MID references IcfdMaterial 9 \u2014 not defined in the deck"),
        ("references_resolve", "ICFD_BOUNDARY_PRESCRIBED_VEL",
         "ICFD_BOUNDARY_PRESCRIBED_VEL.PID references IcfdPart 3 \u2014 not defined in the deck"),
    ]


# ---------------------------------------------------------------- element classes

def test_elements_are_numbered_per_class(tmp_path):
    solids = "*ELEMENT_SOLID\n" + "".join(row(e, 1, *range(1, 9), width=8) + "\n" for e in range(1, 817))
    shells = "*ELEMENT_SHELL\n" + "".join(row(e, 1, 1, 2, 3, 4, width=8) + "\n" for e in range(1, 101))
    history = ("*DATABASE_HISTORY_SHELL\n" + row(100, 101) + "\n*DATABASE_HISTORY_SOLID\n" + row(816, 817) + "\n"
               "*INITIAL_MOMENTUM\n" + row(816, 0.0, 0.0, 0.0, 0.0) + "\n" + row(900, 0.0, 0.0, 0.0, 0.0) + "\n")
    deck = deck_of(tmp_path, solids + shells + history)
    counts = dict(deck.definition_counts())
    assert (counts["Element"], counts["SolidElement"], counts["ShellElement"]) == (916, 816, 100)
    assert found(deck, R.references_resolve(), R.duplicate_mesh_ids()) == [
        ("references_resolve", "DATABASE_HISTORY_SHELL",
         "DATABASE_HISTORY_SHELL.ID2 references ShellElement 101 \u2014 not defined in the deck"),
        ("references_resolve", "DATABASE_HISTORY_SOLID",
         "DATABASE_HISTORY_SOLID.ID2 references SolidElement 817 \u2014 not defined in the deck"),
        # A field that does not say which class names an element of any.
        ("references_resolve", "INITIAL_MOMENTUM",
         "INITIAL_MOMENTUM.EID references Element 900 \u2014 not defined in the deck"),
    ]


# ---------------------------------------------------------------- type codes

ALE_PARTS = ("*PART\ns\n" + row(1, 1, 1) + "\n*PART\nf\n" + row(2, 1, 1) + "\n*SET_PART\n" + row(5) + "\n" + row(1) + "\n"
             + "*SECTION_SHELL\n" + row(1) + "\n\n*MAT_ELASTIC\n" + row(1) + "\n")


def ale_coupling(strsid, alesid, strsty, alesty):
    return "*ALE_COUPLING_NODAL_CONSTRAINT\n" + row(strsid, alesid, strsty, alesty) + "\n" + row(0.0) + "\n"


@pytest.mark.parametrize("card, messages", [
    # 1 names a part: part 1 and part 2 exist; nothing is an undefined set.
    (ale_coupling(1, 2, 1, 1), []),
    # 0 names a part set: set 5 exists, set 2 does not.
    (ale_coupling(5, 2, 0, 0),
     ["ALE_COUPLING_NODAL_CONSTRAINT.ALESID references PartSet 2 \u2014 not defined in the deck"]),
    # Blank codes read as 0.
    (ale_coupling(5, 5, "", ""), []),
    (ale_coupling(3, 5, 1, 0),
     ["ALE_COUPLING_NODAL_CONSTRAINT.STRSID references Part 3 \u2014 not defined in the deck"]),
    # A code the solver's documentation does not list names nothing checked.
    (ale_coupling(77, 77, 9, 9), []),
    # *CONSTRAINED_LAGRANGE_IN_SOLID: 2 names the structure by a node set.
    ("*SET_NODE_LIST\n" + row(4) + "\n" + row(1) + "\n*CONSTRAINED_LAGRANGE_IN_SOLID\n" + row(8, 2, 2, 1) + "\n\n\n\n\n",
     ["CONSTRAINED_LAGRANGE_IN_SOLID.LSTRSID references NodeSet 8 \u2014 not defined in the deck"]),
    ("*CONSTRAINED_LAGRANGE_IN_SOLID\n" + row(1, 5, 1, 0) + "\n\n\n\n\n", []),
    # Pairs whose codes are not known are not checked at all.
    ("*DEFINE_DE_TO_SURFACE_COUPLING\n" + row(1, 1, 3, 1) + "\n" + row(0.0) + "\n", []),
], ids=["parts", "part sets", "blank codes", "missing part", "unknown code", "node set", "lagrange parts",
        "codes not known"])
def test_type_codes_choose_the_kind(tmp_path, card, messages):
    deck = deck_of(tmp_path, ALE_PARTS + card)
    assert [msg for _, _, msg in found(deck, R.references_resolve())] == messages


def test_a_coded_reference_counts_as_a_use_of_what_its_code_names(tmp_path):
    # N1 with N1TYP 1 names node set 2, N2 with N2TYP 0 node 7: the set is used, and node 8 is missing.
    frf = ("*FREQUENCY_DOMAIN_FRF\n" + row(2, 1, 1) + "\n" + row(0.0) + "\n" + row(8, 0, 1) + "\n" + row(0.0, 10.0)
           + "\n")
    deck = deck_of(tmp_path, "*NODE\n" + node(7) + "*SET_NODE_LIST\n" + row(2) + "\n" + row(7) + "\n" + frf)
    assert found(deck, R.references_resolve(), R.unreferenced_entities()) == [
        ("references_resolve", "FREQUENCY_DOMAIN_FRF",
         "FREQUENCY_DOMAIN_FRF.N2 references Node 8 \u2014 not defined in the deck")]
    entity_field = deck.keywords("FREQUENCY_DOMAIN_FRF")[0]
    assert entity_field.field("N1") == 2


def test_contact_surfaces_keep_their_codes(tmp_path):
    # SURFATYP 3: a part; SURFBTYP 2: a part set.
    contact = ("*CONTACT_AUTOMATIC_SURFACE_TO_SURFACE\n" + row(1, 5, 3, 2) + "\n" + row(0.0) + "\n" + row(0.0) + "\n")
    deck = deck_of(tmp_path, ALE_PARTS + contact)
    assert found(deck, R.references_resolve()) == []
    deck = deck_of(tmp_path, ALE_PARTS + contact.replace(row(1, 5, 3, 2), row(5, 1, 3, 2)))
    assert [msg for _, _, msg in found(deck, R.references_resolve())] == [
        "CONTACT_AUTOMATIC_SURFACE_TO_SURFACE.SURFA references Part 5 \u2014 not defined in the deck",
        "CONTACT_AUTOMATIC_SURFACE_TO_SURFACE.SURFB references PartSet 1 \u2014 not defined in the deck"]


# ---------------------------------------------------------------- rigid bodies

@pytest.mark.parametrize("keyword", ["BOUNDARY_PRESCRIBED_MOTION_RIGID", "BOUNDARY_PRESCRIBED_MOTION_RIGID_LOCAL",
                                     "LOAD_RIGID_BODY"])
def test_an_undefined_rigid_part_is_found(tmp_path, keyword):
    deck = deck_of(tmp_path, "*PART\np\n" + row(1, 1, 1) + "\n*DEFINE_CURVE\n" + row(1) + "\n0,0\n"
                   + f"*{keyword}\n" + row(99, 1, 0, 1) + "\n")
    assert found(deck, R.references_resolve()) == [
        ("references_resolve", keyword, f"{keyword}.PID references Part 99 \u2014 not defined in the deck")]


@pytest.mark.parametrize("material, rigid", [
    ("MAT_RIGID", True), ("MAT_020", True), ("MAT_RIGID_DISCRETE", True), ("MAT_220", True),
    ("MAT_RIGID_DISCRETE_TITLE\nbody", True), ("MAT_ELASTIC", False),
])
def test_rigid_materials(tmp_path, material, rigid):
    deck = deck_of(tmp_path, "*PART\np\n" + row(1, 1, 1) + f"\n*{material}\n" + row(1, 7.8e-9) + "\n\n\n"
                   + "*LOAD_RIGID_BODY\n" + row(1, 1, 1) + "\n")
    assert (found(deck, R.rigid_context()) == []) == rigid


# ---------------------------------------------------------------- messages name the missing id

def test_messages_name_the_global_id_and_the_offset(tmp_path):
    # Material 7 exists; the included part's mid 7 is material 1007, which does not.
    parts = "*PART\np\n" + row(1, 0, 7) + "\n*LOAD_NODE_POINT\n" + row(5, 3, 5) + "\n"
    deck = deck_of(tmp_path, "*MAT_ELASTIC\n" + row(7) + "\n*NODE\n" + node(5) + "*DEFINE_CURVE\n" + row(1) + "\n0,0\n"
                   "*INCLUDE_TRANSFORM\nparts.k\n" + row(0, 0, 0, 1000, 0, 0) + "\n", parts=parts)
    assert [msg for _, _, msg in found(deck, R.references_resolve())] == [
        "PART.mid references Material 1007 (7 + idmoff 1000) \u2014 not defined in the deck",
        "LOAD_NODE_POINT.LCID references Curve 5 \u2014 not defined in the deck",
    ]


# ---------------------------------------------------------------- duplicate mesh ids

def test_a_node_defined_in_the_root_and_again_in_an_include(tmp_path):
    # The shape of a public car study: node 3303 in the root's mesh and again in an include.
    deck = deck_of(tmp_path, "*INCLUDE\nbody.k\n*NODE\n" + "".join(node(n) for n in range(3300, 3310)),
                   body="*NODE\n" + node(1) + node(3303) + node(2))
    assert dict(deck.definition_counts())["Node"] == 12
    (f,) = deck.validate([R.duplicate_mesh_ids()]).findings
    assert (f.rule, f.keyword, f.file.endswith("body.k"), f.line, f.severity) == (
        "duplicate_mesh_ids", "NODE", True, 4, m.Severity.Error)
    assert f.message == f"duplicate Node id 3303 \u2014 first defined at {tmp_path / 'main.k'}:8"
    assert len(deck.validate([R.duplicate_ids()])) == 0


SHELL = "*ELEMENT_SHELL\n"


def shells(*ids):
    return SHELL + "".join(row(e, 1, 1, 2, 3, 4, width=8) + "\n" for e in ids)


@pytest.mark.parametrize("text, includes, messages", [
    # Shell 5 and solid 5 are two elements; shell 5 twice is one too many.
    (shells(5, 6) + "*ELEMENT_SOLID\n" + row(5, 1, *range(1, 9), width=8) + "\n", {}, []),
    (shells(5, 6, 5), {}, ["duplicate ShellElement id 5 \u2014 first defined at {main}:3"]),
    # A run of ids defined again is one finding.
    (shells(*range(1, 6)) + shells(*range(3, 9)), {}, [
        "duplicate ShellElement ids 3 to 5 (3 ids) \u2014 first defined at {main}:5"]),
    # Masses and seatbelt elements are numbered apart: other element keywords clash only within their family.
    ("*ELEMENT_MASS\n" + row(5, 1, width=8) + row(1.0, width=16) + "\n*ELEMENT_SEATBELT\n" + row(5, 1, 1, 2, width=8)
     + "\n*ELEMENT_MASS\n" + row(5, 2, width=8) + row(1.0, width=16) + "\n", {},
     ["duplicate ELEMENT_MASS id 5 \u2014 first defined at {main}:3"]),
    # One file placed twice with node offsets: no clash.
    ("*INCLUDE_TRANSFORM\nmesh.k\n" + row(1000) + "\n*INCLUDE_TRANSFORM\nmesh.k\n" + row(2000) + "\n",
     {"mesh": "*NODE\n" + node(1) + node(2)}, []),
    # Three definitions of node 2: the later two each name the first.
    ("*NODE\n" + node(2) + "*NODE\n" + node(2) + "*NODE\n" + node(1) + node(2), {}, [
        "duplicate Node id 2 \u2014 first defined at {main}:3",
        "duplicate Node id 2 \u2014 first defined at {main}:3"]),
], ids=["classes apart", "shell twice", "run", "families", "offsets", "three times"])
def test_duplicate_mesh_ids(tmp_path, text, includes, messages):
    deck = deck_of(tmp_path, text, **includes)
    got = [f.message for f in deck.validate([R.duplicate_mesh_ids()]).findings]
    assert got == [msg.format(main=tmp_path / "main.k") for msg in messages]
