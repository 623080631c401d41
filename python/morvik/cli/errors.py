"""The one error the command line turns into a message and exit status 2."""

from __future__ import annotations

from contextlib import contextmanager
from typing import Iterator


class UsageError(Exception):
    """Bad input from the user: a missing file, a bad rules file, a bad option.

    The message is printed on one line of stderr, after the program name; no
    traceback, since nothing in the program went wrong.
    """


@contextmanager
def reading(path: str, what: str) -> Iterator[None]:
    """Turn the reader's complaint about a damaged or foreign file into a `UsageError`.

    The readers raise `OSError`, `RuntimeError`, `ValueError` or `KeyError` for input they
    cannot make sense of (a truncated binout, a d3plot whose control words disagree); for
    the command line that is bad input, told in one line.
    """
    try:
        yield
    except BrokenPipeError:  # the reader of our output left; that is no fault of the file
        raise
    except (OSError, RuntimeError, ValueError, KeyError) as e:
        text = e.args[0] if isinstance(e, KeyError) and e.args else e
        raise UsageError(f"{path}: cannot read {what}: {text}") from None
