"""FIFOs, sockets and devices, where a keyword file is expected.

Reading a FIFO waits for a writer and for its end, and reading a device may
never end; an include walk must never wait on either, so both walks treat
such an include like a file that cannot be opened. Writing to a FIFO either
fails at once (no reader) or completes (a reader, even a thread of this
process). Each case runs in a subprocess with a timeout, so that a call that
blocks fails the test instead of hanging the run.
"""
import os
import subprocess
import sys
import textwrap

import pytest

SETUP = """
import os, socket, subprocess, sys, threading, _morvik as m
kind, folder = sys.argv[1], sys.argv[2]
special = os.path.join(folder, "special.k")
if kind == "fifo":
    os.mkfifo(special)
    keep = os.open(special, os.O_RDWR | os.O_NONBLOCK)   # a writer that never closes
elif kind == "socket":
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(special)
    sock.listen()
elif kind == "device":
    os.symlink("/dev/zero", special)
elif kind == "stdin":
    os.symlink("/dev/stdin", special)                    # fed by a pipe that stays open
main = os.path.join(folder, "main.k")
open(os.path.join(folder, "ok.k"), "wb").write(b"*NODE\\n")
open(main, "wb").write(b"*INCLUDE\\nspecial.k\\n*INCLUDE\\nok.k\\n")
"""


def run(code, *args, timeout=60):
    proc = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        pytest.fail("the call blocked")
    assert proc.returncode == 0, err
    return out


@pytest.mark.parametrize("kind", ["fifo", "socket", "device", "stdin"])
def test_include_naming_a_special_file(tmp_path, kind):
    out = run(
        SETUP
        + """
try:
    m.parse_include_tree(main)
except OSError as e:
    print(e.strerror or e)
print([os.path.basename(n["path"]) for n in m._include_walk(main)])
""",
        kind,
        tmp_path,
        timeout=20,
    )
    special = tmp_path / "special.k"
    reason = {
        "fifo": f"{special}: not a regular file",
        "socket": f"{special}: No such device or address (os error 6)",  # sockets cannot be opened
        "device": "/dev/zero: not a regular file",
        "stdin": f"{special}: not a regular file",  # a pipe has no path to canonicalise
    }[kind]
    assert out.splitlines() == [f"Cannot open file {reason}", "['main.k', 'ok.k']"]


WRITERS = {
    "KeywordFile.write": "m.parse_keyword_file(deck).write(target)",
    "write_keyword": "m.write_keyword(target, 'NODE', {'nid': np.arange(ROWS, dtype=np.int64)})",
}


@pytest.mark.parametrize("call", WRITERS.values(), ids=WRITERS.keys())
def test_write_to_a_fifo_without_reader_fails_at_once(tmp_path, call):
    target = tmp_path / "out.k"
    os.mkfifo(target)
    (tmp_path / "deck.k").write_bytes(b"*NODE\n1\n")
    out = run(
        """
        import sys, numpy as np, _morvik as m
        deck, target, ROWS = sys.argv[1], sys.argv[2], 3
        try:
            CALL
        except OSError as e:
            print(type(e).__name__, e.errno, e.strerror, e.filename == target)
        """.replace("CALL", call),
        tmp_path / "deck.k",
        target,
        timeout=20,
    )
    assert out.strip() == "OSError 6 No such device or address (os error 6) True"


@pytest.mark.parametrize("call", WRITERS.values(), ids=WRITERS.keys())
def test_write_to_a_fifo_read_by_a_thread_completes(tmp_path, call):
    # More than a pipe holds, so the write must wait for the reading thread,
    # which needs the interpreter lock to read.
    target = tmp_path / "out.k"
    os.mkfifo(target)
    deck = b"*NODE\n" + b"       1     0.0     0.0     0.0\n" * 20_000
    (tmp_path / "deck.k").write_bytes(deck)
    out = run(
        """
        import sys, threading, numpy as np, _morvik as m
        deck, target, ROWS = sys.argv[1], sys.argv[2], 100_000
        got = []
        def read():
            with open(target, "rb") as f:
                got.append(f.read())
        t = threading.Thread(target=read)
        t.start()
        while True:                      # wait until the reader has the FIFO open
            try:
                CALL
                break
            except OSError:
                pass
        t.join()
        print(len(got[0]))
        """.replace("CALL", call),
        tmp_path / "deck.k",
        target,
        timeout=20,
    )
    expect = len(deck) if "parse_keyword_file" in call else len(b"*KEYWORD\n*NODE\n*END\n") + sum(
        len(str(i)) + 1 for i in range(100_000))
    assert int(out) == expect


@pytest.mark.parametrize("call", WRITERS.values(), ids=WRITERS.keys())
def test_write_to_a_device(tmp_path, call):
    (tmp_path / "deck.k").write_bytes(b"*NODE\n1\n")
    out = run(
        """
        import sys, numpy as np, _morvik as m
        deck, target, ROWS = sys.argv[1], "/dev/null", 3
        CALL
        print("done")
        """.replace("CALL", call),
        tmp_path / "deck.k",
    )
    assert out.strip() == "done"
