"""Findings as a SARIF 2.1.0 log, the form code-review platforms show beside the offending line."""

from __future__ import annotations

import os
import urllib.parse
from pathlib import Path
from typing import Any

import morvik

from .findings import CheckResult, Item

SARIF_SCHEMA = "https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/sarif-schema-2.1.0.json"
_LEVELS = {"error": "error", "warning": "warning", "info": "note"}
# Review platforms resolve relative artifact URIs against the checkout; this base names
# the folder the check ran in, where those URIs start.
_BASE = "WORKDIR"


def _check_name(rule: str) -> str:
    """The constructor behind a reported rule name: 'keyword_forbidden(PART)' -> 'keyword_forbidden'."""
    return rule.split("(", 1)[0]


def _description(rule: str) -> str:
    """The constructor's docstring on one line."""
    doc = getattr(getattr(morvik.Rule, _check_name(rule), None), "__doc__", None) or ""
    return " ".join(doc.split()) or rule


def _first_sentence(text: str) -> str:
    head, sep, _ = text.partition(". ")
    return head + "." if sep else text


def _uri(path: str, cwd: str) -> dict[str, str]:
    rel = os.path.relpath(path, cwd) if os.path.isabs(path) else path
    if rel == os.pardir or rel.startswith(os.pardir + os.sep):
        return {"uri": Path(path).as_uri()}
    return {"uri": urllib.parse.quote(Path(rel).as_posix()), "uriBaseId": _BASE}


def _location(path: str, line: int, cwd: str) -> dict[str, Any]:
    physical: dict[str, Any] = {"artifactLocation": _uri(path, cwd)}
    if line > 0:  # line 0 means the check has no line (a missing include): the file alone
        physical["region"] = {"startLine": line}
    return {"physicalLocation": physical}


def sarif_log(result: CheckResult) -> dict[str, Any]:
    cwd = os.path.realpath(os.getcwd())
    rules: list[dict[str, Any]] = []
    index: dict[str, int] = {}
    results = []
    for item in result.items:
        if item.rule not in index:
            index[item.rule] = len(rules)
            rules.append(
                {
                    "id": item.rule,
                    "name": _check_name(item.rule),
                    "shortDescription": {"text": _first_sentence(_description(item.rule))},
                    "fullDescription": {"text": _description(item.rule)},
                }
            )
        results.append(_result(item, index[item.rule], cwd))
    notifications = [
        {"level": "error", "message": {"text": f"{deck}: {message}"}} for deck, message in result.unreadable
    ] + [
        {
            "level": "warning",
            "message": {"text": f"not checked: {n.message}"},
            "locations": [_location(n.file, n.line, cwd)],
        }
        for n in result.not_checked
    ]
    run: dict[str, Any] = {
        "tool": {"driver": {"name": "morvik", "version": morvik.__version__, "rules": rules}},
        "originalUriBaseIds": {_BASE: {"uri": Path(cwd).as_uri() + "/"}},
        "invocations": [
            {"executionSuccessful": not result.unreadable, "toolExecutionNotifications": notifications}
        ],
        "results": results,
    }
    return {"$schema": SARIF_SCHEMA, "version": "2.1.0", "runs": [run]}


def _result(item: Item, rule_index: int, cwd: str) -> dict[str, Any]:
    return {
        "ruleId": item.rule,
        "ruleIndex": rule_index,
        "level": _LEVELS[item.severity],
        "message": {"text": item.message},
        "locations": [_location(item.file, item.line, cwd)],
        "properties": {"keyword": item.keyword, "decks": item.decks},
    }
