"""Columnar read and write of a large mesh deck, against the peers.

Generates a deck of N nodes and N four-noded shells in standard fixed-column
format (default N = 2,000,000, about 300 MB) in a temporary folder, then in
one run measures:

  * reading the file's bytes (open(...).read()), the floor for any reader;
  * morvik: parse_keyword_file, then KeywordFile.parse_schema for *NODE and
    *ELEMENT_SHELL with the solver's field layout;
  * the peers lsdyna-mesh-reader and ansys-dyna-core reading the same file,
    each in a subprocess (a peer that is not installed, fails or runs out of
    time is reported as such);
  * morvik.write_keyword of the same columns against numpy.savetxt.

It then reads the same mesh through the built-in library (parse_builtin,
the card structure's reading) beside parse_schema, and a large deck of mixed
keywords (parts, sections, materials, curves, node and segment sets,
contacts with option cards, beams) by the card structure against the
fixed-group read of the same library cards (parse_schema with repeat), the
reading the structure replaced (goal: at most 2x).

Beside each time the benchmark prints the minor page faults that run took
(getrusage of the process that ran it): a reader of a memory-mapped file pays
one per page it first touches unless it populates the map in bulk.

The mesh is then read on one thread: morvik and each fast peer in processes
confined to the same one processor (os.sched_setaffinity before the reader
is imported; morvik's worker pool counts the processors it may run on), in
alternating rounds, with the MB/s of the NODE and ELEMENT_SHELL lines and the
peer's time over morvik's (goal: at least 1.5x for lsdyna-mesh-reader).
Beside the elapsed seconds it prints the CPU seconds of each read and the
MB/s they give: on a machine that other work keeps busy, a confined reader
waits for its processor, and only its CPU time says what one core does.

Each figure is the best of --repeat rounds; in each round the raw read,
morvik and every peer that takes under 5 s run one after another, so that a
drifting machine affects them alike. A slower peer is run once. The peers
are not dependencies of morvik; install them into any environment and point
--peer-python at it:

    python -m venv /tmp/morvik-peers
    /tmp/morvik-peers/bin/pip install -r bench/requirements.txt
    python bench/bench_columnar.py --peer-python /tmp/morvik-peers/bin/python
"""
from __future__ import annotations

import argparse
import json
import os
import resource
import sys
import tempfile
import time

# NumPy's BLAS threads would otherwise poll on the same cores as the readers;
# nothing here uses BLAS. The peers' subprocesses inherit the same setting.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import morvik  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer import run_script  # noqa: E402
from timing import best_with_result  # noqa: E402

NODE = [("nid", "int", 8, 1), ("x", "float", 16, 1), ("y", "float", 16, 1), ("z", "float", 16, 1),
        ("tc", "int", 8, 1), ("rc", "int", 8, 1)]
SHELL = [("eid", "int", 8, 1), ("pid", "int", 8, 1), ("n1", "int", 8, 1), ("n2", "int", 8, 1),
         ("n3", "int", 8, 1), ("n4", "int", 8, 1), ("n5", "int", 8, 1), ("n6", "int", 8, 1),
         ("n7", "int", 8, 1), ("n8", "int", 8, 1)]


# ----------------------------------------------------------------- deck generation

def fixed_ints(values: np.ndarray, width: int) -> np.ndarray:
    """Right-aligned decimal texts of non-negative ints, as an (N, width) byte array."""
    out = np.full((len(values), width), ord(" "), dtype=np.uint8)
    v = values.astype(np.int64).copy()
    for col in range(width - 1, -1, -1):
        live = (v > 0) | (col == width - 1)
        out[live, col] = ord("0") + (v[live] % 10)
        v //= 10
    return out


def fixed_floats(values: np.ndarray, width: int, decimals: int) -> np.ndarray:
    """Right-aligned texts with `decimals` fraction digits ("-804.318945")."""
    scaled = np.rint(np.abs(values) * 10.0**decimals).astype(np.int64)
    whole, frac = np.divmod(scaled, 10**decimals)
    out = np.full((len(values), width), ord(" "), dtype=np.uint8)
    for col in range(width - 1, width - 1 - decimals, -1):
        out[:, col] = ord("0") + frac % 10
        frac //= 10
    point = width - 1 - decimals
    out[:, point] = ord(".")
    ints = fixed_ints(whole, point)
    out[:, :point] = ints
    negative = (values < 0) & (scaled > 0)
    digits = np.maximum(1, np.floor(np.log10(np.maximum(whole, 1))).astype(np.int64) + 1)
    sign_col = point - digits - 1
    out[np.nonzero(negative)[0], sign_col[negative]] = ord("-")
    return out


