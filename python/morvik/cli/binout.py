"""`morvik binout`: the branches and channels of a binout, or one branch over time as CSV."""

from __future__ import annotations

import argparse
import csv
import os
import re
import sys
import tempfile
from typing import TextIO

import morvik

from .decks import require_file
from .errors import UsageError, reading
from .progress import Progress

# State directories as the solver names them: d000001, d000002, ...
_STATE = re.compile(r"d[0-9]+\Z")


def run_binout(args: argparse.Namespace) -> int:
    require_file(args.file, "binout file")
    if args.path is None and args.csv is not None:
        raise UsageError("--csv needs a branch PATH to export, e.g. 'morvik binout binout nodout --csv out.csv'")
    with reading(args.file, "the binout"):
        return _binout(args, morvik.Binout(args.file))


def _binout(args: argparse.Namespace, binout: morvik.Binout) -> int:
    if args.path is None:
        write_listing(binout, [], sys.stdout)
        return 0
    segments = [s for s in args.path.split("/") if s]
    if not segments or not _is_dir(binout, segments):
        raise UsageError(f"{args.file}: no branch '{args.path}' (run 'morvik binout {args.file}' to list them)")
    if args.csv is None:
        write_listing(binout, segments, sys.stdout)
        return 0
    if not _states(binout, segments):
        raise UsageError(f"{args.file}: '{args.path}' holds no states to export")
    export_csv(binout, segments, args.csv)
    return 0


def _is_dir(binout: morvik.Binout, segments: list[str]) -> bool:
    parent, name = segments[:-1], segments[-1]
    try:
        return name in binout.channels(parent) and bool(binout.channels(segments))
    except (KeyError, RuntimeError):
        return False


def _states(binout: morvik.Binout, segments: list[str]) -> list[str]:
    return [c for c in binout.channels(segments) if _STATE.match(c)]


def _variables(binout: morvik.Binout, segments: list[str], states: list[str]) -> list[str]:
    return [c for c in binout.channels(segments + [states[0]]) if c != "time"]


def write_listing(binout: morvik.Binout, segments: list[str], out: TextIO) -> None:
    """Each state branch under `segments` with its states, ids and channels; a folder
    without state branches (a state directory, metadata) with what it holds."""
    branches = _branches(binout, segments)
    if not branches:
        for child in binout.channels(segments):
            out.write(f"{'/'.join(segments + [child])}\n")
        return
    for path in branches:
        states = _states(binout, path)
        variables = _variables(binout, path, states)
        try:
            n_ids = len(binout.ids("/".join(path)))
        except (KeyError, RuntimeError):
            n_ids = 0
        detail = f"{len(states)} state{'s' if len(states) != 1 else ''}"
        if n_ids:
            detail += f", {n_ids} id{'s' if n_ids != 1 else ''}"
        out.write(f"{'/'.join(path)}  ({detail})\n")
        for v in variables:
            out.write(f"  {v}\n")


def _branches(binout: morvik.Binout, segments: list[str]) -> list[list[str]]:
    """The state branches at or below `segments`: directories that hold state directories."""
    children = binout.channels(segments)
    if any(_STATE.match(c) for c in children):
        return [segments]
    found = []
    for child in children:
        path = segments + [child]
        if binout.channels(path):
            found.extend(_branches(binout, path))
    return found


def export_csv(binout: morvik.Binout, segments: list[str], target: str) -> None:
    branch = "/".join(segments)
    variables = _variables(binout, segments, _states(binout, segments))
    time = None
    header_vars, header_ids, columns = ["time"], ["id"], []
    with Progress(f"reading {branch}", len(variables)) as progress:
        for var in variables:
            try:
                series = binout.read_states(branch, var)
            except (KeyError, ValueError, RuntimeError) as e:
                # A variable that is not one row of numbers per state (text, a directory, states
                # of different lengths) has no column; say so rather than drop it silently.
                sys.stderr.write(f"morvik: {branch}/{var} not exported: {e}\n")
                progress.advance()
                continue
            if time is None:
                time = series["time"]
            values, ids = series["values"], series["ids"]
            for c in range(values.shape[1]):
                header_vars.append(var)
                header_ids.append(str(ids[c]) if len(ids) == values.shape[1] else "")
                columns.append(values[:, c])
            progress.advance()
    if time is None:
        raise UsageError(f"'{branch}' holds no variable that can be exported")
    if target == "-":
        _write_rows(sys.stdout, header_vars, header_ids, time, columns)
        return
    # The CSV goes to a temporary file beside the target first, so a failure never leaves
    # a half-written file in its place.
    folder = os.path.dirname(os.path.abspath(target))
    try:
        fd, tmp = tempfile.mkstemp(prefix=".morvik-", suffix=".csv", dir=folder)
    except OSError as e:
        raise UsageError(f"{target}: cannot write: {e.strerror or e}") from None
    try:
        with os.fdopen(fd, "w", newline="") as f:
            _write_rows(f, header_vars, header_ids, time, columns)
        os.chmod(tmp, 0o666 & ~_umask())
        os.replace(tmp, target)
    except OSError as e:
        os.unlink(tmp)
        raise UsageError(f"{target}: cannot write: {e.strerror or e}") from None
    except BaseException:
        os.unlink(tmp)
        raise


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


def _write_rows(out: TextIO, header_vars: list[str], header_ids: list[str], time, columns) -> None:
    w = csv.writer(out, lineterminator="\n")
    w.writerow(header_vars)
    w.writerow(header_ids)
    for t in range(len(time)):
        w.writerow([repr(float(time[t]))] + [repr(float(col[t])) for col in columns])
