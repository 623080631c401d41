"""d3plot reading against lasso-python.

Generates a single-precision d3plot of N nodes and N four-noded shells with
S states (default 500,000 nodes and shells, 100 states, about 2.2 GB), each
state holding the current coordinates and one shell block of 8 values per
shell, then measures in one run:

  * opening: morvik.open_d3plot (control block, geometry, state index) against
    lasso.dyna.D3plot reading the geometry and the state times;
  * the displacement (current coordinates) of every state: morvik's block as
    a materialised float32 array, and node_coordinates_all as float64, against
    reading exactly those bytes with os.pread (the floor for any reader) and
    against lasso reading node_displacement;
  * one state's shell block, opening included: morvik.open_d3plot + block,
    against lasso reading the shell arrays of that state only.

Each figure is the best of --repeat rounds; in each round morvik, the raw
reads and the peer run one after another, so a drifting machine affects
them alike. lasso-python runs as a black box in a separate interpreter, for
example:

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
from d3plotgen import NV2D, write_d3plot  # noqa: E402
from peer import run_script  # noqa: E402
from timing import best_with_result  # noqa: E402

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


def run_peer(python: str, path: str, task: str, state: int, repeat: int, timeout: float) -> dict:
    return run_script(python, PEER, [path, task, str(state), str(repeat)], timeout)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--nodes", type=int, default=500_000, help="nodes and shells to generate")
    ap.add_argument("--states", type=int, default=100, help="states to generate")
    ap.add_argument("--repeat", type=int, default=3, help="rounds (best is kept)")
    ap.add_argument("--peer-python", default=sys.executable, help="interpreter that has lasso-python installed")
    ap.add_argument("--peer-timeout", type=float, default=1800.0, help="seconds allowed per peer task")
    args = ap.parse_args()
    n, s = args.nodes, args.states
    state = s // 2

    with tempfile.TemporaryDirectory(prefix="morvik-bench-") as tmp:
        path = os.path.join(tmp, "d3plot")
        t = time.perf_counter()
        size = write_d3plot(path, n, n, s)
        print(f"d3plot: {n:,} nodes, {n:,} shells ({NV2D} values each), {s} states, {size / 1e6:.0f} MB "
              f"(generated in {time.perf_counter() - t:.1f} s); {os.cpu_count()} logical processors")

        d = morvik.open_d3plot(path)
        assert d.num_states == s and d.num_nodes == n
        count, values = d.block_layout(morvik.StateBlock.Displacement)
        disp_bytes = count * values * 4
        # The generator writes the states back to back before the end marker;
        # each starts with its time word, then the coordinates.
        stride = d.block(morvik.StateBlock.Displacement).strides[0]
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

        def m_open():
            return morvik.open_d3plot(path)

        def m_disp():
            db = morvik.open_d3plot(path)
            np.copyto(out, db.block(morvik.StateBlock.Displacement))
            return out

        def m_disp64():
            return morvik.open_d3plot(path).node_coordinates_all()

        def m_shell():
            return np.array(morvik.open_d3plot(path).block(morvik.StateBlock.Shell, state))

        tasks = {"open": m_open, "displacement": m_disp, "coordinates64": m_disp64, "shell": m_shell, "raw": raw_read}
        best = {k: float("inf") for k in tasks}
        results = {}
        peer = {"open": None, "displacement": None, "shell": None}
        for _ in range(args.repeat):
            for name, fn in tasks.items():
                t, results[name] = best_with_result(fn, 1)
                best[name] = min(best[name], t)
            for task in peer:
                if peer[task] is not None and "error" in peer[task]:
                    continue
                r = run_peer(args.peer_python, path, task, state, 1, args.peer_timeout)
                if peer[task] is None or "error" in r or r["seconds"] < peer[task]["seconds"]:
                    peer[task] = r

        raw_read()
        raw = out.copy()
        disp = m_disp()
        assert disp.shape == (s, n, 3)
        assert np.array_equal(raw, disp), "raw reads and morvik disagree"
        shell = results["shell"]
        checks = {
            "open": {"states": s, "nodes": n},
            "displacement": {"shape": [s, n, 3], "sum_last": float(disp[-1].astype(np.float64).sum())},
            "shell": {"shape": [1, n, 1, 6], "sum": float(shell[0, :, :6].astype(np.float64).sum())},
        }

        print()
        print(f"{'task':<52}{'seconds':>10}{'MB/s':>10}")
        covered = disp_bytes * s
        rows = [
            ("open (morvik.open_d3plot)", best["open"], None),
            ("all displacements, os.pread of their bytes", best["raw"], covered),
            ("all displacements, open + block view copied out", best["displacement"], covered),
            ("all displacements, open + node_coordinates_all (f64)", best["coordinates64"], covered),
            ("one state's shell block, open + block", best["shell"], None),
        ]
        for label, sec, nbytes in rows:
            rate = f"{nbytes / 1e6 / sec:>10.0f}" if nbytes else ""
            print(f"{label:<52}{sec:>10.3f}{rate}")
        for task, r in peer.items():
            label = f"lasso-python {task}"
            if r is None or "error" in r:
                print(f"{label:<52}{'-':>10}   {r['error'] if r else 'not run'}")
                continue
            expect = checks[task]
            agree = all(r.get(k) == v if not isinstance(v, float) else abs(r.get(k, np.nan) - v) <= 1e-6 * max(1.0, abs(v))
                        for k, v in expect.items())
            print(f"{label:<52}{r['seconds']:>10.3f}{'' if agree else '   (its values differ from morvik)'}")

        print()
        print(f"morvik all displacements / raw read of their bytes: {best['displacement'] / best['raw']:6.2f}x"
              "   (goal: at most 2x)")
        ours = {"open": best["open"], "displacement": best["displacement"], "shell": best["shell"]}
        goals = {"open": 50, "displacement": 5, "shell": 50}
        for task, r in peer.items():
            if r is None or "error" in r:
                print(f"lasso-python {task}: no ratio")
                continue
            print(f"lasso-python / morvik, {task:<13} {r['seconds'] / ours[task]:10.1f}x   (goal: at least {goals[task]}x)")


if __name__ == "__main__":
    main()
