"""morvik.batch: roots validated together here or on a local Dask cluster, and a function mapped
over result files. The cluster must give exactly what this process gives."""

import pickle
import sys
from pathlib import Path

import pytest

import _morvik
import morvik
from morvik import batch

R = morvik.Rule


def row(*values, width=8):
    return "".join(f"{v:>{width}}" for v in values) + "\n"


def write(folder: Path, name: str, text: str) -> str:
    path = folder / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return str(path)


def mesh(first_node: int, parts: int) -> str:
    """Shells over nodes first_node.. first_node+9, element i on part 1 + i % parts."""
    nodes = "".join(row(first_node + k, float(k)) for k in range(10))
    shells = "".join(row(i + 1, 1 + i % parts, *(first_node + (i + k) % 10 for k in range(4))) for i in range(8))
    return "*KEYWORD\n*NODE\n" + nodes + "*ELEMENT_SHELL\n" + shells + "*END\n"


def study(folder: Path, variants: int) -> list[str]:
    """Variants over two meshes and one material file; variant k defines parts 1..1 + k % 3, so some
    leave mesh parts undefined, and every fifth names a curve that nothing defines."""
    write(folder, "mesh_a.k", mesh(1, 3))
    write(folder, "mesh_b.k", mesh(101, 2))
    write(folder, "mat.k", "*KEYWORD\n*MAT_ELASTIC\n" + row(1, width=10) + "*SECTION_SHELL\n" + row(1) + row(1.0) + "*END\n")
    roots = []
    for k in range(variants):
        parts = "".join(f"*PART\np{p}\n" + row(p, 1, 1, width=10) for p in range(1, 2 + k % 3))
        load = "*LOAD_NODE_POINT\n" + row(1 if k % 2 == 0 else 101, 3, 9) if k % 5 == 0 else ""
        text = f"*KEYWORD\n*INCLUDE\n../mesh_{'ab'[k % 2]}.k\n*INCLUDE\n../mat.k\n" + parts + load + "*END\n"
        roots.append(write(folder, f"v{k:02d}/main.k", text))
    return roots


RULES = [R.references_resolve_with_connectivity(), R.duplicate_ids(), R.unreferenced_entities()]


def rows(report):
    return [(f.rule, f.severity, f.keyword, f.file, f.line, f.message) for f in report.findings]


def alone(paths, rules):
    return [rows(morvik.parse_deck(p).validate(rules)) for p in paths]


def test_validate_paths_in_process(tmp_path):
    roots = study(tmp_path, 12)
    reports = batch.validate_paths(roots, RULES, progress=False)
    assert [rows(r) for r in reports] == alone(roots, RULES)
    assert sum(len(r) > 0 for r in reports) >= 6  # the study has findings to compare


@pytest.mark.parametrize(
    "bad, message",
    [
        ("nowhere/main.k", "Cannot resolve root path {}: No such file or directory (os error 2)"),
        ("folder", "Is a directory"),
    ],
    ids=["missing", "a folder"],
)
def test_a_root_that_cannot_be_read_gives_its_own_report(tmp_path, bad, message):
    roots = study(tmp_path, 3)
    (tmp_path / "folder").mkdir()
    bad_path = str(tmp_path / bad)
    paths = [roots[0], bad_path, roots[1], roots[2]]
    reports = batch.validate_paths(paths, RULES, progress=False)
    assert [rows(r) for i, r in enumerate(reports) if i != 1] == alone(roots, RULES)
    (f,) = reports[1].findings
    assert (f.rule, f.severity, f.file, f.line) == ("parse_deck", morvik.Severity.Error, bad_path, 0)
    assert message.format(bad_path) in f.message


def test_progress_is_reported(tmp_path, capsys):
    roots = study(tmp_path, 5) + [str(tmp_path / "missing.k")]
    seen = []
    batch.validate_paths(roots, RULES, progress=lambda done, total: seen.append((done, total)))
    assert seen[-1] == (6, 6)
    assert seen == sorted(seen) and all(t == 6 for _, t in seen)
    batch.validate_paths(roots, RULES)  # not a terminal: nothing printed
    assert capsys.readouterr().err == ""


def test_paths_must_be_a_sequence_of_paths():
    with pytest.raises(TypeError):
        batch.validate_paths("main.k", RULES)


