"""Opening the files named on the command line, with one clear line for each that cannot be."""

from __future__ import annotations

import os
import re
import stat

from .errors import UsageError

# A keyword deck is text, apart from encrypted sections, which hold raw bytes between
# their armour lines. A NUL byte anywhere else in the first block means a result file or
# an executable was named by mistake, which the deck reader would take as one odd block.
_SNIFF = 64 * 1024
_ENCRYPTED = re.compile(rb"-----BEGIN PGP MESSAGE-----.*?(?:-----END PGP MESSAGE-----|\Z)", re.DOTALL)


def deck_problem(path: str) -> str | None:
    """Why `path` cannot be checked as a deck root, or None when it can be read as one."""
    try:
        st = os.stat(path)
    except OSError as e:
        return _os_reason(e)
    if stat.S_ISDIR(st.st_mode):
        return "is a directory, not a keyword file"
    if not stat.S_ISREG(st.st_mode):
        return "is not a regular file"
    try:
        with open(path, "rb") as f:
            head = f.read(_SNIFF)
    except OSError as e:
        return _os_reason(e)
    if b"\0" in _ENCRYPTED.sub(b"", head):
        return "is a binary file, not a keyword deck"
    return None


def require_file(path: str, what: str) -> None:
    """`UsageError` unless `path` is a regular file that can be opened (a result file's first member)."""
    try:
        st = os.stat(path)
    except OSError as e:
        raise UsageError(f"{path}: {_os_reason(e)}") from None
    if stat.S_ISDIR(st.st_mode):
        raise UsageError(f"{path}: is a directory, not a {what}")
    try:
        with open(path, "rb"):
            pass
    except OSError as e:
        raise UsageError(f"{path}: {_os_reason(e)}") from None


def require_deck(path: str) -> None:
    problem = deck_problem(path)
    if problem is not None:
        raise UsageError(f"{path}: {problem}")


def _os_reason(e: OSError) -> str:
    if isinstance(e, FileNotFoundError):
        return "no such file"
    if isinstance(e, PermissionError):
        return "permission denied"
    return (e.strerror or str(e)).lower()