def generate_deck(path: str, n: int, seed: int = 1) -> None:
    rng = np.random.default_rng(seed)
    batch = 500_000
    with open(path, "wb") as f:
        f.write(b"*KEYWORD\n*NODE\n$#   nid               x               y               z      tc      rc\n")
        for start in range(0, n, batch):
            m = min(batch, n - start)
            ids = np.arange(start + 1, start + m + 1)
            xyz = rng.uniform(-1000.0, 1000.0, (m, 3))
            line = np.hstack([fixed_ints(ids, 8), fixed_floats(xyz[:, 0], 16, 6), fixed_floats(xyz[:, 1], 16, 6),
                              fixed_floats(xyz[:, 2], 16, 6), fixed_ints(np.zeros(m, np.int64), 8),
                              fixed_ints(np.zeros(m, np.int64), 8), np.full((m, 1), ord("\n"), np.uint8)])
            f.write(line.tobytes())
        f.write(b"*ELEMENT_SHELL\n$#   eid     pid      n1      n2      n3      n4      n5      n6      n7      n8\n")
        for start in range(0, n, batch):
            m = min(batch, n - start)
            ids = np.arange(start + 1, start + m + 1)
            nodes = rng.integers(1, n + 1, (m, 4))
            cols = [fixed_ints(ids, 8), fixed_ints(1 + ids % 50, 8)] + [fixed_ints(nodes[:, k], 8) for k in range(4)]
            cols += [fixed_ints(nodes[:, 3], 8)] * 4  # a quad repeats its last node in n5..n8
            cols.append(np.full((m, 1), ord("\n"), np.uint8))
            f.write(np.hstack(cols).tobytes())
        f.write(b"*END\n")


def generate_mixed_deck(path: str, n: int, seed: int = 2) -> dict:
    """A deck of many small definitions of mixed keywords, about n records
    of each kind; returns the count of records per keyword."""
    rng = np.random.default_rng(seed)

    def row(values, width=10):
        return "".join(str(v).rjust(width) for v in values)

    out = ["*KEYWORD"]
    counts = {}
    for k in range(1, n + 1):
        # a part per block, with its section, material, curve and set
        out += ["*PART", f"part {k}", row([k, k, k, 0, 0, 0, 0, 0])]
        out += ["*SECTION_SHELL", row([k, 2, 0.833, 5, 1.0, 0, 0, 1]),
                row([1.5, 1.5, 1.5, 1.5, 0.0, 0.0, 0.0, 0])]
        out += ["*SECTION_SOLID", row([n + k, 1, 0])]
        out += ["*MAT_ELASTIC", row([k, 7.85e-9, 210000.0, 0.3, 0.0, 0.0, 0.0])]
        points = rng.uniform(0.0, 1.0, (20, 2))
        out += ["*DEFINE_CURVE", row([k, 0, 1.0, 1.0, 0.0, 0.0, 0, 0])]
        out += [row([f"{a:.6f}", f"{b:.6f}"], 20) for a, b in points]
        ids = rng.integers(1, 10**6, 24)
        out += ["*SET_NODE_LIST", row([k, 0.0, 0.0, 0.0, 0.0, "MECH"])]
        out += [row(ids[i:i + 8]) for i in range(0, 24, 8)]
        out += ["*SET_SEGMENT", row([k])] + [row(list(rng.integers(1, 10**6, 4)) + [0.0] * 4) for _ in range(4)]
        out += ["*CONTACT_AUTOMATIC_SURFACE_TO_SURFACE", row([k, k + 1, 0, 0]),
                row([0.2, 0.1, 0.0, 0.0, 0.0, 0, 0.0, 1e20]), row([1.0, 1.0])]
        out += ["*ELEMENT_BEAM", row([k, k, 1, 2, 3], 8)]
    out.append("*END")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
    for kw in ("PART", "SECTION_SHELL", "SECTION_SOLID", "MAT_ELASTIC", "DEFINE_CURVE", "SET_NODE_LIST",
               "SET_SEGMENT", "CONTACT_AUTOMATIC_SURFACE_TO_SURFACE", "ELEMENT_BEAM"):
        counts[kw] = n
    return counts


# ----------------------------------------------------------------- timing helpers