def test_map_results_keeps_order_and_failures(tmp_path):
    paths = [write(tmp_path, f"r{k}.txt", "x" * k) for k in range(4)] + [str(tmp_path / "missing.txt")]
    out = batch.map_results(paths, lambda p: Path(p).stat().st_size)
    assert out[:4] == [0, 1, 2, 3]
    assert isinstance(out[4], FileNotFoundError)


@pytest.mark.parametrize(
    "files, workers, tasks",
    [
        # Ten variants of one mesh on two workers: one chunk per worker.
        ([["r%d" % i, "mesh"] for i in range(10)], 2, [[0, 1, 2, 3, 4], [5, 6, 7, 8, 9]]),
        # Two meshes, alternating: one task per mesh.
        ([["r%d" % i, "m%d" % (i % 2)] for i in range(6)], 2, [[0, 2, 4], [1, 3, 5]]),
        # A root that cannot be read goes alone; roots sharing nothing are tasks of their own.
        ([["r0", "m"], "no such file", ["r2", "n"]], 2, [[0], [1], [2]]),
        # Shared files chain roots into one group: r0-r1 share m, r1-r2 share n.
        ([["r0", "m"], ["r1", "m", "n"], ["r2", "n"], ["r3", "o"]], 1, [[0, 1, 2], [3]]),
    ],
    ids=["one mesh", "two meshes", "unreadable", "chained"],
)
def test_roots_are_grouped_by_the_files_they_share(files, workers, tasks):
    assert batch._tasks(files, workers) == tasks


def test_deck_files_lists_each_decks_files(tmp_path):
    roots = study(tmp_path, 2)
    missing = str(tmp_path / "missing.k")
    lists = _morvik._deck_files(roots + [missing])
    assert lists[:2] == [[str(Path(r).resolve()), str(tmp_path / f"mesh_{x}.k"), str(tmp_path / "mat.k")] for r, x in zip(roots, "ab")]
    assert lists[2] == f"Cannot resolve root path {missing}: No such file or directory (os error 2)"


def test_reports_travel_as_pickles(tmp_path):
    roots = study(tmp_path, 1)
    (report,) = batch.validate_paths(roots, RULES, progress=False)
    assert rows(pickle.loads(pickle.dumps(report))) == rows(report)


# ---------------------------------------------------------------- a local cluster


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed", reason="Dask is not installed (the dask extra)")
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None, worker_dashboard_address=None
    )
    c = distributed.Client(cluster)
    yield c
    c.close()
    cluster.close()


def test_validate_paths_on_a_cluster_equals_in_process(tmp_path, client):
    roots = study(tmp_path, 20)
    paths = roots[:7] + [str(tmp_path / "missing" / "main.k")] + roots[7:]
    here = batch.validate_paths(paths, RULES, progress=False)
    there = batch.validate_paths(paths, RULES, client=client, progress=False)
    assert [rows(r) for r in there] == [rows(r) for r in here]
    assert [len(r.findings) for r in there].count(1) >= 1
    assert there[7].findings[0].rule == "parse_deck"
    assert [rows(r) for i, r in enumerate(there) if i != 7] == alone(roots, RULES)


def test_cluster_progress_callback(tmp_path, client):
    roots = study(tmp_path, 4)
    seen = []
    batch.validate_paths(roots, RULES, client=client, progress=lambda done, total: seen.append((done, total)))
    assert seen[-1] == (4, 4)


def _size(path):
    return Path(path).stat().st_size


def test_map_results_on_a_cluster(tmp_path, client):
    paths = [write(tmp_path, f"r{k}.txt", "x" * k) for k in range(3)] + [str(tmp_path / "missing.txt")]
    out = batch.map_results(paths, _size, client=client)
    assert out[:3] == [0, 1, 2]
    assert isinstance(out[3], FileNotFoundError)


def test_only_the_cluster_paths_import_dask(tmp_path):
    import subprocess

    code = (
        "import sys, morvik\n"
        "from morvik import batch\n"
        f"batch.validate_paths([{str(tmp_path / 'x.k')!r}], [morvik.Rule.duplicate_ids()], progress=False)\n"
        "assert not any(n == 'dask' or n.startswith(('dask.', 'distributed')) for n in sys.modules), sorted(sys.modules)\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True)
