"""A large single-precision d3plot for the benchmarks, written with NumPy.

The file has the layout morvik's D3plotWriter produces: 64 control words,
node coordinates, 4-node shells, the user-numbering section (16-word header,
node ids, shell ids, part ids, the part ids again and the part cross
reference 1 ... M, as the solver writes them), then every state (time,
current coordinates, the shell block) and the end marker. Shells carry 8
values each (6 stresses, the plastic strain and one history value), which
the IOSHL and NEIPS words announce so that other readers agree on NV2D.
"""

from __future__ import annotations

import numpy as np

NV2D = 8
PARTS = 50


def _control(numnp: int, nel4: int, parts: int) -> np.ndarray:
    words = np.zeros(64, dtype="<i4")
    words[:10] = np.frombuffer(b"morvik benchmark".ljust(40, b" "), dtype="<i4")
    words[11] = 1  # FILETYPE: d3plot
    words[15] = 4  # NDIM
    words[16] = numnp
    words[17] = 6  # ICODE
    words[20] = 1  # IU
    words[31] = nel4
    words[32] = parts  # NUMMAT4
    words[33] = NV2D
    words[35] = NV2D - 7  # NEIPS: values past the 6 stresses and the plastic strain
    words[36] = 1  # MAXINT
    words[39] = 16 + numnp + nel4 + 3 * parts  # NARBS
    words[43] = 1000  # IOSHL(1): stresses
    words[44] = 1000  # IOSHL(2): plastic strain
    words[51] = parts  # NMMAT
    return words


def _numbering(numnp: int, nel4: int, parts: int) -> np.ndarray:
    n, s, h, m = numnp, 0, nel4, parts
    header = [-1, n + 1, n + s + 1, n + s + 1, n + s + h + 1, n, s, 0, h, 0,
              n + s + h + 1 + m, n + s + h + 1, n + s + h + 1 + 2 * m, m, 0, m]
    part_ids = np.arange(1, m + 1, dtype="<i4")
    return np.concatenate([np.asarray(header, dtype="<i4"), np.arange(1, n + 1, dtype="<i4"),
                           np.arange(1, h + 1, dtype="<i4"), part_ids, part_ids, part_ids])


def grid(numnp: int) -> tuple[np.ndarray, np.ndarray]:
    """Nodes on a square grid and quads joining them: (coords (N, 3) float32, shells (M, 5) int32)."""
    side = int(np.ceil(np.sqrt(numnp)))
    idx = np.arange(numnp)
    coords = np.zeros((numnp, 3), dtype="<f4")
    coords[:, 0] = idx % side
    coords[:, 1] = idx // side
    cells = max(1, numnp - side - 1)
    base = np.arange(cells)
    shells = np.empty((cells, 5), dtype="<i4")
    shells[:, 0] = base + 1
    shells[:, 1] = base + 2
    shells[:, 2] = base + side + 2
    shells[:, 3] = base + side + 1
    shells[:, 4] = 1 + base % PARTS
    return coords, shells


def write_d3plot(path: str, numnp: int, nel4: int, nstates: int, seed: int = 1) -> int:
    """Writes the file; returns its size in bytes."""
    coords, shells = grid(numnp)
    if len(shells) < nel4:
        shells = np.resize(shells, (nel4, 5))
    shells = shells[:nel4]
    rng = np.random.default_rng(seed)
    shell_values = rng.normal(size=(nel4, NV2D)).astype("<f4")
    size = 0
    with open(path, "wb") as f:
        for block in (_control(numnp, nel4, PARTS), coords, shells, _numbering(numnp, nel4, PARTS)):
            data = np.ascontiguousarray(block).tobytes()
            f.write(data)
            size += len(data)
        state = np.empty(1 + 3 * numnp + nel4 * NV2D, dtype="<f4")
        for k in range(nstates):
            state[0] = 1e-3 * k
            state[1:1 + 3 * numnp] = (coords + np.float32(0.01 * k)).ravel()
            state[1 + 3 * numnp:] = (shell_values + np.float32(k)).ravel()
            f.write(state.tobytes())
            size += state.nbytes
        f.write(np.array([-999999.0], dtype="<f4").tobytes())
        size += 4
    return size
