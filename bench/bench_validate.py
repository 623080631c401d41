"""Validation of a large generated deck against the columnar read of its mesh.

Generates, in a temporary folder, a root file that includes four mesh files
(1,000,000 nodes and 2,000,000 four-noded shells in all, in blocks of
500,000 lines) and one model file with 10,000 parts, materials
(*MAT_PIECEWISE_LINEAR_PLASTICITY, each naming its stress-strain curve),
shell sections and curves, 1,000 point loads and 1,000 contacts, 200 part
sets and a few rigid bodies. The generator plants faults and counts the
findings they must give:

  * parts whose material is not defined (references_resolve, and the
    material the part should have named is then unreferenced);
  * loads on nodes and curves that do not exist;
  * contacts whose SURFA names a part (SURFATYP 3) or a part set (2) that
    does not exist;
  * curves defined twice (duplicate_ids, one finding per definition);
  * rigid-body loads on parts made of an elastic-plastic material
    (rigid_context);
  * shells on nodes that do not exist (only with connectivity);
  * nodes of the mesh defined again in the model file, apart, and a run of
    shells defined again (duplicate_mesh_ids: one finding a node, one for
    the run).

In one run it measures, each the best of --repeat rounds:

  * the reference: Deck.table("NODE") and Deck.table("ELEMENT_SHELL"), the
    columnar read of the mesh blocks;
  * Deck.validate with duplicate_ids, include_missing, references_resolve,
    unreferenced_entities and rigid_context, on a deck opened afresh (its
    indices built by the run: "cold") and again on the same deck ("warm");
  * Deck.validate with references_resolve_with_connectivity, cold and warm;
  * Deck.validate with duplicate_mesh_ids, cold.

A second deck holds parameters far from the start of their file: one *NODE
block of the mesh's 1,000,000 nodes, then 100 *SECTION_SHELL whose T1 is &t
used before t is defined, then 401 *PARAMETER blocks of t (400 duplicates,
each a warning naming the first definition's line). On it, against its own
Deck.table("NODE"):

  * Deck.parameters() on a deck opened afresh (goal: under 50 ms);
  * the first Deck.table("NODE") of a fresh deck (it reads the parameters);
  * Deck.validate with parameters_resolve, cold.

A third measures Keyword.field on a *NODE block of 600,000 lines that holds
one &x, per call after the first, against the same read of the block written
with the number in a deck without parameters.

Goals: the rules without connectivity under 0.2x of the columnar read, with
connectivity within 2x of it, duplicate_mesh_ids under 0.3x. The findings counts must equal what was
planted; the script exits non-zero when they do not.

    python bench/bench_validate.py [--scale 0.1] [--repeat 3]
"""
from __future__ import annotations

import argparse
import os
import sys
import tempfile
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import morvik  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from deckgen import node_lines  # noqa: E402
from timing import best_with_result  # noqa: E402

BLOCK = 500_000


def shell_block(first: int, count: int, n_nodes: int, n_parts: int, rng: np.random.Generator,
                bad_nodes: dict[int, int]) -> bytes:
    """Four-noded shells; `bad_nodes` maps an element id to a node id that does not exist."""
    ids = np.arange(first, first + count)
    pids = rng.integers(1, n_parts + 1, size=count)
    nodes = rng.integers(1, n_nodes + 1, size=(count, 4))
    for eid, nid in bad_nodes.items():
        if first <= eid < first + count:
            nodes[eid - first, 2] = nid
    cols = [ids, pids] + [nodes[:, k] for k in range(4)]
    parts = [np.char.rjust(c.astype("S8"), 8) for c in cols]
    rows = parts[0]
    for p in parts[1:]:
        rows = np.char.add(rows, p)
    return b"\n".join(rows.tolist()) + b"\n"


def i10(*values) -> str:
    return "".join(f"{v:>10}" for v in values)


