"""`morvik tree`, `keywords`, `binout` and `d3plot` run as commands, on made files and real ones."""

from __future__ import annotations

import csv
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import morvik

from cli_run import morvik as run
from cli_run import one_error_line

ROOT = """\
*KEYWORD
*INCLUDE
lib/parts.k
*INCLUDE_TRANSFORM
lib/parts.k
         0         0      1000       100         0         0         0
         0
*END
"""
PARTS = """\
*KEYWORD
*PART
door
         1         1         1
*PART
roof
         2         1         1
*SECTION_SHELL
         1
*MAT_RIGID
         1
*NODE
       1       0.0       0.0       0.0
*END
"""


@pytest.fixture
def deck(tmp_path: Path) -> Path:
    (tmp_path / "lib").mkdir()
    (tmp_path / "main.k").write_text(ROOT)
    (tmp_path / "lib" / "parts.k").write_text(PARTS)
    return tmp_path


def test_tree_shows_kinds_offsets_and_sizes(deck: Path) -> None:
    r = run("tree", "main.k", cwd=deck)
    assert r.returncode == 0, r.stderr
    root, parts = len(ROOT), len(PARTS)
    assert r.stdout.splitlines() == [
        f"main.k  {root} B",
        f"├── lib/parts.k  [Include]  {parts} B",
        f"└── lib/parts.k  [IncludeTransform]  idpoff=1000 idmoff=100  {parts} B",
        f"3 files, {root + 2 * parts} B",
    ]


def test_tree_of_a_nested_real_deck(corpus_dir: Path) -> None:
    deck = corpus_dir / "decks" / "pyansys" / "keywords" / "expand_parameters" / "collision" / "main_with_consumer.k"
    r = run("tree", deck, cwd=deck.parent)
    assert r.returncode == 0, r.stderr
    tree = morvik.parse_include_tree(deck)
    lines = r.stdout.splitlines()
    assert len(lines) == tree.total_files() + 1 > 2
    assert lines[0] == f"main_with_consumer.k  {deck.stat().st_size} B"
    assert lines[-1].startswith(f"{tree.total_files()} files, ")
    for child in tree.children:
        assert any(Path(child.path).name in line and f"[{child.kind}]" in line for line in lines[1:-1])


def test_keywords_counts_blocks_and_definitions(deck: Path) -> None:
    r = run("keywords", "main.k", cwd=deck)
    assert r.returncode == 0, r.stderr
    # The parts file is placed twice, so its blocks count twice; the transform copy's part
    # and material ids are others, so those definitions count twice too, while its node
    # (no node offset) and section (no offset for sections) are the same ids again.
    assert r.stdout.splitlines() == [
        "keywords: 18 blocks in 3 files",
        "  PART               4",
        "  END                3",
        "  KEYWORD            3",
        "  MAT_RIGID          2",
        "  NODE               2",
        "  SECTION_SHELL      2",
        "  INCLUDE            1",
        "  INCLUDE_TRANSFORM  1",
        "definitions:",
        "  Part      4",
        "  Material  2",
        "  Node      1",
        "  Section   1",
    ]


def test_keywords_of_real_decks_count_every_keyword_line(corpus_dir: Path) -> None:
    deck = corpus_dir / "decks" / "pyansys" / "run" / "basic-eddy-current" / "i.k"
    r = run("keywords", deck)
    assert r.returncode == 0, r.stderr
    files = [Path(f.path) for f in morvik.parse_deck(deck).files()]
    keyword_lines = sum(
        1 for f in files for line in f.read_bytes().split(b"\n") if line.startswith(b"*")
    )
    header = r.stdout.splitlines()[0]
    assert header == f"keywords: {keyword_lines} blocks in {len(files)} files"
    counts = r.stdout.split("definitions:")[0].splitlines()[1:]
    assert sum(int(line.split()[-1]) for line in counts) == keyword_lines


