"""Files that shrink while they are open.

Large keyword files are memory-mapped. Saving over such a file with
`open(path, "wb")` truncates it before the new bytes are built, and another
program may truncate it at any time; reading a page that the file no longer
has would kill the interpreter with SIGBUS. An edited file keeps its own
copy of its bytes, small files are read into memory, and every other read of
a shrunk file ends with an OSError naming the file. Each case runs in a
subprocess, so that a regression shows as a failed test rather than a dead
test run.
"""
import signal
import subprocess
import sys
import textwrap

import pytest

import _morvik as m

NODE_LINE = b"       1     0.0     0.0     0.0\n"
BIG = 200_000  # node lines: 6.6 MB, well above the size from which files are mapped


def run(code, *args):
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr or f"exit code {out.returncode}"
    return out.stdout


def deck(lines):
    return b"*KEYWORD\n*NODE\n" + NODE_LINE * lines + b"*END\n"


@pytest.mark.parametrize("lines", [3, BIG], ids=["small", "mapped"])
def test_saving_an_edited_file_over_itself_with_open(tmp_path, lines):
    path = tmp_path / "deck.k"
    path.write_bytes(deck(lines))
    run(
        """
        import sys, _morvik as m
        p = sys.argv[1]
        kf = m.parse_keyword_file(p)
        kf.set_keyword(0, "KEYWORD", [], ["LONG=S"])
        with open(p, "wb") as f:
            f.write(kf.to_bytes())
        print(kf.block_names())
        """,
        path,
    )
    assert path.read_bytes() == deck(lines).replace(b"*KEYWORD\n", b"*KEYWORD LONG=S\n", 1)


def test_saving_a_small_unedited_file_over_itself_keeps_it(tmp_path):
    path = tmp_path / "deck.k"
    path.write_bytes(deck(3))
    run(
        """
        import sys, _morvik as m
        kf = m.parse_keyword_file(sys.argv[1])
        with open(sys.argv[1], "wb") as f:
            f.write(kf.to_bytes())
        """,
        path,
    )
    assert path.read_bytes() == deck(3)


READS = {
    "to_bytes": "kf.to_bytes()",
    "block_names": "kf.block_names()",
    "keyword": "kf.keyword(1)",
    "parse_schema": "kf.parse_schema('NODE', [[('nid', 'int', 8, 1), ('x', 'float', 16, 1)]], True)",
    "parse_builtin": "kf.parse_builtin('NODE')",
    "write": "kf.write(sys.argv[1] + '.out')",
    "set_keyword": "kf.set_keyword(1, 'NODE', [])",
}


@pytest.mark.parametrize("call", READS.values(), ids=READS.keys())
def test_reading_a_truncated_mapped_file_raises_oserror(tmp_path, call):
    path = tmp_path / "deck.k"
    path.write_bytes(deck(BIG))
    out = run(
        f"""
        import os, sys, _morvik as m
        kf = m.parse_keyword_file(sys.argv[1])
        os.truncate(sys.argv[1], 0)
        for attempt in range(2):          # and it stays so
            try:
                {call}
                print("no error")
            except OSError as e:
                print(type(e).__name__, e)
        print(repr(kf), kf.dirty)
        """,
        path,
    )
    lines = out.splitlines()
    want = f"OSError Cannot read {path}: the file shrank while it was open"
    assert lines[:2] == [want, want]
    assert lines[2] == f"KeywordFile('{path}', 3 blocks) False"
    assert not (tmp_path / "deck.k.out").exists()


def test_truncation_while_reads_run_on_other_threads(tmp_path):
    # Reads with the GIL released run on a thread (and the pool) while the
    # main thread truncates the file: each read either finishes as if nothing
    # happened or raises, and once a read has raised, every later one does.
    path = tmp_path / "deck.k"
    out = run(
        """
        import os, sys, threading, _morvik as m
        p = sys.argv[1]
        body = b"*KEYWORD\\n*NODE\\n" + b"       1     0.0     0.0     0.0\\n" * 400_000 + b"*END\\n"
        schema = [[("nid", "int", 8, 1), ("x", "float", 16, 1)]]
        for round in range(4):
            open(p, "wb").write(body)
            kf = m.parse_keyword_file(p)
            outcomes = []
            started = threading.Event()
            def read():
                while not outcomes or outcomes[-1] != "OSError":
                    try:
                        outcomes.append(len(kf.parse_schema("NODE", schema, True)["nid"]))
                    except OSError:
                        outcomes.append("OSError")
                    started.set()
            t = threading.Thread(target=read)
            t.start()
            started.wait()
            os.truncate(p, 100 if round % 2 else 0)
            t.join()
            print(outcomes)
        """,
        path,
    )
    for line in out.splitlines():
        outcomes = eval(line)
        assert outcomes[-1] == "OSError" and set(outcomes[:-1]) <= {400_000}


