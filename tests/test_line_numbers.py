"""Line numbers of findings, parameters and keywords in decks whose places sit far into their files: after
mesh blocks of tens of thousands of lines, inside them, in included files, with CRLF line endings. Every
expected line is counted while the deck is written."""

from pathlib import Path

import pytest

import _morvik as m

R = m.Rule
NODES, SHELLS, SUB_NODES = 30_000, 20_000, 12_000
BAD_SHELL_ROWS = (0, 4_095, 13_333, SHELLS - 1)


def row(*values, width=10):
    return "".join(f"{v:>{width}}" for v in values)


class Lines:
    """A file being written: add() returns the 1-based line of the first line it adds."""

    def __init__(self):
        self.lines: list[str] = []

    def add(self, *lines: str) -> int:
        self.lines.extend(lines)
        return len(self.lines) - len(lines) + 1

    def write(self, path: Path, eol: str):
        path.write_bytes((eol.join(self.lines) + eol).encode())


def nodes(first: int, count: int) -> list[str]:
    return [f"{i:>8}{i * 0.5:>16}{0.0:>16}{1.0:>16}" for i in range(first, first + count)]


@pytest.fixture(scope="module", params=["\n", "\r\n"], ids=["lf", "crlf"])
def deck(request, tmp_path_factory):
    """Writes the deck; returns it with the lines each finding must name, per rule, and the lines of its
    parameters and parts."""
    eol = request.param
    tmp_path = tmp_path_factory.mktemp("lines")
    main, sub = Lines(), Lines()
    want: dict[str, list[tuple[str, str, int]]] = {}  # rule -> (file name, what, line)

    def expect(rule, file, what, line):
        want.setdefault(rule, []).append((file, what, line))

    main.add("*KEYWORD", "*PARAMETER")
    t_line = main.add("R t".ljust(10) + "1.0".rjust(10))
    main.add("*SECTION_SHELL", row(3, 2))
    expect("parameters_resolve", "main.k", "v used before", main.add("&v".rjust(10)))
    main.add("*INCLUDE", "sub.k", "*NODE")
    main.add(*nodes(1, NODES))
    main.add("*ELEMENT_SHELL")
    first_shell = len(main.lines) + 1
    shells = [row(e, 1, 1, 2, 3, 4, width=8) for e in range(1, SHELLS + 1)]
    for k, r in enumerate(BAD_SHELL_ROWS):
        missing = NODES + SUB_NODES + 100 + k
        shells[r] = row(r + 1, 1, 1, 2, missing, 4, width=8)
        expect("connectivity", "main.k", f"Node {missing}", first_shell + r)
    main.add(*shells)
    part_block = main.add("*PART")
    main.add("part one")
    expect("references_resolve", "main.k", "Material 99", main.add(row(1, 1, 99)))
    main.add("*MAT_ELASTIC", row(1, 7.8e-9, 210000.0, 0.3))
    main.add("*SECTION_SHELL", row(1, 2), "&t".rjust(10), "*SECTION_SHELL", row(2, 2))
    expect("parameters_resolve", "main.k", "u not defined", main.add("&u".rjust(10)))
    main.add("*PARAMETER")
    expect("parameters_resolve", "main.k", f"t again at main.k:{t_line}", main.add("R t".ljust(10) + "2.0".rjust(10)))
    for _ in range(2):
        expect("duplicate_ids", "main.k", "Curve 5", main.add("*DEFINE_CURVE") + 1)
        main.add(row(5), row(0.0, 1.0, width=20))
    expect("references_resolve", "main.k", "NOT_A_KEYWORD", main.add("*NOT_A_KEYWORD_OF_ANY_SOLVER"))
    main.add("1,2,3", "*END")

    sub.add("*KEYWORD", "*NODE")
    sub.add(*nodes(NODES + 1, SUB_NODES))
    sub.add("*PARAMETER")
    expect("parameters_resolve", "sub.k", f"t again at main.k:{t_line}", sub.add("R t".ljust(10) + "3.0".rjust(10)))
    s_line = sub.add("R s".ljust(10) + "4.0".rjust(10))
    v_line = sub.add("R v".ljust(10) + "5.0".rjust(10))
    sub.add("*PART", "part two")
    expect("references_resolve", "sub.k", "Material 98", sub.add(row(2, 1, 98)))
    sub.add("*END")

    main.write(tmp_path / "main.k", eol)
    sub.write(tmp_path / "sub.k", eol)
    lines = {"t": t_line, "s": s_line, "v": v_line, "part": part_block}
    return m.parse_deck(str(tmp_path / "main.k")), want, lines


def placed(report):
    return sorted((Path(f.file).name, f.line) for f in report.findings)


def test_findings_name_their_lines(deck):
    d, want, lines = deck
    for rule, rules in [("references_resolve", [R.references_resolve()]),
                        ("parameters_resolve", [R.parameters_resolve()]),
                        ("duplicate_ids", [R.duplicate_ids()])]:
        assert placed(d.validate(rules)) == sorted((f, line) for f, _, line in want[rule]), rule
    # With connectivity: the shells deep in their block besides the other references.
    connected = d.validate([R.references_resolve_with_connectivity()])
    assert placed(connected) == sorted((f, line) for f, _, line in want["references_resolve"] + want["connectivity"])
    for f in connected.findings:
        if "Node" in f.message:
            file, what, line = next(w for w in want["connectivity"] if w[2] == f.line)
            assert what in f.message


def test_parameter_messages_name_the_first_definitions_line(deck):
    d, _, lines = deck
    messages = [f.message for f in d.validate([R.parameters_resolve()]).findings]
    main = d.files()[0].path
    sub = d.files()[1].path
    assert messages.count(f"parameter 't' is already defined at {main}:{lines['t']}; this definition is ignored") == 2
    assert f"parameter 'v' is used before its definition at {sub}:{lines['v']}" in messages


def test_parameters_and_keywords_name_their_lines(deck):
    d, _, lines = deck
    assert [(p["name"], Path(p["file"]).name, p["line"]) for p in d.parameters()] == [
        ("t", "main.k", lines["t"]), ("s", "sub.k", lines["s"]), ("v", "sub.k", lines["v"])]
    assert [(Path(k.file).name, k.line) for k in d.keywords("PART")] == [
        ("main.k", lines["part"]), ("sub.k", SUB_NODES + 7)]
    assert d.part(1).line == lines["part"]
