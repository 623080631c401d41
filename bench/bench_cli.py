"""`morvik check` as a command against the same work through the Python API.

Generates, in a temporary folder, a batch of variant decks: one shared mesh
(1,000,000 nodes and 1,000,000 four-noded shells by default), one shared
material file (shell sections and elastic materials), and 100 small roots that
include both and each place the parts with their own choice of section and
material and their own end time.

In one run it measures, each the best of --repeat rounds:

  * the command: `morvik check` on all roots, in a fresh process, with the
    default rules and JSON output read back (interpreter start, import, parse,
    validation and output all counted);
  * the same work through the Python API in this process: the roots parsed and
    validated with the same rules (through one `Workspace` where the module
    has it, otherwise `parse_deck` and `validate` per root), and the findings
    turned into the same JSON document.

Goal: the command within 1.2x of the API. The two must report the same
findings; the script exits non-zero when they do not.

    python bench/bench_cli.py [--shells 1000000] [--variants 100] [--repeat 3] [--jobs N]
"""
from __future__ import annotations

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import morvik  # noqa: E402
from morvik.cli.check import json_document  # noqa: E402
from morvik.cli.findings import CheckResult  # noqa: E402
from morvik.cli.rules_file import default_rules  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from deckgen import write_mesh_deck  # noqa: E402
from timing import best_with_result  # noqa: E402

N_PARTS = 7  # the mesh generator's shells use parts 1 to 7


def i10(*values: object) -> str:
    return "".join(f"{v:>10}" for v in values)


def write_batch(folder: str, n_shells: int, variants: int) -> list[str]:
    write_mesh_deck(os.path.join(folder, "mesh.k"), n_shells, n_shells)
    lines = ["*KEYWORD"]
    for k in range(1, 2 * N_PARTS + 1):
        lines += ["*SECTION_SHELL", i10(k, 2), f"{0.5 + 0.1 * k:>10}" * 4]
        lines += ["*MAT_ELASTIC", i10(k) + f"{7.85e-9:>10}{210000.0:>10}{0.3:>10}"]
    lines.append("*END")
    with open(os.path.join(folder, "materials.k"), "w") as f:
        f.write("\n".join(lines) + "\n")
    roots = []
    for v in range(variants):
        lines = ["*KEYWORD", "*INCLUDE", "mesh.k", "*INCLUDE", "materials.k",
                 "*CONTROL_TERMINATION", f"{0.05 + 0.001 * v:>10}"]
        for pid in range(1, N_PARTS + 1):
            choice = 1 + (pid + v) % (2 * N_PARTS)
            lines += ["*PART", f"variant {v} part {pid}", i10(pid, choice, choice)]
        lines.append("*END")
        root = os.path.join(folder, f"variant_{v:03d}.k")
        with open(root, "w") as f:
            f.write("\n".join(lines) + "\n")
        roots.append(root)
    return roots


def through_api(roots: list[str], jobs: int | None) -> dict:
    rules = default_rules()
    workspace_class = getattr(morvik, "Workspace", None)
    if workspace_class is not None:
        ws = workspace_class(jobs=jobs)
        decks = ws.parse_decks(roots)
        reports = ws.validate_decks(decks, rules)
        missing = ws.validate_decks(decks, [morvik.Rule.include_missing()])
    else:
        decks = [morvik.parse_deck(r) for r in roots]
        reports = [d.validate(rules) for d in decks]
        missing = [d.validate([morvik.Rule.include_missing()]) for d in decks]
    result = CheckResult()
    for root, report, miss in zip(roots, reports, missing):
        result.add_deck(root, report, miss)
    return json_document(result)


def through_command(roots: list[str], jobs: int | None, cwd: str) -> dict:
    args = [sys.executable, "-m", "morvik", "check", *roots, "--format", "json"]
    if jobs is not None:
        args += ["--jobs", str(jobs)]
    proc = subprocess.run(args, capture_output=True, text=True, cwd=cwd)
    if proc.returncode not in (0, 1):
        raise SystemExit(f"morvik check failed with status {proc.returncode}: {proc.stderr.strip()}")
    return json.loads(proc.stdout)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--shells", type=int, default=1_000_000, help="shells (and nodes) of the shared mesh")
    ap.add_argument("--variants", type=int, default=100, help="number of variant roots")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=None, help="worker threads (default: all cores)")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        t0 = time.perf_counter()
        roots = write_batch(folder, args.shells, args.variants)
        mesh_mb = os.path.getsize(os.path.join(folder, "mesh.k")) / 1e6
        print(f"batch: {len(roots)} variant roots, each including one mesh ({args.shells:,} nodes and shells, "
              f"{mesh_mb:.0f} MB) and one material file; written in {time.perf_counter() - t0:.1f} s")
        how = "one Workspace" if hasattr(morvik, "Workspace") else "parse_deck + validate per root (no Workspace)"
        print(f"Python API path: {how}")
        rel = [os.path.relpath(r, folder) for r in roots]
        api_cpu, cli_cpu = cpu_seconds(resource.RUSAGE_SELF), cpu_seconds(resource.RUSAGE_CHILDREN)
        api_t, api_doc = best_with_result(lambda: through_api(rel_abs(folder, rel), args.jobs), args.repeat)
        api_cpu = (cpu_seconds(resource.RUSAGE_SELF) - api_cpu) / args.repeat
        cli_t, cli_doc = best_with_result(lambda: through_command(rel, args.jobs, folder), args.repeat)
        cli_cpu = (cpu_seconds(resource.RUSAGE_CHILDREN) - cli_cpu) / args.repeat
        # Processor time beside the wall time: on a shared machine the wall time of a fresh
        # process swings with the load, its processor time much less.
        print(f"Python API (parse, validate, JSON document): {api_t:8.3f} s wall, {api_cpu:8.3f} s processor")
        print(f"morvik check (a fresh process, JSON output): {cli_t:8.3f} s wall, {cli_cpu:8.3f} s processor   "
              f"{cli_t / api_t:5.2f}x wall, {cli_cpu / api_cpu:5.2f}x processor of the API (goal <= 1.2x)")
        print(f"findings: {api_doc['summary']['text']}")
        same = [(f["rule"], f["file"], f["line"], f["message"], len(f["decks"])) for f in api_doc["findings"]] == [
            (f["rule"], f["file"], f["line"], f["message"], len(f["decks"])) for f in cli_doc["findings"]
        ]
        if not same:
            print("MISMATCH: the command and the API report different findings")
            return 1
    return 0


def cpu_seconds(who: int) -> float:
    usage = resource.getrusage(who)
    return usage.ru_utime + usage.ru_stime


def rel_abs(folder: str, rel: list[str]) -> list[str]:
    # The API run sees the same paths the command gets, resolved from the batch folder.
    return [os.path.join(folder, r) for r in rel]


if __name__ == "__main__":
    sys.exit(main())
