"""Validation: rules, predicates, findings and reports, and the checks they run over decks."""

import json
import os
import pickle
import re
from pathlib import Path

import numpy as np
import pytest

import _morvik as m
from conftest import CORPUS, corpus_files

R, P, Cmp, Severity = m.Rule, m.Predicate, m.Cmp, m.Severity


def row(*values, width=10):
    return "".join(f"{v:>{width}}" for v in values)


def write(folder: Path, name: str, text: str) -> Path:
    path = folder / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return path


def deck_of(folder: Path, text: str, **includes: str):
    """A deck whose root is `text`; each keyword argument is an include file (name=text)."""
    for name, body in includes.items():
        write(folder, name.replace("__", "/") + ".k", body)
    return m.parse_deck(str(write(folder, "main.k", text)))


def at(text: str, start: str, nth: int = 1) -> int:
    """The 1-based number of the nth line of `text` that starts with `start`."""
    hits = [i for i, line in enumerate(text.splitlines(), 1) if line.startswith(start)]
    return hits[nth - 1]


def line_text(finding) -> str:
    return Path(finding.file).read_bytes().split(b"\n")[finding.line - 1].decode("latin-1").rstrip("\r")


def assert_points_at_its_line(f):
    """The finding's line holds what it is about: the keyword, or the value it names."""
    text = line_text(f)
    if "is not in the keyword library" in f.message:
        assert text.upper().startswith(f.message.split(" ")[0].upper()), (f.location(), f.message)
    elif "holds an encrypted section" in f.message:
        assert text.lstrip().startswith("-----BEGIN PGP MESSAGE-----"), (f.location(), f.message)
    elif f.rule in ("references_resolve", "duplicate_ids", "unreferenced_entities", "rigid_context",
                    "duplicate_mesh_ids"):
        # A global id with an offset names the id as written in brackets: "1007 (7 + idmoff 1000)".
        written = re.search(r"\((-?\d+) (?:\+|with) id\w+ -?\d+\)", f.message)
        number = written.group(1) if written else re.search(
            r"(?:references \S+ |ids? |^\w+ |references part )(-?\d+)", f.message).group(1)
        # A value may be written as a parameter (&name) that stands for the number.
        assert (re.search(rf"(^|[\s,]){re.escape(number.lstrip('-'))}\b", text.replace("-", " "))
                or re.search(r"(^|[\s,])-?&\w", text)), (f.location(), f.message)
    elif f.rule == "include_missing":
        assert text.upper().startswith("*INCLUDE"), f.location()
    elif f.rule == "parameters_resolve" and re.search(r"'(\w+)'", f.message):
        # The line that uses or defines the parameter.
        name = re.search(r"'(\w+)'", f.message).group(1)
        assert name.upper() in text.upper(), (f.location(), f.message)
    else:
        assert text.upper().startswith("*" + f.keyword), (f.location(), f.keyword)


def summary(report):
    return [(f.rule, f.keyword, Path(f.file).name, f.line, f.message) for f in report.findings]


# ---------------------------------------------------------------- rules and predicates


@pytest.mark.parametrize(
    "rule, text",
    [
        (R.duplicate_ids(), "Rule(duplicate_ids)"),
        (R.include_missing(), "Rule(include_missing)"),
        (R.keyword_forbidden(" part\t"), "Rule(keyword_forbidden(part))"),
        (R.keyword_forbidden("*PART"), "Rule(keyword_forbidden(*PART))"),
        (R.field_forbidden_values("PART", "mid", [3, 4.0]), "Rule(field_forbidden_values(PART.mid))"),
        (R.field_required("section_shell", P.field("t1", Cmp.Gt, 0)), "Rule(field_required(section_shell))"),
        (R.references_resolve(), "Rule(references_resolve)"),
        (R.references_resolve_with_connectivity(), "Rule(references_resolve)"),
        (R.unreferenced_entities(), "Rule(unreferenced_entities)"),
        (R.rigid_context(), "Rule(rigid_context)"),
        (R.duplicate_ids().with_severity(Severity.Info), "Rule(duplicate_ids, severity=Severity.Info)"),
        (R.duplicate_ids().only_in(["a"]).except_in(["b", ""]), "Rule(duplicate_ids, except_in=['b', ''])"),
    ],
)
def test_rules_show_the_name_their_findings_carry(rule, text):
    assert repr(rule) == text


@pytest.mark.parametrize("keyword", ["", "  ", "\t\u3000\n"])
@pytest.mark.parametrize(
    "make",
    [
        lambda k: R.keyword_forbidden(k),
        lambda k: R.field_forbidden_values(k, "mid", [1]),
        lambda k: R.field_required(k, P.field("a", Cmp.Eq, 1)),
    ],
)
def test_a_blank_keyword_makes_no_rule(make, keyword):
    with pytest.raises(ValueError, match="^keyword name must not be empty$"):
        make(keyword)


@pytest.mark.parametrize(
    "value, shown",
    [
        (3, "3"),
        (-3, "-3"),
        (True, "1"),
        (np.int64(7), "7"),
        (1.0, "1"),
        (0.25, "0.25"),
        (1e20, "100000000000000000000"),
        (1e-7, "0.0000001"),
        (float("nan"), "NaN"),
        (float("inf"), "inf"),
        (float("-inf"), "-inf"),
        (np.float32(0.5), "0.5"),
        (2**70, "1180591620717411303424"),
        ("abc", "abc"),
        ("", ""),
    ],
)
def test_values_convert_and_show(value, shown):
    assert repr(P.field("x", Cmp.Le, value)) == f"Predicate(x <= {shown})"


