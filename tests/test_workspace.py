"""Workspace: many decks over one cache of parsed files. Its decks must validate exactly as decks
parsed alone do, whatever they share, whatever parameters they set and whatever changed on disk."""

import os
import threading
from pathlib import Path

import pytest

import _morvik as m

R = m.Rule


def row(*values, width=8):
    return "".join(f"{v:>{width}}" for v in values) + "\n"


def write(folder: Path, name: str, text: str) -> str:
    path = folder / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return str(path)


# A mesh of four shells on part 1 (nodes 1..9), and one on part 2 that only some variants define.
MESH = (
    "*KEYWORD\n*NODE\n"
    + "".join(row(n, float(n), 0.0, 0.0) for n in range(1, 10))
    + "*ELEMENT_SHELL\n"
    + row(1, 1, 1, 2, 5, 4)
    + row(2, 1, 2, 3, 6, 5)
    + row(3, 1, 4, 5, 8, 7)
    + row(4, 1, 5, 6, 9, 8)
    + row(5, 2, 1, 2, 3, 3)
    + "*END\n"
)
MATERIALS = "*KEYWORD\n*MAT_ELASTIC\n" + row(1, 7.8e-9, 210000.0, 0.3, width=10) + "*SECTION_SHELL\n" + row(1) + row(1.0) + "*END\n"


def variant(part2: bool, extra: str = "", mesh_include: str = "*INCLUDE\nmesh.k\n") -> str:
    parts = "*PART\nplate\n" + row(1, 1, 1, width=10)
    if part2:
        parts += "*PART\nrib\n" + row(2, 1, 1, width=10)
    return "*KEYWORD\n" + mesh_include + "*INCLUDE\nmaterials.k\n" + parts + extra + "*END\n"


@pytest.fixture
def study(tmp_path):
    """Two variants around one mesh: `a` lacks part 2, which the mesh's last shell names."""
    write(tmp_path, "mesh.k", MESH)
    write(tmp_path, "materials.k", MATERIALS)
    return {
        "dir": tmp_path,
        "a": write(tmp_path, "a/main.k", variant(False, mesh_include="*INCLUDE\n../mesh.k\n").replace("materials.k", "../materials.k")),
        "b": write(tmp_path, "b/main.k", variant(True, mesh_include="*INCLUDE\n../mesh.k\n").replace("materials.k", "../materials.k")),
    }


def rows(report):
    return [(f.rule, f.severity, f.keyword, f.file, f.line, f.message) for f in report.findings]


def alone(path, rules):
    """What a deck parsed on its own gives."""
    return rows(m.parse_deck(path).validate(rules))


STATS_ZERO = {"files_parsed": 0, "files_reused": 0, "def_indices_built": 0, "ref_indices_built": 0}


def test_a_new_workspace():
    ws = m.Workspace()
    assert ws.stats() == STATS_ZERO
    assert repr(ws) == "Workspace(0 files read, 0 reuses)"
    assert ws.parse_decks([]) == []
    assert ws.validate_decks([], [R.duplicate_ids()]) == []


@pytest.mark.parametrize(
    "roots, parsed, reused",
    [
        (["a"], 3, 0),
        (["a", "a"], 3, 3),  # the second parse reads nothing from disk
        (["a", "b"], 4, 2),  # two roots, one mesh, one material file
    ],
    ids=["one deck", "the same root twice", "two variants"],
)
def test_files_are_read_once(study, roots, parsed, reused):
    ws = m.Workspace()
    decks = ws.parse_decks([study[r] for r in roots])
    assert [len(d.files()) for d in decks] == [3] * len(roots)
    st = ws.stats()
    assert (st["files_parsed"], st["files_reused"]) == (parsed, reused)
    assert repr(ws) == f"Workspace({parsed} files read, {reused} reuses)"


def test_two_variants_sharing_only_a_mesh(tmp_path):
    mesh = write(tmp_path, "mesh.k", MESH)
    roots = [write(tmp_path, f"{v}.k", f"*KEYWORD\n*INCLUDE\n{mesh}\n*END\n") for v in "ab"]
    ws = m.Workspace()
    ws.parse_deck(roots[0])
    ws.parse_deck(roots[1])
    assert ws.stats() == {**STATS_ZERO, "files_parsed": 3, "files_reused": 1}


