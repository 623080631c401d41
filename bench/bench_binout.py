"""Opening a large binout and reading channels from it, against lasso-python.

Generates with morvik.BinoutEditor, in a temporary folder, a binout holding
a nodout-like branch of N nodes (default 1000) over T states (default 20000):
metadata (ids, an 80-byte legend per node, a title) and one state directory
per output step with `time` and float32 x/y/z displacements, plus a glstat
branch with four energies per state. Then measures in one run:

  * reading the file's bytes (open(...).read()), the floor for any reader;
  * opening: morvik.Binout(path) and lasso.dyna.Binout(path);
  * one variable for all states and all nodes,
    read("nodout", "x_displacement") -> float64[T, N];
  * one node by id: morvik read("nodout", "x_displacement", id=...);
    lasso-python has no id selector, so its figure is the way its users do
    it: read the variable, then take the node's column from read("nodout",
    "ids").

Reads run on a freshly opened reader in each round (so no reader can serve
a repeated read from a cache of its own), and the best of --repeat rounds is
kept. The peer runs as a black box in a subprocess of --peer-python, an
environment with lasso-python installed (bench/requirements.txt):

    python -m venv /tmp/morvik-peers
    /tmp/morvik-peers/bin/pip install -r bench/requirements.txt
    python bench/bench_binout.py --peer-python /tmp/morvik-peers/bin/python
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

GLSTAT = ["kinetic_energy", "internal_energy", "total_energy", "hourglass_energy"]


def generate(path: str, nodes: int, states: int, seed: int = 1) -> np.ndarray:
    """Writes the binout; returns the node ids."""
    rng = np.random.default_rng(seed)
    e = morvik.BinoutEditor()
    ids = (np.arange(nodes, dtype=np.int32) + 1) * 7 + 100
    e.set(["nodout", "metadata", "ids"], ids)
    e.set(["nodout", "metadata", "legend"], "".join(f"node {i}".ljust(80) for i in ids))
    e.set(["nodout", "metadata", "title"], "generated nodal time histories")
    e.set(["glstat", "metadata", "title"], "generated global energies")
    shape = rng.standard_normal((3, nodes)).astype(np.float32)
    for t in range(states):
        state = f"d{t + 1:06d}"
        time_value = np.array([t * 1e-4], dtype=np.float32)
        e.set(["nodout", state, "time"], time_value)
        for axis, name in enumerate(["x_displacement", "y_displacement", "z_displacement"]):
            e.set(["nodout", state, name], shape[axis] * np.float32(t * 1e-3) + np.float32(axis))
        e.set(["glstat", state, "time"], time_value)
        for k, name in enumerate(GLSTAT):
            e.set(["glstat", state, name], np.array([t * (k + 1) * 0.5], dtype=np.float32))
    e.write(path)
    return ids


PEER = """
import json, sys, time
import numpy as np
from lasso.dyna import Binout
path, repeat, node_id = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
best = {"open": float("inf"), "all": float("inf"), "node": float("inf")}
for _ in range(repeat):
    t = time.perf_counter(); b = Binout(path); best["open"] = min(best["open"], time.perf_counter() - t)
    t = time.perf_counter(); full = b.read("nodout", "x_displacement"); best["all"] = min(best["all"], time.perf_counter() - t)
    b = Binout(path)
    t = time.perf_counter()
    column = b.read("nodout", "x_displacement")[:, int(np.nonzero(b.read("nodout", "ids") == node_id)[0][0])]
    best["node"] = min(best["node"], time.perf_counter() - t)
best["all_sum"] = float(np.asarray(full, dtype=np.float64).sum())
best["all_shape"] = list(np.shape(full))
best["node_sum"] = float(np.asarray(column, dtype=np.float64).sum())
print(json.dumps(best))
"""


def run_peer(python: str, path: str, repeat: int, node_id: int, timeout: float) -> dict:
    return run_script(python, PEER, [path, str(repeat), str(node_id)], timeout)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--nodes", type=int, default=1000, help="nodes of the nodout branch")
    ap.add_argument("--states", type=int, default=20000, help="states (output steps)")
    ap.add_argument("--repeat", type=int, default=5, help="rounds per figure (the best is kept)")
    ap.add_argument("--peer-python", default=sys.executable, help="interpreter that has lasso-python installed")
    ap.add_argument("--peer-timeout", type=float, default=1800.0, help="seconds allowed for all the peer's runs")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="morvik-bench-") as tmp:
        path = os.path.join(tmp, "binout")
        t = time.perf_counter()
        ids = generate(path, args.nodes, args.states)
        size = os.path.getsize(path)
        node_id = int(ids[len(ids) // 2])
        print(f"binout: nodout {args.nodes:,} nodes x {args.states:,} states + glstat, {size / 1e6:.1f} MB "
              f"(generated in {time.perf_counter() - t:.1f} s); {os.cpu_count()} logical processors")

        def read_bytes():
            with open(path, "rb") as f:
                return len(f.read())

        best = {"bytes": float("inf"), "open": float("inf"), "all": float("inf"), "node": float("inf")}
        for _ in range(args.repeat):
            best["bytes"] = min(best["bytes"], best_with_result(read_bytes, 1)[0])
            t_open, b = best_with_result(lambda: morvik.Binout(path), 1)
            best["open"] = min(best["open"], t_open)
            t_all, full = best_with_result(lambda: b.read("nodout", "x_displacement"), 1)
            best["all"] = min(best["all"], t_all)
            b = morvik.Binout(path)
            t_node, column = best_with_result(lambda: b.read("nodout", "x_displacement", id=node_id), 1)
            best["node"] = min(best["node"], t_node)
        assert full.shape == (args.states, args.nodes) and full.dtype == np.float64
        assert np.array_equal(column, full[:, len(ids) // 2])

        peer = run_peer(args.peer_python, path, args.repeat, node_id, args.peer_timeout)

        rows = [("raw bytes (open().read())", best["bytes"], None),
                ("open", best["open"], "open"),
                ("x_displacement, all states and nodes", best["all"], "all"),
                ("x_displacement, one node by id", best["node"], "node")]
        print()
        print(f"{'':<40}{'morvik s':>12}{'lasso s':>12}{'lasso/morvik':>14}")
        for label, ours, key in rows:
            if key is None:
                print(f"{label:<40}{ours:>12.4f}   ({size / 1e6 / ours:.0f} MB/s)")
                continue
            if "error" in peer:
                print(f"{label:<40}{ours:>12.4f}{'-':>12}")
                continue
            print(f"{label:<40}{ours:>12.4f}{peer[key]:>12.4f}{peer[key] / ours:>13.1f}x")
        print()
        if "error" in peer:
            print(f"lasso-python: {peer['error']}")
        else:
            same = (peer["all_shape"] == list(full.shape)
                    and abs(peer["all_sum"] - float(full.sum())) <= 1e-9 * max(1.0, abs(float(full.sum())))
                    and abs(peer["node_sum"] - float(column.sum())) <= 1e-9 * max(1.0, abs(float(column.sum()))))
            print("lasso-python read the same values" if same else "lasso-python's values differ from morvik's")
            print("goal: lasso/morvik at least 20x on each")
        print(f"all states / raw bytes: {best['all'] / best['bytes']:.2f}x   (goal: at most 3x)")


if __name__ == "__main__":
    main()