@pytest.mark.parametrize("value", [None, object(), b"1", [1]])
def test_values_that_are_no_number_or_text(value):
    for make in (lambda: P.field("x", Cmp.Eq, value), lambda: R.field_forbidden_values("PART", "mid", [1, value])):
        with pytest.raises(ValueError) as info:
            make()
        assert info.value.args == ("rule value must be int, float, or str",)


def test_predicate_trees_show_their_structure():
    tree = P.all_([P.field("a", Cmp.Eq, 1), P.not_(P.any_([P.field("b", Cmp.Ne, "x"), P.all_([])])), P.any_([])])
    assert repr(tree) == "Predicate(all(a == 1, not(any(b != x, all())), any()))"


@pytest.mark.parametrize("combine", [
    lambda p: P.not_(p),
    lambda p: P.all_([p]),
    lambda p: P.any_([P.field("b", Cmp.Eq, 2), p]),
])
def test_predicates_nest_up_to_a_hundred_levels(combine):
    # Built in linear time (sub-predicates are shared, not copied), evaluated
    # and pickled within every stack; a 101st level is refused at once.
    p = P.field("a", Cmp.Eq, 1)
    for _ in range(99):
        p = combine(p)
    with pytest.raises(ValueError) as info:
        combine(p)
    assert info.value.args == ("predicates nest at most 100 levels deep",)
    assert repr(pickle.loads(pickle.dumps(p))) == repr(p)
    rule = R.field_required("PART", p)
    assert repr(pickle.loads(pickle.dumps(rule))) == repr(rule)
    # As many levels as a caller may try (an adversarial script): the first
    # one past the limit stops it.
    q = P.field("a", Cmp.Eq, 1)
    with pytest.raises(ValueError):
        for _ in range(13_000):
            q = P.not_(q)


def test_pickled_predicates_deeper_than_the_limit_are_refused():
    p = P.field("a", Cmp.Eq, 1)
    for _ in range(99):
        p = P.not_(p)
    fn, (kind, state) = p.__reduce__()
    with pytest.raises(ValueError, match="predicates nest at most 100 levels deep"):
        fn(kind, ("not", p))
    with pytest.raises(ValueError, match="predicates nest at most 100 levels deep"):
        fn(kind, ("all", [P.field("b", Cmp.Eq, 1), p]))


@pytest.mark.parametrize(
    "call, exc, note",
    [
        (lambda: R.field_required("PART", "mid > 0"), TypeError, "require"),
        (lambda: R.field_required("PART", P.field("a", Cmp.Eq, 1), when=3), TypeError, "when"),
        (lambda: P.field("a", 0, 1), TypeError, "cmp"),
        (lambda: P.field(1, Cmp.Eq, 1), TypeError, "field"),
        (lambda: P.all_(P.field("a", Cmp.Eq, 1)), TypeError, "preds"),
        (lambda: P.any_("ab"), TypeError, "preds"),
        (lambda: P.not_([P.field("a", Cmp.Eq, 1)]), TypeError, "pred"),
        (lambda: R.duplicate_ids().with_severity("Error"), TypeError, "severity"),
        (lambda: R.duplicate_ids().only_in("mesh"), TypeError, "patterns"),
        (lambda: R.duplicate_ids().except_in([1]), TypeError, "patterns"),
        (lambda: R.field_forbidden_values("PART", "mid", "34"), TypeError, "values"),
        (lambda: R.keyword_forbidden(b"PART"), TypeError, "keyword"),
    ],
)
def test_wrong_argument_types(call, exc, note):
    with pytest.raises(exc) as info:
        call()
    assert f"while processing '{note}'" in getattr(info.value, "__notes__", [])


def test_modifiers_leave_the_rule_alone():
    rule = R.keyword_forbidden("PART")
    info = rule.with_severity(Severity.Info)
    scoped = info.only_in(["mesh"])
    assert repr(rule) == "Rule(keyword_forbidden(PART))"
    assert repr(info) == "Rule(keyword_forbidden(PART), severity=Severity.Info)"
    assert repr(scoped) == "Rule(keyword_forbidden(PART), severity=Severity.Info, only_in=['mesh'])"


def test_classes_are_not_constructible():
    for cls in (R, P, m.Finding, m.Report):
        with pytest.raises(TypeError, match="cannot create"):
            cls()


# ---------------------------------------------------------------- running rules


@pytest.fixture
def parts_deck(tmp_path):
    text = (
        "*KEYWORD\n*PART\nfirst\n" + row(1, 1, 3) + "\n*PART_TITLE\nsecond\nheading of the second\n" + row(2, 1, 4) + "\n"
        "*INCLUDE\nMesh/parts.k\n*END\n"
    )
    return deck_of(tmp_path, text, Mesh__parts="*KEYWORD\n*PART\nthird\n" + row(3, 1, 5) + "\n*END\n")


def test_no_rules_no_findings(parts_deck):
    report = parts_deck.validate([])
    assert repr(report) == "Report(0 findings)" and len(report) == 0 and report.is_clean()
    assert report.findings == [] and report.to_dicts() == []


