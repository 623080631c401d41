"""Parameters as the solver resolves them: *PARAMETER values and expressions read in the solver's
order (includes where they stand, locals in their own file and below), and `&name` fields read as
their values by every typed read of a deck, while single-file reads and the bytes stay as written."""

import math
import os

import numpy as np
import pytest

import _morvik as m
from conftest import CORPUS

EXPAND = CORPUS / "decks" / "pyansys" / "keywords" / "expand_parameters"


def write(folder, name, text):
    path = folder / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(text.encode())
    return path


def row(*values, width=10):
    return "".join(str(v).rjust(width) for v in values)


def pairs(*items):
    """One *PARAMETER line: (type+name, value) pairs in their 10-column fields."""
    return "".join(name.ljust(10) + str(value).rjust(10) for name, value in items)


def expression(name, text):
    return name.ljust(10) + text


# ------------------------------------------------------------------ the corpus decks

# (root, file, secid) -> what ELFORM reads; None where the solver sees no definition.
# collision: module_b's second *PARAMETER of `scale` is refused under the default
# *PARAMETER_DUPLICATION flag (1: warn, keep the first), so it and the consumer read 1.0.
EXPECTED = {
    "collision/main.k": {("module_a.k", 100): 1, ("module_b.k", 200): 1},
    "collision/main_with_consumer.k": {("module_a.k", 100): 1, ("module_b.k", 200): 1, ("module_c_consumer.k", 300): 1},
    "collision_local/main.k": {("module_a_local.k", 100): 1, ("module_b_local.k", 200): 2},
    "local/top.k": {("top.k", 10): 200, ("top.k", 40): None, ("include_with_local.k", 20): 999,
                    ("include_with_local.k", 30): 200},
    "local/sibling_test_top.k": {("sibling_a.k", 50): 111, ("sibling_a.k", 51): 100, ("sibling_b.k", 60): None,
                                 ("sibling_b.k", 61): 100},
    "nonlocal/top.k": {("top.k", 10): 100, ("one.k", 20): 1, ("two.k", 30): 100},
}


def sections(deck):
    """(file name, secid) -> the *SECTION_SOLID block."""
    out = {}
    for k in deck.keywords("SECTION_SOLID"):
        out[(os.path.basename(k.file), k.field("secid"))] = k
    return out


@pytest.mark.parametrize("root", sorted(EXPECTED))
def test_expand_parameters_folders(corpus_dir, root):
    deck = m.parse_deck(str(EXPAND / root))
    found = sections(deck)
    assert set(found) == set(EXPECTED[root])
    for place, want in EXPECTED[root].items():
        value = found[place].field("elform")
        if want is None:
            assert isinstance(value, str) and value.startswith("&"), (place, value)
        else:
            assert value == want, (place, value)
    # The table reads the same values, in deck order; an unresolved reference reads 0.
    table = deck.table("SECTION_SOLID")
    by_secid = dict(zip(table["SECID"].tolist(), table["ELFORM"].tolist()))
    assert by_secid == {secid: (0 if want is None else want) for (_, secid), want in EXPECTED[root].items()}


def test_sibling_parameters_reach_a_later_sibling(corpus_dir):
    # params.k defines them globally; contact.k, read after it, uses them in both fields.
    deck = m.parse_deck(str(EXPAND / "sibling" / "main.k"))
    (section,) = deck.keywords("SECTION_SOLID")
    assert (section.field("secid"), section.field("elform")) == (1234, 5678)
    assert [(p["name"], p["value"], os.path.basename(p["file"]), p["line"]) for p in deck.parameters()] == [
        ("ssid", 1234.0, "params.k", 4), ("msid", 5678.0, "params.k", 5)]


def test_corpus_parameters_listed_as_read(corpus_dir):
    deck = m.parse_deck(str(EXPAND / "local" / "sibling_test_top.k"))
    listed = [(p["name"], p["type"], p["value"], os.path.basename(p["file"]), p["local"]) for p in deck.parameters()]
    assert listed == [("shr", "R", 100.0, "sibling_test_top.k", False), ("aloc", "R", 111.0, "sibling_a.k", True)]
    # Two local definitions of one name in two siblings are two parameters.
    deck = m.parse_deck(str(EXPAND / "collision_local" / "main.k"))
    assert [(p["name"], p["value"], p["local"]) for p in deck.parameters()] == [("scale", 1.0, True), ("scale", 2.0, True)]
    # The refused duplicate of the global collision is not listed.
    deck = m.parse_deck(str(EXPAND / "collision" / "main.k"))
    assert [(p["name"], p["value"], os.path.basename(p["file"])) for p in deck.parameters()] == [("scale", 1.0, "module_a.k")]


