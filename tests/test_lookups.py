"""Look-ups that say what is wrong: a keyword name that is no keyword at all, and a field name
that is none of its keyword's fields, raise KeyError naming what there is; a keyword the deck
merely lacks, and a field its block merely lacks, still read as nothing."""

import pytest

import _morvik as m


def row(*values, width=10):
    return "".join(str(v).rjust(width) for v in values)


DECK = "\n".join([
    "*KEYWORD",
    "*PART",
    "door",
    row(1, 1, 1),
    "*SECTION_SHELL",
    row(1, 2),
    row(1.0),
    "*SECTION_SHELL_TITLE",
    "titled",
    row(2, 16),
    "*CONTACT_ERODING_NODES_TO_SURFACE",
    row(1, 2, 3, 3),
    row(0.1),
    row(1.0),
    "*MYKW",
    "         1     hello",
    "*INCLUDE",
    "mesh.k",
    "*END",
    "",
])

MESH = "*KEYWORD\n*NODE\n       1             0.0             0.0             0.0\n*END\n"


@pytest.fixture
def deck(tmp_path):
    (tmp_path / "mesh.k").write_text(MESH)
    (tmp_path / "main.k").write_text(DECK)
    return m.parse_deck(str(tmp_path / "main.k"))


# ------------------------------------------------------------------ keyword names


@pytest.mark.parametrize(
    "name, count",
    [
        ("*PART", 1),                 # as a deck writes it
        ("*section_shell_title", 2),  # the canonical base, any case
        ("MAT_ELASTIC", 0),           # a library keyword the deck lacks
        ("SECTION_SHELL_ID", 2),      # option words the library reads
        ("MYKW", 1),                  # the deck's own keyword, no library entry
        ("*INCLUDE", 1),              # read by the system, not the library
        ("KEYWORD", 2),               # one a file
        ("NODE", 1),                  # in an included file
    ],
)
def test_keyword_names_that_mean_a_keyword(deck, name, count):
    assert len(deck.keywords(name)) == count


@pytest.mark.parametrize(
    "name, closest",
    [
        ("SECTON_SHELL", "SECTION_SHELL, SECTION_TSHELL"),  # a letter left out
        ("*SECITON_SHELL", "SECTION_SHELL, SECTION_TSHELL"),  # two swapped; the '*' is not the name
        ("MYKX", "MYKW"),  # the deck's own names are suggested too
        ("SECTION", None),  # a family word is no keyword, and no name is that close
    ],
)
def test_a_name_that_is_no_keyword_raises_with_the_closest_names(deck, name, closest):
    with pytest.raises(KeyError) as err:
        deck.keywords(name)
    message = err.value.args[0]
    head = f"'{name}' is not a keyword of the deck or of the built-in library"
    if closest is None:
        assert message == head
    else:
        assert message.startswith(f"{head}; closest names: {closest}")
        assert message.count(",") <= 2  # a few names, not the library


def test_file_keywords_know_the_whole_deck(deck):
    root, mesh = deck.files()
    assert [k.name for k in root.keywords("*SECTION_SHELL")] == ["SECTION_SHELL", "SECTION_SHELL_TITLE"]
    assert mesh.keywords("MYKW") == []  # a keyword of the deck, in another file
    assert mesh.keywords("PART") == []
    with pytest.raises(KeyError, match="closest names: MYKW"):
        mesh.keywords("MYKX")


def test_a_registered_keyword_is_a_keyword(deck):
    with pytest.raises(KeyError):
        deck.keywords("OTHERKW")
    deck.register_schema("OTHERKW", [[("a", "int", 10, 1)]])
    assert deck.keywords("OTHERKW") == []


