"""d3plot writing, reading and editing, against plain file I/O and lasso-python.

Builds a single-precision d3plot of N nodes and N four-noded shells with S
states (default 500,000 nodes and shells, 100 states, about 2.2 GB) with
morvik.D3plotWriter: each state holds the current coordinates and one shell
block of 8 values per shell. Then, in one run:

  * writing a new file: D3plotWriter.write(durable=False) (serialising to a
    temporary file left in the page cache, then renaming it into place)
    against a plain write() of as many bytes, which also leaves them in the
    page cache; and the default D3plotWriter.write (the same, flushed to the
    disk before the rename) against the plain write() followed by fsync;
  * opening: morvik.open_d3plot (control block, geometry, state index)
    against lasso.dyna.D3plot reading the geometry and the state times;
  * the displacement (current coordinates) of every state: morvik's block
    copied out of its view, and node_coordinates_all as float64, against
    reading exactly those bytes with os.pread (the floor for any reader) and
    against lasso reading node_displacement;
  * one state's shell block, opening included: morvik.open_d3plot + block,
    against lasso reading the shell arrays of that state only;
  * an editor pass: D3plotEditor loading the family, rewriting the shell
    block of every state and saving it over the family, with save(durable=
    False) against the plain write() and with save() against the write()
    and fsync, each of as many bytes as the family holds;
  * named reads, opening included, of the written file and of the same
    states split over a family of five files (the geometry, then four
    members): D3plot.array("element_shell_stress") for one state, for all
    states, and for one shell over all states (entities=[e]), against
    lasso-python reading element_shell_stress of that state or of every
    state (and taking the shell's rows). Each runs in a fresh interpreter
    on both sides, which reports its time and the private memory it holds
    for the result (before the result is checked).

Every timed write starts from a flushed page cache (os.sync), so that one
write does not pay for the dirty pages of another, and every plain write
and every writer's write makes a new file (the old one is removed before
the clock starts). Saving the editor's family replaces files, which also
costs removing the old ones.

Writes of gigabytes vary by several times on a virtual machine whose host
takes back freed memory: a write that gets such pages waits for the host to
supply them again, while memory freed a moment ago is still at hand. So
before each timed write, and after its os.sync, as many bytes as the file
holds are touched and freed, and every write starts with the same memory at
hand; the write and editor figures take six rounds by default.

Each figure is the best of its rounds; in each round morvik, the plain I/O
and the peer run one after another, so a drifting machine affects them
alike. lasso-python runs as a black box in a separate interpreter:

    python -m venv /tmp/morvik-peers
    /tmp/morvik-peers/bin/pip install -r bench/requirements.txt
    python bench/bench_d3plot.py --peer-python /tmp/morvik-peers/bin/python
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
from peer import run_script  # noqa: E402
from timing import best_with_result  # noqa: E402

NV2D = 8  # 6 stresses, the plastic strain, one history value per shell
SB = morvik.StateBlock

# Runs one task `repeat` times in the peer's interpreter and prints the best
# time and a few checks of what it read.
PEER = """
import json, sys, time
import numpy as np
from lasso.dyna import D3plot
path, task, state, repeat = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
SHELL = ["element_shell_stress", "element_shell_effective_plastic_strain", "element_shell_history_vars"]

def run():
    if task == "open":
        d = D3plot(path, state_array_filter=["timesteps"])
        return {"states": int(len(d.arrays["timesteps"])), "nodes": int(len(d.arrays["node_ids"]))}
    if task == "displacement":
        d = D3plot(path, state_array_filter=["node_displacement"])
        disp = d.arrays["node_displacement"]
        return {"shape": list(disp.shape), "sum_last": float(disp[-1].astype(np.float64).sum())}
    d = D3plot(path, state_filter={state}, state_array_filter=SHELL)
    stress = d.arrays["element_shell_stress"]
    return {"shape": list(stress.shape), "sum": float(stress.astype(np.float64).sum())}

