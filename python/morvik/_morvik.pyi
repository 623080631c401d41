# Type stubs of the native module `_morvik` (re-exported by `morvik`).
from collections.abc import Sequence
from typing import final

import numpy as np
import numpy.typing as npt

class InternalFailure(BaseException):
    """A broken internal invariant of the native core."""

# ---------------------------------------------------------------- include tree

@final
class IncludeNode:
    """One file of an include tree: its path, how it was included, its size and the files it includes."""

    @property
    def path(self) -> str: ...
    @property
    def kind(self) -> str | None: ...
    @property
    def byte_count(self) -> int: ...
    @property
    def children(self) -> list[IncludeNode]: ...
    def total_bytes(self) -> int: ...
    def total_files(self) -> int: ...

def parse_include_tree(path: str) -> IncludeNode: ...

# ---------------------------------------------------------------- keyword files

@final
class KeywordFile:
    """A parsed LS-DYNA keyword file: keyword blocks with lossless round-trip,
    columnar bulk access as numpy arrays, and block-level editing."""

    @property
    def num_blocks(self) -> int: ...
    @property
    def dirty(self) -> bool: ...
    def block_names(self) -> list[str]: ...
    def keyword(self, index: int) -> dict[str, object]: ...
    def to_bytes(self) -> bytes: ...
    def write(self, path: str) -> None: ...
    def set_keyword(
        self,
        index: int,
        name: str,
        cards: Sequence[Sequence[str]],
        options: Sequence[str] | None = None,
    ) -> None: ...
    def parse_builtin(self, keyword: str) -> dict[str, npt.NDArray[np.int64] | npt.NDArray[np.float64] | list[str]]:
        """Parse a keyword using morvik' built-in library (generated from the pyDYNA field database),
        returning the same column dict. Errors if the keyword is not in the library."""

def parse_keyword_file(path: str) -> KeywordFile: ...

# Private: the built-in library's entry for a keyword, behind morvik.library.
def _library_entry(keyword: str) -> tuple[str, list[list[tuple[str, str, int, tuple[str, ...]]]]]: ...