def test_a_file_placed_twice_is_one_file(tmp_path):
    write(tmp_path, "mesh.k", MESH)
    root = write(
        tmp_path,
        "main.k",
        "*KEYWORD\n*INCLUDE\nmesh.k\n*INCLUDE_TRANSFORM\nmesh.k\n" + row(100, 100, 0, width=10) + "*END\n",
    )
    ws = m.Workspace()
    deck = ws.parse_deck(root)
    assert len(deck.files()) == 3
    ws.validate_decks([deck], [R.duplicate_ids()])
    st = ws.stats()
    assert (st["files_parsed"], st["files_reused"], st["def_indices_built"]) == (2, 0, 2)


RULES = [
    [R.references_resolve_with_connectivity()],
    [R.references_resolve()],
    [R.duplicate_ids(), R.duplicate_mesh_ids()],
    [R.references_resolve_with_connectivity(), R.unreferenced_entities(), R.include_missing()],
]


@pytest.mark.parametrize("rules", RULES, ids=["connectivity", "references", "duplicates", "mixed"])
def test_validate_decks_reports_as_each_deck_alone(study, rules):
    ws = m.Workspace()
    decks = ws.parse_decks([study["a"], study["b"]])
    reports = ws.validate_decks(decks, rules)
    assert [rows(r) for r in reports] == [alone(study["a"], rules), alone(study["b"], rules)]
    # The decks' own validate reuses the cache and agrees.
    assert [rows(d.validate(rules)) for d in decks] == [rows(r) for r in reports]


def test_connectivity_findings_survive_the_shared_summary(study):
    rules = [R.references_resolve_with_connectivity()]
    ws = m.Workspace()
    a, b = ws.parse_decks([study["a"], study["b"]])
    ra, rb = ws.validate_decks([a, b], rules)
    # The mesh's part 2 is defined in b only: a gets the finding, b is clean.
    assert [f.message for f in ra.findings] == ["ELEMENT_SHELL.PID references Part 2 \u2014 not defined in the deck"]
    assert rb.findings == []
    st = ws.stats()
    # Root a, root b, mesh, materials: each file's indices built once.
    assert (st["def_indices_built"], st["ref_indices_built"]) == (4, 4)
    ws.validate_decks([a, b], rules)
    assert ws.stats() == st


@pytest.mark.parametrize(
    "element_block, needs",
    [
        # Solids on two lines: the nodes of the second line are references too.
        ("*ELEMENT_SOLID\n" + row(1, 1) + row(1, 2, 3, 4, 5, 6, 7, 77), "Node 77"),
        # Thickness cards under each shell.
        ("*ELEMENT_SHELL_THICKNESS\n" + row(1, 1, 1, 2, 5, 4) + row(1.0, 1.0, 1.0, 1.0, 0.0, width=16), None),
        # Composite shells name a material per layer on the cards after the first.
        ("*ELEMENT_SHELL_COMPOSITE\n" + row(1, 1, 1, 2, 5, 4) + row(55, 0.5, 0.0, 1, 0.5, 0.0, width=10), "Material 55"),
    ],
    ids=["two-line solid", "shell thickness", "shell composite"],
)
def test_references_on_later_cards_are_summarised(tmp_path, element_block, needs):
    write(tmp_path, "mesh.k", "*KEYWORD\n*NODE\n" + "".join(row(n) for n in range(1, 10)) + element_block + "*END\n")
    write(tmp_path, "materials.k", MATERIALS)
    roots = [
        write(tmp_path, "a.k", variant(True)),
        # b defines the node and the material the later cards name.
        write(tmp_path, "b.k", variant(True, "*NODE\n" + row(77) + "*MAT_ELASTIC\n" + row(55, width=10))),
    ]
    rules = [R.references_resolve_with_connectivity()]
    ws = m.Workspace()
    reports = ws.validate_decks(ws.parse_decks(roots), rules)
    assert [rows(r) for r in reports] == [alone(p, rules) for p in roots]
    assert [f.message.split(" references ")[1].split(" \u2014")[0] for f in reports[0].findings] == ([needs] if needs else [])
    assert reports[1].findings == []


PARAMETER_MESH = (
    "*KEYWORD\n*NODE\n"
    + "".join(row(n) for n in range(1, 5))
    + "*ELEMENT_SHELL\n"
    + row(1, "&pid", 1, 2, 3, 4)
    + "*PART\nplate\n"
    + row("&prt", 1, 1, width=10)
    + "*END\n"
)


