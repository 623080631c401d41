"""A count of work done, drawn on stderr only when stderr is a terminal.

Piped or redirected output (a CI log, a file) stays free of carriage returns
and partial lines, so the progress line is for a person watching, nothing more.
"""

from __future__ import annotations

import sys
import time
from typing import TextIO

# Redraw at most this often: a line per item would cost more than small items take.
_INTERVAL = 0.1


class Progress:
    def __init__(self, what: str, total: int, stream: TextIO | None = None) -> None:
        self._stream = sys.stderr if stream is None else stream
        self._what = what
        self._total = total
        self._done = 0
        self._drawn_at = 0.0
        self._width = 0
        try:
            self._live = self._stream.isatty()
        except (AttributeError, ValueError):
            self._live = False

    @property
    def live(self) -> bool:
        """Whether anything is drawn: work may then be cut into steps to have something to count."""
        return self._live

    def advance(self, count: int = 1) -> None:
        self._done += count
        if not self._live:
            return
        now = time.monotonic()
        if now - self._drawn_at >= _INTERVAL or self._done >= self._total:
            self._drawn_at = now
            self._draw(f"{self._what}: {self._done}/{self._total}")

    def close(self) -> None:
        """Erase the line, so that what is printed next starts on a clean line."""
        if self._live and self._width:
            self._draw("")
            self._stream.write("\r")
            self._stream.flush()
            self._width = 0

    def __enter__(self) -> Progress:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def _draw(self, text: str) -> None:
        self._stream.write("\r" + text.ljust(self._width))
        self._stream.flush()
        self._width = max(self._width, len(text))
