"""Small d3plot and intfor files for tests, built word by word.

The builder knows nothing of layouts beyond where control words sit: a test
states every section and every state value it writes, so a fixture shows
exactly the bytes a reader must make sense of.
"""

from __future__ import annotations

from pathlib import Path
from typing import Iterable, Sequence

import numpy as np

# Word positions of the control words the tests set by name.
CONTROL = {
    "FILETYPE": 11, "NDIM": 15, "NUMNP": 16, "ICODE": 17, "NGLBV": 18, "IT": 19, "IU": 20, "IV": 21,
    "IA": 22, "NEL8": 23, "NUMMAT8": 24, "NV3D": 27, "NEL2": 28, "NUMMAT2": 29, "NV1D": 30, "NEL4": 31,
    "NUMMAT4": 32, "NV2D": 33, "NEIPH": 34, "NEIPS": 35, "MAXINT": 36, "NMSPH": 37, "NGPSPH": 38,
    "NARBS": 39, "NELT": 40, "NUMMATT": 41, "NV3DT": 42, "IOSHL1": 43, "IOSHL2": 44, "IOSHL3": 45,
    "IOSHL4": 46, "IALEMAT": 47, "NMMAT": 51, "NPEFG": 54, "NEL48": 55, "IDTDT": 56, "EXTRA": 57,
    "WEAR": 59, "PRESSURE": 60, "SHEAR": 61, "FORCE": 62, "GAP": 63,
}

END_MARKER = -999999.0


class Words:
    """Accumulates little-endian words of one width."""

    def __init__(self, ws: int = 4):
        self.ws = ws
        self.parts: list[bytes] = []
        self.count = 0

    def ints(self, values: Iterable[int] | np.ndarray) -> "Words":
        a = np.asarray(values, dtype="<i4" if self.ws == 4 else "<i8").ravel()
        self.parts.append(a.tobytes())
        self.count += a.size
        return self

    def reals(self, values: Iterable[float] | np.ndarray) -> "Words":
        a = np.asarray(values, dtype="<f4" if self.ws == 4 else "<f8").ravel()
        self.parts.append(a.tobytes())
        self.count += a.size
        return self

    def raw(self, data: bytes) -> "Words":
        self.parts.append(data)
        self.count += len(data) // self.ws
        return self

    def bytes(self) -> bytes:
        return b"".join(self.parts)


def control_words(ws: int = 4, extra: Sequence[int] = (), title: bytes = b"test", **named: int) -> Words:
    """The 64 control words (title in words 0-9), then `extra` words (EXTRA is set to their count)."""
    words = np.zeros(64, dtype=np.int64)
    for name, value in named.items():
        words[CONTROL[name]] = value
    if extra:
        words[CONTROL["EXTRA"]] = len(extra)
    out = Words(ws)
    text = title.ljust(10 * ws, b" ")[: 10 * ws]
    out.raw(text)
    out.ints(words[10:])
    out.ints(list(extra))
    return out


def d3plot(
    ws: int = 4,
    *,
    control: dict[str, int],
    extra: Sequence[int] = (),
    geometry: Sequence[tuple[str, Iterable]] = (),
    states: Sequence[Sequence[Iterable[float]]] = (),
    end: bool = True,
    tail: bytes = b"",
) -> bytes:
    """One file: control block, geometry sections ("i" ints or "r" reals, in order), states (each a list
    of real arrays, the time first), the end marker, then `tail` bytes."""
    w = control_words(ws, extra, **control)
    for kind, values in geometry:
        (w.ints if kind == "i" else w.reals)(values)
    for state in states:
        for part in state:
            w.reals(np.atleast_1d(np.asarray(part, dtype=np.float64)))
    if end:
        w.reals([END_MARKER])
    return w.bytes() + tail


def states_only(ws: int, states: Sequence[Sequence[Iterable[float]]], end: bool = True) -> bytes:
    """A family member: states from byte 0, then the end marker."""
    w = Words(ws)
    for state in states:
        for part in state:
            w.reals(np.atleast_1d(np.asarray(part, dtype=np.float64)))
    if end:
        w.reals([END_MARKER])
    return w.bytes()


def write(path: Path, data: bytes) -> Path:
    path.write_bytes(data)
    return path


# ------------------------------------------------------------- a small shell model

# Four nodes, one shell: the smallest model with every kind of geometry word.
QUAD = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [1.0, 1.0, 0.0], [0.0, 1.0, 0.0]])


def shell_model(
    ws: int = 4,
    *,
    coords: np.ndarray = QUAD,
    shells: np.ndarray | None = None,
    nv2d: int = 0,
    iv: int = 0,
    nstates: int = 3,
    nglbv: int = 0,
    narbs_ids: dict[str, Sequence[int]] | None = None,
    nsort: int = -1,
    end: bool = True,
    tail: bytes = b"",
    control: dict[str, int] | None = None,
) -> tuple[bytes, list[dict[str, np.ndarray]]]:
    """A d3plot of `coords` and `shells` with `nstates` states whose values are known: returns the
    bytes and, per state, the arrays written (time, global, disp, vel, shell)."""
    numnp = len(coords)
    shells = np.array([[1, 2, 3, 4, 1]]) if shells is None else shells
    nel4 = len(shells)
    geometry: list[tuple[str, Iterable]] = [("r", coords), ("i", shells)]
    named = dict(NDIM=4, NUMNP=numnp, ICODE=6, NGLBV=nglbv, IU=1, IV=iv, NEL4=nel4, NV2D=nv2d, NMMAT=1,
                 MAXINT=3)
    if narbs_ids is not None:
        nodes = list(narbs_ids.get("nodes", range(1, numnp + 1)))
        shell_ids = list(narbs_ids.get("shells", range(1, nel4 + 1)))
        parts = list(narbs_ids.get("parts", [1]))
        header = [nsort, 0, 0, 0, 0, 0, 0, 0, 0, 0] + ([0] * 6 if nsort < 0 else [])
        section = header + nodes + shell_ids + parts
        geometry.append(("i", section))
        named["NARBS"] = len(section)
        named["NMMAT"] = len(parts)
    named.update(control or {})
    rng = np.random.default_rng(7)
    states = []
    written = []
    for k in range(nstates):
        s = {
            "time": np.array([0.5 * k]),
            "global": rng.normal(size=nglbv),
            "disp": coords + 0.1 * k,
            "vel": rng.normal(size=(numnp, 3)) if iv else np.zeros((0, 3)),
            "shell": rng.normal(size=(nel4, nv2d)),
        }
        written.append(s)
        states.append([s["time"], s["global"], s["disp"], s["vel"], s["shell"]])
    return d3plot(ws, control=named, geometry=geometry, states=states, end=end, tail=tail), written
