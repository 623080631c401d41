"""The `morvik` command: check decks in CI, inspect decks, binouts and d3plots.

A thin layer over the Python API; `main` is the console script's entry point and
what `python -m morvik` runs. Exit status: 0 when the work is done and nothing
fails it, 1 when `check` found something at or above `--fail-on`, 2 for bad input
(a usage error, a deck or file that cannot be read, a bad rules file).
"""

from __future__ import annotations

import argparse
import os
import sys
from typing import NoReturn, Sequence

from .errors import UsageError

PROG = "morvik"


class _Parser(argparse.ArgumentParser):
    """argparse with its complaint on one line: usage text would bury it in a CI log."""

    def error(self, message: str) -> NoReturn:
        sys.stderr.write(f"{self.prog}: error: {message} (see '{self.prog} --help')\n")
        sys.exit(2)


def _jobs(text: str) -> int:
    try:
        n = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"must be a whole number of threads, got '{text}'") from None
    if n < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, got {n}")
    return n


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(prog=PROG, description="Check LS-DYNA keyword decks; inspect decks, binouts and d3plots.")
    parser.add_argument("--version", action="version", version=f"%(prog)s {_version()}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)
    commands.required = True

    check = commands.add_parser(
        "check",
        help="run validation rules over decks and print the findings",
        description="Parse the decks (each a root file and its includes) and run the rules over them. "
        "Exit status 0: nothing at or above --fail-on; 1: something was; 2: bad input.",
    )
    check.add_argument("decks", nargs="+", metavar="DECK", help="root keyword file of a deck")
    check.add_argument("--rules", metavar="FILE", help="TOML rules file (default: the built-in default rules)")
    check.add_argument("--format", choices=("text", "json", "sarif"), default="text", help="output form (default: text)")
    check.add_argument(
        "--fail-on",
        choices=("error", "warning", "info"),
        default="error",
        help="lowest severity that makes the exit status 1 (default: error)",
    )
    check.add_argument("--jobs", type=_jobs, metavar="N", help="worker threads (default: all cores)")

    tree = commands.add_parser("tree", help="print a deck's include tree", description="The include tree of a deck: "
                               "each file with how it is included, its id offsets and its size.")
    tree.add_argument("deck", metavar="DECK")

    keywords = commands.add_parser(
        "keywords", help="count a deck's keywords and definitions",
        description="Keyword counts per name over the whole deck, and definitions per kind.",
    )
    keywords.add_argument("deck", metavar="DECK")

    binout = commands.add_parser(
        "binout", help="list a binout's branches or export a branch as CSV",
        description="Without PATH, list the branches and their channels; with PATH (a branch such as nodout), "
        "list that branch's channels, or with --csv write them over time as CSV.",
    )
    binout.add_argument("file", metavar="FILE", help="binout file (continuation files binout%%NNN are read too)")
    binout.add_argument("path", nargs="?", metavar="PATH", help="a branch, e.g. nodout or elout/shell")
    binout.add_argument("--csv", metavar="OUT", help="write the branch's channels over time to OUT ('-' for stdout)")

    d3plot = commands.add_parser(
        "d3plot", help="summarise a d3plot", description="Counts, states, first and last time, result blocks "
        "present and word size of a d3plot family.",
    )
    d3plot.add_argument("file", metavar="FILE")
    return parser


def _version() -> str:
    from morvik import __version__

    return __version__


def main(argv: Sequence[str] | None = None) -> int:
    args = build_parser().parse_args(argv)
    try:
        if args.command == "check":
            from .check import run_check

            return run_check(args)
        if args.command == "tree":
            from .tree import run_tree

            return run_tree(args)
        if args.command == "keywords":
            from .keywords import run_keywords

            return run_keywords(args)
        if args.command == "binout":
            from .binout import run_binout

            return run_binout(args)
        from .d3plot import run_d3plot

        return run_d3plot(args)
    except UsageError as e:
        sys.stderr.write(f"{PROG}: {e}\n")
        return 2
    except BrokenPipeError:
        # `morvik keywords big.k | head`: the reader left; not an error of ours.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 0
    except KeyboardInterrupt:
        return 130