def test_a_module_opened_as_its_own_root(corpus_dir):
    # The same file reads its own definition when nothing defined the name before it.
    deck = m.parse_deck(str(EXPAND / "collision" / "module_b.k"))
    (section,) = deck.keywords("SECTION_SOLID")
    assert section.field("elform") == 2
    # A file using a parameter it does not define reads the text as written.
    deck = m.parse_deck(str(EXPAND / "collision" / "module_c_consumer.k"))
    (section,) = deck.keywords("SECTION_SOLID")
    assert section.field("elform") == "&scale"


def test_single_file_reads_and_bytes_stay_as_written(corpus_dir):
    path = EXPAND / "sibling" / "contact.k"
    deck = m.parse_deck(str(EXPAND / "sibling" / "main.k"))
    assert deck.file("contact.k").to_bytes() == path.read_bytes()
    kf = m.parse_keyword_file(str(path))
    assert kf.parse_builtin("SECTION_SOLID")["SECID"].tolist() == [0]
    card = kf.keyword(kf.block_names().index("SECTION_SOLID_TITLE"))["cards"][-1]
    assert "".join(card).replace(" ", "") == "&ssid&msid"


# ------------------------------------------------------------------ an optimisation study

MESH = "\n".join([
    "*KEYWORD",
    "*PART",
    "bumper",
    row("&pidb", "&sid_bump", "&mid"),
    "rail",
    row("&pidr", "&sid_rail", "&mid"),
    "*SECTION_SHELL_TITLE",
    "bumper shell",
    row("&sid_bump", 16, 0.833, 5),
    row("&tbumper", "&tbumper", "&tbumper", "&tbumper"),
    "*SECTION_SHELL",
    row("&sid_rail", 2),
    row("&trail", "&trail", "-&tneg", "&trail"),
    "*MAT_ELASTIC",
    row("&mid", 7.85e-9, "&young", 0.3),
    "*NODE",
    row(1, 0.0, 0.0, 0.0, width=8) ,
    row(2, 1.0, 0.0, 0.0, width=8),
    row(3, 1.0, 1.0, 0.0, width=8),
    row(4, 0.0, 1.0, 0.0, width=8),
    "*ELEMENT_SHELL",
    row(1, "&pidb", 1, 2, 3, 4, width=8),
    row(2, 11, 1, 2, 3, 4, width=8),
    "*END",
    "",
])


def study_root(values):
    return "\n".join([
        "*KEYWORD",
        "*PARAMETER",
        pairs(("R tbumper", values["tbumper"]), ("R trail", values["trail"]), ("R tneg", -values["trail"]),
              ("I mid", 7)),
        pairs(("I pidb", values["pidb"]), ("I pidr", values["pidr"]), ("I sid_bump", 3),
              ("I sid_rail", 4)),
        "*PARAMETER_EXPRESSION",
        expression("R young", "210000.0*&tbumper/&tbumper"),
        "*INCLUDE",
        "mesh.k",
        "*END",
        "",
    ])


@pytest.fixture
def study(tmp_path):
    write(tmp_path, "mesh.k", MESH)
    a = write(tmp_path, "design_a.k", study_root({"tbumper": 2.5, "trail": 1.2, "pidb": 10, "pidr": 11}))
    b = write(tmp_path, "design_b.k", study_root({"tbumper": 3.0, "trail": 1.6, "pidb": 20, "pidr": 11}))
    return tmp_path, m.parse_deck(str(a)), m.parse_deck(str(b))


def test_study_sections_read_the_root_values(study):
    _, a, b = study
    ta, tb = a.table("SECTION_SHELL"), b.table("SECTION_SHELL")
    assert ta["SECID"].tolist() == [3, 4] and tb["SECID"].tolist() == [3, 4]
    np.testing.assert_array_equal(ta["T1"], [2.5, 1.2])
    np.testing.assert_array_equal(tb["T1"], [3.0, 1.6])
    np.testing.assert_array_equal(ta["T3"], [2.5, 1.2])  # -&tneg: the sign switched
    assert ta["ELFORM"].tolist() == [16, 2] and ta["NIP"].tolist() == [5, 2]
    assert a.keywords("SECTION_SHELL")[0].field("t4") == 2.5
    assert b.keywords("SECTION_SHELL")[1].field("t3") == 1.6


def test_study_parts_found_by_parameter_ids(study):
    _, a, b = study
    bumper = a.part(10)
    assert bumper is not None and bumper.field("heading") == "bumper" and bumper.field("pid") == 10
    assert bumper.section().field("t1") == 2.5 and bumper.section().id == 3
    assert bumper.material().id == 7 and bumper.material().field("e") == 210000.0
    assert a.part(20) is None
    assert b.part(20).field("heading") == "bumper" and b.part(10) is None
    assert b.part(20).section().field("t2") == 3.0
    assert sorted(p.id for p in a.parts()) == [10, 11]
    shells = a.table("ELEMENT_SHELL")
    assert shells["PID"].tolist() == [10, 11]
    assert b.table("ELEMENT_SHELL")["PID"].tolist() == [20, 11]


