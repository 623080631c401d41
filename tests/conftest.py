"""Shared fixtures: the real solver files that sit beside the project, when present."""

from pathlib import Path

import pytest

CORPUS = Path(__file__).resolve().parents[1].parent / "shared" / "corpus"


@pytest.fixture(scope="session")
def corpus_dir() -> Path:
    if not CORPUS.is_dir():
        pytest.skip(f"real-file corpus not found at {CORPUS}")
    return CORPUS


# A comment line as long as the start a file is judged by: bytes placed after it
# (a NUL in a card) are read as keyword text rather than refusing the file.
TEXT_HEAD = b"$" * (64 * 1024 - 1) + b"\n"


def corpus_files(sub: str, pattern: str = "*") -> list[Path]:
    """Files under the corpus folder `sub`, for parametrising; empty when absent."""
    root = CORPUS / sub
    if not root.is_dir():
        return []
    return sorted(p for p in root.rglob(pattern) if p.is_file())