def test_keyword_forbidden_matches_on_the_canonical_base(parts_deck):
    assert len(parts_deck.validate([R.keyword_forbidden("*PART")])) == 0
    report = parts_deck.validate([R.keyword_forbidden("part")])
    assert [(f.rule, f.keyword, Path(f.file).name, f.line, f.message, f.severity) for f in report.findings] == [
        ("keyword_forbidden(part)", "PART", "main.k", 2, "keyword *PART is not allowed here", Severity.Error),
        ("keyword_forbidden(part)", "PART", "main.k", 5, "keyword *PART is not allowed here", Severity.Error),
        ("keyword_forbidden(part)", "PART", "parts.k", 2, "keyword *PART is not allowed here", Severity.Error),
    ]
    assert repr(report) == "Report(3 findings)" and not report.is_clean()
    assert all(line_text(f).upper().startswith("*PART") for f in report.findings)
    one = report.findings[0]
    assert one.location() == f"{one.file}:2"
    assert repr(one) == f"Finding(Error, keyword_forbidden(part), {one.file}:2, keyword *PART is not allowed here)"


def test_findings_come_in_rule_order_and_a_rule_given_twice_reports_twice(parts_deck):
    a, b = R.keyword_forbidden("PART"), R.keyword_forbidden("PART_TITLE")
    report = parts_deck.validate([b, a, b])
    assert [f.rule for f in report.findings] == ["keyword_forbidden(PART_TITLE)"] * 3 + [
        "keyword_forbidden(PART)"
    ] * 3 + ["keyword_forbidden(PART_TITLE)"] * 3
    assert repr(parts_deck.validate([a.only_in(["parts.k"])])) == "Report(1 findings)"


@pytest.mark.parametrize(
    "scope, files",
    [
        (lambda r: r, ["main.k", "main.k", "parts.k"]),
        (lambda r: r.only_in(["MESH"]), ["parts.k"]),
        (lambda r: r.only_in(["mesh", "main"]), ["main.k", "main.k", "parts.k"]),
        (lambda r: r.except_in(["MESH"]), ["main.k", "main.k"]),
        (lambda r: r.except_in([""]), []),
        (lambda r: r.only_in([""]), ["main.k", "main.k", "parts.k"]),
        (lambda r: r.only_in([]), []),
        (lambda r: r.except_in([]), ["main.k", "main.k", "parts.k"]),
        (lambda r: r.only_in(["mesh"]).except_in(["mesh"]), ["main.k", "main.k"]),
    ],
)
def test_scopes_keep_findings_by_the_path_of_their_file(parts_deck, scope, files):
    report = parts_deck.validate([scope(R.keyword_forbidden("PART"))])
    assert [Path(f.file).name for f in report.findings] == files


def test_severity_override(parts_deck):
    report = parts_deck.validate([R.keyword_forbidden("PART").with_severity(Severity.Info)])
    assert report.is_clean()
    assert (report.count(Severity.Info), report.count(Severity.Error), report.count(Severity.Warning)) == (3, 0, 0)
    assert all(f.severity is Severity.Info for f in report.findings)
    with pytest.raises(TypeError):
        report.count(0)


def test_rules_must_be_rules(parts_deck):
    with pytest.raises(TypeError, match="'str' object is not an instance of 'Rule'") as info:
        parts_deck.validate([R.duplicate_ids(), "duplicate_ids"])
    assert "while processing 'rules'" in info.value.__notes__
    with pytest.raises(TypeError):
        parts_deck.validate(R.duplicate_ids())


def test_reports_give_plain_records(parts_deck):
    report = parts_deck.validate([R.keyword_forbidden("PART").with_severity(Severity.Warning)])
    records = report.to_dicts()
    assert json.loads(json.dumps(records)) == records
    assert records[0] == {
        "rule": "keyword_forbidden(PART)",
        "severity": "Warning",
        "keyword": "PART",
        "file": report.findings[0].file,
        "line": 2,
        "message": "keyword *PART is not allowed here",
    }


ALL_RULES = [
    R.duplicate_ids(),
    R.include_missing(),
    R.keyword_forbidden("part").with_severity(Severity.Warning).only_in(["MESH"]),
    R.field_forbidden_values("PART", "mid", [3, 4.0, "x"]).except_in(["zzz"]),
    R.field_required("PART", P.all_([P.field("secid", Cmp.Gt, 0), P.not_(P.field("mid", Cmp.Eq, 5))]),
                     when=P.any_([P.field("pid", Cmp.Ge, 1)])),
    R.references_resolve(),
    R.references_resolve_with_connectivity(),
    R.unreferenced_entities().with_severity(Severity.Info),
    R.rigid_context(),
]


def test_rules_and_reports_pickle(parts_deck):
    again = pickle.loads(pickle.dumps(ALL_RULES))
    assert [repr(r) for r in again] == [repr(r) for r in ALL_RULES]
    report = parts_deck.validate(ALL_RULES)
    assert len(report) >= 3
    assert summary(parts_deck.validate(again)) == summary(report)
    copy = pickle.loads(pickle.dumps(report))
    assert type(copy) is m.Report and summary(copy) == summary(report)
    for f in report.findings:
        assert_points_at_its_line(f)
    assert [f.severity for f in copy.findings] == [f.severity for f in report.findings]
    assert pickle.loads(pickle.dumps(Severity.Warning)) is Severity.Warning
    assert pickle.loads(pickle.dumps(Cmp.Ge)) is Cmp.Ge
    finding = pickle.loads(pickle.dumps(report.findings[-1]))
    assert repr(finding) == repr(report.findings[-1])


# ---------------------------------------------------------------- single-block checks


