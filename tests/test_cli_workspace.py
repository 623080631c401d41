"""How `morvik check` drives a workspace: one batch, its thread count, and roots that fail in it.

A stand-in with the workspace's interface records the calls, so these hold for any module,
with or without `morvik.Workspace`; the subprocess tests cover what the findings are.
"""

from __future__ import annotations

import io
from pathlib import Path

import pytest

import morvik
from morvik.cli import workspace
from morvik.cli.progress import Progress

DECK = "*KEYWORD\n*PART\np\n         1         1         7\n*MAT_ELASTIC\n         2\n*END\n"


class RecordingWorkspace:
    """Parses as `parse_deck` does; `parse_decks` refuses the batch when one root fails, naming it."""

    made: list["RecordingWorkspace"] = []

    def __init__(self, jobs: int | None = None) -> None:
        self.jobs = jobs
        self.calls: list[tuple[str, int]] = []
        RecordingWorkspace.made.append(self)

    def parse_deck(self, path: str) -> morvik.Deck:
        self.calls.append(("parse_deck", 1))
        return morvik.parse_deck(path)

    def parse_decks(self, paths: list[str]) -> list[morvik.Deck]:
        self.calls.append(("parse_decks", len(paths)))
        decks = []
        for p in paths:
            try:
                decks.append(morvik.parse_deck(p))
            except (RuntimeError, OSError) as e:
                raise RuntimeError(f"{p}: {e}") from None
        return decks

    def validate_decks(self, decks: list[morvik.Deck], rules: list[morvik.Rule]) -> list[morvik.Report]:
        self.calls.append(("validate_decks", len(decks)))
        return [d.validate(rules) for d in decks]


@pytest.fixture
def roots(tmp_path: Path) -> list[str]:
    paths = []
    for name in ("a.k", "b.k", "c.k"):
        (tmp_path / name).write_text(DECK)
        paths.append(str(tmp_path / name))
    return paths


def quiet() -> Progress:
    return Progress("checking decks", 0, stream=io.StringIO())


def outcome_text(outcomes: list) -> list:
    return [o if isinstance(o, str) else ([f.message for f in o[0].findings], len(o[1])) for o in outcomes]


def test_one_workspace_for_the_batch(monkeypatch: pytest.MonkeyPatch, roots: list[str]) -> None:
    monkeypatch.setattr(morvik, "Workspace", RecordingWorkspace, raising=False)
    RecordingWorkspace.made.clear()
    rules = [morvik.Rule.references_resolve(), morvik.Rule.unreferenced_entities()]
    got = workspace.check_decks(roots, rules, 3, quiet())
    (ws,) = RecordingWorkspace.made
    assert ws.jobs == 3
    # One parse of the whole batch, then the rules and the include check over all of it.
    assert ws.calls == [("parse_decks", 3), ("validate_decks", 3), ("validate_decks", 3)]
    monkeypatch.delattr(morvik, "Workspace")
    assert outcome_text(got) == outcome_text(workspace.check_decks(roots, rules, None, quiet()))
    assert outcome_text(got)[0] == (["PART.mid references Material 7 — not defined in the deck",
                                     "Material 2 is defined but never referenced"], 0)


def test_a_failing_root_leaves_the_others_checked(monkeypatch: pytest.MonkeyPatch, roots: list[str]) -> None:
    monkeypatch.setattr(morvik, "Workspace", RecordingWorkspace, raising=False)
    RecordingWorkspace.made.clear()
    Path(roots[1]).unlink()
    got = workspace.check_decks(roots, [morvik.Rule.references_resolve()], None, quiet())
    assert isinstance(got[1], str) and f"Cannot resolve root path {roots[1]}" in got[1]
    assert [isinstance(o, tuple) for o in got] == [True, False, True]
    (ws,) = RecordingWorkspace.made
    assert ws.calls[0] == ("parse_decks", 3) and ws.calls.count(("parse_deck", 1)) == 3