def test_files_holding_parameters_read_each_decks_values(tmp_path):
    write(tmp_path, "mesh.k", PARAMETER_MESH)
    write(tmp_path, "materials.k", MATERIALS)

    def root(name, pid, prt):
        params = "*PARAMETER\n" + f"i pid    {pid:>10}\n" + f"i prt    {prt:>10}\n"
        return write(tmp_path, name, "*KEYWORD\n" + params + "*INCLUDE\nmesh.k\n*INCLUDE\nmaterials.k\n*END\n")

    roots = [root("a.k", 1, 1), root("b.k", 2, 1), root("c.k", 1, 1), root("d.k", 3, 3)]
    rules = [R.references_resolve_with_connectivity(), R.duplicate_ids()]
    ws = m.Workspace()
    decks = ws.parse_decks(roots)
    reports = ws.validate_decks(decks, rules)
    assert [rows(r) for r in reports] == [alone(p, rules) for p in roots]
    # b names part 2, which no deck defines; d defines part 3 and names it.
    assert [len(r) for r in reports] == [0, 1, 0, 0]
    assert [d.part(1) is not None for d in decks] == [True, True, True, False]
    assert decks[3].part(3) is not None


def test_a_shared_file_changed_on_disk_is_read_again(study):
    rules = [R.references_resolve_with_connectivity()]
    ws = m.Workspace()
    before = ws.parse_deck(study["b"])
    first = rows(ws.validate_decks([before], rules)[0])
    assert first == []
    parsed = ws.stats()["files_parsed"]
    # The mesh now names node 99 (a longer line: another size).
    mesh = study["dir"] / "mesh.k"
    mesh.write_text(MESH.replace(row(4, 1, 5, 6, 9, 8), row(4, 1, 5, 6, 99, 8)))
    after = ws.parse_deck(study["b"])
    assert ws.stats()["files_parsed"] == parsed + 1
    reports = ws.validate_decks([before, after], rules)
    assert rows(reports[0]) == first  # the earlier deck keeps the bytes it read
    assert rows(reports[1]) == alone(study["b"], rules) != []
    # Same size, new time: read again too.
    text = mesh.read_text()
    mesh.write_text(text.replace(row(4, 1, 5, 6, 99, 8), row(4, 1, 5, 6, 98, 8)))
    st = os.stat(mesh)
    os.utime(mesh, ns=(st.st_atime_ns, st.st_mtime_ns + 5_000_000_000))
    again = ws.parse_deck(study["b"])
    assert ws.stats()["files_parsed"] == parsed + 2
    assert rows(ws.validate_decks([again], rules)[0]) == alone(study["b"], rules)
    assert "98" in rows(ws.validate_decks([again], rules)[0])[0][5]


def test_a_mapped_shared_file_that_shrank_raises(tmp_path):
    # Large enough to be mapped rather than read.
    nodes = "".join(row(n, 0.0, 0.0, 0.0, width=16) for n in range(1, 20001))
    mesh = write(tmp_path, "mesh.k", "*KEYWORD\n*NODE\n" + nodes + "*END\n")
    assert os.path.getsize(mesh) > 1 << 20
    root = write(tmp_path, "main.k", "*KEYWORD\n*INCLUDE\nmesh.k\n*END\n")
    ws = m.Workspace()
    deck = ws.parse_deck(root)
    os.truncate(mesh, 100)
    with pytest.raises(OSError, match="shrank"):
        ws.validate_decks([deck], [R.duplicate_mesh_ids()])


def test_parse_decks_names_the_first_root_that_fails(study):
    missing = str(study["dir"] / "nowhere" / "main.k")
    ws = m.Workspace()
    with pytest.raises(RuntimeError) as e:
        ws.parse_decks([study["a"], missing, study["b"]])
    assert str(e.value) == f"{missing}: Cannot resolve root path {missing}: No such file or directory (os error 2)"
    # The files of the first and third roots stay cached.
    assert ws.stats()["files_parsed"] == 4


def test_parse_deck_of_a_missing_root():
    # As parse_deck says it.
    with pytest.raises(FileNotFoundError) as alone_error:
        m.parse_deck("/no/such/main.k")
    with pytest.raises(FileNotFoundError) as e:
        m.Workspace().parse_deck("/no/such/main.k")
    assert str(e.value) == str(alone_error.value)
    assert "Cannot resolve root path /no/such/main.k: " in str(e.value)