def test_field_forbidden_values(parts_deck):
    report = parts_deck.validate([R.field_forbidden_values("PART", "mid", [3, 4.0])])
    assert [(f.keyword, f.line, f.message) for f in report.findings] == [
        ("PART", 2, "mid = 3 is forbidden"),
        ("PART", 5, "mid = 4 is forbidden"),
    ]
    assert report.findings[0].rule == "field_forbidden_values(PART.mid)"
    # Field names match without case; a field the keyword lacks never matches;
    # texts never equal numbers.
    assert len(parts_deck.validate([R.field_forbidden_values("part", "MID", [5])])) == 1
    assert len(parts_deck.validate([R.field_forbidden_values("PART", "nosuch", [3])])) == 0
    assert len(parts_deck.validate([R.field_forbidden_values("PART", "mid", ["3"])])) == 0
    assert len(parts_deck.validate([R.field_forbidden_values("PART", "heading", ["first"])])) == 1
    assert len(parts_deck.validate([R.field_forbidden_values("PART", "mid", [])])) == 0


@pytest.fixture
def sections_deck(tmp_path):
    text = (
        "*KEYWORD\n"
        "*SECTION_SHELL\n" + row(1, 2) + "\n" + row(0.0, 0.0, 0.0, 0.0) + "\n"
        "*SECTION_SHELL\n" + row(2, 16) + "\n" + row(0.0) + "\n"
        "*SECTION_SHELL\n" + row(3, 16) + "\n" + row(1.5) + "\n"
        "*END\n"
    )
    return deck_of(tmp_path, text)


@pytest.mark.parametrize(
    "require, when, expected",
    [
        (P.field("t1", Cmp.Gt, 0), None,
         [(2, "requires t1 > 0, got 0"), (5, "requires t1 > 0, got 0")]),
        (P.field("t1", Cmp.Gt, 0), P.field("elform", Cmp.Eq, 16),
         [(5, "requires t1 > 0 when elform == 16, got 0")]),
        (P.field("T1", Cmp.Ge, 1.5), P.field("ELFORM", Cmp.Ne, 16), [(2, "requires T1 >= 1.5 when ELFORM != 16, got 0")]),
        (P.field("nosuch", Cmp.Eq, 1), None, [(2, "requires nosuch == 1"), (5, "requires nosuch == 1"),
                                                (8, "requires nosuch == 1")]),
        (P.not_(P.field("nosuch", Cmp.Eq, 1)), None, []),
        (P.any_([]), P.field("secid", Cmp.Eq, 3), [(8, "requires any() when secid == 3")]),
        (P.all_([]), None, []),
        (P.all_([P.field("elform", Cmp.Eq, 16), P.field("t1", Cmp.Gt, 1)]), None,
         [(2, "requires all(elform == 16, t1 > 1)"), (5, "requires all(elform == 16, t1 > 1)")]),
    ],
)
def test_field_required(sections_deck, require, when, expected):
    report = sections_deck.validate([R.field_required("SECTION_SHELL", require, when)])
    assert [(f.line, f.message) for f in report.findings] == expected
    assert all(f.rule == "field_required(SECTION_SHELL)" and f.keyword == "SECTION_SHELL" for f in report.findings)


@pytest.mark.parametrize(
    "cmp, value, holds",
    [
        (Cmp.Eq, "first", True),
        (Cmp.Ne, "first", False),
        (Cmp.Eq, "FIRST", False),
        (Cmp.Lt, "zzz", False),
        (Cmp.Eq, 1, False),
        (Cmp.Ne, 1, True),
        (Cmp.Lt, 1, False),
        (Cmp.Ge, 1, False),
    ],
)
def test_comparing_a_text_field(parts_deck, cmp, value, holds):
    rule = R.field_required("PART", P.not_(P.field("heading", cmp, value)), when=P.field("pid", Cmp.Eq, 1))
    assert len(parts_deck.validate([rule])) == (1 if holds else 0)


@pytest.mark.parametrize(
    "cmp, value, holds",
    [
        (Cmp.Eq, 3, True), (Cmp.Eq, 3.0, True), (Cmp.Ne, 3, False), (Cmp.Lt, 3.5, True), (Cmp.Le, 3, True),
        (Cmp.Gt, 2.999, True), (Cmp.Ge, 4, False), (Cmp.Eq, float("nan"), False), (Cmp.Ne, float("nan"), True),
        (Cmp.Eq, "3", False), (Cmp.Ne, "3", True),
    ],
)
def test_comparing_a_number_field(parts_deck, cmp, value, holds):
    rule = R.field_required("PART", P.not_(P.field("mid", cmp, value)), when=P.field("pid", Cmp.Eq, 1))
    assert len(parts_deck.validate([rule])) == (1 if holds else 0)


def test_include_missing(tmp_path):
    write(tmp_path, "there.k", "*KEYWORD\n*END\n")
    (tmp_path / "folder.k").mkdir()
    text = "*KEYWORD\n$ comment\n*INCLUDE\nthere.k\n*INCLUDE\ngone.k\n*INCLUDE_PATH\nnowhere\n*INCLUDE\nfolder.k\n*END\n"
    deck = deck_of(tmp_path, text)
    report = deck.validate([R.include_missing()])
    root = str(tmp_path / "main.k")
    assert [(f.keyword, f.file, f.line) for f in report.findings] == [("INCLUDE", root, 5), ("INCLUDE", root, 9)]
    assert report.findings[0].message == f"include 'gone.k' resolves to a missing file: {tmp_path / 'gone.k'}"
    assert report.findings[1].message.startswith(
        f"include 'folder.k' resolves to a file that cannot be read: {tmp_path / 'folder.k'}: ")
    assert "os error" in report.findings[1].message
    assert [line_text(f) for f in report.findings] == ["*INCLUDE", "*INCLUDE"]