best, spent, checks = float("inf"), 0.0, None
for _ in range(repeat):
    t = time.perf_counter()
    checks = run()
    elapsed = time.perf_counter() - t
    best, spent = min(best, elapsed), spent + elapsed
    if spent > 60.0:
        break
checks["seconds"] = best
print(json.dumps(checks))
"""


# One named read in a fresh interpreter, of morvik or of lasso-python: the
# best time of `repeat` calls, how much private memory (RssAnon: not the
# file pages a map or a read brings into the page cache, which the system
# shares and can drop) the process holds for the first call's result, and a
# checksum of what was read, taken after the memory was measured.
NAMED = """
import json, sys, time
import numpy as np
lib, path, task, state, element, repeat = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
if lib == "morvik":
    import morvik
    def call():
        d = morvik.open_d3plot(path)
        if task == "one state":
            return d.array("element_shell_stress", states=state)
        if task == "all states":
            return d.array("element_shell_stress")
        return d.array("element_shell_stress", entities=[element])
else:
    from lasso.dyna import D3plot
    def call():
        if task == "one state":
            d = D3plot(path, state_filter={state}, state_array_filter=["element_shell_stress"])
            return d.arrays["element_shell_stress"]
        d = D3plot(path, state_array_filter=["element_shell_stress"])
        stress = d.arrays["element_shell_stress"]
        return stress if task == "all states" else stress[:, [element]].copy()
def status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1]) / 1024.0
base = status("RssAnon")
best = float("inf")
for k in range(repeat):
    t = time.perf_counter()
    got = call()
    best = min(best, time.perf_counter() - t)
    if k == 0:
        grew = status("RssAnon") - base
    if k + 1 < repeat:
        del got
print(json.dumps({"seconds": best, "peak_mb": grew, "shape": list(got.shape),
                  "sum": float(np.asarray(got, dtype=np.float64).sum())}))
