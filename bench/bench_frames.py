"""Tables as DataFrames: what a frame costs beyond the read it is built on, and a binout
branch as a frame against lasso-python's `Binout.as_df`.

In one run, in a temporary folder:

  * a deck of N nodes (default 2,000,000, deckgen's fixed-column *NODE blocks):
    Deck.table("NODE") against Deck.dataframe("NODE") and Deck.arrow_table("NODE")
    on the same deck (goal: the DataFrame within 1.2x of the table, that is, the
    frame shares the table's arrays instead of copying them);
  * bench_binout's binout (nodout of 1000 nodes over 20,000 states):
    Binout.dataframe("nodout/x_displacement") in the long form (time, id,
    variable, value) and in the wide form (time, id, x_displacement), each on a
    freshly opened Binout, against lasso-python's as_df("nodout",
    "x_displacement") on a freshly opened lasso Binout (goal: at least 10x).

Each figure is the best of --repeat rounds. The peer runs as a black box in a
subprocess of --peer-python, an environment with lasso-python installed
(bench/requirements.txt):

    python bench/bench_frames.py --peer-python /tmp/morvik-peers/bin/python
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
from bench_binout import generate  # noqa: E402
from deckgen import write_mesh_deck  # noqa: E402
from peer import run_script  # noqa: E402
from timing import best_with_result  # noqa: E402

PEER = """
import json, sys, time
import numpy as np
from lasso.dyna import Binout
path, repeat = sys.argv[1], int(sys.argv[2])
best = float("inf")
for _ in range(repeat):
    b = Binout(path)
    t = time.perf_counter(); df = b.as_df("nodout", "x_displacement"); best = min(best, time.perf_counter() - t)
values = np.asarray(df.to_numpy(), dtype=np.float64)
print(json.dumps({"as_df": best, "shape": list(df.shape), "sum": float(values.sum())}))
"""


def deck_figures(folder: str, nodes: int, repeat: int) -> None:
    path = os.path.join(folder, "nodes.k")
    t = time.perf_counter()
    size = write_mesh_deck(path, nodes, 0)
    print(f"deck: {nodes:,} nodes, {size / 1e6:.0f} MB (generated in {time.perf_counter() - t:.1f} s)")
    deck = morvik.parse_deck(path)
    best = {"table": float("inf"), "dataframe": float("inf"), "arrow": float("inf")}
    for _ in range(repeat):
        # The three reads alternate in each round, so that a drifting machine affects them alike.
        best["table"] = min(best["table"], best_with_result(lambda: deck.table("NODE"), 1)[0])
        t_frame, frame = best_with_result(lambda: deck.dataframe("NODE"), 1)
        best["dataframe"] = min(best["dataframe"], t_frame)
        t_arrow, arrow = best_with_result(lambda: deck.arrow_table("NODE"), 1)
        best["arrow"] = min(best["arrow"], t_arrow)
    assert len(frame) == nodes and arrow.num_rows == nodes
    print(f"{'':<40}{'s':>10}{'/ table':>10}")
    for label, key in (("Deck.table('NODE')", "table"), ("Deck.dataframe('NODE')", "dataframe"),
                       ("Deck.arrow_table('NODE')", "arrow")):
        print(f"{label:<40}{best[key]:>10.4f}{best[key] / best['table']:>9.2f}x")
    print("goal: dataframe / table at most 1.2x")


def binout_figures(folder: str, nodes: int, states: int, repeat: int, peer_python: str, timeout: float) -> None:
    path = os.path.join(folder, "binout")
    t = time.perf_counter()
    generate(path, nodes, states)
    print(f"\nbinout: nodout {nodes:,} nodes x {states:,} states + glstat, {os.path.getsize(path) / 1e6:.1f} MB "
          f"(generated in {time.perf_counter() - t:.1f} s)")
    best = {"long": float("inf"), "wide": float("inf")}
    for _ in range(repeat):
        b = morvik.Binout(path)
        t_long, long = best_with_result(lambda: b.dataframe("nodout/x_displacement"), 1)
        best["long"] = min(best["long"], t_long)
        b = morvik.Binout(path)
        t_wide, wide = best_with_result(lambda: b.dataframe("nodout/x_displacement", wide=True), 1)
        best["wide"] = min(best["wide"], t_wide)
    assert len(long) == len(wide) == nodes * states
    ours_sum = float(wide["x_displacement"].sum())
    peer = run_script(peer_python, PEER, [path, str(repeat)], timeout)
    print(f"{'':<40}{'morvik s':>12}{'lasso s':>12}{'lasso/morvik':>14}")
    for label, key in (("dataframe, long form", "long"), ("dataframe, wide form", "wide")):
        if "error" in peer:
            print(f"{label:<40}{best[key]:>12.4f}{'-':>12}")
        else:
            print(f"{label:<40}{best[key]:>12.4f}{peer['as_df']:>12.4f}{peer['as_df'] / best[key]:>13.1f}x")
    if "error" in peer:
        print(f"lasso-python: {peer['error']}")
        return
    same = peer["shape"][0] == states and abs(peer["sum"] - ours_sum) <= 1e-6 * max(1.0, abs(ours_sum))
    print(f"lasso-python's as_df: shape {tuple(peer['shape'])}, "
          + ("the same values" if same else "values that differ from morvik's"))
    print("goal: lasso/morvik at least 10x")


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--nodes", type=int, default=2_000_000, help="nodes of the deck")
    ap.add_argument("--binout-nodes", type=int, default=1000, help="nodes of the binout's nodout branch")
    ap.add_argument("--states", type=int, default=20000, help="states of the binout")
    ap.add_argument("--repeat", type=int, default=3, help="rounds per figure (the best is kept)")
    ap.add_argument("--peer-python", default=sys.executable, help="interpreter that has lasso-python installed")
    ap.add_argument("--peer-timeout", type=float, default=1800.0, help="seconds allowed for the peer's runs")
    args = ap.parse_args()
    print(f"{os.cpu_count()} logical processors")
    with tempfile.TemporaryDirectory(prefix="morvik-bench-") as tmp:
        deck_figures(tmp, args.nodes, args.repeat)
        binout_figures(tmp, args.binout_nodes, args.states, args.repeat, args.peer_python, args.peer_timeout)


if __name__ == "__main__":
    main()
