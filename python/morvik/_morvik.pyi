# Type stubs of the native module `_morvik` (re-exported by `morvik`).
from collections.abc import Sequence
from typing import final

import numpy as np
import numpy.typing as npt

class InternalFailure(BaseException):
    """A broken internal invariant of the native core."""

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

def parse_keyword_file(path: str) -> KeywordFile: ...