def _binout(path: Path) -> None:
    e = morvik.BinoutEditor()
    e.set(["elout", "shell", "metadata", "ids"], np.array([11, 12], dtype=np.int32))
    for s in range(3):
        state = ["elout", "shell", f"d{s + 1:06d}"]
        e.set(state + ["sig_xx"], np.array([1.5 * s, -2.25 * s], dtype=np.float32))
        e.set(state + ["sig_yy"], np.array([s, 2 * s], dtype=np.float64))
        e.set(state + ["time"], np.array([0.125 * s], dtype=np.float32))
        e.set(["glstat", f"d{s + 1:06d}", "kinetic_energy"], np.array([5.0 * s]))
        e.set(["glstat", f"d{s + 1:06d}", "time"], np.array([0.125 * s]))
    e.write(str(path))


def test_binout_lists_branches_and_channels(tmp_path: Path) -> None:
    _binout(tmp_path / "binout")
    r = run("binout", "binout", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [
        "elout/shell  (3 states, 2 ids)",
        "  sig_xx",
        "  sig_yy",
        "glstat  (3 states)",
        "  kinetic_energy",
    ]
    assert run("binout", "binout", "elout", cwd=tmp_path).stdout.splitlines()[0] == "elout/shell  (3 states, 2 ids)"
    assert run("binout", "binout", "elout/shell/metadata", cwd=tmp_path).stdout == "elout/shell/metadata/ids\n"


def test_binout_csv_has_variable_and_id_headers(tmp_path: Path) -> None:
    _binout(tmp_path / "binout")
    r = run("binout", "binout", "elout/shell", "--csv", "out.csv", cwd=tmp_path)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    rows = list(csv.reader((tmp_path / "out.csv").open()))
    assert rows[:2] == [["time", "sig_xx", "sig_xx", "sig_yy", "sig_yy"], ["id", "11", "12", "11", "12"]]
    values = np.array(rows[2:], dtype=float)
    assert values.tolist() == [[0.125 * s, 1.5 * s, -2.25 * s, s, 2 * s] for s in range(3)]
    # One value a state without ids: an empty id cell; '-' writes to stdout.
    r = run("binout", "binout", "glstat", "--csv", "-", cwd=tmp_path)
    assert r.stdout.splitlines() == ["time,kinetic_energy", "id,", "0.0,0.0", "0.125,5.0", "0.25,10.0"]


def test_binout_csv_of_a_real_branch(corpus_dir: Path, tmp_path: Path) -> None:
    path = corpus_dir / "results" / "binout" / "binout"
    listing = run("binout", path).stdout.splitlines()
    assert listing[0] == "swforc  (321 states, 26 ids)"
    r = run("binout", path, "swforc", "--csv", tmp_path / "swforc.csv")
    assert r.returncode == 0, r.stderr
    rows = list(csv.reader((tmp_path / "swforc.csv").open()))
    b = morvik.Binout(str(path))
    variables = [line.strip() for line in listing[1:]]
    ids = b.ids("swforc")
    assert rows[0] == ["time"] + [v for v in variables for _ in ids]
    assert rows[1] == ["id"] + [str(i) for _ in variables for i in ids]
    table = np.array(rows[2:], dtype=float)
    assert table.shape == (321, 1 + len(variables) * len(ids))
    axial = b.read_states("swforc", "axial")
    assert np.array_equal(table[:, 0], axial["time"]) and np.all(np.diff(table[:, 0]) > 0)
    assert np.array_equal(table[:, 1 : 1 + len(ids)], axial["values"])


def _d3plot(path: Path) -> None:
    coords = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [1.0, 1.0, 0.0], [0.0, 1.0, 0.0], [2.0, 0.0, 0.0]])
    w = morvik.D3plotWriter(coords, title="bracket", double_precision=True)
    w.add_shells(np.array([[1, 2, 3, 4]]))
    w.add_beams(np.array([[2, 5, 1]]))
    for t in (0.0, 0.5, 1.25):
        w.add_state(t, coords + t, vel=coords * 0)
    w.write(str(path))


