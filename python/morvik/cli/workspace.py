"""Parsing and validating the decks of one `morvik check` run.

The decks go through one `morvik.Workspace`, so files that several decks include
(a shared mesh, a material library) are read and indexed once. Builds without
the workspace parse each deck on its own; the findings are the same.
"""

from __future__ import annotations

from typing import Sequence

import morvik
from morvik import Deck, Report, Rule

from .progress import Progress


def check_decks(
    paths: Sequence[str], rules: Sequence[Rule], jobs: int | None, progress: Progress
) -> list[tuple[Report, Report] | str]:
    """For each root in `paths`: the report of `rules` and the report of the includes that
    are missing, or the message saying why the deck could not be read."""
    workspace_class = getattr(morvik, "Workspace", None)
    if workspace_class is None:
        return [_check_alone(path, rules, progress) for path in paths]
    workspace = workspace_class(jobs=jobs)
    # One call for all decks lets the workspace share their files; a terminal's progress
    # count needs steps, so there the batch is cut into a few calls on the same workspace.
    step = max(1, len(paths) // 20) if progress.live else max(1, len(paths))
    out: list[tuple[Report, Report] | str] = []
    for start in range(0, len(paths), step):
        chunk = list(paths[start : start + step])
        decks = _parse_all(workspace, chunk)
        readable = [d for d in decks if isinstance(d, Deck)]
        reports = iter(workspace.validate_decks(readable, rules))
        missing = iter(workspace.validate_decks(readable, [Rule.include_missing()]))
        out.extend((next(reports), next(missing)) if isinstance(d, Deck) else d for d in decks)
        progress.advance(len(chunk))
    return out


def _parse_all(workspace: object, paths: list[str]) -> list[Deck | str]:
    try:
        return list(workspace.parse_decks(paths))  # type: ignore[attr-defined]
    except (RuntimeError, OSError):
        pass
    # parse_decks names only the first root that fails and drops the rest; parse them one
    # by one (the files already read stay cached) so every readable deck is still checked.
    decks: list[Deck | str] = []
    for path in paths:
        try:
            decks.append(workspace.parse_deck(path))  # type: ignore[attr-defined]
        except (RuntimeError, OSError) as e:
            decks.append(str(e))
    return decks


def _check_alone(path: str, rules: Sequence[Rule], progress: Progress) -> tuple[Report, Report] | str:
    try:
        deck = morvik.parse_deck(path)
    except (RuntimeError, OSError) as e:
        progress.advance()
        return str(e)
    result = deck.validate(rules), deck.validate([Rule.include_missing()])
    progress.advance()
    return result