def test_include_walk_of_a_file_truncated_during_the_walk(tmp_path):
    # The walk releases the GIL, so a timer thread truncates the included
    # file at some point of the walk: before it is mapped (an empty file),
    # while it is scanned (OSError), or after (the whole tree).
    big = tmp_path / "big.k"
    (tmp_path / "main.k").write_bytes(b"*INCLUDE\nbig.k\n")
    out = run(
        """
        import os, sys, threading, _morvik as m
        root, big = sys.argv[1], sys.argv[2]
        body = b"*INCLUDE_PATH\\nd\\n" * 300_000
        for round in range(40):
            open(big, "wb").write(body)
            t = threading.Timer(0.002 * round, os.truncate, (big, 0))
            t.start()
            try:
                m.parse_include_tree(root)
                print("tree")
            except OSError as e:
                print(e)
                break
            finally:
                t.join()
        """,
        tmp_path / "main.k",
        big,
    )
    lines = out.splitlines()
    assert set(lines[:-1]) <= {"tree"}
    assert lines[-1] in ("tree", f"Cannot read {big}: the file shrank while it was open")


def test_other_bus_errors_still_end_the_process(tmp_path):
    # A fault in memory that morvik did not map is not ours to excuse.
    path = tmp_path / "other.bin"
    path.write_bytes(b"x" * 65536)
    big = tmp_path / "deck.k"
    big.write_bytes(deck(BIG))
    code = textwrap.dedent(
        """
        import mmap, os, sys, _morvik as m
        kf = m.parse_keyword_file(sys.argv[2])     # our handler is installed
        f = open(sys.argv[1], "r+b")
        mm = mmap.mmap(f.fileno(), 65536)
        os.truncate(sys.argv[1], 0)
        print(mm[40000])
        """
    )
    out = subprocess.run([sys.executable, "-c", code, str(path), str(big)], capture_output=True, timeout=60)
    # Killed by the signal, or by the handler that was there before ours
    # (the sanitizers' reports end the process with an exit code).
    assert out.returncode != 0 and out.stdout == b""
    assert out.returncode == -signal.SIGBUS or b"Sanitizer" in out.stderr


def test_unedited_file_written_to_its_own_path(tmp_path):
    # KeywordFile.write replaces the file; the map keeps reading the old bytes.
    path = tmp_path / "deck.k"
    path.write_bytes(deck(BIG))
    kf = m.parse_keyword_file(str(path))
    kf.write(str(path))
    kf.write(str(path))
    assert path.read_bytes() == deck(BIG) and kf.to_bytes() == deck(BIG)


# Result files: one reader per format, each read checked once it is done.
BINOUT_READS = {
    "read": "b.read('nodout', 'x')",
    "read_states": "b.read_states('nodout', 'x')",
    "read_f64": "b.read_f64(['nodout', 'd000001', 'x'])",
    "channels": "b.channels(['nodout'])",
    "ids": "b.ids('nodout')",
    "read_many": "b.read_many([['nodout', 'd000002', 'x']])",
}


@pytest.mark.parametrize("call", BINOUT_READS.values(), ids=BINOUT_READS.keys())
def test_reading_a_truncated_binout_raises_oserror(tmp_path, call):
    path = tmp_path / "binout"
    run(
        """
        import sys, numpy as np, _morvik as m
        e = m.BinoutEditor()
        e.set(["nodout", "metadata", "ids"], np.arange(1, 1001, dtype=np.int32))
        for s in range(1, 501):   # 2 MB, well above the size from which files are mapped
            e.set(["nodout", f"d{s:06d}", "time"], np.array([s * 1e-3], dtype=np.float32))
            e.set(["nodout", f"d{s:06d}", "x"], np.full(1000, s, dtype=np.float32))
        e.write(sys.argv[1])
        """,
        path,
    )
    out = run(
        f"""
        import os, sys, _morvik as m
        b = m.Binout(sys.argv[1])
        os.truncate(sys.argv[1], os.path.getsize(sys.argv[1]) // 3)
        try:
            {call}
            print("no error")
        except OSError as e:
            print(type(e).__name__, e)
        """,
        path,
    )
    assert out.splitlines() == [f"OSError Cannot read {path}: the file shrank while it was open"]


# A zero-copy view reads nothing when it is made: its pages are read later
# by NumPy, and show zeros where the file lost them (never a fault).
D3PLOT_READS = {
    "block (copy)": "d.block(m.StateBlock.Displacement, states=[2, 0])",
    "node_coordinates": "d.node_coordinates(3)",
    "node_coordinates_all": "d.node_coordinates_all()",
    "displacement_magnitudes": "d.displacement_magnitudes(3)",
}


@pytest.mark.parametrize("call", D3PLOT_READS.values(), ids=D3PLOT_READS.keys())
def test_reading_a_truncated_d3plot_raises_oserror(tmp_path, call):
    path = tmp_path / "d3plot"
    out = run(
        f"""
        import os, sys, numpy as np, _morvik as m
        xyz = np.random.default_rng(1).normal(size=(40_000, 3))   # 0.5 MB a state
        w = m.D3plotWriter(xyz)
        for s in range(6):
            w.add_state(float(s), xyz + s)
        w.write(sys.argv[1])
        d = m.open_d3plot(sys.argv[1])
        os.truncate(sys.argv[1], os.path.getsize(sys.argv[1]) // 2)
        try:
            {call}
            print("no error")
        except OSError as e:
            print(type(e).__name__, e)
        """,
        path,
    )
    assert out.splitlines() == [f"OSError Cannot read {path}: the file shrank while it was open"]