@pytest.mark.skipif(os.name != "posix" or os.geteuid() == 0, reason="needs a user that file permissions apply to")
def test_include_that_cannot_be_read(tmp_path):
    locked = write(tmp_path, "locked.k", "*KEYWORD\n*MAT_ELASTIC\n" + row(1) + "\n*END\n")
    locked.chmod(0)
    try:
        deck = deck_of(tmp_path, "*KEYWORD\n*INCLUDE\nlocked.k\n*PART\np\n" + row(1, 1, 1) + "\n*END\n")
        report = deck.validate([R.include_missing(), R.references_resolve()])
        assert [f.message.split(": ")[0] for f in report.findings] == [
            "include 'locked.k' resolves to a file that cannot be read"]
    finally:
        locked.chmod(0o644)


# ---------------------------------------------------------------- definitions and references


def test_duplicate_ids(tmp_path):
    text = (
        "*KEYWORD\n"
        "*PART\nfirst\n" + row(5, 1, 1) + "\n"
        "*PART\nsecond\n" + row(5, 1, 1) + "\n"
        "*MAT_ELASTIC\n" + row(7) + "\n"
        "*MAT_THERMAL_ISOTROPIC\n" + row(7) + "\n"  # another kind
        "*DEFINE_CURVE\n" + row(7) + "\n" + row(0.0, 1.0, width=20) + "\n"
        "*DEFINE_TABLE\n" + row(7) + "\n" + row(0.0) + "\n"  # also a curve
        "*MAT_ELASTIC\n" + row(3) + "\n" + row(3) + "\n" + row(4) + "\n"  # two materials 3 in one block
        "*INCLUDE_TRANSFORM\nparts.k\n" + row(0, 0, 0) + "\n"
        "*INCLUDE_TRANSFORM\nparts.k\n" + row(0, 0, 1000) + "\n"
        "*END\n"
    )
    deck = deck_of(tmp_path, text, parts="*KEYWORD\n*PART\np\n" + row(50, 1, 1) + "\n*END\n")
    report = deck.validate([R.duplicate_ids()])
    part, curve, material = (f"duplicate {k} id {i} \u2014 defined by 2 keywords in the deck"
                             for k, i in [("Part", 5), ("Curve", 7), ("Material", 3)])
    assert [(f.keyword, f.line, f.message) for f in report.findings] == [
        ("PART", at(text, row(5)), part),
        ("PART", at(text, row(5), 2), part),
        ("DEFINE_CURVE", at(text, "*DEFINE_CURVE") + 1, curve),
        ("DEFINE_TABLE", at(text, "*DEFINE_TABLE") + 1, curve),
        ("MAT_ELASTIC", at(text, row(3)), material),
        ("MAT_ELASTIC", at(text, row(3), 2), material),
    ]
    # Each finding points at the line holding the duplicated id.
    assert [line_text(f).split()[0] for f in report.findings] == ["5", "5", "7", "7", "3", "3"]


def test_references_resolve(tmp_path):
    text = (
        "*KEYWORD\n"
        "*PART\nplate\n" + row(1, 1, 7) + "\n"  # mid 7 is not defined
        "*SECTION_SHELL\n" + row(1) + "\n" + row(1.0) + "\n"
        "*MAT_ELASTIC\n" + row(2) + "\n"
        "*DEFINE_CURVE\n" + row(11) + "\n" + row(0.0, 1.0, width=20) + "\n"
        "*LOAD_NODE_POINT\n" + row(1, 3, 11) + "\n" + row(2, 3, 12) + "\n"  # curve 12 on the second line
        "*SET_NODE_LIST\n" + row(4) + "\n" + row(1, 2, 3, 1) + "\n" + row(2, 1) + "\n" + row(3, 9) + "\n"
        "*LOAD_NODE_POINT\n" + row(-2, 3, -11) + "\n"  # negative values resolve by magnitude
        "*NODE\n" + row(1, 0.0, 0.0, 0.0, width=8) + "\n" + row(2, width=8) + "\n" + row(3, width=8) + "\n"
        "*ELEMENT_SHELL\n" + row(1, 1, 1, 2, 3, 44, width=8) + "\n"  # node 44 is not defined
        "*END\n"
    )
    deck = deck_of(tmp_path, text)
    report = deck.validate([R.references_resolve()])
    assert [(f.keyword, f.line, f.message) for f in report.findings] == [
        ("PART", at(text, row(1, 1, 7)), "PART.mid references Material 7 \u2014 not defined in the deck"),
        ("LOAD_NODE_POINT", at(text, row(2, 3, 12)),
         "LOAD_NODE_POINT.LCID references Curve 12 \u2014 not defined in the deck"),
        ("SET_NODE_LIST", at(text, row(3, 9)), "SET_NODE_LIST.NID2 references Node 9 \u2014 not defined in the deck"),
    ]
    assert [line_text(f).split()[:3] for f in report.findings] == [["1", "1", "7"], ["2", "3", "12"], ["3", "9"]]
    connected = deck.validate([R.references_resolve_with_connectivity()])
    assert summary(connected)[:3] == summary(report)
    assert [(f.rule, f.keyword, f.line, f.message) for f in connected.findings[3:]] == [
        ("references_resolve", "ELEMENT_SHELL", at(text, "*ELEMENT_SHELL") + 1,
         "ELEMENT_SHELL.N4 references Node 44 \u2014 not defined in the deck")
    ]


