"""Running the `morvik` command as users do: a separate process, its exit status and its two streams."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path


def morvik(*args: str | Path, cwd: Path | None = None, stdin: str | None = None) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [sys.executable, "-m", "morvik", *map(str, args)],
        cwd=cwd,
        capture_output=True,
        text=True,
        encoding="utf-8",
        input=stdin,
        timeout=120,
    )


def one_error_line(stderr: str) -> str:
    """The single line a refused input must give, with no traceback around it."""
    lines = stderr.splitlines()
    assert len(lines) == 1, stderr
    assert "Traceback" not in stderr
    return lines[0]