def test_d3plot_summary(tmp_path: Path) -> None:
    _d3plot(tmp_path / "d3plot")
    r = run("d3plot", "d3plot", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[0] == "file:          d3plot"
    assert "title:         bracket" in lines
    assert "word size:     8 bytes (double precision)" in lines
    got = dict(line.split(":", 1) for line in lines)
    assert {k: v.strip() for k, v in got.items() if k in ("nodes", "shells", "beams", "solids", "states", "first time",
                                                          "last time", "blocks")} == {
        "nodes": "5", "shells": "1", "beams": "1", "solids": "0", "states": "3", "first time": "0.0",
        "last time": "1.25", "blocks": "Displacement, Velocity",
    }


@pytest.mark.parametrize(
    ("folder", "expected"),
    [
        ("simple_d3plot", {"nodes": "4915", "shells": "4696", "states": "1", "word size": "4 bytes (single precision)",
                           "blocks": "Displacement, Velocity, Acceleration, Shell"}),
        ("beam_d3plot", {"nodes": "2", "beams": "1", "states": "2", "last time": 0.00174007}),
        ("numbered_family", {"solids": "16", "shells": "16", "states": "7", "first time": "1.0", "last time": "100.0"}),
    ],
)
def test_d3plot_summary_of_real_families(corpus_dir: Path, folder: str, expected: dict[str, str | float]) -> None:
    r = run("d3plot", corpus_dir / "results" / folder / "d3plot")
    assert r.returncode == 0, r.stderr
    got: dict[str, str | float] = {k: v.strip() for k, v in (line.split(":", 1) for line in r.stdout.splitlines())}
    for k, v in expected.items():
        if isinstance(v, float):  # a time as the file stores it, to six digits
            got[k] = pytest.approx(float(got[k]), rel=1e-5)
    assert {k: got.get(k) for k in expected} == expected


@pytest.mark.parametrize(
    ("args", "expected"),
    [
        (["tree", "absent.k"], "morvik: absent.k: no such file"),
        (["tree", "lib"], "morvik: lib: is a directory, not a keyword file"),
        (["keywords", "blob"], "morvik: blob: is a binary file, not a keyword deck"),
        (["binout", "main.k"], "morvik: main.k: cannot read the binout: "),
        (["binout", "short"], "morvik: short: cannot read the binout: "),
        (["binout", "lib"], "morvik: lib: is a directory, not a binout file"),
        (["binout", "binout", "nodout"], "morvik: binout: no branch 'nodout' (run 'morvik binout binout' to list them)"),
        (["binout", "binout", "--csv", "x.csv"], "morvik: --csv needs a branch PATH to export"),
        (["binout", "binout", "glstat", "--csv", "no/such/folder/x.csv"], "morvik: no/such/folder/x.csv: cannot write: "),
        (["d3plot", "main.k"], "morvik: main.k: cannot read the d3plot: "),
        (["d3plot", "absent"], "morvik: absent: no such file"),
        (["d3plot", "--states"], "morvik d3plot: error: "),
    ],
)
def test_bad_input_ends_with_status_2_and_one_line(deck: Path, args: list[str], expected: str) -> None:
    (deck / "blob").write_bytes(bytes(range(256)))
    _binout(deck / "binout")
    (deck / "short").write_bytes((deck / "binout").read_bytes()[:200])
    r = run(*args, cwd=deck)
    assert r.returncode == 2
    assert one_error_line(r.stderr).startswith(expected)
    assert not (deck / "x.csv").exists()


def test_output_into_a_reader_that_leaves_ends_quietly(corpus_dir: Path) -> None:
    # `morvik binout binout swforc --csv - | head -1`: more than a pipe holds, then the reader goes.
    proc = subprocess.Popen(
        [sys.executable, "-m", "morvik", "binout", str(corpus_dir / "results" / "binout" / "binout"), "swforc", "--csv", "-"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
    )
    assert proc.stdout is not None and proc.stderr is not None
    assert proc.stdout.readline().startswith(b"time,axial,")
    proc.stdout.close()
    err = proc.stderr.read()
    assert (proc.wait(timeout=120), err) == (0, b"")
