"""A parametrised deck: parameters resolved as the solver does, against the same deck with numbers.

Generates in a temporary folder an optimisation-study deck: a root with --params
*PARAMETER values (thicknesses and ids) and --expressions *PARAMETER_EXPRESSION lines,
including --files component files whose *PART and *SECTION_SHELL blocks (--defs of each)
write every id and thickness as &name, and a mesh file of --shells shells. A second deck
holds the same cards with the numbers written in. Then measures in one run, each figure the
best of --repeat rounds:

  * parse_deck of each deck, then Deck.parameters() (reading the deck in the solver's order,
    evaluating every definition);
  * Deck.table("SECTION_SHELL") of each (the parametrised one resolves every &name);
  * --defs Deck.part(id).section() look-ups (ids that come from parameters);
  * ansys-dyna-core (ansys.dyna.core.Deck) loading the parametrised deck (import_file and
    expand, which substitutes the parameters) and reading every section's T1, run once as a
    black box in a subprocess of --peer-python.

    python bench/bench_parameters.py --peer-python /work/venvs/peers/bin/python
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile

import numpy as np

import morvik

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer import run_script  # noqa: E402
from timing import best_with_result  # noqa: E402


def row(*values, width=10) -> str:
    return "".join(str(v).rjust(width) for v in values)


def pair(name: str, value) -> str:
    return name.ljust(10) + str(value).rjust(10)


def generate(folder: str, files: int, defs: int, shells: int, params: int, expressions: int,
             literal: bool) -> str:
    """Writes one deck; `literal` writes the numbers where the other writes &names."""
    thickness = {f"t{k}": round(0.5 + (k % 40) * 0.05, 3) for k in range(params)}

    def ref(name: str, value) -> str:
        return str(value) if literal else "&" + name

    root = ["*KEYWORD"]
    if not literal:
        root.append("*PARAMETER")
        items = [pair(f"R {n}", v) for n, v in thickness.items()]
        items += [pair(f"I p{d}", 100000 + d) for d in range(defs)]
        root += ["".join(items[i:i + 4]) for i in range(0, len(items), 4)]
        root.append("*PARAMETER_EXPRESSION")
        root += [f"R e{k}".ljust(10) + f"max(&t{k % params}, 0.8)*1.5 + sqrt(&t{(k + 1) % params})"
                 for k in range(expressions)]
    for f in range(files):
        root += ["*INCLUDE", f"component_{f}.k"]
    root += ["*INCLUDE", "mesh.k", "*END", ""]
    with open(os.path.join(folder, "main.k"), "w") as out:
        out.write("\n".join(root))

    per_file = (defs + files - 1) // files
    for f in range(files):
        lines = ["*KEYWORD"]
        for d in range(f * per_file, min(defs, (f + 1) * per_file)):
            t = f"t{d % params}"
            pid = 100000 + d
            lines += ["*PART", f"part {d}", row(ref(f"p{d}", pid), ref(f"p{d}", pid), 1)]
            lines += ["*SECTION_SHELL", row(ref(f"p{d}", pid), 16, 0.833, 5),
                      row(*[ref(t, thickness[t])] * 4)]
        lines += ["*END", ""]
        with open(os.path.join(folder, f"component_{f}.k"), "w") as out:
            out.write("\n".join(lines))

    rng = np.random.default_rng(1)
    mesh = ["*KEYWORD", "*MAT_ELASTIC", row(1, "7.85e-9", "210000.", 0.3), "*NODE"]
    side = int(np.ceil(np.sqrt(shells))) + 1
    mesh += [f"{i + 1:8d}{(i % side) * 1.0:16.3f}{(i // side) * 1.0:16.3f}{0.0:16.3f}" for i in range(side * side)]
    mesh.append("*ELEMENT_SHELL")
    pids = rng.integers(0, defs, shells) + 100000
    for e in range(shells):
        i, j = e % (side - 1), e // (side - 1)
        n1 = j * side + i + 1
        mesh.append(f"{e + 1:8d}{pids[e]:8d}{n1:8d}{n1 + 1:8d}{n1 + side + 1:8d}{n1 + side:8d}")
    mesh += ["*END", ""]
    with open(os.path.join(folder, "mesh.k"), "w") as out:
        out.write("\n".join(mesh))
    return os.path.join(folder, "main.k")


PEER_SCRIPT = r"""
import json, os, sys, time
from ansys.dyna.core import Deck
root = sys.argv[1]
t = time.perf_counter()
deck = Deck()
deck.import_file(root)
deck = deck.expand(cwd=os.path.dirname(root), recurse=True)
opened = time.perf_counter() - t
t = time.perf_counter()
t1 = [float(kw.t1) for kw in deck.keywords if type(kw).__name__ == "SectionShell"]
read = time.perf_counter() - t
print(json.dumps({"open": opened, "read": read, "sections": len(t1), "t1_sum": sum(t1)}))
"""


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--files", type=int, default=20, help="component files")
    ap.add_argument("--defs", type=int, default=5_000, help="parts, and as many sections")
    ap.add_argument("--shells", type=int, default=100_000, help="shells of the mesh file")
    ap.add_argument("--params", type=int, default=2_000, help="thickness parameters (ids: one per part)")
    ap.add_argument("--expressions", type=int, default=500, help="*PARAMETER_EXPRESSION lines")
    ap.add_argument("--repeat", type=int, default=5, help="rounds per morvik figure (best is kept)")
    ap.add_argument("--peer-python", default=sys.executable, help="interpreter with ansys-dyna-core installed")
    ap.add_argument("--peer-timeout", type=float, default=1800.0, help="seconds allowed for the peer")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="morvik-bench-") as tmp:
        folders = {name: os.path.join(tmp, name) for name in ("params", "numbers")}
        roots = {}
        for name, folder in folders.items():
            os.mkdir(folder)
            roots[name] = generate(folder, args.files, args.defs, args.shells, args.params, args.expressions,
                                   literal=name == "numbers")
        print(f"deck: {args.files} component files, {args.defs} parts and sections, {args.shells} shells, "
              f"{args.params + args.defs} parameters, {args.expressions} expressions")

        figures = {}
        for name, root in roots.items():
            def open_and_read(root=root):
                deck = morvik.parse_deck(root)
                return deck, deck.parameters()
            figures[name, "open"], (deck, listed) = best_with_result(open_and_read, args.repeat)
            figures[name, "table"], table = best_with_result(lambda deck=deck: deck.table("SECTION_SHELL"), args.repeat)
            figures[name, "t1"] = float(table["T1"].sum())
            ids = [100000 + d for d in range(args.defs)]
            deck.part(ids[0])
            figures[name, "lookups"], found = best_with_result(
                lambda deck=deck: sum(deck.part(i).section().field("T1") for i in ids), args.repeat)
            figures[name, "listed"] = len(listed)
            assert abs(found - figures[name, "t1"]) < 1e-6 * max(1.0, found), (found, figures[name, "t1"])
        assert figures["params", "t1"] == figures["numbers", "t1"]
        assert figures["params", "listed"] == args.params + args.defs + args.expressions

        def show(label, key):
            ours, plain = figures["params", key], figures["numbers", key]
            print(f"{label:52s} {ours * 1e3:9.1f} ms   numbers written in: {plain * 1e3:9.1f} ms   "
                  f"ratio {ours / plain:5.2f}")

        show("parse_deck + parameters()", "open")
        show('table("SECTION_SHELL"), every T1 a &name', "table")
        show(f"{args.defs} part(id).section().field('T1')", "lookups")

        peer = run_script(args.peer_python, PEER_SCRIPT, [roots["params"]], args.peer_timeout)
        if "error" in peer:
            print(f"ansys-dyna-core: {peer['error']}")
            return
        assert peer["sections"] == args.defs and abs(peer["t1_sum"] - figures["params", "t1"]) < 1e-6 * peer["t1_sum"]
        ours = figures["params", "open"] + figures["params", "table"]
        theirs = peer["open"] + peer["read"]
        print(f"{'open and read every section T1':52s} {ours * 1e3:9.1f} ms   ansys-dyna-core: "
              f"{theirs * 1e3:9.1f} ms   morvik {theirs / ours:7.0f}x faster")


if __name__ == "__main__":
    main()