def test_study_mesh_alone_reads_as_written(study):
    folder, a, _ = study
    kf = m.parse_keyword_file(str(folder / "mesh.k"))
    assert kf.parse_builtin("SECTION_SHELL")["T1"].tolist() == [0.0, 0.0]
    assert kf.to_bytes() == (folder / "mesh.k").read_bytes()
    assert a.file("mesh.k").to_bytes() == (folder / "mesh.k").read_bytes()
    alone = m.parse_deck(str(folder / "mesh.k"))
    assert alone.part(10) is None and alone.parameters() == []
    assert alone.keywords("SECTION_SHELL")[0].field("t1") == "&tbumper"
    assert alone.keywords("SECTION_SHELL")[0].field("secid") == "&sid_bump"


def test_study_parameters_listed(study):
    folder, a, _ = study
    listed = a.parameters()
    assert [p["name"] for p in listed] == ["tbumper", "trail", "tneg", "mid", "pidb", "pidr", "sid_bump",
                                           "sid_rail", "young"]
    young = listed[-1]
    assert young == {"name": "young", "type": "R", "value": 210000.0, "file": str(folder / "design_a.k"),
                     "line": 6, "local": False, "expression": "210000.0*&tbumper/&tbumper"}
    assert listed[3]["type"] == "I" and listed[3]["value"] == 7 and listed[3]["expression"] is None


# ------------------------------------------------------------------ expressions against math

PI = math.pi
CASES = [
    # (expression, type letter, the value Python's math gives)
    ("1+2*3", "I", 7),
    ("(1+2)*3", "I", 9),
    ("7-10", "I", -3),
    ("2/5", "I", 0),  # integer operands divide as integers
    ("2/5", "R", 0.0),
    ("2.0/5", "R", 0.4),
    ("-7/2", "I", int(-7 / 2)),  # truncated toward zero
    ("2**10", "I", 2 ** 10),
    ("-2**2", "I", -(2 ** 2)),
    ("2**3**2", "I", 2 ** 3 ** 2),
    ("2.0**-2", "R", 2.0 ** -2),
    ("1.5D2 + 1e-1", "R", 150.1),
    ("abs(-3.5)", "R", abs(-3.5)),
    ("int(-2.7)", "I", math.trunc(-2.7)),
    ("nint(2.5)", "I", 3),
    ("aint(2.7)", "R", math.trunc(2.7) * 1.0),
    ("anint(-2.5)", "R", -3.0),
    ("float(7)/2", "R", 3.5),
    ("sqrt(2)", "R", math.sqrt(2)),
    ("exp(1.5)", "R", math.exp(1.5)),
    ("log(10)", "R", math.log(10)),
    ("log10(2)", "R", math.log10(2)),
    ("sin(0.5)", "R", math.sin(0.5)),
    ("cos(0.5)", "R", math.cos(0.5)),
    ("tan(0.5)", "R", math.tan(0.5)),
    ("csc(0.5)", "R", 1 / math.sin(0.5)),
    ("sec(0.5)", "R", 1 / math.cos(0.5)),
    ("ctn(0.5)", "R", 1 / math.tan(0.5)),
    ("asin(0.5)", "R", math.asin(0.5)),
    ("acos(0.5)", "R", math.acos(0.5)),
    ("atan(0.5)", "R", math.atan(0.5)),
    ("atan2(-1, -2)", "R", math.atan2(-1, -2)),
    ("sinh(0.5)", "R", math.sinh(0.5)),
    ("cosh(0.5)", "R", math.cosh(0.5)),
    ("tanh(0.5)", "R", math.tanh(0.5)),
    ("asinh(0.5)", "R", math.asinh(0.5)),
    ("acosh(1.5)", "R", math.acosh(1.5)),
    ("atanh(0.5)", "R", math.atanh(0.5)),
    ("mod(-7, 3)", "I", int(math.fmod(-7, 3))),
    ("mod(7.5, -2)", "R", math.fmod(7.5, -2)),
    ("sign(3, -0.5)", "I", -3),
    ("sign(-2.5, 1)", "R", math.copysign(2.5, 1)),
    ("min(3, 1, 2)", "I", 1),
    ("max(3, 1.5)", "R", 3.0),
    ("4*atan(1)", "R", PI),
    ("&base*2 + base", "R", 4.5),
    ("-&base", "R", -1.5),
    ("&n/2", "I", 3),
    ("2.5", "I", 2),  # a real value stored into an integer parameter is truncated
]


def test_expressions_against_math(tmp_path):
    lines = ["*KEYWORD", "*PARAMETER", pairs(("R base", 1.5), ("I n", 7)), "*PARAMETER_EXPRESSION"]
    lines += [expression(f"{kind} e{i}", text) for i, (text, kind, _) in enumerate(CASES)]
    deck = m.parse_deck(str(write(tmp_path, "deck.k", "\n".join(lines + ["*END", ""]))))
    values = {p["name"]: p for p in deck.parameters()}
    for i, (text, kind, want) in enumerate(CASES):
        got = values[f"e{i}"]
        assert got["type"] == kind, text
        assert type(got["value"]) is (int if kind == "I" else float), text
        assert got["value"] == pytest.approx(want, rel=1e-15, abs=0), text
        assert got["expression"] == text