def write_deck(folder: str, n_nodes: int, n_shells: int, n_defs: int, n_loads: int, n_contacts: int,
               seed: int = 7) -> tuple[str, dict[str, int], dict[str, int]]:
    """Writes the deck; returns the root path and the planted findings per rule (without and with
    connectivity)."""
    rng = np.random.default_rng(seed)
    planted = {"references_resolve": 0, "duplicate_ids": 0, "unreferenced_entities": 0, "rigid_context": 0,
               "duplicate_mesh_ids": 0}

    # Mesh: four files, node and shell blocks of at most BLOCK lines.
    mesh_files = 4
    bad_shell_nodes = {int(e): n_nodes + 1 + k for k, e in enumerate(rng.choice(n_shells, 100, replace=False) + 1)}
    node_edges = np.linspace(0, n_nodes, mesh_files + 1).astype(int)
    shell_edges = np.linspace(0, n_shells, mesh_files + 1).astype(int)
    for m in range(mesh_files):
        with open(os.path.join(folder, f"mesh{m}.k"), "wb") as f:
            f.write(b"*KEYWORD\n")
            for start in range(node_edges[m], node_edges[m + 1], BLOCK):
                count = min(BLOCK, node_edges[m + 1] - start)
                f.write(b"*NODE\n$#   nid               x               y               z\n")
                f.write(node_lines(start + 1, count, rng))
            for start in range(shell_edges[m], shell_edges[m + 1], BLOCK):
                count = min(BLOCK, shell_edges[m + 1] - start)
                f.write(b"*ELEMENT_SHELL\n$#   eid     pid      n1      n2      n3      n4\n")
                f.write(shell_block(start + 1, count, n_nodes, n_defs, rng, bad_shell_nodes))
            f.write(b"*END\n")

    lines = ["*KEYWORD"]
    # Parts: part i has section i and material i, except the planted ones,
    # whose material does not exist (and material i is then never used).
    bad_mid = set(int(p) for p in rng.choice(n_defs, 100, replace=False) + 1)
    for pid in range(1, n_defs + 1):
        mid = n_defs + 1000 + pid if pid in bad_mid else pid
        lines += ["*PART", f"part {pid}", i10(pid, pid, mid)]
    planted["references_resolve"] += len(bad_mid)
    planted["unreferenced_entities"] += len(bad_mid)
    for sid in range(1, n_defs + 1):
        lines += ["*SECTION_SHELL", i10(sid, 2) + f"{0.833:>10}{5:>10}", f"{1.5:>10}" * 4]
    for mid in range(1, n_defs + 1):
        lines += ["*MAT_PIECEWISE_LINEAR_PLASTICITY", i10(mid) + f"{7.85e-9:>10}{210000.0:>10}{0.3:>10}{250.0:>10}",
                  i10(0, 0, mid) + " " * 0, " " * 80, " " * 80]
    # Curves: one per material (its stress-strain curve), some defined twice.
    dup_curves = set(int(c) for c in rng.choice(n_defs, 50, replace=False) + 1)
    for cid in range(1, n_defs + 1):
        for _ in range(2 if cid in dup_curves else 1):
            lines += ["*DEFINE_CURVE", i10(cid), f"{0.0:>20}{250.0:>20}", f"{0.2:>20}{400.0:>20}"]
    planted["duplicate_ids"] += 2 * len(dup_curves)
    # Point loads: a node and a curve each; some name a missing node, some a missing curve.
    picks = rng.choice(n_loads, 100, replace=False)
    bad_node_loads, bad_curve_loads = set(picks[:50].tolist()), set(picks[50:].tolist())
    for k in range(n_loads):
        nid = n_nodes + 5000 + k if k in bad_node_loads else int(rng.integers(1, n_nodes + 1))
        lcid = n_defs + 5000 + k if k in bad_curve_loads else int(rng.integers(1, n_defs + 1))
        lines += ["*LOAD_NODE_POINT", i10(nid, 3, lcid) + f"{1.0:>10}"]
    planted["references_resolve"] += len(bad_node_loads) + len(bad_curve_loads)
    # Part sets for the contacts, all used.
    n_sets = 200
    for s in range(1, n_sets + 1):
        members = rng.integers(1, n_defs + 1, size=8)
        lines += ["*SET_PART_LIST", i10(s), i10(*members)]
    # Contacts: half between two parts (type 3), half between two part sets
    # (type 2); some SURFA name nothing.
    bad_contacts = set(rng.choice(n_contacts, 50, replace=False).tolist())
    for k in range(n_contacts):
        if k % 2 == 0:
            a, b, typ = int(rng.integers(1, n_defs + 1)), int(rng.integers(1, n_defs + 1)), 3
            if k in bad_contacts:
                a = n_defs + 9000 + k
        else:
            a, b, typ = int(rng.integers(1, n_sets + 1)), (k // 2) % n_sets + 1, 2
            if k in bad_contacts:
                a = n_sets + 9000 + k
        lines += ["*CONTACT_AUTOMATIC_SURFACE_TO_SURFACE", i10(a, b, typ, typ), i10(0) * 1 + " " * 70, " " * 80]
    planted["references_resolve"] += len(bad_contacts)
    # Rigid-body loads: on deformable parts, each a finding.
    rigid = rng.choice(n_defs, 20, replace=False) + 1
    rigid = [int(p) for p in rigid if int(p) not in bad_mid]
    for pid in rigid:
        lines += ["*LOAD_RIGID_BODY", i10(pid, 3, 1) + f"{1.0:>10}"]
    planted["rigid_context"] += len(rigid)
    # Mesh ids defined again: nodes far apart (one finding each) and one
    # run of shells (one finding for the run), on nodes and a part that exist.
    again = sorted(set(int(n) for n in rng.choice(n_nodes // 2, 20, replace=False) * 2 + 1))
    lines += ["*NODE"] + [f"{n:>8}{0.0:>16}{0.0:>16}{0.0:>16}" for n in again]
    first_shell = n_shells // 2 + 101
    lines += ["*ELEMENT_SHELL"] + [f"{e:>8}{1:>8}{1:>8}{2:>8}{3:>8}{4:>8}" for e in range(first_shell, first_shell + 10)]
    planted["duplicate_mesh_ids"] += len(again) + 1
    lines.append("*END")
    with open(os.path.join(folder, "model.k"), "w") as f:
        f.write("\n".join(lines) + "\n")

    root = os.path.join(folder, "main.k")
    with open(root, "w") as f:
        f.write("*KEYWORD\n*TITLE\ngenerated deck\n")
        for m in range(mesh_files):
            f.write(f"*INCLUDE\nmesh{m}.k\n")
        f.write("*INCLUDE\nmodel.k\n*END\n")
    with_connectivity = dict(planted)
    with_connectivity["references_resolve"] += len(bad_shell_nodes)
    return root, planted, with_connectivity


def write_parameters_deck(path: str, n_nodes: int, n_uses: int, n_duplicates: int) -> int:
    """The mesh, then uses of &t, then t defined 1 + n_duplicates times; returns the planted findings."""
    rng = np.random.default_rng(3)
    with open(path, "wb") as f:
        f.write(b"*KEYWORD\n*NODE\n")
        for start in range(0, n_nodes, BLOCK):
            f.write(node_lines(start + 1, min(BLOCK, n_nodes - start), rng))
        for sid in range(1, n_uses + 1):
            f.write(f"*SECTION_SHELL\n{i10(sid, 2)}\n{'&t':>10}\n".encode())
        for k in range(n_duplicates + 1):
            f.write(f"*PARAMETER\n{'R t':<10}{1.0 + k:>10}\n".encode())
        f.write(b"*END\n")
    return n_uses + n_duplicates


def write_field_deck(path: str, n_lines: int, parameter: bool):
    """One *NODE block whose last line's x is &x (with *PARAMETER x), or the number itself."""
    body = node_lines(1, n_lines, np.random.default_rng(5))
    last = body.rfind(b"\n", 0, len(body) - 1) + 1
    x = b"&x" if parameter else b"2.5"
    body = body[:last] + body[last:last + 8] + x.rjust(16) + body[last + 24:]
    with open(path, "wb") as f:
        f.write(b"*KEYWORD\n")
        if parameter:
            f.write(f"*PARAMETER\n{'R x':<10}{2.5:>10}\n".encode())
        f.write(b"*NODE\n" + body + b"*END\n")


def field_per_call(path: str, repeat: int) -> float:
    """Keyword.field on the deck's *NODE block: the best time per call after the first."""
    (block,) = morvik.parse_deck(path).keywords("NODE")
    block.field("NID")
    return best_with_result(lambda: block.field("NID"), repeat, inner=20)[0]


def counts(report) -> dict[str, int]:
    out: dict[str, int] = {}
    for f in report.findings:
        out[f.rule] = out.get(f.rule, 0) + 1
    return out


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--scale", type=float, default=1.0, help="fraction of the full sizes (mesh and definitions)")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    n_nodes, n_shells = int(1_000_000 * args.scale), int(2_000_000 * args.scale)
    n_defs = max(1000, int(10_000 * args.scale))
    R = morvik.Rule
    plain = [R.duplicate_ids(), R.include_missing(), R.references_resolve(), R.unreferenced_entities(),
             R.rigid_context()]
    conn = [R.references_resolve_with_connectivity()]
    ok = True
    with tempfile.TemporaryDirectory() as folder:
        t0 = time.perf_counter()
        root, planted, planted_conn = write_deck(folder, n_nodes, n_shells, n_defs, 1000, 1000)
        print(f"deck: {n_nodes:,} nodes, {n_shells:,} shells, {n_defs:,} parts/materials/sections/curves, "
              f"1,000 loads and contacts; written in {time.perf_counter() - t0:.1f} s")

        deck = morvik.parse_deck(root)
        read, _ = best_with_result(lambda: (deck.table("NODE"), deck.table("ELEMENT_SHELL")), args.repeat)

        def cold(rules):
            return lambda: morvik.parse_deck(root).validate(rules)

        open_only, _ = best_with_result(lambda: morvik.parse_deck(root), args.repeat)
        cold_plain, report = best_with_result(cold(plain), args.repeat)
        warm_deck = morvik.parse_deck(root)
        warm_deck.validate(plain)
        warm_plain, _ = best_with_result(lambda: warm_deck.validate(plain), args.repeat)
        cold_conn, report_conn = best_with_result(cold(conn), args.repeat)
        warm_conn, _ = best_with_result(lambda: warm_deck.validate(conn), args.repeat)
        cold_mesh, report_mesh = best_with_result(cold([R.duplicate_mesh_ids()]), args.repeat)

        print(f"columnar read of the mesh (table NODE + ELEMENT_SHELL): {read:8.3f} s   (reference)")
        print(f"parse_deck (not in the figures below):                  {open_only:8.3f} s")
        for label, t, goal in [("rules without connectivity, cold", cold_plain - open_only, 0.2),
                               ("rules without connectivity, warm", warm_plain, 0.2),
                               ("references_resolve_with_connectivity, cold", cold_conn - open_only, 2.0),
                               ("references_resolve_with_connectivity, warm", warm_conn, 2.0),
                               ("duplicate_mesh_ids, cold", cold_mesh - open_only, 0.3)]:
            print(f"{label:<46} {t:8.3f} s   {t / read:6.3f}x of the read (goal < {goal}x)")

        got, got_conn, got_mesh = counts(report), counts(report_conn), counts(report_mesh)
        want_conn = {"references_resolve": planted_conn["references_resolve"]}
        want_mesh = {"duplicate_mesh_ids": planted.pop("duplicate_mesh_ids")}
        print(f"findings without connectivity: {sum(got.values())} (planted {sum(planted.values())}) {got}")
        print(f"findings with connectivity:    {sum(got_conn.values())} "
              f"(planted {want_conn['references_resolve']}) {got_conn}")
        print(f"duplicate_mesh_ids findings:   {sum(got_mesh.values())} "
              f"(planted {want_mesh['duplicate_mesh_ids']})")
        if got != {k: v for k, v in planted.items() if v} or got_conn != want_conn or got_mesh != want_mesh:
            print("MISMATCH: the findings differ from what was planted")
            ok = False

        # Parameters after the mesh.
        params = os.path.join(folder, "parameters.k")
        planted_params = write_parameters_deck(params, n_nodes, 100, 400)
        p_deck = morvik.parse_deck(params)
        p_read, _ = best_with_result(lambda: p_deck.table("NODE"), args.repeat)
        p_open, _ = best_with_result(lambda: morvik.parse_deck(params), args.repeat)
        p_params, listed = best_with_result(lambda: morvik.parse_deck(params).parameters(), args.repeat)
        p_first, _ = best_with_result(lambda: morvik.parse_deck(params).table("NODE"), args.repeat)
        p_rule, p_report = best_with_result(
            lambda: morvik.parse_deck(params).validate([R.parameters_resolve()]), args.repeat)
        print(f"parameters deck: {n_nodes:,} nodes in one block, then 100 uses of &t before its definition "
              f"and 400 duplicates of t")
        print(f"columnar read (table NODE):                     {p_read:8.3f} s   (reference)")
        for label, t, goal in [("Deck.parameters(), cold (goal < 50 ms)", p_params - p_open, None),
                               ("first table NODE of a fresh deck", p_first - p_open, None),
                               ("parameters_resolve, cold", p_rule - p_open, 0.2)]:
            goal_text = f" (goal < {goal}x)" if goal else ""
            print(f"{label:<46} {t:8.3f} s   {t / p_read:6.3f}x of the read{goal_text}")
        found = len(p_report.findings)
        print(f"parameters listed: {len(listed)}; parameters_resolve findings: {found} (planted {planted_params})")
        if found != planted_params or len(listed) != 1:
            print("MISMATCH: the parameters deck's findings differ from what was planted")
            ok = False

        # Keyword.field on a large block holding a reference.
        n_lines = int(600_000 * args.scale)
        with_x, plain_x = os.path.join(folder, "field_x.k"), os.path.join(folder, "field_plain.k")
        write_field_deck(with_x, n_lines, True)
        write_field_deck(plain_x, n_lines, False)
        ours, plain = field_per_call(with_x, args.repeat), field_per_call(plain_x, args.repeat)
        print(f"Keyword.field on a block of {n_lines:,} lines holding &x, per call: {ours * 1e3:8.3f} ms   "
              f"{ours / plain:6.2f}x of the block written without parameters ({plain * 1e3:.3f} ms)")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