@pytest.mark.parametrize(
    "name, message",
    [
        ("NODEE", "'NODEE' is not in the built-in keyword library; closest names: NODE"),
        ("*SECTON_SHELL", "'*SECTON_SHELL' is not in the built-in keyword library; closest names: SECTION_SHELL, "),
        # the deck's own keyword is no library entry: its blocks are named, not the library's near names
        ("MYKW", "'MYKW' is not in the built-in keyword library; the deck's 1 block of that name is not read: "),
        ("*MYKW", "'*MYKW' is not in the built-in keyword library; the deck's 1 block of that name is not read: "),
        ("QQQQQQQQQQQQ", "'QQQQQQQQQQQQ' is not in the built-in keyword library"),
    ],
)
def test_a_table_of_no_library_keyword_says_what_there_is(deck, name, message):
    with pytest.raises(KeyError) as err:
        deck.table(name)
    got = err.value.args[0]
    assert got.startswith(message) and (got == message or message.endswith(" "))


def test_a_table_asked_as_a_deck_writes_it(deck):
    assert deck.table("*NODE")["nid"].tolist() == deck.table("NODE")["nid"].tolist() == [1]
    assert deck.table("*part")["pid"].tolist() == [1]


# ------------------------------------------------------------------ field names

SECTION_SHELL_FIELDS = "its fields: TITLE, SECID, ELFORM, SHRF, NIP, PROPT, QR/IRID, ICOMP, SETYP, T1, T2, T3, T4, "


@pytest.mark.parametrize(
    "get, name, message",
    [
        (lambda d: d.keywords("SECTION_SHELL")[0], "THICKNESS",
         "'THICKNESS' is not a field of SECTION_SHELL; " + SECTION_SHELL_FIELDS),
        (lambda d: d.section(1), "THICKNESS", "'THICKNESS' is not a field of SECTION_SHELL; " + SECTION_SHELL_FIELDS),
        (lambda d: d.keywords("SECTION_SHELL")[1], "ELFROM",
         "'ELFROM' is not a field of SECTION_SHELL; closest names: ELFORM; " + SECTION_SHELL_FIELDS),
        (lambda d: d.part(1), "thickness",
         "'thickness' is not a field of PART; its fields: heading, pid, secid, mid, eosid, hgid, grav, adpopt, tmid"),
        # repeated names are listed as they are asked for
        (lambda d: d.keywords("CONTACT_ERODING_NODES_TO_SURFACE")[0], "ISYM@Z",
         "'ISYM@Z' is not a field of CONTACT_ERODING_NODES_TO_SURFACE; closest names: ISYM@B, ISYM; its fields: CID, "),
    ],
)
def test_a_name_that_is_no_field_raises_with_the_fields(deck, get, name, message):
    with pytest.raises(KeyError) as err:
        get(deck).field(name)
    assert err.value.args[0].startswith(message)
    assert ", ISYM@B, " in err.value.args[0] or "CONTACT" not in message


@pytest.mark.parametrize(
    "get, name, value",
    [
        (lambda d: d.keywords("SECTION_SHELL")[1], "T1", None),  # the titled section has no second card
        (lambda d: d.section(2), "t1", None),
        (lambda d: d.keywords("SECTION_SHELL")[0], "NIP", ""),  # blank: the text as it stands
        (lambda d: d.section(1), "NIP", None),  # blank: nothing for an entity
        (lambda d: d.keywords("CONTACT_ERODING_NODES_TO_SURFACE")[0], "isym@b", None),  # no card B
        (lambda d: d.keywords("KEYWORD")[0], "ANYTHING", None),  # no schema, nothing to list
        (lambda d: d.keywords("MYKW")[0], "a", None),  # no schema registered yet
    ],
)
def test_a_field_the_block_lacks_still_reads_as_nothing(deck, get, name, value):
    got = get(deck).field(name)
    assert got == value and type(got) is type(value)


def test_registered_fields_are_listed(deck):
    deck.register_schema("MYKW", [[("a", "int", 10, 1), ("b", "str", 10, 1)]])
    (kw,) = deck.keywords("MYKW")
    assert (kw.field("A"), kw.field("b")) == (1, "hello")
    with pytest.raises(KeyError) as err:
        kw.field("c")
    assert err.value.args[0] == "'c' is not a field of MYKW; its fields: a, b"
