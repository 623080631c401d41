"""Which *ELEMENT_ keywords define element ids. Most open each record with the element's id; some
hold a part, a part set, or an id of their own numbering (a seatbelt retractor, a NURBS patch, a
superelement) and define no element, while the part or set they name is still a reference."""

import pytest

import _morvik as m
import morvik
from conftest import corpus_files
from morvik import Rule as R


def row(*values, width=10):
    return "".join(str(v).rjust(width) for v in values)


def deck_of(tmp_path, text):
    path = tmp_path / "deck.k"
    path.write_text("*KEYWORD\n" + text + "*END\n")
    return m.parse_deck(str(path))


# The entries whose first field is not an element id.
DEFINE_NOTHING = {
    "ELEMENT_MASS_PART", "ELEMENT_MASS_PART_SET",
    "ELEMENT_SEATBELT_ACCELEROMETER", "ELEMENT_SEATBELT_PRETENSIONER", "ELEMENT_SEATBELT_RETRACTOR",
    "ELEMENT_SEATBELT_SENSOR", "ELEMENT_SEATBELT_SLIPRING", "ELEMENT_BEAM_PULLEY", "ELEMENT_BEAM_SOURCE",
    "ELEMENT_NURBS_PATCH_2D_TRIMMED", "ELEMENT_SHELL_NURBS_PATCH", "ELEMENT_SHELL_NURBS_PATCH_TRIMMED",
    "ELEMENT_SHELL_NURBS_PATCH_V3", "ELEMENT_SOLID_NURBS_PATCH", "ELEMENT_SHELL_BEXT_PATCH",
    "ELEMENT_DIRECT_MATRIX_INPUT", "ELEMENT_DIRECT_MATRIX_INPUT_BINARY",
    "ELEMENT_INTERPOLATION_SHELL", "ELEMENT_INTERPOLATION_SOLID",
    "ELEMENT_BLANKING", "ELEMENT_LANCING", "ELEMENT_TRIM", "ELEMENT_SHELL_SOURCE_SINK",
}

# Each class of elements is numbered on its own; the word after ELEMENT_ names the class.
CLASSES = {"SOLID": "SolidElement", "SHELL": "ShellElement", "TSHELL": "ThickShellElement",
           "BEAM": "BeamElement", "DISCRETE": "DiscreteElement", "SPH": "SphElement"}


def element_class(name):
    word = name[len("ELEMENT_"):]
    if word.startswith("DISCRETE_SPHERE"):
        return "OtherElement"
    return CLASSES.get(word.split("_")[0], "OtherElement")


def with_total(counts):
    """`counts` of classes (and other kinds), with Element: the number of elements of every class."""
    total = sum(n for k, n in counts.items() if k.endswith("Element"))
    return {**counts, "Element": total} if total else counts


# One part 5 and one shell 5: what every case adds to.
BASE = "*PART\np\n" + row(5, 1, 1) + "\n*ELEMENT_SHELL\n" + row(5, 5, 1, 2, 3, 4, width=8) + "\n"


def element_entries():
    # "ELEMENT_SOLID (ten nodes format)" is a form of *ELEMENT_SOLID, not a name one writes.
    return [n for n in morvik.library.names() if n.startswith("ELEMENT_") and " " not in n]


def test_every_element_entry_is_decided():
    assert DEFINE_NOTHING <= set(element_entries())


@pytest.mark.parametrize("name", element_entries())
def test_element_keyword_defines_elements_unless_its_first_field_is_something_else(tmp_path, name):
    # Free format puts 9 in the first field whatever the column widths.
    deck = deck_of(tmp_path, BASE + f"*{name}\n9,0\n")
    expected = {"Part": 1, "ShellElement": 1}
    if name not in DEFINE_NOTHING:
        expected[element_class(name)] = expected.get(element_class(name), 0) + 1
    assert dict(deck.definition_counts()) == with_total(expected)


