"""A deck of many include files: opening it, finding parts, following them to their materials.

Generates in a temporary folder a root file that includes 50 component files, together
1,000,000 nodes, 1,000,000 four-noded shells and 10,000 each of parts, materials,
sections and curves (every *PART, *MAT_ELASTIC, *SECTION_SHELL and *DEFINE_CURVE its
own block, as pre-processors write them), all in standard fixed format. Then measures in
one run, each figure the best of --repeat rounds:

  * reading every file's bytes (open(...).read()), the floor for any reader;
  * morvik.parse_deck of the root (goal: within 1.5x of reading the bytes);
  * the first Deck.part(id) on a freshly opened deck, which builds the definition
    index (goal: under 2x of parse_deck);
  * 10,000 Deck.part(id).material() look-ups, the index built;
  * the first Deck.definition_counts(), which builds the id sets of every kind, nodes
    and elements included (what the reference checks of validation test against);
  * Deck.table("NODE"), the 1,000,000 nodes of all files as columns;
  * ansys-dyna-core (ansys.dyna.core.Deck) loading the same files (import_file and
    expand) and following the same 10,000 parts to their materials
    (Part.get_mid_link), run once as a black box in a subprocess of --peer-python
    (goal: morvik at least 100x faster for open plus look-ups).

    python bench/bench_deck.py --peer-python /work/venvs/peers/bin/python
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
from deckgen import node_lines, shell_lines  # noqa: E402
from peer import run_script  # noqa: E402
from timing import best_with_result  # noqa: E402


def row(*values) -> str:
    return "".join(str(v).rjust(10) for v in values)


def component(first_def: int, defs: int) -> str:
    """The parts, materials, sections and curves first_def .. first_def + defs - 1."""
    out = []
    for p in range(first_def, first_def + defs):
        out.append(f"*PART\ncomponent part {p}\n{row(p, p, p)}\n")
        out.append(f"*SECTION_SHELL\n{row(p, 16, 0.833, 3)}\n{row(1.2, 1.2, 1.2, 1.2)}\n")
        out.append(f"*MAT_ELASTIC\n{row(p, '7.85e-9', '210000.', 0.3)}\n")
        out.append(f"*DEFINE_CURVE\n{row(p)}\n{0.0:20.6f}{0.0:20.6f}\n{1.0:20.6f}{p * 1.0:20.6f}\n")
    return "".join(out)


def generate(folder: str, files: int, nodes: int, shells: int, defs: int, seed: int = 1) -> tuple[str, int]:
    """Writes the root and its include files; returns the root's path and the deck's size in bytes."""
    rng = np.random.default_rng(seed)
    size = 0
    names = []
    for i in range(files):
        n0, n1 = nodes * i // files, nodes * (i + 1) // files
        e0, e1 = shells * i // files, shells * (i + 1) // files
        d0, d1 = defs * i // files, defs * (i + 1) // files
        name = f"component_{i:02d}.k"
        names.append(name)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"*KEYWORD\n")
            f.write(component(d0 + 1, d1 - d0).encode())
            f.write(b"*NODE\n$#   nid               x               y               z\n")
            f.write(node_lines(n0 + 1, n1 - n0, rng))
            f.write(b"*ELEMENT_SHELL\n$#   eid     pid      n1      n2      n3      n4\n")
            f.write(shell_lines(e0 + 1, e1 - e0, nodes, rng))
            f.write(b"*END\n")
            size += f.tell()
    root = os.path.join(folder, "main.k")
    with open(root, "w") as f:
        f.write("*KEYWORD\n*TITLE\ngenerated deck of components\n")
        for name in names:
            f.write(f"*INCLUDE\n{name}\n")
        f.write("*END\n")
        size += f.tell()
    return root, size


PEER = """
import json, os, sys, time
from ansys.dyna.core import Deck
root, pids = sys.argv[1], [int(p) for p in sys.argv[2].split(",")]
t = time.perf_counter()
deck = Deck()
deck.import_file(root)
deck = deck.expand(cwd=os.path.dirname(root), recurse=True)
opened = time.perf_counter() - t
t = time.perf_counter()
holder = {}
for kw in deck.keywords:
    if type(kw).__name__ == "Part":
        for pid in kw.parts["pid"]:
            holder[int(pid)] = kw