@pytest.mark.parametrize("counted_first", [False, True], ids=["element ids read on demand", "read beforehand"])
@pytest.mark.parametrize(
    "mesh, unresolved",
    [
        # Elements 1..3 (read through the include's element offset 100) and a
        # set naming 101, 103 and 105: only 105 is missing.
        ("*ELEMENT_SHELL\n" + "".join(row(e, 1, 1, 1, 1, 1, width=8) + "\n" for e in (1, 2, 3)), [105]),
        # No element at all: references to elements are never reported.
        ("*NODE\n" + row(1, width=8) + "\n", []),
        # Element lines but none with an id: the deck defines no elements.
        ("*ELEMENT_SHELL\n$ comment\n\n", []),
    ],
    ids=["elements", "no elements", "element block without ids"],
)
def test_element_references_resolve(tmp_path, mesh, unresolved, counted_first):
    text = ("*KEYWORD\n*INCLUDE_TRANSFORM\nmesh.k\n0,100\n0\n"
            "*SET_SHELL_LIST\n" + row(1) + "\n" + row(101, 103, 105) + "\n"
            "*LOAD_NODE_POINT\n" + row(1, 3, 0) + "\n*END\n")
    deck = deck_of(tmp_path, text, mesh="*KEYWORD\n" + mesh + "*END\n")
    if counted_first:
        deck.definition_counts()
    for rule in (R.references_resolve(), R.references_resolve_with_connectivity()):
        got = [f.message for f in deck.validate([rule]).findings if f.keyword == "SET_SHELL_LIST"]
        assert got == [f"SET_SHELL_LIST.EID3 references ShellElement {e} \u2014 not defined in the deck" for e in unresolved]


def test_references_to_a_kind_the_deck_never_defines_pass(tmp_path):
    deck = deck_of(tmp_path, "*KEYWORD\n*PART\nplate\n" + row(1, 1, 7) + "\n*END\n")
    assert len(deck.validate([R.references_resolve()])) == 0


def test_references_take_the_offsets_of_their_file(tmp_path):
    parts = "*KEYWORD\n*PART\np\n" + row(1, 0, 7) + "\n*LOAD_NODE_POINT\n" + row(5, 3, 5) + "\n*END\n"
    root = (
        "*KEYWORD\n*MAT_ELASTIC\n" + row(107) + "\n*DEFINE_CURVE\n" + row(1005) + "\n*NODE\n" + row(5, width=8) + "\n"
        "*INCLUDE_TRANSFORM\nparts.k\n" + row(0, 0, 0, 100, 0, 1000) + "\n*END\n"
    )
    assert len(deck_of(tmp_path, root, parts=parts).validate([R.references_resolve()])) == 0
    root = root.replace(row(107), row(7))
    report = deck_of(tmp_path, root, parts=parts).validate([R.references_resolve()])
    assert [(Path(f.file).name, f.line, f.message) for f in report.findings] == [
        ("parts.k", 4, "PART.mid references Material 107 (7 + idmoff 100) \u2014 not defined in the deck")]


SURFACES = "*SET_SEGMENT\n{seg}\n" + row(1, 2, 3, 4) + "\n*SET_PART_LIST\n{pset}\n" + row(100) \
    + "\n*SET_NODE_LIST\n{nset}\n" + row(1) + "\n*SET_SHELL_LIST\n{sset}\n" + row(1) + "\n*PART\np\n{part}\n" \
    + "*PART\nq\n" + row(100) + "\n"


@pytest.mark.parametrize(
    "code, expected",
    [
        ("3", "Part"),       # a part
        ("2", "PartSet"),    # a part set
        ("6", "PartSet"),    # a part set of parts left out
        ("0", "SegmentSet"),
        ("", "SegmentSet"),  # blank reads as 0
        ("1", "ShellSet"),
        ("4", "NodeSet"),
        ("5", None),         # every part: the id is not read
        ("7", None),
        ("x", None),
    ],
)
def test_contact_surfaces_refer_to_what_their_type_says(tmp_path, code, expected):
    kinds = {"seg": "SegmentSet", "pset": "PartSet", "nset": "NodeSet", "sset": "ShellSet", "part": "Part"}
    for missing in kinds:
        ids = {k: row(8 if k == missing else 9) for k in kinds}
        ids["part"] = row(8 if missing == "part" else 9, 0, 0)
        contact = "*CONTACT_AUTOMATIC_SURFACE_TO_SURFACE\n" + row(9, 8, code, 3) + "\n\n\n"
        deck = deck_of(tmp_path, "*KEYWORD\n" + SURFACES.format(**ids) + contact + "*END\n")
        found = [f.message for f in deck.validate([R.references_resolve()]).findings]
        # SURFB (8, type 3) names part 8, which exists exactly when the
        # part is the one kind given id 8.
        want = []
        if expected == kinds[missing]:
            want.append(f"CONTACT_AUTOMATIC_SURFACE_TO_SURFACE.SURFA references {expected} 9 \u2014 not defined in the deck")
        if missing != "part":
            want.append("CONTACT_AUTOMATIC_SURFACE_TO_SURFACE.SURFB references Part 8 \u2014 not defined in the deck")
        assert found == want, (code, missing)