@pytest.mark.parametrize("text", ["&a + 1", "1/0", "sqrt(-1)", "log(0)", "max(1)", "foo(2)", "2**", "9223372036854775807+1",
                                  "&later", "(" * 300 + "1" + ")" * 300])
def test_expressions_that_cannot_be_evaluated_are_left_out(tmp_path, text):
    lines = ["*KEYWORD", "*PARAMETER_EXPRESSION", expression("R x", text), expression("R a", "&x*2"),
             "*PARAMETER", pairs(("R later", 1.0)), "*END", ""]
    deck = m.parse_deck(str(write(tmp_path, "deck.k", "\n".join(lines))))
    assert [p["name"] for p in deck.parameters()] == ["later"]


# ------------------------------------------------------------------ the rule

R = m.Rule

# (root) -> findings as (file name, line, severity, words of the message)
CORPUS_FINDINGS = {
    "collision/main.k": [("module_b.k", 4, m.Severity.Warning, "parameter 'scale' is already defined at")],
    "collision/main_with_consumer.k": [("module_b.k", 4, m.Severity.Warning, "this definition is ignored")],
    "collision_local/main.k": [],
    "local/top.k": [("top.k", 15, m.Severity.Error, "parameter 'loc' is local to")],
    "local/sibling_test_top.k": [("sibling_b.k", 6, m.Severity.Error, "parameter 'aloc' is local to")],
    "nonlocal/top.k": [],
    "sibling/main.k": [],
}


@pytest.mark.parametrize("root", sorted(CORPUS_FINDINGS))
def test_rule_on_the_corpus_decks(corpus_dir, root):
    report = m.parse_deck(str(EXPAND / root)).validate([R.parameters_resolve()])
    got = [(os.path.basename(f.file), f.line, f.severity, f.message) for f in report.findings]
    want = CORPUS_FINDINGS[root]
    assert len(got) == len(want)
    for (file, line, severity, message), (w_file, w_line, w_severity, words) in zip(got, want):
        assert (file, line, severity) == (w_file, w_line, w_severity)
        assert words in message
    for f in report.findings:
        assert f.rule == "parameters_resolve"
        # The line holds the definition or the use the finding is about.
        name = f.message.split("'")[1]
        assert name in open(f.file).read().splitlines()[f.line - 1]


def test_rule_on_every_corpus_deck(corpus_dir):
    roots = sorted((corpus_dir / "decks").rglob("*.k")) + sorted((corpus_dir / "decks").rglob("*.key"))
    assert roots
    for root in roots:
        deck = m.parse_deck(str(root))
        for f in deck.validate([R.parameters_resolve()]).findings:
            assert f.line >= 1 and os.path.isfile(f.file), (root, f)


def test_rule_pickles_and_shows_its_name():
    import pickle
    rule = R.parameters_resolve().with_severity(m.Severity.Warning).except_in(["mesh"])
    assert repr(R.parameters_resolve()) == "Rule(parameters_resolve)"
    assert repr(pickle.loads(pickle.dumps(rule))) == repr(rule)


def test_study_validates_clean_and_mesh_alone_does_not(study):
    folder, a, b = study
    rules = [R.parameters_resolve(), R.references_resolve_with_connectivity(), R.duplicate_ids(),
             R.unreferenced_entities(), R.field_required("SECTION_SHELL", m.Predicate.field("t1", m.Cmp.Gt, 0))]
    for deck in (a, b):
        assert deck.validate(rules).findings == []
    alone = m.parse_deck(str(folder / "mesh.k")).validate([R.parameters_resolve()])
    lines = MESH.split("\n")
    uses = [(f.line, f.message.split("'")[1]) for f in alone.findings]
    for line, name in uses:
        assert "&" + name in lines[line - 1]
    assert sorted({name for _, name in uses}) == ["mid", "pidb", "pidr", "sid_bump", "sid_rail", "tbumper", "tneg",
                                                 "trail", "young"]
    assert all(f.severity == m.Severity.Error and "is not defined" in f.message for f in alone.findings)


def test_references_follow_resolved_values(tmp_path):
    text = "\n".join([
        "*KEYWORD",
        "*PARAMETER",
        pairs(("I pid", 1), ("I mid", 9), ("I lc", 5)),
        "*PART",
        "p",
        row("&pid", 1, "&mid"),
        "*SECTION_SHELL",
        row(1),
        row(1.0),
        "*MAT_RIGID",
        row(3, 7.8e-9, 2.1e5, 0.3),
        "*LOAD_RIGID_BODY",
        row("&pid", 1, "&lc"),
        "*DEFINE_CURVE",
        row(6),
        "0.0,0.0",
        "*END",
        "",
    ])
    deck = m.parse_deck(str(write(tmp_path, "deck.k", text)))
    report = deck.validate([R.references_resolve()])
    messages = sorted(f.message for f in report.findings)
    assert messages == ["LOAD_RIGID_BODY.LCID references Curve 5 \u2014 not defined in the deck",
                        "PART.mid references Material 9 \u2014 not defined in the deck"]
    assert sorted(f.line for f in report.findings) == [6, 13]  # the lines as written
    assert deck.part(1).field("mid") == 9 and deck.part(1).material() is None
    # rigid_context reads the part id through its parameter: part 1 has no material it can follow.
    assert len(deck.validate([R.rigid_context()])) == 0


