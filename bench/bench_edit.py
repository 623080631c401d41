"""Field edits of a large deck, against a plain copy of its bytes and the peer.

Generates, in a temporary folder:

  * a deck of about 300 MB: one *NODE block of about 70 MB (1.2 M nodes),
    *ELEMENT_SHELL blocks, and 10,000 *SECTION_SHELL blocks;
  * a small deck of 2,000 *SECTION_SHELL blocks, which ansys-dyna-core loads
    within a minute.

In one run it measures, each the best of --repeat rounds:

  * 100,000 `Keyword.set_field` calls spread over the 10,000 sections (ten
    fields of each), then `File.to_bytes()` of the edited 300 MB file, against
    copying the file's bytes in memory (bytearray) and reading them from the
    page cache;
  * 100,000 `File.set_field` calls on rows spread through the one 70 MB *NODE
    block, against 100,000 `File.set_field` calls spread over the 10,000
    section blocks;
  * on the small deck (2,000 sections and 20,000 nodes), the same edits
    through morvik and through ansys-dyna-core's keyword objects: ten fields
    of each section (attribute writes) and the x of every node (a write into
    the nodes' table), the edit calls timed alone, load and write beside them.

Goals: edit calls at least 100x faster than the peer's; `to_bytes()` of the
edited deck within 2x of copying its bytes; the edits to one large block
within 2x of the same number spread over many blocks.

    python bench/bench_edit.py --peer-python /tmp/morvik-peers/bin/python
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
from timing import best_of, best_with_result  # noqa: E402

FIELDS = ["T1", "T2", "T3", "T4", "SHRF", "NIP", "PROPT", "NLOC", "MAREA", "IDOF"]


def row(*values, width=10):
    return "".join(str(v).rjust(width) for v in values)


def sections(first: int, count: int) -> bytes:
    out = []
    for k in range(first, first + count):
        out += ["*SECTION_SHELL", row(k, 2, 0.833, 5, 1.0, 0, 0, 1), row(1.5, 1.5, 1.5, 1.5, 0.0, 0.0, 0.0)]
    return ("\n".join(out) + "\n").encode()


def generate_big(path: str, nodes: int, shells: int, n_sections: int) -> None:
    rng = np.random.default_rng(7)
    with open(path, "wb") as f:
        f.write(b"*KEYWORD\n*NODE\n")
        f.write(node_lines(1, nodes, rng))
        for start in range(0, shells, 500_000):
            f.write(b"*ELEMENT_SHELL\n")
            f.write(shell_lines(start + 1, min(500_000, shells - start), nodes, rng))
        f.write(sections(1, n_sections))
        f.write(b"*END\n")


def generate_small(path: str, n_sections: int, n_nodes: int) -> None:
    with open(path, "wb") as f:
        f.write(b"*KEYWORD\n*NODE\n" + node_lines(1, n_nodes, np.random.default_rng(3)) + sections(1, n_sections)
                + b"*END\n")


PEER = """
import json, sys, time
from ansys.dyna.core import Deck
path, rounds = sys.argv[1], int(sys.argv[2])
fields = ["t1", "t2", "t3", "t4", "shrf", "nip", "propt", "nloc", "marea", "idof"]
t = time.perf_counter(); deck = Deck(); deck.import_file(path); load = time.perf_counter() - t
kws = [k for k in deck.keywords if type(k).__name__ == "SectionShell"]
nodes = [k for k in deck.keywords if type(k).__name__ == "Node"][0].nodes
best = float("inf")
for r in range(rounds):
    t = time.perf_counter()
    for kw in kws:
        kw.t1 = 2.5; kw.t2 = 2.5; kw.t3 = 2.5; kw.t4 = 2.5; kw.shrf = 0.9
        kw.nip = 3; kw.propt = 1.0; kw.nloc = 0.5; kw.marea = 0.1; kw.idof = 1.0
    best = min(best, time.perf_counter() - t)
node_best = float("inf")
for r in range(rounds):
    t = time.perf_counter()
    for i in range(len(nodes)):
        nodes.at[i, "x"] = 1.25
    node_best = min(node_best, time.perf_counter() - t)
t = time.perf_counter(); text = deck.write(); write = time.perf_counter() - t
print(json.dumps({"load": load, "edits": best, "calls": 10 * len(kws), "node_edits": node_best,
                  "node_calls": len(nodes), "write": write}))
