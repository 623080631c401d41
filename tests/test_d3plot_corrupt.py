"""Corrupt d3plot families never crash the interpreter.

The real families of the corpus (and two small fixtures in double precision
and intfor layout) are truncated and overwritten at many positions; every
damaged family is opened and read through every accessor. Each run happens
in a child interpreter, so that a crash fails the test, naming the case,
instead of taking pytest down with it. Allowed outcomes are a valid result
or the documented errors (RuntimeError for files, KeyError for absent
blocks and fields, IndexError for states the damaged family lacks). The editor loads and edits each damaged family too.
"""

import json
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from conftest import CORPUS
from d3plot_files import QUAD, d3plot, shell_model, write

CHILD = r"""
import json, os, random, shutil, sys
import numpy as np
import _morvik as m

family_dir, work_dir, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(seed)
names = sorted(os.listdir(family_dir))
base = os.path.join(work_dir, "d3plot")
originals = {}
for name in names:
    with open(os.path.join(family_dir, name), "rb") as f:
        originals[name] = f.read()
    with open(os.path.join(work_dir, name), "wb") as f:
        f.write(originals[name])

def exercise():
    try:
        d = m.open_d3plot(base)
    except RuntimeError:
        return "refused"
    d.times(); d.initial_coordinates(); repr(d)
    for conn in (d.solid_connectivity(), d.shell_connectivity()):
        conn[0].sum(); conn[1].sum()
    for ids in (d.node_ids(), d.solid_ids(), d.shell_ids(), d.part_ids()):
        ids.sum()
    selections = [None, -1, [0], list(range(d.num_states))[::-1]] if d.num_states else [None]
    for block in [getattr(m.StateBlock, n) for n in
                  ("Displacement", "Velocity", "Acceleration", "Solid", "ThickShell", "Beam", "Shell")]:
        d.block_layout(block)
        for states in selections:
            try:
                np.asarray(d.block(block, states), dtype=np.float64).sum()
            except (KeyError, RuntimeError):
                pass
    for field in list(vars(m.InterfaceField).values()) + list(vars(m.FsiforField).values()):
        if type(field) in (m.InterfaceField, m.FsiforField):
            for states in selections:
                try:
                    d.segment_field(field, states).sum()
                except (KeyError, RuntimeError):
                    pass
    try:
        e = m.D3plotEditor(base)
    except RuntimeError:
        e = None
    if e is not None and e.num_states:
        for block in d.available_blocks():
            count, values = d.block_layout(block)
            if count * values < 1 << 24:
                try:
                    e.set_block(block, e.num_states - 1, np.zeros(count * values, dtype=np.float32))
                except RuntimeError:
                    pass
    for call in (lambda: d.node_coordinates(0), lambda: d.node_coordinates(max(d.num_states - 1, 0)),
                 d.node_coordinates_all, lambda: d.displacement_magnitudes(0), d.max_displacement_final):
        try:
            np.asarray(call()).sum()
        except (IndexError, RuntimeError):  # IndexError: no state 0 in a family cut before it
            pass
    return "read"

def cases():
    for name in names:
        size = len(originals[name])
        cuts = {0, 1, 63, 64, 127, 128, 255, 256, 257, size - 1, size - 4, size // 2}
        cuts |= {rng.randrange(size) for _ in range(12)} if size else set()
        for cut in sorted(c for c in cuts if 0 <= c < size):
            yield name, f"truncate at {cut}", originals[name][:cut]
    base_name = names[0]
    data = originals[base_name]
    ws = 4 if 2 <= int.from_bytes(data[60:64], "little", signed=True) <= 9 else 8
    extremes = [0, -1, 2**(8 * ws - 1) - 1, -2**(8 * ws - 1), 2**20]
    for word in range(11, 70):
        for value in extremes:
            raw = bytearray(data)
            if (word + 1) * ws <= len(raw):
                raw[word * ws:(word + 1) * ws] = value.to_bytes(ws, "little", signed=True)
                yield base_name, f"word {word} = {value}", bytes(raw)
    for name in names:
        size = len(originals[name])
        for _ in range(40 if size else 0):
            raw = bytearray(originals[name])
            at = rng.randrange(min(size, 4096)) if rng.random() < 0.7 else rng.randrange(size)
            raw[at] = rng.randrange(256)
            yield name, f"byte {at} = {raw[at]}", bytes(raw)

outcomes = {}
for name, label, content in cases():
    with open(os.path.join(work_dir, name), "wb") as f:
        f.write(content)
    print(f"{name}: {label}", flush=True)
    try:
        outcome = exercise()
    except Exception as e:
        outcome = f"UNEXPECTED {type(e).__name__}: {e}"
    outcomes[f"{name}: {label}"] = outcome
    with open(os.path.join(work_dir, name), "wb") as f:
        f.write(originals[name])
print("RESULT " + json.dumps(outcomes), flush=True)
"""


def fixture_families(tmp_path):
    out = {}
    double = tmp_path / "double"
    double.mkdir()
    data, _ = shell_model(8, nv2d=3, iv=1, nglbv=2, narbs_ids={"nodes": [5, 6, 7, 8], "shells": [3]})
    write(double / "d3plot", data)
    out["double"] = double
    intfor = tmp_path / "intfor"
    intfor.mkdir()
    rows = np.arange(18.0).reshape(2, 9)
    write(intfor / "d3plot", d3plot(
        control=dict(FILETYPE=4, NDIM=4, NUMNP=4, IU=1, IV=1, NEL4=2, NV2D=9, NMMAT=2,
                     WEAR=1, PRESSURE=1, SHEAR=3, FORCE=3, GAP=1),
        geometry=[("r", QUAD), ("i", [[1, 2, 3, 4, 1], [2, 3, 4, 1, 2]])],
        states=[[[t], QUAD, QUAD * 0, rows + t] for t in (0.0, 1.0, 2.0)]))
    out["intfor"] = intfor
    return out


FAMILIES = ["simple_d3plot", "beam_d3plot", "numbered_family", "double", "intfor"]


@pytest.mark.parametrize("family", FAMILIES)
def test_damaged_families_fail_cleanly(tmp_path, family):
    if family in ("double", "intfor"):
        source = fixture_families(tmp_path)[family]
    else:
        source = CORPUS / "results" / family
        if not source.is_dir():
            pytest.skip(f"real-file corpus not found at {CORPUS}")
    work = tmp_path / "work"
    work.mkdir()
    run = subprocess.run([sys.executable, "-c", CHILD, str(source), str(work), "16"],
                         capture_output=True, text=True, timeout=600)
    lines = run.stdout.splitlines()
    if run.returncode != 0 or not lines or not lines[-1].startswith("RESULT "):
        last = lines[-1] if lines else "(before the first case)"
        pytest.fail(f"child ended with code {run.returncode} during {last}\n{run.stderr[-2000:]}")
    outcomes = json.loads(lines[-1][len("RESULT "):])
    unexpected = {case: o for case, o in outcomes.items() if o.startswith("UNEXPECTED")}
    assert unexpected == {}
    # The damage must reach both outcomes: some files refused, some still read.
    assert {"refused", "read"} <= set(outcomes.values())