def test_definition_problems_are_findings(tmp_path):
    text = "\n".join([
        "*KEYWORD",
        "*PARAMETER_EXPRESSION",
        expression("R a", "&b + 1"),
        expression("R b", "2*&a"),
        expression("R c", "&nowhere"),
        expression("R d", "1/0"),
        "*PARAMETER",
        pairs(("X bad", 1)),
        "*SECTION_SHELL",
        row(1),
        row("&a", "&d", "&c", "&ok"),
        "*END",
        "",
    ])
    report = m.parse_deck(str(write(tmp_path, "deck.k", text))).validate([R.parameters_resolve()])
    got = [(f.line, f.keyword, f.message) for f in report.findings]
    assert got[0] == (3, "PARAMETER_EXPRESSION", "parameter 'a' cannot be evaluated: cyclic definition a -> b -> a")
    assert got[1][:2] == (4, "PARAMETER_EXPRESSION") and "parameter 'a' has no value" in got[1][2]
    assert got[2] == (5, "PARAMETER_EXPRESSION", "parameter 'c' cannot be evaluated: parameter 'nowhere' is not defined")
    assert got[3] == (6, "PARAMETER_EXPRESSION", "parameter 'd' cannot be evaluated: division by zero")
    assert got[4] == (8, "PARAMETER", "'X bad' does not start with a type letter R, I or C")
    uses = [g for g in got[5:]]
    assert [u[0] for u in uses] == [11, 11, 11, 11] and all(u[1] == "SECTION_SHELL" for u in uses)
    assert "'a' has no value" in uses[0][2] and "'d' has no value" in uses[1][2]
    assert "'c' has no value" in uses[2][2] and uses[3][2] == "parameter 'ok' is not defined"
    assert all(f.severity == m.Severity.Error for f in report.findings)


@pytest.mark.parametrize("closed", [False, True])
def test_thousands_of_expressions_used_before_their_definitions(tmp_path, closed):
    # 2,000 definitions, each waiting for the next (a chain, or a circle when
    # the last one uses the first): explained in one pass over them (the
    # search from every definition took cubic time, 15 s here).
    n = 2000
    lines = ["*KEYWORD", "*PARAMETER_EXPRESSION"]
    for i in range(n):
        nxt = f"p{i + 1}" if i + 1 < n else ("p0" if closed else "nowhere")
        lines.append(expression(f"R p{i}", f"&{nxt}+1"))
    lines += ["*END", ""]
    report = m.parse_deck(str(write(tmp_path, "deck.k", "\n".join(lines)))).validate([R.parameters_resolve()])
    messages = [f.message for f in report.findings]
    assert len(messages) == n
    if closed:
        assert messages[0] == ("parameter 'p0' cannot be evaluated: cyclic definition p0 -> p1 -> p2 -> p3 -> p4 -> "
                               "p5 -> p6 -> p7 -> ... -> p1996 -> p1997 -> p1998 -> p1999 -> p0 (2000 definitions)")
        assert messages[1234].startswith("parameter 'p1234' cannot be evaluated: cyclic definition p1234 -> p1235")
        assert messages[-1] == "parameter 'p1999' cannot be evaluated: parameter 'p0' has no value"
    else:
        assert not any("cyclic" in text for text in messages)
        assert messages[0].startswith("parameter 'p0' cannot be evaluated: parameter 'p1' is used before its "
                                      "definition at")


ERROR_LOCATION = CORPUS / "decks" / "pyansys" / "keywords" / "parameter_error_location"


@pytest.mark.parametrize("name, findings", [
    ("test_comments.k", [(8, "undef")]),  # comment lines before the use do not shift the line
    ("test_multiple.k", [(10, "undef")]),  # the second set, not the first
    ("test_node_param.k", [(5, "x_coord")]),
    ("test_undefined_param.k", [(6, "undef")]),
    # "1  &x_coord" fills the x field: no reference (and the title's "&x" is text).
    ("test_param_format_error.k", []),
])
def test_undefined_uses_point_at_their_line(corpus_dir, name, findings):
    report = m.parse_deck(str(ERROR_LOCATION / name)).validate([R.parameters_resolve()])
    assert [(f.line, f.message) for f in report.findings] == [
        (line, f"parameter '{param}' is not defined") for line, param in findings]