# Each peer script defines read(path) -> the checks of what it read; the
# harness runs it up to `repeat` times (while the runs stay short) and keeps
# the best time, as is done for morvik.
PEER_HARNESS = """
import json, resource, sys, time
path, repeat = sys.argv[1], int(sys.argv[2])
best, cpu, faults, spent, checks = float("inf"), float("inf"), 0, 0.0, None
for _ in range(repeat):
    f0 = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    t, c = time.perf_counter(), time.process_time()
    checks = read(path)
    elapsed = time.perf_counter() - t
    cpu = min(cpu, time.process_time() - c)
    if elapsed < best:
        best, faults = elapsed, resource.getrusage(resource.RUSAGE_SELF).ru_minflt - f0
    spent += elapsed
    if spent > 20.0:
        break
checks["seconds"], checks["cpu"], checks["faults"] = best, cpu, faults
print(json.dumps(checks))
"""

PEERS = {
    "lsdyna-mesh-reader": """
import lsdyna_mesh_reader
def read(path):
    deck = lsdyna_mesh_reader.Deck(path)
    nodes = deck.node_sections[0]
    shells = deck.element_shell_sections[0]
    nid, xyz, conn = nodes.nid, nodes.coordinates, shells.node_ids
    return {"nodes": int(len(nid)), "shells": int(len(shells.eid)), "nid_sum": int(nid.sum()),
            "x_sum": float(xyz[:, 0].sum()), "eid_sum": int(shells.eid.sum())}
""",
    "ansys-dyna-core": """
from ansys.dyna.core import Deck
def read(path):
    deck = Deck()
    deck.import_file(path)
    frames = {type(k).__name__: k for k in deck.keywords}
    nodes = frames["Node"].nodes
    shells = frames["ElementShell"].elements
    return {"nodes": int(len(nodes)), "shells": int(len(shells)), "nid_sum": int(nodes["nid"].sum()),
            "x_sum": float(nodes["x"].sum()), "eid_sum": int(shells["eid"].sum())}
""",
}


def run_peer(name: str, python: str, path: str, repeat: int, timeout: float) -> dict:
    return run_script(python, PEERS[name] + PEER_HARNESS, [path, str(repeat)], timeout)


# One-thread reads: the process confines itself to one processor before the
# reader is imported (argv[3]), so that neither morvik's pool nor a peer's
# threads can use another.
PIN = """
import os, sys
os.sched_setaffinity(0, {int(sys.argv[3])})
"""

ONE_THREAD_MORVIK = PIN + """
import json, time
import morvik
path, repeat = sys.argv[1], int(sys.argv[2])
node, shell = ([tuple(f) for f in card] for card in json.loads(sys.argv[4]))
best = {key: float("inf") for key in ("open", "node", "shell", "cpu_open", "cpu_node", "cpu_shell")}
for _ in range(repeat):
    t0, c0 = time.perf_counter(), time.process_time()
    kf = morvik.parse_keyword_file(path)
    t1, c1 = time.perf_counter(), time.process_time()
    nodes = kf.parse_schema("NODE", [node], True)
    t2, c2 = time.perf_counter(), time.process_time()
    shells = kf.parse_schema("ELEMENT_SHELL", [shell], True)
    t3, c3 = time.perf_counter(), time.process_time()
    for key, t in (("open", t1 - t0), ("node", t2 - t1), ("shell", t3 - t2),
                   ("cpu_open", c1 - c0), ("cpu_node", c2 - c1), ("cpu_shell", c3 - c2)):
        best[key] = min(best[key], t)
    del kf, nodes, shells
print(json.dumps(best))
"""


def run_one_thread(name: str, python: str, path: str, cpu: int, repeat: int, timeout: float) -> dict:
    """Seconds of one-thread reads, best of `repeat`, in a process confined to processor `cpu`."""
    if name == "morvik":
        return run_script(sys.executable, ONE_THREAD_MORVIK, [path, str(repeat), str(cpu), json.dumps([NODE, SHELL])],
                          timeout)
    return run_script(python, PIN + PEERS[name] + PEER_HARNESS, [path, str(repeat), str(cpu)], timeout)


def timed(fn):
    """(seconds, minor page faults, result) of one call of `fn`."""
    f0 = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    t0 = time.perf_counter()
    result = fn()
    seconds = time.perf_counter() - t0
    return seconds, resource.getrusage(resource.RUSAGE_SELF).ru_minflt - f0, result


# ----------------------------------------------------------------- main