mids = [int(holder[pid].get_mid_link(pid).mid) for pid in pids]
looked = time.perf_counter() - t
print(json.dumps({"open": opened, "lookups": looked, "mid_sum": sum(mids), "parts": len(holder)}))
"""


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--files", type=int, default=50, help="include files")
    ap.add_argument("--nodes", type=int, default=1_000_000, help="nodes, and as many shells")
    ap.add_argument("--defs", type=int, default=10_000, help="parts, and as many materials, sections and curves")
    ap.add_argument("--repeat", type=int, default=5, help="rounds per morvik figure (best is kept)")
    ap.add_argument("--peer-python", default=sys.executable, help="interpreter with ansys-dyna-core installed")
    ap.add_argument("--peer-timeout", type=float, default=1800.0, help="seconds allowed for the peer")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="morvik-bench-") as tmp:
        t = time.perf_counter()
        root, size = generate(tmp, args.files, args.nodes, args.nodes, args.defs)
        paths = [root] + [os.path.join(tmp, n) for n in sorted(os.listdir(tmp)) if n != "main.k"]
        print(f"deck: {args.files} include files, {args.nodes:,} nodes, {args.nodes:,} shells, {args.defs:,} "
              f"parts/materials/sections/curves, {size / 1e6:.1f} MB (generated in {time.perf_counter() - t:.1f} s); "
              f"{os.cpu_count()} logical processors")

        rng = np.random.default_rng(7)
        pids = [int(p) for p in rng.permutation(np.arange(1, args.defs + 1))]

        def read_bytes():
            total = 0
            for p in paths:
                with open(p, "rb") as f:
                    total += len(f.read())
            return total

        def lookups(deck):
            return sum(deck.part(pid).material().id for pid in pids)

        best = dict.fromkeys(["bytes", "open", "first", "lookups", "ids", "table"], float("inf"))
        for _ in range(args.repeat):
            best["bytes"] = min(best["bytes"], best_with_result(read_bytes, 1)[0])
            t, deck = best_with_result(lambda: morvik.parse_deck(root), 1)
            best["open"] = min(best["open"], t)
            t, first = best_with_result(lambda: deck.part(pids[0]), 1)
            best["first"] = min(best["first"], t)
            t, mid_sum = best_with_result(lambda: lookups(deck), 1)
            best["lookups"] = min(best["lookups"], t)
            t, counts = best_with_result(deck.definition_counts, 1)
            best["ids"] = min(best["ids"], t)
            t, nodes = best_with_result(lambda: deck.table("NODE"), 1)
            best["table"] = min(best["table"], t)
        assert first is not None and first.id == pids[0]
        assert mid_sum == sum(pids), "every part's material is the part's own id"
        assert len(nodes["nid"]) == args.nodes and int(nodes["nid"].sum()) == args.nodes * (args.nodes + 1) // 2
        counts = dict(counts)
        assert counts["Part"] == counts["Material"] == counts["Section"] == counts["Curve"] == args.defs
        assert counts["Node"] == counts["Element"] == args.nodes

        peer = run_script(args.peer_python, PEER, [root, ",".join(map(str, pids))], args.peer_timeout)

        ours = best["open"] + best["first"] + best["lookups"]
        mb = size / 1e6
        print()
        print(f"{'':<52}{'seconds':>10}{'reference':>12}{'ratio':>9}")
        print(f"{'read every file (open().read())':<52}{best['bytes']:>10.3f}{'':>12}{'':>9}   {mb / best['bytes']:.0f} MB/s")
        print(f"{'parse_deck':<52}{best['open']:>10.3f}{best['bytes']:>12.3f}{best['open'] / best['bytes']:>8.2f}x"
              f"   of reading the bytes (goal: at most 1.5x)")
        print(f"{'first part(id): the definition index':<52}{best['first']:>10.3f}{best['open']:>12.3f}"
              f"{best['first'] / best['open']:>8.2f}x   of parse_deck (goal: under 2x)")
        print(f"{f'{len(pids):,} part(id).material()':<52}{best['lookups']:>10.3f}"
              f"{'':>12}{'':>9}   {best['lookups'] / len(pids) * 1e6:.1f} us each")
        print(f"{'first definition_counts(): id sets with the mesh':<52}{best['ids']:>10.3f}{best['open']:>12.3f}"
              f"{best['ids'] / best['open']:>8.2f}x   of parse_deck")
        label = 'table("NODE")'
        print(f"{label:<52}{best['table']:>10.3f}{best['bytes']:>12.3f}"
              f"{best['table'] / best['bytes']:>8.2f}x   of reading the bytes")
        print(f"{'morvik: open + index + look-ups':<52}{ours:>10.3f}")
        if "error" in peer:
            print(f"{'ansys-dyna-core':<52}{'-':>10}   {peer['error']}")
            return
        agree = peer["mid_sum"] == mid_sum and peer["parts"] == args.defs
        theirs = peer["open"] + peer["lookups"]
        print(f"{'ansys-dyna-core: import_file + expand':<52}{peer['open']:>10.3f}")
        print(f"{f'ansys-dyna-core: {len(pids):,} get_mid_link':<52}{peer['lookups']:>10.3f}"
              + ("" if agree else "   (its materials differ from morvik's)"))
        print(f"{'ansys-dyna-core: open + look-ups':<52}{theirs:>10.3f}{ours:>12.3f}{theirs / ours:>8.1f}x"
              f"   faster (goal: at least 100x)")


if __name__ == "__main__":
    main()
