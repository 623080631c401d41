"""`morvik check`: run the rules over decks and print the findings as text, JSON or SARIF."""

from __future__ import annotations

import argparse
import json
import sys
from typing import Any, TextIO

from .decks import deck_problem
from .findings import CheckResult, display_path
from .progress import Progress
from .rules_file import default_rules, load_rules
from .sarif import sarif_log
from .workspace import check_decks


def run_check(args: argparse.Namespace) -> int:
    rules = load_rules(args.rules) if args.rules else default_rules()
    result = CheckResult()
    roots = list(dict.fromkeys(args.decks))  # a deck named twice is checked once
    readable = []
    for root in roots:
        problem = deck_problem(root)
        if problem is None:
            readable.append(root)
        else:
            result.unreadable.append((root, problem))
    with Progress("checking decks", len(readable)) as progress:
        outcomes = check_decks(readable, rules, args.jobs, progress)
    for root, outcome in zip(readable, outcomes):
        if isinstance(outcome, str):
            result.unreadable.append((root, outcome))
        else:
            result.add_deck(root, *outcome)
    # Keep the order of the command line in the messages about decks that were not read.
    order = {root: i for i, root in enumerate(roots)}
    result.unreadable.sort(key=lambda pair: order[pair[0]])
    for root, problem in result.unreadable:
        sys.stderr.write(f"morvik: {root}: {problem}\n")

    out = sys.stdout
    if args.format == "text":
        write_text(result, out)
    elif args.format == "json":
        json.dump(json_document(result), out, indent=2, ensure_ascii=False)
        out.write("\n")
    else:
        json.dump(sarif_log(result), out, indent=2, ensure_ascii=False)
        out.write("\n")
    out.flush()
    if result.unreadable:
        return 2
    return 1 if result.fails(args.fail_on) else 0


def _where(path: str, line: int) -> str:
    # Line 0 means the check has no line; 'file:0:' would send an editor nowhere.
    return f"{display_path(path)}:{line}" if line > 0 else display_path(path)


def write_text(result: CheckResult, out: TextIO) -> None:
    for item in result.items:
        out.write(f"{_where(item.file, item.line)}: {item.severity}: {item.message} [{item.rule}]\n")
    out.write(result.summary() + "\n")
    for n in result.not_checked:
        out.write(f"not checked: {_where(n.file, n.line)}: {n.message}\n")


def json_document(result: CheckResult) -> dict[str, Any]:
    findings = [
        {
            "file": item.file,
            "path": display_path(item.file),
            "line": item.line,
            "severity": item.severity,
            "rule": item.rule,
            "keyword": item.keyword,
            "message": item.message,
            "decks": item.decks,
        }
        for item in result.items
    ]
    summary = {
        "text": result.summary(),
        "decks": len(result.decks),
        "findings": len(result.items),
        "errors": result.count("error"),
        "warnings": result.count("warning"),
        "infos": result.count("info"),
        "not_checked": [
            {"file": n.file, "line": n.line, "message": n.message, "decks": n.decks} for n in result.not_checked
        ],
        "unreadable": [{"deck": root, "message": problem} for root, problem in result.unreadable],
    }
    return {"findings": findings, "summary": summary}
