"""Many variant decks around one shared mesh: a loop of parse_deck + validate against a Workspace,
and morvik.batch.validate_paths in this process and on a local Dask cluster.

Generates, in a temporary folder, one mesh file of 1,000,000 nodes and 1,000,000 four-noded
shells (in blocks of 500,000 lines), one material file (a material, a section and the parts the
shells name) and 100 variant roots. Each root includes both and adds what varies: a section of
its own thickness, a point load on a node of its own and, for every tenth variant, a load on a
node that does not exist (one finding each, so that the runs are seen to agree).

In one run it measures, each once (the loop and the batch runs each read the mesh as a user's
first run would, from the page cache):

  * the loop: for each root, morvik.parse_deck(root).validate(rules);
  * Workspace.parse_decks(roots), then Workspace.validate_decks(decks, rules);
  * morvik.batch.validate_paths(roots, rules) in this process;
  * the same with a dask.distributed.Client of a LocalCluster of two worker processes with one
    thread each; the cluster's start (its processes up, morvik imported in each) is timed apart
    and printed beside it.

Rules: references_resolve_with_connectivity, duplicate_ids and include_missing.
Goals: the workspace at least 20x faster than the loop; files_parsed equal to 102 (the roots,
the mesh and the material file); the Dask run within 1.5x of validate_paths in this process on a
two-core machine. Every run must give the same findings; the script exits non-zero when they
differ or when files_parsed is not 102.

    python bench/bench_workspace.py [--variants 100] [--scale 1.0] [--workers 2]
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import morvik  # noqa: E402
from morvik import batch  # noqa: E402

from deckgen import write_mesh_deck  # noqa: E402


def row(*values, width=10) -> str:
    return "".join(f"{v:>{width}}" for v in values) + "\n"


def generate(folder: Path, variants: int, shells: int) -> list[str]:
    nodes = shells
    size = write_mesh_deck(folder / "mesh.k", nodes, shells)
    # deckgen gives each block of 500,000 shells the part 1 + (first id % 7).
    parts = sorted({1 + (start + 1) % 7 for start in range(0, shells, 500_000)})
    mat = "*KEYWORD\n*MAT_ELASTIC\n" + row(1, 7.85e-9, 210000.0, 0.3) + "*SECTION_SHELL\n" + row(1) + row(1.0)
    mat += "".join(f"*PART\npart {p}\n" + row(p, 1, 1) for p in parts) + "*END\n"
    (folder / "materials.k").write_text(mat)
    roots = []
    for k in range(variants):
        text = "*KEYWORD\n*INCLUDE\n../mesh.k\n*INCLUDE\n../materials.k\n"
        text += "*SECTION_SHELL\n" + row(100 + k) + row(0.5 + 0.01 * k)
        text += "*DEFINE_CURVE\n" + row(1) + row(0.0, 0.0, width=20) + row(1.0, 1.0, width=20)
        node = nodes + 1 if k % 10 == 0 else 1 + (k * 9973) % nodes
        text += "*LOAD_NODE_POINT\n" + row(node, 3, 1) + "*END\n"
        path = folder / f"variant_{k:03d}" / "main.k"
        path.parent.mkdir()
        path.write_text(text)
        roots.append(str(path))
    print(f"generated: mesh of {nodes:,} nodes and {shells:,} shells ({size / 1e6:.0f} MB), {variants} variant roots")
    return roots


def summary(reports) -> list[tuple]:
    return [tuple((f.file, f.line, f.message) for f in r.findings) for r in reports]


def timed(fn):
    t0 = time.perf_counter()
    out = fn()
    return time.perf_counter() - t0, out


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--variants", type=int, default=100)
    ap.add_argument("--scale", type=float, default=1.0, help="fraction of the 1,000,000 shells")
    ap.add_argument("--workers", type=int, default=2, help="worker processes of the local Dask cluster")
    args = ap.parse_args()
    shells = max(1000, int(1_000_000 * args.scale))
    rules = [
        morvik.Rule.references_resolve_with_connectivity(),
        morvik.Rule.duplicate_ids(),
        morvik.Rule.include_missing(),
    ]
    print(f"machine: {os.cpu_count()} logical processors, load average {os.getloadavg()[0]:.2f} at start")
    failed = False
    with tempfile.TemporaryDirectory(prefix="morvik-bench-workspace-") as tmp:
        roots = generate(Path(tmp), args.variants, shells)
        # The files' pages in the page cache for every run alike.
        morvik.parse_deck(roots[0])

        t_loop, loop = timed(lambda: [morvik.parse_deck(r).validate(rules) for r in roots])
        expected = summary(loop)
        print(f"loop of parse_deck + validate:     {t_loop:8.2f} s  ({t_loop / len(roots) * 1e3:.0f} ms per deck)")

        ws = morvik.Workspace()
        t_parse, decks = timed(lambda: ws.parse_decks(roots))
        t_validate, reports = timed(lambda: ws.validate_decks(decks, rules))
        t_ws = t_parse + t_validate
        stats = ws.stats()
        print(f"Workspace parse_decks:             {t_parse:8.2f} s")
        print(f"Workspace validate_decks:          {t_validate:8.2f} s")
        print(f"Workspace total:                   {t_ws:8.2f} s  stats {stats}")
        if summary(reports) != expected:
            print("FAIL: the workspace's findings differ from the loop's")
            failed = True
        if stats["files_parsed"] != len(roots) + 2:
            print(f"FAIL: files_parsed {stats['files_parsed']}, not {len(roots) + 2}")
            failed = True
        del decks, reports, ws

        t_here, here = timed(lambda: batch.validate_paths(roots, rules, progress=False))
        print(f"validate_paths in this process:    {t_here:8.2f} s")
        if summary(here) != expected:
            print("FAIL: validate_paths' findings differ from the loop's")
            failed = True

        t_dask = t_start = None
        try:
            import distributed
        except ImportError:
            print("validate_paths on Dask:            skipped (pip install 'morvik[dask]')")
        else:
            def start():
                cluster = distributed.LocalCluster(
                    n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=None
                )
                client = distributed.Client(cluster)
                # Workers ready to work: the package imported, as a long-lived cluster has it.
                client.run(lambda: __import__("morvik.batch"))
                return cluster, client

            t_start, (cluster, client) = timed(start)
            t_dask, there = timed(lambda: batch.validate_paths(roots, rules, client=client, progress=False))
            client.close()
            cluster.close()
            print(
                f"validate_paths on Dask ({args.workers} procs):  {t_dask:8.2f} s  "
                f"(cluster start {t_start:.2f} s, not counted)"
            )
            if summary(there) != expected:
                print("FAIL: the cluster's findings differ from the loop's")
                failed = True

        print()
        print(f"workspace vs loop:                 {t_loop / t_ws:8.1f}x faster   (goal: at least 20x)")
        print(f"validate_paths vs loop:            {t_loop / t_here:8.1f}x faster")
        if t_dask is not None:
            print(f"Dask / in-process validate_paths:  {t_dask / t_here:8.2f}x        (goal: at most 1.5x)")
        print(f"findings: {sum(len(s) for s in expected)} in {sum(1 for s in expected if s)} of {len(roots)} decks")
        print(f"load average {os.getloadavg()[0]:.2f} at the end")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
