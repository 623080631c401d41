"""Corrupt binouts never crash the interpreter.

The real solver file is cut at many offsets and has single bytes flipped at
many positions (the header, the symbol tables and their neighbours, and
anywhere else); every open and read must either work or raise one of the
documented exceptions. The reads run in a child process, so that a crash or
a hang fails this test instead of taking pytest down.
"""

import json
import random
import subprocess
import sys
from pathlib import Path

import pytest

from lsda_bytes import walk

HERE = Path(__file__).resolve().parent


def table_spans(data):
    """(start, end) of every symbol table, found by following the chain as the format describes."""
    spans, table, seen = [], int.from_bytes(data[17:25], "little"), set()
    while table and table not in seen and table < len(data):
        seen.add(table)
        end = table + int.from_bytes(data[table : table + 8], "little")
        spans.append((table, end))
        table = int.from_bytes(data[end - 8 : end], "little")
    return spans


def cases(data):
    rng = random.Random(20240611)
    spans = table_spans(data)
    assert len(spans) > 100 and walk(data)  # the file is what the cases assume
    cuts = set(range(0, 40)) | {rng.randrange(len(data)) for _ in range(60)}
    for start, end in spans[:3] + spans[-2:]:
        cuts |= {start, start + 1, start + 9, start + 17, (start + end) // 2, end - 9, end - 1}
    flips = [(at, 0xFF) for at in range(0, 26)]
    for start, end in rng.sample(spans, 30):
        flips += [(rng.randrange(start, end), rng.randrange(1, 256)) for _ in range(6)]
    for start, _ in spans[:5]:
        flips += [(at, rng.choice([0x01, 0x80, 0xFF])) for at in range(start, start + 40)]
    flips += [(rng.randrange(len(data)), rng.randrange(1, 256)) for _ in range(40)]
    out = [{"kind": "cut", "at": at} for at in sorted(cuts)]
    out += [{"kind": "flip", "at": at, "xor": x} for at, x in flips]
    for i, case in enumerate(out):
        case["id"] = i
    return out


def test_cut_and_flipped_binouts_raise_documented_errors_only(corpus_dir):
    source = corpus_dir / "results/binout/binout"
    all_cases = cases(source.read_bytes())
    run = subprocess.run(
        [sys.executable, str(HERE / "binout_fuzz_child.py"), str(source)],
        input="\n".join(json.dumps(c) for c in all_cases),
        capture_output=True,
        text=True,
        timeout=600,
    )
    lines = run.stdout.splitlines()
    started = [int(line.split()[1]) for line in lines if line.startswith("start")]
    if run.returncode != 0 or not lines or lines[-1] != "done":
        last = all_cases[started[-1]] if started else None
        pytest.fail(f"child died with {run.returncode} during case {last}:\n{run.stderr[-2000:]}")
    bad = [line for line in lines if line.startswith("bad")]
    assert bad == []
    assert len(started) == len(all_cases)
