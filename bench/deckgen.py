"""Generated keyword decks for benchmarks: *NODE and *ELEMENT_SHELL in fixed format."""

from __future__ import annotations

import numpy as np


def node_lines(first: int, count: int, rng: np.random.Generator) -> bytes:
    ids = np.arange(first, first + count)
    xyz = rng.uniform(-1000.0, 1000.0, size=(count, 3))
    rows = np.empty(count, dtype=[("id", "S8"), ("x", "S16"), ("y", "S16"), ("z", "S16")])
    rows["id"] = np.char.rjust(ids.astype("S8"), 8)
    for k, name in enumerate("xyz"):
        rows[name] = np.char.rjust(np.char.mod("%.6f", xyz[:, k]).astype("S16"), 16)
    return b"\n".join(rows.view(f"S{8 + 48}").tolist()) + b"\n"


def shell_lines(first: int, count: int, n_nodes: int, rng: np.random.Generator) -> bytes:
    ids = np.arange(first, first + count)
    nodes = rng.integers(1, n_nodes + 1, size=(count, 4))
    cols = [ids, np.full(count, 1 + (first % 7))] + [nodes[:, k] for k in range(4)]
    width = 8
    parts = [np.char.rjust(c.astype(f"S{width}"), width) for c in cols]
    rows = parts[0]
    for p in parts[1:]:
        rows = np.char.add(rows, p)
    return b"\n".join(rows.tolist()) + b"\n"


def write_mesh_deck(path, n_nodes: int, n_shells: int, block: int = 500_000, seed: int = 1) -> int:
    """Writes a deck of several *NODE and *ELEMENT_SHELL blocks; returns its size in bytes."""
    rng = np.random.default_rng(seed)
    size = 0
    with open(path, "wb") as f:
        f.write(b"*KEYWORD\n*TITLE\ngenerated mesh\n")
        for start in range(0, n_nodes, block):
            f.write(b"*NODE\n$#   nid               x               y               z\n")
            f.write(node_lines(start + 1, min(block, n_nodes - start), rng))
        for start in range(0, n_shells, block):
            f.write(b"*ELEMENT_SHELL\n$#   eid     pid      n1      n2      n3      n4\n")
            f.write(shell_lines(start + 1, min(block, n_shells - start), n_nodes, rng))
        f.write(b"*END\n")
        size = f.tell()
    return size
