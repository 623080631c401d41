"""Batches of a study: many root decks validated together, on this machine or on a Dask cluster,
and one function mapped over the study's result files.

Variant studies produce hundreds of root decks around the same mesh and material files. Here
they are validated through one :class:`morvik.Workspace`, which reads each shared file once;
with a ``dask.distributed.Client`` the roots are grouped by the files they share, so that the
decks of one mesh go to the same task and each worker reads that mesh once.

Dask is optional (``pip install "morvik[dask]"``): it is imported only by the code paths that
are given a client, and nothing else in morvik imports it.
"""

from __future__ import annotations

import os
import sys
from collections.abc import Callable, Sequence
from typing import Any, Union, cast

import _morvik

__all__ = ["validate_paths", "map_results"]

_PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
# A progress callback is called with (done, total) as roots are finished.
Progress = Callable[[int, int], object]


def validate_paths(
    paths: Sequence[_PathLike],
    rules: Sequence[_morvik.Rule],
    client: Any = None,
    progress: Progress | bool | None = None,
) -> list[_morvik.Report]:
    """Validate every root deck in `paths` with `rules`; one `Report` per root, in input order.

    A root that cannot be read (missing, unreadable, not a file) gives a report holding one
    Error finding with the reason, so that one bad path never fails the batch. Without a
    `client` the roots are parsed and validated in this process on one `Workspace`. With a
    `dask.distributed.Client` the roots are grouped by the files they share (decks sharing a
    mesh go to the same task, a group larger than its share of the workers is split into one
    chunk per worker) and the reports come back as pickles.

    `progress`: a callable `(done, total)`; `False` for none; by default a count on stderr when
    stderr is a terminal (with a client, Dask's own progress bar).
    """
    paths = _as_paths(paths)
    rules = list(rules)
    if client is None:
        return _validate_here(paths, rules, _reporter(progress, len(paths)))
    return _validate_on(client, paths, rules, progress)


def map_results(paths: Sequence[_PathLike], fn: Callable[[Any], object], client: Any = None) -> list[object]:
    """Apply `fn(path)` to every result file in `paths` (binout, d3plot, ...); the results in
    input order.

    A path for which `fn` raises gives the exception object in its slot, so that one broken
    result file never fails the batch. With a `dask.distributed.Client` the calls run on the
    cluster (`fn` and its results must pickle); otherwise here, one after the other.
    """
    paths = list(paths)
    if client is None:
        return [_guarded_call(fn, p) for p in paths]
    futures = client.map(_guarded_call, [fn] * len(paths), paths, pure=False)
    return list(client.gather(futures))


# ---------------------------------------------------------------- in this process


def _as_paths(paths: Sequence[_PathLike]) -> list[_PathLike]:
    if isinstance(paths, (str, bytes)):
        raise TypeError("paths must be a sequence of paths, not a single path")
    return [os.fspath(p) for p in paths]


def _shown(path: _PathLike) -> str:
    return path if isinstance(path, str) else os.fsdecode(path)


def _error_report(path: _PathLike, error: BaseException) -> _morvik.Report:
    # Findings and reports are not built from Python otherwise; their
    # pickled form is the one way in, and Severity.Error is its member 0.
    finding = _morvik._unpickle("Finding", ("parse_deck", 0, "", _shown(path), 0, str(error)))
    return cast(_morvik.Report, _morvik._unpickle("Report", ([finding],)))


def _reporter(progress: Progress | bool | None, total: int) -> Callable[[int], None] | None:
    if progress is False or total == 0:
        return None
    if callable(progress):
        return lambda done: progress(done, total)
    if progress is True or sys.stderr.isatty():

        def count(done: int) -> None:
            end = "\n" if done == total else ""
            print(f"\rvalidated {done}/{total} decks", end=end, file=sys.stderr, flush=True)

        return count
    return None


