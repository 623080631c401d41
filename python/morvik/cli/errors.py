"""The one error the command line turns into a message and exit status 2."""

from __future__ import annotations


class UsageError(Exception):
    """Bad input from the user: a missing file, a bad rules file, a bad option.

    The message is printed on one line of stderr, after the program name; no
    traceback, since nothing in the program went wrong.
    """