"""

VALUES = [2.5, 2.5, 2.5, 2.5, 0.9, 3, 1.0, 0.5, 0.1, 1.0]


def morvik_named_edits(kws) -> None:
    for kw in kws:
        for name, value in zip(FIELDS, VALUES):
            kw.set_field(name, value)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--nodes", type=int, default=1_230_000)
    ap.add_argument("--shells", type=int, default=4_200_000)
    ap.add_argument("--sections", type=int, default=10_000)
    ap.add_argument("--small-sections", type=int, default=2_000)
    ap.add_argument("--small-nodes", type=int, default=20_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--peer-python", default=sys.executable)
    ap.add_argument("--peer-timeout", type=float, default=600.0)
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        big = os.path.join(tmp, "big.k")
        generate_big(big, args.nodes, args.shells, args.sections)
        size = os.path.getsize(big)
        print(f"deck: {size / 1e6:.0f} MB, *NODE block of {args.nodes} nodes, {args.sections} sections")

        # 1. Named edits spread over many blocks, then the edited file's bytes.
        def spread():
            deck = morvik.parse_deck(big)
            kws = deck.keywords("SECTION_SHELL")
            t = time.perf_counter()
            morvik_named_edits(kws)
            return time.perf_counter() - t, deck

        runs = [spread() for _ in range(args.repeat)]
        named, deck = min(runs, key=lambda r: r[0])
        calls = len(FIELDS) * args.sections
        f = deck.files()[0]
        to_bytes, out = best_with_result(f.to_bytes, args.repeat)
        assert len(out) > size - 1000
        raw = open(big, "rb").read()
        copy = best_of(lambda: bytearray(raw), args.repeat)
        read = best_of(lambda: open(big, "rb").read(), args.repeat)
        print(f"Keyword.set_field: {calls} calls over {args.sections} blocks in {named:.3f} s "
              f"({named / calls * 1e6:.2f} us a call)")
        print(f"File.to_bytes of the edited deck: {to_bytes:.3f} s; copying its bytes {copy:.3f} s "
              f"({to_bytes / copy:.2f}x, goal at most 2x); reading them {read:.3f} s ({to_bytes / read:.2f}x)")

        # 2. Positional edits in one 70 MB block, against the same number spread.
        edits = calls
        node_rows = np.linspace(0, args.nodes - 1, edits).astype(np.int64).tolist()
        node_widths = [8, 16, 16, 16, 8, 8]

        def one_block():
            d = morvik.parse_deck(big)
            fl = d.files()[0]
            t = time.perf_counter()
            for r in node_rows:
                fl.set_field(1, r, 1, node_widths, 1.25)
            return time.perf_counter() - t

        first_section = 1 + (args.shells + 499_999) // 500_000 + 1  # *KEYWORD, *NODE, shells, then sections

        def many_blocks():
            d = morvik.parse_deck(big)
            fl = d.files()[0]
            t = time.perf_counter()
            for k in range(args.sections):
                for c in range(len(FIELDS)):
                    fl.set_field(first_section + k, c // 8, c % 8, [10] * 8, 1.25)
            return time.perf_counter() - t

        one = min(one_block() for _ in range(args.repeat))
        many = min(many_blocks() for _ in range(args.repeat))
        print(f"File.set_field: {edits} edits in one {args.nodes}-node block {one:.3f} s, "
              f"over {args.sections} blocks {many:.3f} s ({one / many:.2f}x, goal at most 2x)")

        # 3. The small deck, against ansys-dyna-core.
        small = os.path.join(tmp, "small.k")
        generate_small(small, args.small_sections, args.small_nodes)
        t = time.perf_counter()
        sdeck = morvik.parse_deck(small)
        kws = sdeck.keywords("SECTION_SHELL")
        load = time.perf_counter() - t
        edit = float("inf")
        for _ in range(args.repeat):
            t = time.perf_counter()
            morvik_named_edits(kws)
            edit = min(edit, time.perf_counter() - t)
        sf = sdeck.files()[0]
        node_edit = float("inf")
        for _ in range(args.repeat):
            t = time.perf_counter()
            for r in range(args.small_nodes):
                sf.set_field(1, r, 1, node_widths, 1.25)
            node_edit = min(node_edit, time.perf_counter() - t)
        out = os.path.join(tmp, "small_out.k")
        write = best_of(lambda: sf.write(out), args.repeat)
        n = len(FIELDS) * args.small_sections
        print(f"small deck ({args.small_sections} sections, {args.small_nodes} nodes): morvik load {load:.4f} s, "
              f"{n} section edits {edit:.4f} s ({edit / n * 1e6:.2f} us a call), {args.small_nodes} node edits "
              f"{node_edit:.4f} s ({node_edit / args.small_nodes * 1e6:.2f} us a call), write {write:.4f} s")
        peer = run_script(args.peer_python, PEER, [small, str(args.repeat)], args.peer_timeout)
        if "error" in peer:
            print(f"ansys-dyna-core: {peer['error']}")
        else:
            print(f"ansys-dyna-core: load {peer['load']:.3f} s, {peer['calls']} section edits {peer['edits']:.4f} s "
                  f"({peer['edits'] / peer['calls'] * 1e6:.2f} us a call), {peer['node_calls']} node edits "
                  f"{peer['node_edits']:.4f} s ({peer['node_edits'] / peer['node_calls'] * 1e6:.2f} us a call), "
                  f"write {peer['write']:.3f} s")
            ours = edit + node_edit
            theirs = peer["edits"] + peer["node_edits"]
            print(f"edit calls: section fields {peer['edits'] / edit:.1f}x, node coordinates "
                  f"{peer['node_edits'] / node_edit:.1f}x, all {theirs / ours:.1f}x faster (goal at least 100x); "
                  f"load + edits + write {(peer['load'] + theirs + peer['write']) / (load + ours + write):.0f}x faster")


if __name__ == "__main__":
    main()
