"""The one timing helper of the benchmarks: best wall time of several runs."""

from __future__ import annotations

import time
from typing import Any, Callable


def best_of(fn: Callable[[], Any], runs: int = 5, inner: int = 1) -> float:
    """Best seconds per call of `fn` over `runs` runs of `inner` calls each."""
    return best_with_result(fn, runs, inner)[0]


def best_with_result(fn: Callable[[], Any], runs: int = 5, inner: int = 1) -> tuple[float, Any]:
    """Like best_of, also returning what the last call gave."""
    best, result = float("inf"), None
    for _ in range(runs):
        t0 = time.perf_counter()
        for _ in range(inner):
            result = fn()
        best = min(best, (time.perf_counter() - t0) / inner)
    return best, result