@pytest.mark.parametrize(
    "text, counts",
    [
        # A mass on part 5 and on part 9: no element, whatever the id.
        ("*ELEMENT_MASS_PART\n" + row(5, 1.0, width=8) + "\n" + row(9, 2.0, width=8) + "\n", {}),
        ("*ELEMENT_MASS_PART_SET\n" + row(9, 1.0, width=8) + "\n", {}),
        ("*ELEMENT_SEATBELT_RETRACTOR\n" + row(9, 1, 5, 0) + "\n" + row(0.0) + "\n", {}),
        ("*ELEMENT_SEATBELT_SLIPRING\n" + row(9, 5, 6, 0.1) + "\n\n", {}),
        ("*ELEMENT_SEATBELT_SENSOR\n" + row(9, 1) + "\n" + row(1) + "\n", {}),
        ("*ELEMENT_BEAM_PULLEY\n" + row(9, 5, 6, 1), {}),
        ("*ELEMENT_TRIM\n" + row(9, width=8), {}),
        # The element keywords that stay: a mass, an SPH particle (its node's id), a plot element, and a
        # seatbelt element, in fixed columns.
        ("*ELEMENT_MASS\n" + row(9, 1, width=8) + row(1.0, width=16) + row(5, width=8) + "\n", {"OtherElement": 1}),
        ("*ELEMENT_SPH\n" + row(9, 5, width=8) + row(1.0, width=16) + "\n", {"SphElement": 1}),
        ("*ELEMENT_PLOTEL\n" + row(9, 1, 2, width=8) + "\n", {"OtherElement": 1}),
        ("*ELEMENT_SEATBELT\n" + row(9, 5, 1, 2, width=8) + "\n" + row(10, 5, 2, 3, width=8) + "\n",
         {"OtherElement": 2}),
        # Shell 5 of the base and solid 5 are two elements.
        ("*ELEMENT_SOLID\n" + row(5, 5, 1, 2, 3, 4, 5, 6, 7, 8, width=8) + "\n", {"SolidElement": 1}),
    ],
)
def test_fixed_column_blocks(tmp_path, text, counts):
    deck = deck_of(tmp_path, BASE + text)
    assert dict(deck.definition_counts()) == with_total({"Part": 1, "ShellElement": 1, **counts})
    assert len(deck.validate([R.duplicate_ids()])) == 0


def messages(deck, rule):
    return [(f.keyword, f.message) for f in deck.validate([rule]).findings]


def test_the_parts_they_name_are_references(tmp_path):
    # Parts 5 and part set 3 exist; part 77 and part set 4 do not. These blocks are no element
    # connectivity: the plain check reads them.
    deck = deck_of(tmp_path, BASE + "*SET_PART\n" + row(3) + "\n" + row(5) + "\n"
                   + "*ELEMENT_MASS_PART\n" + row(5, 1.0, width=8) + "\n" + row(77, 1.0, width=8) + "\n"
                   + "*ELEMENT_MASS_PART_SET\n" + row(3, 1.0, width=8) + "\n" + row(4, 1.0, width=8) + "\n"
                   + "*ELEMENT_TRIM\n" + row(4, width=8) + "\n")
    expected = [
        ("ELEMENT_MASS_PART", "ELEMENT_MASS_PART.PID references Part 77 \u2014 not defined in the deck"),
        ("ELEMENT_MASS_PART_SET",
         "ELEMENT_MASS_PART_SET.PSID references PartSet 4 \u2014 not defined in the deck"),
        ("ELEMENT_TRIM", "ELEMENT_TRIM.PSID references PartSet 4 \u2014 not defined in the deck"),
    ]
    assert messages(deck, R.references_resolve()) == expected
    assert messages(deck, R.references_resolve_with_connectivity()) == expected


def test_an_element_reference_does_not_resolve_to_a_mass_on_a_part(tmp_path):
    # Element 9 is only the part id of a mass; shell history output of shell 9 names nothing.
    deck = deck_of(tmp_path, BASE + "*PART\nq\n" + row(9, 1, 1) + "\n*ELEMENT_MASS_PART\n" + row(9, 1.0, width=8)
                   + "\n*DATABASE_HISTORY_SHELL\n" + row(5, 9) + "\n")
    assert messages(deck, R.references_resolve()) == [
        ("DATABASE_HISTORY_SHELL", "DATABASE_HISTORY_SHELL.ID2 references ShellElement 9 \u2014 not defined in the deck")]


def test_element_connectivity_stays_out_of_the_plain_check(tmp_path):
    nodes = "*NODE\n" + "".join(row(n, width=8) + "\n" for n in (1, 2, 3, 4))
    deck = deck_of(tmp_path, nodes + BASE.replace(row(1, 2, 3, 4, width=8), row(1, 2, 3, 44, width=8)))
    assert messages(deck, R.references_resolve()) == []
    assert messages(deck, R.references_resolve_with_connectivity()) == [
        ("ELEMENT_SHELL", "ELEMENT_SHELL.N4 references Node 44 \u2014 not defined in the deck")]


CORPUS_DECKS = corpus_files("decks")


@pytest.mark.parametrize("path", CORPUS_DECKS, ids=lambda p: p.name)
def test_corpus_element_ids_are_the_first_fields_of_element_definitions(path):
    # The deck's element ids, counted once each within their class, are the ids in the first column
    # of the tables of its element-defining keywords, and nothing from the others.
    deck = m.parse_deck(str(path))
    names = {k.name.rstrip("+").upper() for f in deck.files() for k in f.keywords()}
    ids = {}
    for name in sorted(n for n in names if n.startswith("ELEMENT_") and n not in DEFINE_NOTHING):
        first = next(iter(deck.table(name).values()))
        ids.setdefault(element_class(name), set()).update(int(v) for v in first if v != 0)
    counts = dict(deck.definition_counts())
    assert {k: n for k, n in counts.items() if k.endswith("Element")} == with_total(
        {k: len(v) for k, v in ids.items() if v})