def test_eddy_current_deck_resolves(corpus_dir):
    deck = m.parse_deck(str(corpus_dir / "decks" / "pyansys" / "run" / "basic-eddy-current" / "i.k"))
    assert deck.validate([R.parameters_resolve()]).findings == []
    values = {p["name"]: p["value"] for p in deck.parameters()}
    assert values["T_end"] == 5e-4 and values["E_struc"] == 2e11
    (termination,) = deck.keywords("CONTROL_TERMINATION")
    assert termination.field("endtim") == 5e-4


# ------------------------------------------------------------------ references read like numbers

class Writer:
    """Builds two texts of one deck: numbers written in, and the same numbers as &names
    defined in a parameter file (names short enough for every field width)."""

    def __init__(self):
        self.numbers, self.refs, self.params = [], [], []

    def line(self, *fields, width=10, free=False):
        plain, named = [], []
        for f in fields:
            if isinstance(f, tuple):  # (value, type letter): becomes a parameter
                value, kind = f
                name = f"p{len(self.params)}"
                self.params.append((f"{kind} {name}", value))
                plain.append(str(value))
                named.append("&" + name)
            else:
                plain.append(str(f))
                named.append(str(f))
        if free:
            self.numbers.append(",".join(plain))
            self.refs.append(",".join(named))
        else:
            self.numbers.append("".join(v.rjust(width) for v in plain))
            self.refs.append("".join(v.rjust(width) for v in named))

    def keyword(self, text):
        self.numbers.append(text)
        self.refs.append(text)


def deck_pair(tmp_path, build):
    w = Writer()
    build(w)
    params = ["*KEYWORD", "*PARAMETER"] + ["".join(pairs(*w.params[i:i + 4])) for i in range(0, len(w.params), 4)]
    params += ["*END", ""]
    for sub, body in (("numbers", w.numbers), ("refs", w.refs)):
        write(tmp_path / sub, "params.k", "\n".join(params if sub == "refs" else ["*KEYWORD", "*END", ""]))
        write(tmp_path / sub, "content.k", "\n".join(["*KEYWORD"] + body + ["*END", ""]))
        write(tmp_path / sub, "main.k", "*KEYWORD\n*INCLUDE\nparams.k\n*INCLUDE\ncontent.k\n*END\n")
    return (m.parse_deck(str(tmp_path / "numbers" / "main.k")), m.parse_deck(str(tmp_path / "refs" / "main.k")),
            len(w.params))


def varied_deck(w):
    w.keyword("*PART")
    w.line("door")
    w.line((10, "I"), (3, "I"), (7, "I"))
    w.line("hood")
    w.line(11, (4, "I"), 99)  # material 99 is not defined
    w.keyword("*SECTION_SHELL_TITLE")
    w.line("three points")
    w.line((3, "I"), 2, 0.833, (3, "I"), width=10)  # NIP 3 through a parameter
    w.line((1.25, "R"), 1.25, (1.5, "R"), 1.5)
    w.keyword("*SECTION_SHELL")
    w.line(4, 2, 0.833, 2)
    w.line(1.0, 1.0, 1.0, 1.0, free=False)
    w.keyword("*SECTION_SHELL")
    w.line(5, 2)
    w.line((2.0, "R"), 2.0, 2.0, 2.0, free=True)
    # ICOMP 1 through a parameter brings a line of angles after the first
    # section's thicknesses: read as written, the angles would make a section
    # 45, the next thickness lines sections 4 and 1, and 6 and 7 would vanish.
    w.keyword("*SECTION_SHELL")
    w.line(14, 2, 0.833, 2, 1, 0, (1, "I"))
    w.line(1.5, 1.5, 1.5, 1.5)
    w.line(45.0, 45.0)
    w.line(6, 2)
    w.line(4.5, 4.5, 4.5, 4.5)  # section 6 is never used
    w.line(7, 2)
    w.line(1.0, 1.0, 1.0, 1.0)
    w.keyword("*PART")
    w.line("roof")
    w.line(12, 7, 7)
    w.keyword("*MAT_ELASTIC")
    w.line((7, "I"), "7.85e-9", (210000.0, "R"), 0.3)
    w.keyword("*NODE")
    w.numbers += [f"{1:8d}{0.0:16.1f}{0.0:16.1f}{0.0:16.1f}", f"{2:8d}{1.0:16.1f}{0.0:16.1f}{0.0:16.1f}"]
    w.refs += [f"{1:8d}{0.0:16.1f}{0.0:16.1f}{0.0:16.1f}", f"{2:8d}{'&x2':>16}{0.0:16.1f}{0.0:16.1f}"]
    w.params.append(("R x2", 1.0))
    w.keyword("*ELEMENT_SHELL")
    w.line(1, (10, "I"), 1, 2, 2, 1, width=8)
    w.line(2, 11, (5, "I"), 2, 1, 1, width=8)  # node 5 is not defined
    w.keyword("*SET_NODE_LIST")
    w.line((8, "I"))
    w.line(1, (2, "I"), (6, "I"), 1, 2, width=10)  # node 6 is not defined
    w.keyword("*DEFINE_CURVE")
    w.line((12, "I"))
    w.line("0.0,0.0", width=1)
    w.keyword("*LOAD_NODE_POINT")
    w.line((2, "I"), 1, (12, "I"), (2.5, "R"))
    w.line(1, 1, (13, "I"), 1.0)  # curve 13 is not defined
    w.keyword("*CONTACT_AUTOMATIC_SURFACE_TO_SURFACE")
    w.line((10, "I"), (11, "I"), (3, "I"), 3)  # parts, by their type codes
    w.line(0.1, 0.1)
    w.line("")
    # UNIT 3 through a parameter brings the mass, time and length card, so the
    # vent row comes a line later: its SID3 (a set id no reference mark
    # names) uses set 20.
    w.keyword("*AIRBAG_PARTICLE")
    w.line(21, 1, 0, 1, 0, 0)
    w.line(1000, (3, "I"), 1, 293.0, 1.0, 1)
    w.line(5.0, 2.0, 0.2, free=True)
    w.line(2.0, 1, free=True)
    w.line(0, 1.0, 0, 1.0, 0, 1.0)
    w.line(0, 0, 0, 1, 2, 1)
    w.line(20, 1)
    w.line(0.0, 293.0, 0.029, 1.0, 0.0, 0.0)
    for sid in (20, 21):
        w.keyword("*SET_PART")
        w.line(sid)
        w.line(10)


