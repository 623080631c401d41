"""What one `morvik check` run found, in the form every output format reads."""

from __future__ import annotations

import os
from dataclasses import dataclass, field

from morvik import Report, Severity

# Severity words as compilers and linters print them, most serious first.
SEVERITY_WORDS = {int(Severity.Error): "error", int(Severity.Warning): "warning", int(Severity.Info): "info"}


@dataclass
class Item:
    """One finding; `decks` are the roots whose check reported it."""

    rule: str
    severity: str
    keyword: str
    file: str
    line: int
    message: str
    decks: list[str] = field(default_factory=list)


@dataclass
class NotChecked:
    """An include statement whose file could not be read, so nothing in it was checked:
    `file` and `line` are where the statement stands, `message` what it names."""

    file: str
    line: int
    message: str
    decks: list[str] = field(default_factory=list)


@dataclass
class CheckResult:
    decks: list[str] = field(default_factory=list)
    items: list[Item] = field(default_factory=list)
    not_checked: list[NotChecked] = field(default_factory=list)
    unreadable: list[tuple[str, str]] = field(default_factory=list)
    _items_at: dict[tuple, Item] = field(default_factory=dict, repr=False)
    _not_checked_at: dict[tuple, NotChecked] = field(default_factory=dict, repr=False)

    def add_deck(self, deck: str, report: Report, missing: Report) -> None:
        """A checked deck: the findings of its rules, and the findings of `include_missing`."""
        self.decks.append(deck)
        # Variants that include one mesh all report the mesh's faults; a reader wants each
        # fault once, with the decks that saw it, not once per variant. A deck's findings
        # arrive together, so "already listed for this deck" is a look at the last deck
        # listed, not a search through all of them.
        for f in report.findings:
            item = Item(f.rule, SEVERITY_WORDS[int(f.severity)], f.keyword, f.file, f.line, f.message)
            key = (item.rule, item.severity, item.keyword, item.file, item.line, item.message)
            known = self._items_at.setdefault(key, item)
            if known is item:
                self.items.append(item)
            if not known.decks or known.decks[-1] != deck:
                known.decks.append(deck)
        for f in missing.findings:
            gap = NotChecked(f.file, f.line, f.message)
            known_gap = self._not_checked_at.setdefault((gap.file, gap.line, gap.message), gap)
            if known_gap is gap:
                self.not_checked.append(gap)
            if not known_gap.decks or known_gap.decks[-1] != deck:
                known_gap.decks.append(deck)

    def count(self, severity: str) -> int:
        return sum(1 for item in self.items if item.severity == severity)

    def summary(self) -> str:
        """'3 findings (2 errors, 1 warning) in 2 decks'."""
        n = len(self.items)
        parts = []
        for word in ("error", "warning", "info"):
            c = self.count(word)
            if c:
                parts.append(_plural(c, word, "infos" if word == "info" else word + "s"))
        detail = f" ({', '.join(parts)})" if parts else ""
        return f"{_plural(n, 'finding', 'findings')}{detail} in {_plural(len(self.decks), 'deck', 'decks')}"

    def fails(self, fail_on: str) -> bool:
        """Whether anything at or above `fail_on` was found."""
        order = ["error", "warning", "info"]
        worst = order[: order.index(fail_on) + 1]
        return any(item.severity in worst for item in self.items)


def _plural(n: int, one: str, many: str) -> str:
    return f"{n} {one if n == 1 else many}"


def display_path(path: str) -> str:
    """`path` relative to the working folder when it lies inside it, else as given.

    Relative paths keep lines short and clickable in editors and terminals opened on
    the project; a path outside the folder stays absolute rather than climbing out
    with '..'.
    """
    try:
        rel = os.path.relpath(path, _cwd())
    except ValueError:
        return path
    if rel == os.pardir or rel.startswith(os.pardir + os.sep) or os.path.isabs(rel):
        return path
    return rel


def _cwd() -> str:
    # Deck paths are canonical (links resolved), so compare them with the canonical folder.
    return os.path.realpath(os.getcwd())