def test_unreferenced_entities(tmp_path):
    text = (
        "*KEYWORD\n"
        "*PART\np\n" + row(1, 1, 1) + "\n"
        "*SECTION_SHELL\n" + row(1) + "\n" + row(1.0) + "\n"
        "*SECTION_SHELL\n" + row(2) + "\n" + row(1.0) + "\n"  # never used
        "*MAT_ELASTIC\n" + row(1) + "\n"
        "*DEFINE_CURVE\n" + row(11) + "\n" + row(0.0, 1.0, width=20) + "\n"
        "*DEFINE_CURVE\n" + row(12) + "\n" + row(0.0, 1.0, width=20) + "\n"  # used on a second line only
        "*DEFINE_CURVE\n" + row(13) + "\n" + row(0.0, 1.0, width=20) + "\n"  # never used
        "*LOAD_NODE_POINT\n" + row(1, 3, 11) + "\n" + row(1, 3, 12) + "\n"
        "*DEFINE_VECTOR\n" + row(5, 0.0, 0.0, 0.0, 1.0) + "\n"  # used by a discrete element only
        "*ELEMENT_DISCRETE\n" + row(1, 1, 1, 2, 5, width=8) + "\n"
        "*SET_SEGMENT\n" + row(3) + "\n" + row(1, 2, 3, 4) + "\n"  # used by an unmarked SETID only
        "*EM_ISOPOTENTIAL\n" + row(1, 1, 3) + "\n"
        "*SET_NODE_LIST\n" + row(4) + "\n" + row(1) + "\n"  # never used
        "*NODE\n" + row(1, width=8) + "\n" + row(2, width=8) + "\n"
        "*END\n"
    )
    deck = deck_of(tmp_path, text)
    report = deck.validate([R.unreferenced_entities()])
    assert [(f.rule, f.keyword, f.line, f.message, f.severity) for f in report.findings] == [
        ("unreferenced_entities", "SECTION_SHELL", at(text, row(2)), "Section 2 is defined but never referenced",
         Severity.Warning),
        ("unreferenced_entities", "DEFINE_CURVE", at(text, row(13)), "Curve 13 is defined but never referenced",
         Severity.Warning),
        ("unreferenced_entities", "SET_NODE_LIST", at(text, row(4)), "NodeSet 4 is defined but never referenced",
         Severity.Warning),
    ]
    assert report.is_clean()
    assert [line_text(f).split()[0] for f in report.findings] == ["2", "13", "4"]
    # Without the discrete element and the isopotential their targets are
    # unused, and the blocks the library cannot read are named.
    bare = text.replace("*ELEMENT_DISCRETE\n", "*ELEMENT_X\n").replace("*EM_ISOPOTENTIAL\n", "*EM_X\n")
    names = [f.message.split(" is")[0] for f in deck_of(tmp_path, bare).validate([R.unreferenced_entities()]).findings]
    assert names == ["Section 2", "Curve 13", "Vector 5", "NodeSet 4", "SegmentSet 3", "*ELEMENT_X", "*EM_X"]


def test_rigid_context(tmp_path):
    text = (
        "*KEYWORD\n"
        "*PART\na\n" + row(5, 0, 1) + "\n*MAT_ELASTIC\n" + row(1) + "\n"
        "*PART\nb\n" + row(6, 0, 2) + "\n*MAT_RIGID_TITLE\nrigid\n" + row(2) + "\n"
        "*PART\nc\n" + row(7, 0, 3) + "\n*MAT_020\n" + row(3) + "\n"
        "*LOAD_RIGID_BODY\n" + row(5, 3, 1) + "\n"
        "*LOAD_RIGID_BODY\n" + row(6, 3, 1) + "\n" + row(9, 3, 1) + "\n" + row(7, 3, 1) + "\n" + row(5, 1, 1) + "\n"
        "*CONSTRAINED_RIGID_BODIES\n" + row(6, 5) + "\n"  # the deformable part is PIDC
        "*END\n"
    )
    report = deck_of(tmp_path, text).validate([R.rigid_context()])
    elastic = "references part 5, whose material *MAT_ELASTIC is not *MAT_RIGID"
    assert [(f.keyword, f.line, f.message) for f in report.findings] == [
        ("LOAD_RIGID_BODY", at(text, row(5, 3, 1)), f"LOAD_RIGID_BODY.PID {elastic}"),
        ("LOAD_RIGID_BODY", at(text, row(5, 1, 1)), f"LOAD_RIGID_BODY.PID {elastic}"),
        ("CONSTRAINED_RIGID_BODIES", at(text, row(6, 5)),
         "CONSTRAINED_RIGID_BODIES.PIDC references part 5, whose material *MAT_ELASTIC is not *MAT_RIGID"),
    ]


# ---------------------------------------------------------------- the corpus

DECKS = [p for p in corpus_files("decks") if p.suffix in {".k", ".key", ".txt", ".asc"}]

NINE = [
    R.duplicate_ids(),
    R.include_missing(),
    R.keyword_forbidden("PART"),
    R.field_forbidden_values("SECTION_SHELL", "ELFORM", [2, 16]),
    R.field_required("PART", P.field("mid", Cmp.Gt, 0)),
    R.references_resolve(),
    R.references_resolve_with_connectivity(),
    R.unreferenced_entities(),
    R.rigid_context(),
    R.duplicate_mesh_ids(),
    R.parameters_resolve(),
]