def test_references_read_like_the_numbers_they_name(tmp_path):
    numbers, refs, n_params = deck_pair(tmp_path, varied_deck)
    assert n_params > 20
    for keyword in ["PART", "SECTION_SHELL", "MAT_ELASTIC", "ELEMENT_SHELL", "SET_NODE_LIST", "DEFINE_CURVE",
                    "LOAD_NODE_POINT", "CONTACT_AUTOMATIC_SURFACE_TO_SURFACE", "NODE", "AIRBAG_PARTICLE"]:
        want, got = numbers.table(keyword), refs.table(keyword)
        assert list(want) == list(got), keyword
        for key in want:
            if isinstance(want[key], np.ndarray):
                np.testing.assert_array_equal(got[key], want[key], err_msg=f"{keyword}.{key}")
            else:
                assert got[key] == want[key], (keyword, key)
    rules = [R.references_resolve_with_connectivity(), R.duplicate_ids(), R.unreferenced_entities(),
             R.rigid_context(), R.field_required("SECTION_SHELL", m.Predicate.field("NIP", m.Cmp.Gt, 2))]

    def seen(deck):
        return [(os.path.basename(f.file), f.line, f.rule, f.message) for f in deck.validate(rules).findings]

    assert seen(refs) == seen(numbers)
    assert len([f for f in seen(numbers) if f[2] == "references_resolve"]) == 4
    assert refs.validate([R.parameters_resolve()]).findings == []
    for kind in ("part", "section", "material", "curve"):
        assert [e.id for e in getattr(refs, kind + "s")()] == [e.id for e in getattr(numbers, kind + "s")()]
    assert refs.part(10).section().field("T3") == 1.5 and refs.part(10).material().id == 7
    # Definitions sit on the cards the table reads, and their fields are read there.
    table = refs.table("SECTION_SHELL")
    assert [(s.id, s.field("T1")) for s in refs.sections()] == list(zip(table["SECID"].tolist(), table["T1"].tolist()))
    assert [s.id for s in refs.sections()] == [3, 4, 5, 14, 6, 7]


def user_cards_deck(w):
    w.keyword("*MYKW")
    w.line((7, "I"), 2.5, (3.5, "R"))
    w.line((1.25, "R"), 4, free=True)
    w.line(9, (-2, "I"))  # beyond the schema's two cards, unless it repeats
    w.keyword("*MYKW")
    w.line(8, (6.0, "R"), 1.0)
    w.line(2.0, (5, "I"))
    w.keyword("*NODE")
    w.line(1, (0.5, "R"), 0.0, (-1.5, "R"), width=16)


# (keyword, cards, repeat) read by Deck.table_with, a user's own schema
USER_SCHEMAS = [
    ("MYKW", [[("a", "int", 10, 1), ("b", "float", 10, 2)], [("d", "float", 10, 1), ("e", "int", 10, 1)]], False),
    ("MYKW", [[("a", "float", 10, 3)]], True),
    ("NODE", [[("x", "float", 16, 4)]], True),
]


@pytest.mark.parametrize("keyword, cards, repeat", USER_SCHEMAS)
def test_user_schemas_read_references_as_their_values(tmp_path, keyword, cards, repeat):
    numbers, refs, _ = deck_pair(tmp_path, user_cards_deck)
    want, got = numbers.table_with(keyword, cards, repeat), refs.table_with(keyword, cards, repeat)
    assert list(got) == list(want)
    for key in want:
        np.testing.assert_array_equal(got[key], want[key], err_msg=key)
    # As written, each &name reads as no number: the values above are the parameters'.
    assert any(np.any(want[key] != 0) for key in want)
    if keyword == "MYKW" and not repeat:
        assert got["a"].tolist() == [7, 8] and got["e"].tolist() == [4, 5]