def _validate_here(
    paths: list[_PathLike],
    rules: list[_morvik.Rule],
    report: Callable[[int], None] | None = None,
    jobs: int | None = None,
) -> list[_morvik.Report]:
    ws = _morvik.Workspace(jobs)
    reports: list[_morvik.Report | None] = [None] * len(paths)
    # Decks go through in slices, each parsed, then validated side by side,
    # then dropped: the shared files stay in the workspace, while what each
    # deck builds for itself (its id sets) is held for one slice only.
    step = max(8, 4 * (jobs or os.cpu_count() or 1))
    for start in range(0, len(paths), step):
        decks: list[_morvik.Deck] = []
        places: list[int] = []
        for i in range(start, min(start + step, len(paths))):
            try:
                decks.append(ws.parse_deck(paths[i]))
                places.append(i)
            except (RuntimeError, OSError) as e:
                reports[i] = _error_report(paths[i], e)
        for i, r in zip(places, ws.validate_decks(decks, rules)):
            reports[i] = r
        del decks
        if report:
            report(min(start + step, len(paths)))
    return reports  # type: ignore[return-value]


def _guarded_call(fn: Callable[[Any], object], path: Any) -> object:
    try:
        return fn(path)
    except Exception as e:  # handed back in the path's slot
        return e


# ---------------------------------------------------------------- on a cluster


def _validate_on(client: Any, paths: list[_PathLike], rules: list[_morvik.Rule], progress: Any) -> list[_morvik.Report]:
    workers = max(1, len(client.scheduler_info().get("workers", {})))
    tasks = _tasks(_morvik._deck_files(paths), workers)
    futures = [client.submit(_validate_task, [paths[i] for i in task], rules, pure=False) for task in tasks]
    _follow(futures, len(paths), tasks, progress)
    reports: list[_morvik.Report | None] = [None] * len(paths)
    for task, found in zip(tasks, client.gather(futures)):
        for i, r in zip(task, found):
            reports[i] = r
    return reports  # type: ignore[return-value]


def _validate_task(paths: list[_PathLike], rules: list[_morvik.Rule]) -> list[_morvik.Report]:
    """One task on a worker: its roots on one workspace, within the worker's threads."""
    return _validate_here(paths, rules, None, _worker_threads())


def _worker_threads() -> int | None:
    from distributed import get_worker

    try:
        threads = getattr(get_worker(), "nthreads", None)
    except ValueError:  # not on a worker (a synchronous client)
        return None
    return int(threads) if threads else None


def _tasks(files: list[list[str] | str], workers: int) -> list[list[int]]:
    """Roots (by index) grouped into tasks: roots that share a file are one group; a group of more
    than its share of the roots (total / workers) is cut into one chunk per worker."""
    n = len(files)
    parent = list(range(n))

    def find(i: int) -> int:
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    first_root: dict[str, int] = {}
    for i, listed in enumerate(files):
        if isinstance(listed, str):  # the root cannot be read: a task of its own
            continue
        for f in listed:
            j = first_root.setdefault(f, i)
            a, b = find(i), find(j)
            if a != b:
                parent[max(a, b)] = min(a, b)
    groups: dict[int, list[int]] = {}
    for i in range(n):
        groups.setdefault(find(i), []).append(i)
    share = -(-n // workers)
    tasks: list[list[int]] = []
    for group in groups.values():
        if len(group) <= share:
            tasks.append(group)
            continue
        chunks = min(workers, len(group))
        for c in range(chunks):
            tasks.append(group[c * len(group) // chunks : (c + 1) * len(group) // chunks])
    return tasks


def _follow(futures: list[Any], total: int, tasks: list[list[int]], progress: Any) -> None:
    if progress is False or not futures:
        return
    if callable(progress):
        from distributed import as_completed

        index = {f.key: len(t) for f, t in zip(futures, tasks)}
        done = 0
        for f in as_completed(futures):
            done += index[f.key]
            progress(done, total)
        return
    if progress is True or sys.stderr.isatty():
        from distributed import progress as dask_progress

        dask_progress(futures)