def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--nodes", type=int, default=2_000_000, help="nodes and shells to generate")
    ap.add_argument("--repeat", type=int, default=5, help="runs per morvik figure (best is kept)")
    ap.add_argument("--peer-python", default=sys.executable, help="interpreter that has the peers installed")
    ap.add_argument("--peer-timeout", type=float, default=900.0, help="seconds allowed per peer (all its runs)")
    ap.add_argument("--dir", default=None,
                    help="folder for the generated deck (default: the system's temporary folder); its file "
                         "system decides how many page faults a map costs")
    ap.add_argument("--mixed", type=int, default=50_000, help="records of each keyword in the mixed deck")
    ap.add_argument("--savetxt-rows", type=int, default=0,
                    help="rows for numpy.savetxt (default: all; it is slow, a smaller count is scaled up)")
    args = ap.parse_args()
    n = args.nodes

    with tempfile.TemporaryDirectory(prefix="morvik-bench-", dir=args.dir) as tmp:
        path = os.path.join(tmp, "mesh.k")
        t = time.perf_counter()
        generate_deck(path, n)
        size = os.path.getsize(path)
        print(f"deck: {n:,} nodes + {n:,} shells, fixed format, {size / 1e6:.1f} MB "
              f"(generated in {time.perf_counter() - t:.1f} s); {os.cpu_count()} logical processors")

        def read_bytes():
            with open(path, "rb") as f:
                return len(f.read())

        checks = None
        def matches(r: dict) -> bool:
            return (r["nodes"] == checks["nodes"] and r["shells"] == checks["shells"]
                    and r["nid_sum"] == checks["nid_sum"] and r["eid_sum"] == checks["eid_sum"]
                    and abs(r["x_sum"] - checks["x_sum"]) <= 1e-9 * max(1.0, abs(checks["x_sum"])) + 1e-6 * n)

        # One run of each peer first: slow ones (over 5 s) keep that figure;
        # fast ones are run again inside the rounds below.
        peer_runs = {name: run_peer(name, args.peer_python, path, 1, args.peer_timeout) for name in PEERS}
        fast_peers = [k for k, r in peer_runs.items() if "error" not in r and r["seconds"] < 5.0]

        # Rounds: raw bytes, morvik and the fast peers one after another in
        # each round, so that all of them see the same state of the machine
        # (shared machines drift: other work, page cache reclaim); the best
        # of each over the rounds is kept.
        best = {k: (float("inf"), 0) for k in ("bytes", "open", "node", "shell")}

        def keep(key, seconds, faults):
            if seconds < best[key][0]:
                best[key] = (seconds, faults)

        for _ in range(args.repeat):
            t, f, _n = timed(read_bytes)
            keep("bytes", t, f)
            t, f, kf = timed(lambda: morvik.parse_keyword_file(path))
            keep("open", t, f)
            t, f, nodes = timed(lambda: kf.parse_schema("NODE", [NODE], True))
            keep("node", t, f)
            t, f, shells = timed(lambda: kf.parse_schema("ELEMENT_SHELL", [SHELL], True))
            keep("shell", t, f)
            del kf
            for name in fast_peers:
                r = run_peer(name, args.peer_python, path, 1, args.peer_timeout)
                if "error" not in r and r["seconds"] < peer_runs[name]["seconds"]:
                    peer_runs[name] = r
        assert len(nodes["nid"]) == n and len(shells["eid"]) == n
        (t_bytes, f_bytes), (t_open, f_open) = best["bytes"], best["open"]
        (t_node, f_node), (t_shell, f_shell) = best["node"], best["shell"]
        t_parse = t_node + t_shell
        t_ours = t_open + t_parse
        f_ours = f_open + f_node + f_shell

        print()
        print(f"{'read':<44}{'seconds':>10}{'MB/s':>10}{'faults':>10}")
        print(f"{'raw bytes (open().read())':<44}{t_bytes:>10.3f}{size / 1e6 / t_bytes:>10.0f}{f_bytes:>10}")
        print(f"{'morvik parse_keyword_file':<44}{t_open:>10.3f}{'':>10}{f_open:>10}")
        print(f"{'morvik parse_schema *NODE':<44}{t_node:>10.3f}{'':>10}{f_node:>10}")
        print(f"{'morvik parse_schema *ELEMENT_SHELL':<44}{t_shell:>10.3f}{'':>10}{f_shell:>10}")
        print(f"{'morvik total (file to arrays)':<44}{t_ours:>10.3f}{size / 1e6 / t_ours:>10.0f}{f_ours:>10}")

        checks = {"nodes": n, "shells": n, "nid_sum": int(nodes["nid"].sum()),
                  "x_sum": float(nodes["x"].sum()), "eid_sum": int(shells["eid"].sum())}
        peer_times = {}
        for name, r in peer_runs.items():
            if "error" in r:
                print(f"{'peer ' + name:<44}{'-':>10}   {r['error']}")
                continue
            note = "" if matches(r) else "   (its values differ from morvik's)"
            peer_times[name] = r["seconds"]
            print(f"{'peer ' + name:<44}{r['seconds']:>10.3f}{size / 1e6 / r['seconds']:>10.0f}"
                  f"{r.get('faults', 0):>10}{note}")

        print()
        print(f"morvik total / raw bytes:              {t_ours / t_bytes:6.2f}x   (goal: at most 1.5x)")
        print(f"morvik parse_schema only / raw bytes:  {t_parse / t_bytes:6.2f}x")
        if peer_times:
            fastest = min(peer_times, key=peer_times.get)
            print(f"fastest peer ({fastest}) / morvik total: {peer_times[fastest] / t_ours:6.2f}x   (goal: at least 2x)")
            for name, sec in peer_times.items():
                print(f"  {name} / morvik total: {sec / t_ours:8.2f}x")
        else:
            print("no peer could be run: no peer ratio")

        # ------------------------------------------------ one thread
        cpu = min(os.sched_getaffinity(0))
        one = {"morvik": {key: float("inf") for key in ("open", "node", "shell", "cpu_open", "cpu_node", "cpu_shell")}}
        one_peers = [name for name in fast_peers if name in peer_times]
        for _ in range(args.repeat):
            r = run_one_thread("morvik", args.peer_python, path, cpu, 2, args.peer_timeout)
            if "error" in r:
                one["morvik"] = r
                break
            for key in one["morvik"]:
                one["morvik"][key] = min(one["morvik"][key], r[key])
            for name in one_peers:
                r = run_one_thread(name, args.peer_python, path, cpu, 1, args.peer_timeout)
                if "error" in r:
                    one[name] = r
                elif name not in one or r["seconds"] < one[name]["seconds"]:
                    one[name] = r
        print()
        print(f"one thread: each reader in a process confined to processor {cpu}")
        print("(CPU seconds too: on a machine shared with other work, the processor's own time for the read)")
        print(f"{'read':<44}{'seconds':>10}{'MB/s':>10}{'CPU s':>10}{'MB/s':>10}")
        ours = one["morvik"]
        if "error" in ours:
            print(f"{'morvik':<44}{'-':>10}   {ours['error']}")
        else:
            node_bytes = n * (sum(w * c for _, _, w, c in NODE) + 1)  # the lines of the blocks, each with its LF
            shell_bytes = n * (sum(w * c for _, _, w, c in SHELL) + 1)
            one_total = ours["open"] + ours["node"] + ours["shell"]
            one_cpu = ours["cpu_open"] + ours["cpu_node"] + ours["cpu_shell"]

            def row(label, seconds, cpu_seconds, size_bytes=None):
                rate = f"{size_bytes / 1e6 / seconds:>10.0f}" if size_bytes else f"{'':>10}"
                cpu_rate = f"{size_bytes / 1e6 / cpu_seconds:>10.0f}" if size_bytes and cpu_seconds > 0 else f"{'':>10}"
                print(f"{label:<44}{seconds:>10.3f}{rate}{cpu_seconds:>10.3f}{cpu_rate}")

            row("morvik parse_keyword_file", ours["open"], ours["cpu_open"])
            row("morvik parse_schema *NODE", ours["node"], ours["cpu_node"], node_bytes)
            row("morvik parse_schema *ELEMENT_SHELL", ours["shell"], ours["cpu_shell"], shell_bytes)
            row("morvik total (file to arrays)", one_total, one_cpu, size)
            for name in one_peers:
                r = one.get(name, {"error": "not run"})
                if "error" in r:
                    print(f"{'peer ' + name:<44}{'-':>10}   {r['error']}")
                else:
                    row("peer " + name, r["seconds"], r["cpu"], size)
            for name in one_peers:
                if "error" not in one.get(name, {"error": ""}):
                    goal = "   (goal: at least 1.5x)" if name == "lsdyna-mesh-reader" else ""
                    print(f"  {name} / morvik total, one thread: {one[name]['seconds'] / one_total:6.2f}x{goal}"
                          f"   (CPU time: {one[name]['cpu'] / one_cpu:.2f}x)")

        # ------------------------------------------------ built-in reading
        # The mesh through the library: NODE and ELEMENT_SHELL are one plain
        # card per record and keep the parallel read.
        kf = morvik.parse_keyword_file(path)
        t_bn, bn = best_with_result(lambda: kf.parse_builtin("NODE"), args.repeat)
        t_bs, bs = best_with_result(lambda: kf.parse_builtin("ELEMENT_SHELL"), args.repeat)
        assert np.array_equal(bn["nid"], nodes["nid"]) and np.array_equal(bs["N1"], shells["n1"])
        print()
        print(f"{'mesh read by the library':<44}{'seconds':>10}")
        print(f"{'morvik parse_builtin *NODE':<44}{t_bn:>10.3f}   (parse_schema {t_node:.3f})")
        print(f"{'morvik parse_builtin *ELEMENT_SHELL':<44}{t_bs:>10.3f}   (parse_schema {t_shell:.3f})")
        print(f"parse_builtin / parse_schema:          {(t_bn + t_bs) / t_parse:6.2f}x")

        mixed = os.path.join(tmp, "mixed.k")
        t = time.perf_counter()
        counts = generate_mixed_deck(mixed, args.mixed)
        msize = os.path.getsize(mixed)
        kf = morvik.parse_keyword_file(mixed)
        print()
        print(f"mixed deck: {len(counts)} keywords x {args.mixed:,} records, {kf.num_blocks:,} blocks, "
              f"{msize / 1e6:.1f} MB (generated in {time.perf_counter() - t:.1f} s)")
        print(f"{'keyword':<44}{'structure':>10}{'fixed':>10}{'ratio':>8}")
        total_s = total_f = 0.0
        for kw, want in counts.items():
            cards = morvik.library.lookup(kw).schema_cards()
            t_s, got = best_with_result(lambda: kf.parse_builtin(kw), args.repeat)
            t_f, _ = best_with_result(lambda: kf.parse_schema(kw, cards, True), args.repeat)
            assert len(got[morvik.library.lookup(kw).cards[0][0].name]) == want, kw
            total_s, total_f = total_s + t_s, total_f + t_f
            print(f"{kw:<44}{t_s:>10.3f}{t_f:>10.3f}{t_s / t_f:>8.2f}")
        print(f"{'all':<44}{total_s:>10.3f}{total_f:>10.3f}{total_s / total_f:>8.2f}   (goal: at most 2x)")

        # --------------------------------------------------------------- writing
        node_cols = dict(nodes)
        shell_cols = {k: shells[k] for k, *_ in SHELL}
        out = os.path.join(tmp, "out.k")
        t_wn, _ = best_with_result(lambda: morvik.write_keyword(out, "NODE", node_cols), max(1, args.repeat // 2))
        t_ws, _ = best_with_result(lambda: morvik.write_keyword(out, "ELEMENT_SHELL", shell_cols), max(1, args.repeat // 2))
        back = morvik.parse_keyword_file(out).parse_schema("ELEMENT_SHELL", [SHELL], True)
        assert all(np.array_equal(back[k], shell_cols[k]) for k in shell_cols)

        rows = args.savetxt_rows or n
        def savetxt(cols, fmts):
            table = np.column_stack([cols[k][:rows] for k in cols])
            np.savetxt(out, table, fmt=fmts, delimiter=",")
        t_sn, _ = best_with_result(lambda: savetxt(node_cols, ["%d", "%.17g", "%.17g", "%.17g", "%d", "%d"]), 1)
        t_ss, _ = best_with_result(lambda: savetxt(shell_cols, "%d"), 1)
        scale = n / rows
        t_sn, t_ss = t_sn * scale, t_ss * scale
        print()
        print(f"{'write (free format, one line per row)':<44}{'seconds':>10}")
        print(f"{'morvik write_keyword *NODE':<44}{t_wn:>10.3f}")
        print(f"{'morvik write_keyword *ELEMENT_SHELL':<44}{t_ws:>10.3f}")
        suffix = "" if rows == n else f"  (timed on {rows:,} rows, scaled)"
        print(f"{'numpy.savetxt nodes':<44}{t_sn:>10.3f}{suffix}")
        print(f"{'numpy.savetxt shells':<44}{t_ss:>10.3f}{suffix}")
        print(f"numpy.savetxt / morvik write_keyword:  {(t_sn + t_ss) / (t_wn + t_ws):6.2f}x")


if __name__ == "__main__":
    main()