# ------------------------------------------------------------------ cards placed by resolved values

ANGLES = row(*[45.0] * 8)
CARD2 = row(0, 3, 1, 1, 0, 0)  # NIPP NXDOF IUNF IHGF ITAJ LMC: no table or series follows


# (card 0's ELFORM, NIP, ICOMP as written, the parameters, lines between card 1 and card 2, free card 0)
PLACED = {
    # ELFORM 101 brings card 2; as written "&ef" reads as no ELFORM.
    "condition_on": ("&ef", 2, 0, [("I ef", 101)], [], False),
    # ICOMP 1 brings a line of angles before card 2.
    "angles_on": (101, 2, "&ic", [("I ic", 1)], [ANGLES], False),
    "angles_negated": (101, 2, "-&neg", [("I neg", -1)], [ANGLES], False),
    "angles_free_format": (101, 2, "&ic", [("I ic", 1)], [ANGLES], True),
    # NIP counts the angles: 10 take two lines.
    "count": (101, "&n", 1, [("I n", 10)], [ANGLES, ANGLES], False),
    "condition_off": ("&ef", 2, "&ic", [("I ef", 2), ("I ic", 0)], [], False),
    "no_reference": (101, 2, 1, [("I unused", 1)], [ANGLES], False),
}


@pytest.mark.parametrize("case", sorted(PLACED))
def test_fields_read_on_the_cards_the_resolved_values_place(tmp_path, case):
    elform, nip, icomp, params, between, free = PLACED[case]
    head = [1, elform, 0.833, nip, 1, 0, icomp]
    has_card2 = case != "condition_off"
    text = "\n".join(["*KEYWORD", "*PARAMETER", pairs(*params), "*SECTION_SHELL",
                      ",".join(map(str, head)) if free else row(*head), row(1.5, 1.5, 1.5, 1.5), *between,
                      *([CARD2] if has_card2 else []), "*END", ""])
    deck = m.parse_deck(str(write(tmp_path, "deck.k", text)))
    (keyword,) = deck.keywords("SECTION_SHELL")
    section = deck.section(1)
    table = deck.table("SECTION_SHELL")
    for name in ["SECID", "ELFORM", "NIP", "ICOMP", "T1", "NIPP", "NXDOF", "IUNF", "IHGF"]:
        if name in ("NIPP", "NXDOF", "IUNF", "IHGF") and not has_card2:
            assert keyword.field(name) is None and section.field(name) is None, name
            continue
        want = table[name].tolist()[0]
        assert keyword.field(name) == want and section.field(name) == want, (name, keyword.field(name), want)
    if has_card2:
        assert (keyword.field("NXDOF"), keyword.field("IHGF")) == (3, 1)


def test_large_blocks_read_their_own_files_values(tmp_path):
    """*NODE blocks of thousands of lines at the same place of two files, with &x on their first and a
    middle line and a _LOCAL x of each file's own, and one without references: every read sees its own
    file's value, however often it is read (a large block's resolved text is made once and kept)."""
    count = 3000

    def node_file(name, first, x):
        lines = [f"{first + i:>8}{float(i):>16}{0.0:>16}{0.0:>16}" for i in range(count)]
        if x is not None:
            for i in (0, count // 2):
                lines[i] = f"{first + i:>8}{'&x':>16}{0.0:>16}{0.0:>16}"
        params = [] if x is None else ["*PARAMETER_LOCAL", pairs(("R x", x))]
        write(tmp_path, name, "\n".join(["*KEYWORD", *params, "*NODE", *lines, "*END", ""]))

    node_file("a.k", 1, 1.5)
    node_file("b.k", 10_001, 2.5)
    node_file("c.k", 20_001, None)
    root = write(tmp_path, "main.k", "*KEYWORD\n*PARAMETER\nR y            1.0\n"
                 "*INCLUDE\na.k\n*INCLUDE\nb.k\n*INCLUDE\nc.k\n*END\n")
    deck = m.parse_deck(str(root))
    blocks = {os.path.basename(k.file): k for k in deck.keywords("NODE")}
    for _ in range(3):
        assert [(name, blocks[name].field("X"), blocks[name].field("NID")) for name in ("a.k", "b.k", "c.k")] == [
            ("a.k", 1.5, 1), ("b.k", 2.5, 10_001), ("c.k", 0.0, 20_001)]
    table = deck.table("NODE")
    x = dict(zip(table["nid"].tolist(), table["x"].tolist()))
    middle = count // 2
    assert [x[1], x[1 + middle], x[10_001], x[10_001 + middle], x[20_001 + middle]] == [1.5, 1.5, 2.5, 2.5,
                                                                                         float(middle)]