"""

NAMED_TASKS = ("one state", "all states", "one element")
NAMED_GOALS = {"one state": 50, "all states": 10, "one element": 100}


def split_family(path: str, folder: str, states: int, members: int = 4) -> str:
    """The written file's states split over `members` member files after a base holding the geometry."""
    d = morvik.open_d3plot(path)
    stride = d.block(SB.Displacement).strides[0]
    del d
    data = open(path, "rb").read()
    marker = data[-4:]
    geometry = len(data) - 4 - states * stride
    os.makedirs(folder, exist_ok=True)
    base = os.path.join(folder, "d3plot")
    with open(base, "wb") as f:
        f.write(data[:geometry] + marker)
    per = -(-states // members)
    for k in range(members):
        chunk = data[geometry + k * per * stride: geometry + min(states, (k + 1) * per) * stride]
        with open(os.path.join(folder, f"d3plot{k + 1:02d}"), "wb") as f:
            f.write(chunk + marker)
    return base


def named_reads(python: str, lib: str, path: str, state: int, element: int, repeat: int, timeout: float) -> dict:
    out = {}
    for task in NAMED_TASKS:
        out[task] = run_script(python, NAMED, [lib, path, task, str(state), str(element), str(repeat)], timeout)
    return out


def grid(numnp: int, nshells: int) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Nodes on a square grid and quads joining them: coords (N, 3), conn (M, 4), parts (M,)."""
    side = int(np.ceil(np.sqrt(numnp)))
    idx = np.arange(numnp)
    coords = np.zeros((numnp, 3), dtype=np.float32)
    coords[:, 0] = idx % side
    coords[:, 1] = idx // side
    base = np.arange(nshells) % max(1, numnp - side - 1)
    conn = np.stack([base + 1, base + 2, base + side + 2, base + side + 1], axis=1).astype(np.int64)
    return coords, conn, 1 + np.arange(nshells) % 50


def build_writer(n: int, s: int) -> morvik.D3plotWriter:
    coords, conn, parts = grid(n, n)
    w = morvik.D3plotWriter(coords, title="morvik benchmark")
    w.add_shells(conn, parts=parts.tolist())
    for k in range(s):
        w.add_state(1e-3 * k, coords + np.float32(0.01 * k))
    values = np.random.default_rng(1).normal(size=(n, NV2D)).astype(np.float32)
    w.set_shell_results(values[None, :, :] + np.arange(s, dtype=np.float32)[:, None, None])
    return w


def plain_write(path: str, data, sync: bool = False) -> None:
    with open(path, "wb") as f:
        f.write(data)
        if sync:
            f.flush()
            os.fsync(f.fileno())


def warm_memory(size: int) -> None:
    # Touches and frees `size` bytes, so that the next call finds that much
    # memory the system has just used (see the module's docstring).
    np.ones(size, dtype=np.uint8)


def timed_write(fn, size: int) -> float:
    os.sync()
    warm_memory(size)
    return best_with_result(fn, 1)[0]


def run_peer(python: str, path: str, task: str, state: int, repeat: int, timeout: float) -> dict:
    return run_script(python, PEER, [path, task, str(state), str(repeat)], timeout)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--nodes", type=int, default=500_000, help="nodes and shells to generate")
    ap.add_argument("--states", type=int, default=100, help="states to generate")
    ap.add_argument("--repeat", type=int, default=3, help="rounds of the read figures (best is kept)")
    ap.add_argument("--write-repeat", type=int, default=6, help="rounds of the write and editor figures")
    ap.add_argument("--peer-python", default=sys.executable, help="interpreter that has lasso-python installed")
    ap.add_argument("--peer-timeout", type=float, default=1800.0, help="seconds allowed per peer task")
    args = ap.parse_args()
    n, s = args.nodes, args.states
    state = s // 2

    with tempfile.TemporaryDirectory(prefix="morvik-bench-") as tmp:
        path = os.path.join(tmp, "d3plot")
        plain = os.path.join(tmp, "plain")
        best = {}

        def keep(name: str, seconds: float) -> None:
            best[name] = min(best.get(name, float("inf")), seconds)

        # ------------------------------------------------------------- writing
        t = time.perf_counter()
        w = build_writer(n, s)
        build_seconds = time.perf_counter() - t
        w.write(path, durable=False)  # not timed: gives the size
        size = os.path.getsize(path)
        filler = bytearray(size)

        def plain_writes() -> None:
            keep("plain write", timed_write(lambda: plain_write(plain, filler), size))
            # What replacing a file adds to writing a new one: freeing the
            # old one's blocks (and page cache) once the new one has its name.
            keep("unlink", timed_write(lambda: os.unlink(plain), size))
            keep("plain write + fsync", timed_write(lambda: plain_write(plain, filler, sync=True), size))
            os.unlink(plain)

        def new_file(name: str, fn) -> None:
            if os.path.exists(path):
                os.unlink(path)
            keep(name, timed_write(fn, size))

        for _ in range(args.write_repeat):
            new_file("write cached", lambda: w.write(path, durable=False))
            new_file("write", lambda: w.write(path))
            plain_writes()
        del w
        print(f"d3plot: {n:,} nodes, {n:,} shells ({NV2D} values each), {s} states, {size / 1e6:.0f} MB "
              f"(arrays handed to D3plotWriter in {build_seconds:.1f} s); {os.cpu_count()} logical processors")

        # ------------------------------------------------------------- reading
        d = morvik.open_d3plot(path)
        assert d.num_states == s and d.num_nodes == n
        count, values = d.block_layout(SB.Displacement)
        disp_bytes = count * values * 4
        # The states lie back to back before the end marker; each starts
        # with its time word, then the coordinates.
        stride = d.block(SB.Displacement).strides[0]
        geometry_end = size - 4 - s * stride
        ranges = [(geometry_end + k * stride + 4, disp_bytes) for k in range(s)]
        del d

        # Both reads fill the same preallocated buffer, so that neither pays
        # for fresh memory (whose page faults vary widely from run to run).
        out = np.empty((s, n, 3), dtype=np.float32)

        def raw_read():
            mv = memoryview(out).cast("B")
            fd = os.open(path, os.O_RDONLY)
            try:
                for k, (off, length) in enumerate(ranges):
                    got = os.preadv(fd, [mv[k * length:(k + 1) * length]], off)
                    assert got == length
            finally:
                os.close(fd)
            return out

        def m_disp():
            db = morvik.open_d3plot(path)
            np.copyto(out, db.block(SB.Displacement))
            return out

        tasks = {
            "open": lambda: morvik.open_d3plot(path),
            "displacement": m_disp,
            "coordinates64": lambda: morvik.open_d3plot(path).node_coordinates_all(),
            "shell": lambda: np.array(morvik.open_d3plot(path).block(SB.Shell, state)),
            "raw": raw_read,
        }
        results = {}
        peer = {"open": None, "displacement": None, "shell": None}
        for _ in range(args.repeat):
            for name, fn in tasks.items():
                seconds, results[name] = best_with_result(fn, 1)
                keep(name, seconds)
            for task in peer:
                if peer[task] is not None and "error" in peer[task]:
                    continue
                r = run_peer(args.peer_python, path, task, state, 1, args.peer_timeout)
                if peer[task] is None or "error" in r or r["seconds"] < peer[task]["seconds"]:
                    peer[task] = r

        raw = raw_read().copy()
        disp = m_disp()
        assert np.array_equal(raw, disp), "raw reads and morvik disagree"
        shell = results["shell"]
        checks = {
            "open": {"states": s, "nodes": n},
            "displacement": {"shape": [s, n, 3], "sum_last": float(disp[-1].astype(np.float64).sum())},
            "shell": {"shape": [1, n, 1, 6], "sum": float(shell[0, :, :6].astype(np.float64).sum())},
        }
        del out, raw, disp

        # ------------------------------------------------------------- editing
        new_values = np.full((n, NV2D), 0.5, dtype=np.float32)

        def editor_pass(durable: bool) -> None:
            e = morvik.D3plotEditor(path)
            for k in range(s):
                e.set_block(SB.Shell, k, new_values)
            e.save(durable=durable)

        for _ in range(args.write_repeat):
            keep("editor cached", timed_write(lambda: editor_pass(False), size))
            keep("editor", timed_write(lambda: editor_pass(True), size))
            plain_writes()
        edited = morvik.open_d3plot(path)
        assert np.all(edited.block(SB.Shell, [0, s - 1]) == 0.5)
        del edited

        # ------------------------------------------------------------- named reads
        element = n // 3
        split = split_family(path, os.path.join(tmp, "split"), s)
        named = {}
        for label, where in (("one file", path), ("five files", split)):
            ours = named_reads(sys.executable, "morvik", where, state, element, args.repeat, args.peer_timeout)
            theirs = named_reads(args.peer_python, "lasso", where, state, element, 1, args.peer_timeout)
            named[label] = (ours, theirs)

        # ------------------------------------------------------------- report
        print()
        print(f"{'task':<56}{'seconds':>10}{'MB/s':>10}")
        covered = disp_bytes * s
        rows = [
            ("plain write() of as many bytes as the file", best["plain write"], size),
            ("plain write() + fsync of as many bytes", best["plain write + fsync"], size),
            ("os.unlink of a file of as many bytes", best["unlink"], None),
            ("D3plotWriter.write(durable=False) (serialise, rename)", best["write cached"], size),
            ("D3plotWriter.write (serialise, fsync, rename)", best["write"], size),
            ("open (morvik.open_d3plot)", best["open"], None),
            ("all displacements, os.pread of their bytes", best["raw"], covered),
            ("all displacements, open + block view copied out", best["displacement"], covered),
            ("all displacements, open + node_coordinates_all (f64)", best["coordinates64"], covered),
            ("one state's shell block, open + block", best["shell"], None),
            ("editor: load, set_block of every state, save(False)", best["editor cached"], size),
            ("editor: load, set_block of every state, save()", best["editor"], size),
        ]
        for label, sec, nbytes in rows:
            rate = f"{nbytes / 1e6 / sec:>10.0f}" if nbytes else ""
            print(f"{label:<56}{sec:>10.3f}{rate}")
        for task, r in peer.items():
            label = f"lasso-python {task}"
            if r is None or "error" in r:
                print(f"{label:<56}{'-':>10}   {r['error'] if r else 'not run'}")
                continue
            expect = checks[task]
            agree = all(r.get(k) == v if not isinstance(v, float) else abs(r.get(k, np.nan) - v) <= 1e-6 * max(1.0, abs(v))
                        for k, v in expect.items())
            print(f"{label:<56}{r['seconds']:>10.3f}{'' if agree else '   (its values differ from morvik)'}")

        print()
        for label, cached, durable, goal in (("D3plotWriter.write", best["write cached"], best["write"], 2),
                                             ("editor pass", best["editor cached"], best["editor"], 3)):
            print(f"{label + ' (durable=False) / plain write:':<50}{cached / best['plain write']:6.2f}x   "
                  f"(goal: at most {goal}x)")
            print(f"{label + ' / plain write + fsync:':<50}{durable / best['plain write + fsync']:6.2f}x   "
                  f"(goal: at most {goal}x)")
        replacing = best["plain write"] + best["unlink"]
        print(f"{'editor pass (durable=False) / (plain write + unlink):':<50}{best['editor cached'] / replacing:6.2f}x   "
              "(replacing a file, not writing a new one)")
        print(f"{'morvik all displacements / os.pread of their bytes:':<50}{best['displacement'] / best['raw']:6.2f}x"
              "   (goal: at most 2x)")
        ours = {"open": best["open"], "displacement": best["displacement"], "shell": best["shell"]}
        goals = {"open": 50, "displacement": 5, "shell": 50}
        for task, r in peer.items():
            if r is None or "error" in r:
                print(f"lasso-python {task}: no ratio")
                continue
            print(f"lasso-python / morvik, {task:<13} {r['seconds'] / ours[task]:10.1f}x   (goal: at least {goals[task]}x)")

        print()
        print(f"{'named read, opening included':<44}{'morvik s':>10}{'MB':>8}{'lasso s':>10}{'MB':>8}"
              f"{'speed':>9}{'memory':>9}")
        for label, (ours, theirs) in named.items():
            for task in NAMED_TASKS:
                o, t = ours[task], theirs[task]
                name = f"{task}, {label}"
                if "error" in o:
                    print(f"{name:<44}  morvik failed: {o['error']}")
                    continue
                if "error" in t:
                    print(f"{name:<44}{o['seconds']:>10.4f}{o['peak_mb']:>8.0f}   lasso-python: {t['error']}")
                    continue
                agree = o["shape"] == t["shape"] and abs(o["sum"] - t["sum"]) <= 1e-6 * max(1.0, abs(t["sum"]))
                memory = o["peak_mb"] / t["peak_mb"] if t["peak_mb"] > 0 else float("nan")
                print(f"{name:<44}{o['seconds']:>10.4f}{o['peak_mb']:>8.0f}{t['seconds']:>10.3f}{t['peak_mb']:>8.0f}"
                      f"{t['seconds'] / o['seconds']:>8.0f}x{memory:>8.2f}x"
                      f"{'' if agree else '   (values differ)'}")
        print("goals: lasso-python / morvik at least " +
              ", ".join(f"{NAMED_GOALS[t]}x for {t}" for t in NAMED_TASKS) +
              "; morvik's memory at most 0.5x lasso-python's")


if __name__ == "__main__":
    main()
