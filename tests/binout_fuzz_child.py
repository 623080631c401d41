"""Child process of the corruption test: exercises every reader entry point on mutated binouts.

Reads JSON cases from stdin, one per line: {"kind": "cut", "at": N} or
{"kind": "flip", "at": N, "xor": X}. Prints "start N" before each case and
"bad N <type>: <message>" for an exception that is not one of the documented
kinds; a crash shows as the process dying after a "start" line.
"""

import json
import os
import sys
import tempfile

import _morvik as m

DOCUMENTED = (KeyError, RuntimeError, ValueError, OSError, OverflowError)


def attempt(fn):
    try:
        return fn()
    except DOCUMENTED:
        return None


def exercise(path):
    b = attempt(lambda: m.Binout(path))
    if b is None:
        attempt(lambda: m.BinoutEditor(path))
        return
    repr(b)
    b.files
    pending, leaves = [[]], []
    while pending:
        p = pending.pop()
        value = attempt(lambda: b.read(*p))
        if isinstance(value, list):
            pending += [p + [c] for c in value]
        elif value is not None:
            leaves.append(p)
    attempt(lambda: b.read_many(leaves[:50]))
    for branch in attempt(lambda: b.read()) or []:
        attempt(lambda: b.ids(branch))
        attempt(lambda: b.legend(branch))
        attempt(lambda: b.title(branch))
        listing = attempt(lambda: b.read(branch))
        states = [c for c in listing if c[:1] == "d"] if isinstance(listing, list) else []
        variables = attempt(lambda: b.read(branch, states[0])) if states else None
        for var in variables if isinstance(variables, list) else []:
            attempt(lambda: b.read_states(branch, var))
            attempt(lambda: b.read(branch, var, ids=[0, 1, 52890]))
            attempt(lambda: b.read_time_series([branch, states[-1], var]))
    editor = attempt(lambda: m.BinoutEditor(path))
    if editor is not None:
        attempt(editor.to_bytes)  # a loaded name too long for a data record cannot be written


def main():
    original = open(sys.argv[1], "rb").read()
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "binout")
        for line in sys.stdin:
            case = json.loads(line)
            print("start", case["id"], flush=True)
            data = bytearray(original)
            if case["kind"] == "cut":
                del data[case["at"] :]
            else:
                data[case["at"]] ^= case["xor"]
            with open(path, "wb") as f:
                f.write(data)
            try:
                exercise(path)
            except Exception as e:  # anything undocumented is a finding, not a crash
                print("bad", case["id"], f"{type(e).__name__}: {e}", flush=True)
            except BaseException as e:  # the internal-failure exception
                print("bad", case["id"], f"{type(e).__name__}: {e}", flush=True)
    print("done", flush=True)


if __name__ == "__main__":
    main()