# What defines each kind, read back through Deck.table: the keywords whose
# names start with these texts (the modifying MAT_ADD / MAT_CHANGE / _ADD_
# keywords excepted).
DEFINERS = {
    "Node": ["NODE"], "Part": ["PART"], "IcfdPart": ["ICFD_PART"], "IcfdSection": ["ICFD_SECTION"],
    "IcfdMaterial": ["ICFD_MAT"], "Material": ["MAT_"], "ThermalMaterial": ["MAT_THERMAL", "MAT_T"],
    "Section": ["SECTION_"], "Eos": ["EOS_"], "Hourglass": ["HOURGLASS"],
    "Curve": ["DEFINE_CURVE", "DEFINE_TABLE", "DEFINE_FUNCTION"], "Coord": ["DEFINE_COORDINATE"],
    "Vector": ["DEFINE_VECTOR"], "Box": ["DEFINE_BOX"], "Transform": ["DEFINE_TRANSFORM"], "NodeSet": ["SET_NODE"],
    "PartSet": ["SET_PART"], "SegmentSet": ["SET_SEGMENT"], "ShellSet": ["SET_SHELL"], "SolidSet": ["SET_SOLID"],
    "BeamSet": ["SET_BEAM"], "DiscreteSet": ["SET_DISCRETE"], "Sensor": ["SENSOR_DEFINE"], "Element": ["ELEMENT_"],
    "SolidElement": ["ELEMENT_SOLID"], "ShellElement": ["ELEMENT_SHELL"], "ThickShellElement": ["ELEMENT_TSHELL"],
    "BeamElement": ["ELEMENT_BEAM"], "DiscreteElement": ["ELEMENT_DISCRETE"], "SphElement": ["ELEMENT_SPH"],
}


def ids_defined(deck, kind):
    names = {k.name.upper().rstrip("+") for f in deck.files() for k in f.keywords()}
    ids = set()
    for name in names:
        if not any(name.startswith(p) for p in DEFINERS[kind]) or "_ADD" in name or name.startswith("MAT_CHANGE"):
            continue
        try:
            table = deck.table(name)
        except KeyError:
            continue
        key = "pid" if "pid" in table else "nid" if "nid" in table else next(
            k for k in table if k not in ("TITLE", "heading") and not k.endswith(".offsets"))
        ids |= {abs(int(v)) for v in table[key] if isinstance(v, (int, np.integer))}
    return ids


@pytest.mark.parametrize("path", DECKS, ids=[str(p.relative_to(CORPUS)) for p in DECKS])
def test_corpus_decks_validate_and_unresolved_references_are_truly_undefined(path):
    deck = m.parse_deck(str(path))
    report = deck.validate(NINE)
    again = deck.validate(NINE)
    assert summary(again) == summary(report)
    for f in report.findings:
        assert_points_at_its_line(f)
    walk = m._include_walk(str(path))
    if any(any(node["offsets"]) for node in walk):
        pytest.skip("transform offsets: ids read back through table carry none")
    pattern = re.compile(r"^(\w+)\.(\S+) references (\w+) (-?\d+) \u2014 not defined in the deck$")
    cache = {}
    for f in report.findings:
        if f.rule != "references_resolve" or f.severity == Severity.Info:
            continue
        keyword, field, kind, value = pattern.match(f.message).groups()
        if kind not in cache:
            cache[kind] = ids_defined(deck, kind)
        assert abs(int(value)) not in cache[kind], f.message
        assert value in line_text(f), (f.location(), f.message)


def test_validation_from_many_threads_agrees(tmp_path):
    import threading

    mesh = "*NODE\n" + "".join(row(n, width=8) + "\n" for n in range(1, 2001))
    mesh += "*ELEMENT_SHELL\n" + "".join(row(e, 1, e, e + 1, e + 2, 2000 + e % 7, width=8) + "\n" for e in range(1, 3001))
    text = "*KEYWORD\n*INCLUDE\nmesh.k\n*PART\np\n" + row(1, 1, 2) + "\n*SECTION_SHELL\n" + row(1) + "\n\n*END\n"
    deck = deck_of(tmp_path, text, mesh=mesh + "*MAT_ELASTIC\n" + row(1) + "\n")
    rules = [R.references_resolve_with_connectivity(), R.unreferenced_entities(), R.duplicate_ids()]
    results, errors = [], []

    def run():
        try:
            for _ in range(3):
                results.append(summary(deck.validate(rules)))
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=run) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    expected = summary(m.parse_deck(str(tmp_path / "main.k")).validate(rules))
    assert len(expected) > 3000 and all(r == expected for r in results)


def test_registered_schemas(tmp_path):
    text = ("*KEYWORD\n*LOAD_NODE_POINT\n" + row(1, 3, 77) + "\n*MYKW\n" + row(5, "abc") + "\n"
            "*DEFINE_CURVE\n" + row(1) + "\n*NODE\n" + row(1, width=8) + "\n*END\n")
    deck = deck_of(tmp_path, text)
    forbidden = R.field_forbidden_values("MYKW", "b", ["abc"])
    assert len(deck.validate([forbidden])) == 0
    assert [f.message for f in deck.validate([R.references_resolve()]).findings] == [
        "LOAD_NODE_POINT.LCID references Curve 77 \u2014 not defined in the deck",
        "*MYKW is not in the keyword library: its references are not checked"]
    deck.register_schema("MYKW", [[("a", "int", 10, 1), ("b", "str", 10, 1)]])
    deck.register_schema("LOAD_NODE_POINT", [[("nid", "int", 10, 1), ("dof", "int", 10, 1), ("lcid", "int", 10, 1)]])
    # A registered schema replaces the library's reading: its fields are
    # found by name, and it marks no references.
    assert [f.message for f in deck.validate([forbidden]).findings] == ["b = abc is forbidden"]
    assert len(deck.validate([R.references_resolve()])) == 0
    rule = R.field_required("LOAD_NODE_POINT", P.field("lcid", Cmp.Lt, 50))
    assert [f.message for f in deck.validate([rule]).findings] == ["requires lcid < 50, got 77"]