def test_edits_stay_with_their_deck(study):
    ws = m.Workspace()
    a, b = ws.parse_decks([study["a"], study["b"]])
    shell_a = a.keywords("ELEMENT_SHELL")[0]
    line = shell_a.line
    a.file("mesh.k").set_field(2, 0, 1, [8, 8], "2")
    assert a.file("mesh.k").to_bytes().decode() != b.file("mesh.k").to_bytes().decode()
    assert b.file("mesh.k").to_bytes().decode() == Path(study["dir"] / "mesh.k").read_text()
    assert [k.line for k in (a.keywords("ELEMENT_SHELL")[0], b.keywords("ELEMENT_SHELL")[0])] == [line, line]
    # A later deck reads the file as it is on disk, not as edited.
    c = ws.parse_deck(study["a"])
    assert c.file("mesh.k").to_bytes().decode() == b.file("mesh.k").to_bytes().decode()


@pytest.mark.parametrize(
    "call, exc, match",
    [
        (lambda ws, d: ws.parse_decks("main.k"), TypeError, None),
        (lambda ws, d: ws.validate_decks([d, object()], []), TypeError, "'object' object is not an instance of 'Deck'"),
        (lambda ws, d: ws.validate_decks([d], [object()]), TypeError, "'object' object is not an instance of 'Rule'"),
        (lambda ws, d: m.Workspace(jobs=0), ValueError, "jobs must be at least 1"),
        (lambda ws, d: m.Workspace(1, 2), TypeError, None),
    ],
    ids=["a path for paths", "not a deck", "not a rule", "no jobs", "too many arguments"],
)
def test_wrong_arguments(study, call, exc, match):
    ws = m.Workspace()
    deck = ws.parse_deck(study["a"])
    with pytest.raises(exc, match=match):
        call(ws, deck)


@pytest.mark.parametrize("jobs", [1, 2, None])
def test_jobs_do_not_change_results(study, jobs):
    rules = [R.references_resolve_with_connectivity(), R.duplicate_ids()]
    ws = m.Workspace(jobs=jobs)
    reports = ws.validate_decks(ws.parse_decks([study["a"], study["b"]] * 3), rules)
    assert [rows(r) for r in reports] == [alone(study["a"], rules), alone(study["b"], rules)] * 3


def test_decks_of_another_workspace_or_none(study):
    rules = [R.references_resolve_with_connectivity()]
    ws, other = m.Workspace(), m.Workspace()
    decks = [other.parse_deck(study["a"]), m.parse_deck(study["a"]), ws.parse_deck(study["b"])]
    assert [rows(r) for r in ws.validate_decks(decks, rules)] == [alone(study["a"], rules)] * 2 + [alone(study["b"], rules)]
    # The other decks' files are not counted here.
    assert ws.stats()["def_indices_built"] == 3


def test_threads_share_one_workspace(study):
    rules = [R.references_resolve_with_connectivity()]
    ws = m.Workspace()
    results, errors = [], []

    def work():
        try:
            decks = ws.parse_decks([study["a"], study["b"]])
            results.append([rows(r) for r in ws.validate_decks(decks, rules)])
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert results == [[alone(study["a"], rules), alone(study["b"], rules)]] * 4
    st = ws.stats()
    assert st["files_parsed"] + st["files_reused"] == 4 * 6
    assert st["ref_indices_built"] == 4


def test_decks_outlive_their_workspace(study):
    deck = m.Workspace().parse_deck(study["b"])
    assert len(deck.validate([R.references_resolve_with_connectivity()])) == 0
    assert deck.part(2) is not None


def test_encrypted_sections_of_a_shared_mesh_are_said_for_every_deck(tmp_path):
    sealed = "-----BEGIN PGP MESSAGE-----\nhQEMA0ciphertext\n-----END PGP MESSAGE-----\n"
    write(tmp_path, "mesh.k", MESH.replace("*ELEMENT_SHELL\n", "*ELEMENT_SHELL\n" + sealed))
    write(tmp_path, "materials.k", MATERIALS)
    roots = [write(tmp_path, f"{v}.k", variant(True)) for v in "ab"]
    rules = [R.references_resolve_with_connectivity()]
    ws = m.Workspace()
    reports = ws.validate_decks(ws.parse_decks(roots), rules)
    assert [rows(r) for r in reports] == [alone(p, rules) for p in roots]
    assert ["encrypted section" in f.message for f in reports[1].findings] == [True]
