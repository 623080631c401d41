"""Calls that promise to release the interpreter lock really do.

Each test fails when the lock is kept: either a thread that the call waits
for needs the lock (the call would wait forever; the subprocess times out),
or a thread that only counts must keep running while the call works.
"""
import os
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np

import _morvik as m


def test_parse_keyword_file_releases_the_lock(tmp_path):
    # The file is a FIFO that a Python thread fills after the read has begun:
    # if the read kept the lock, that thread could never write.
    fifo = tmp_path / "deck.k"
    os.mkfifo(fifo)
    code = textwrap.dedent(
        """
        import os, sys, threading, time, _morvik as m
        fifo = sys.argv[1]
        writer = os.open(fifo, os.O_RDWR)        # a writer exists before the read starts
        def feed():
            time.sleep(0.2)
            os.write(writer, b"*KEYWORD\\n*NODE\\n1\\n*END\\n")
            os.close(writer)
        threading.Thread(target=feed).start()
        print(m.parse_keyword_file(fifo).block_names())
        """
    )
    out = subprocess.run([sys.executable, "-c", code, str(fifo)], capture_output=True, text=True, timeout=30)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "['KEYWORD', 'NODE', 'END']"


def longest_pause_of_another_thread(call):
    """(longest time another thread stood still during `call`, duration of `call`)."""
    state = {"stop": False, "pauses": [], "ticks": 0}

    def tick():
        last = time.perf_counter()
        while not state["stop"]:
            now = time.perf_counter()
            if now - last > 0.001:
                state["pauses"].append((last, now))
            last = now
            state["ticks"] += 1

    ticker = threading.Thread(target=tick)
    ticker.start()
    while state["ticks"] < 1000:
        time.sleep(0.001)
    start = time.perf_counter()
    call()
    end = time.perf_counter()
    state["stop"] = True
    ticker.join()
    overlaps = [min(b, end) - max(a, start) for a, b in state["pauses"]]
    return max([0.0] + overlaps), end - start


def test_parse_include_tree_lets_other_threads_run(tmp_path):
    # About a third of a second of walking (200,000 includes of a missing
    # file, each looked up on disk). Holding the lock would stop the other
    # thread for all of it; sharing it, the other thread is never stopped for
    # more than a fraction, even on a busy machine.
    main = tmp_path / "main.k"
    main.write_bytes(b"*INCLUDE\nmissing.k\n" * 300_000)
    pause, duration = longest_pause_of_another_thread(lambda: m.parse_include_tree(str(main)))
    assert duration > 0.1
    assert pause < 0.5 * duration, (pause, duration)


def test_butterworth_lets_other_threads_run():
    # A long channel through a high-order filter: a fraction of a second of
    # filtering, during which the other thread keeps counting.
    x = np.random.default_rng(1).standard_normal(2_000_000)
    pause, duration = longest_pause_of_another_thread(lambda: m.butterworth(x, 64, 100.0, 10_000.0))
    assert duration > 0.1
    assert pause < 0.5 * duration, (pause, duration)
