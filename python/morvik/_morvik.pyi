# Type stubs of the native module `_morvik` (re-exported by `morvik`).
import builtins
import os
from collections.abc import Sequence
from typing import Any, final

import numpy as np
import numpy.typing as npt

class InternalFailure(BaseException):
    """A broken internal invariant of the native core."""

# A file path: str, bytes or any os.PathLike (pathlib.Path).
_Path = str | bytes | os.PathLike[str] | os.PathLike[bytes]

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

def parse_include_tree(path: _Path) -> IncludeNode: ...

# Private: the flat breadth-first file list of a deck, with composed transform offsets.
def _include_walk(path: _Path) -> list[dict[str, object]]: ...
def _locate_field(path: str, block: int, record: int, name: str, row: int = 0) -> tuple[int, int, int | None, int | None] | None: ...
def _block_references(path: str, block: int) -> tuple[int, list[tuple[int, str, tuple[str, ...], int, int]]]: ...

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
    def write(self, path: _Path) -> None: ...
    def set_keyword(
        self,
        index: int,
        name: str,
        cards: Sequence[Sequence[str]],
        options: Sequence[str] | None = None,
    ) -> None: ...
    def parse_schema(
        self,
        keyword: str,
        cards: Sequence[Sequence[tuple[str, str, int, int]]],
        repeat: bool = False,
    ) -> dict[str, npt.NDArray[np.int64] | npt.NDArray[np.float64] | list[str] | list[list[str]]]:
        """Parse a keyword against a user-defined schema, returning a dict of columns (numpy arrays for
        numeric fields, lists for strings)."""
    def parse_builtin(self, keyword: str) -> dict[str, npt.NDArray[np.int64] | npt.NDArray[np.float64] | list[str]]:
        """Parse a keyword using morvik' built-in library (generated from the pyDYNA field database),
        returning the same column dict. Errors if the keyword is not in the library."""

def parse_keyword_file(path: _Path) -> KeywordFile: ...
def write_keyword(
    path: _Path,
    name: str,
    columns: dict[str, npt.NDArray[np.int64] | npt.NDArray[np.float64] | list[str]],
) -> None:
    """Author a single-keyword deck from columnar arrays and write it to `path`."""

# Private: the built-in library's entry for a keyword, behind morvik.library.
def _library_entry(keyword: str) -> tuple[str, list[list[tuple[str, str, int, tuple[str, ...]]]]]: ...
def _library_names() -> list[str]: ...

# ---------------------------------------------------------------- binout

@final
class Binout:
    """LS-DYNA binout reader: walk the LSDA tree by path, read channels as numpy."""

    def __new__(cls, pattern: _Path) -> Binout: ...
    @property
    def files(self) -> list[str]: ...
    def channels(self, path: Sequence[str] | None = None) -> list[str]: ...
    def read(
        self,
        *path: str | Sequence[str],
        id: int | None = None,
        ids: Sequence[int] | npt.NDArray[np.integer] | None = None,
        name: str | None = None,
        names: Sequence[str] | None = None,
    ) -> npt.NDArray[Any] | list[str]: ...
    def read_f64(self, path: Sequence[str]) -> npt.NDArray[np.float64]: ...
    def read_time_series(self, path: Sequence[str]) -> dict[str, Any]: ...
    def read_states(
        self,
        branch: str,
        var: str,
        id: int | None = None,
        ids: Sequence[int] | npt.NDArray[np.integer] | None = None,
        name: str | None = None,
        names: Sequence[str] | None = None,
    ) -> dict[str, Any]: ...
    def ids(self, branch: str) -> npt.NDArray[np.int64]: ...
    def legend(self, branch: str) -> list[str]: ...
    def title(self, branch: str) -> str: ...
    def read_many(self, paths: Sequence[Sequence[str]]) -> list[npt.NDArray[Any] | list[str]]: ...

def parse_binout(pattern: _Path) -> Binout: ...

@final
class BinoutEditor:
    """Editable binout: a directory tree of typed datasets that writes back a complete LSDA file."""

    def __new__(cls, path: _Path | None = None) -> BinoutEditor: ...
    def get(self, path: Sequence[str]) -> npt.NDArray[Any] | str | None: ...
    def set(self, path: Sequence[str], values: npt.NDArray[Any] | Sequence[float] | str) -> None: ...
    def list(self, path: Sequence[str] | None = None) -> builtins.list[str] | None: ...
    def remove(self, path: Sequence[str]) -> bool: ...
    def to_bytes(self) -> bytes: ...
    def write(self, path: _Path) -> None: ...

# ---------------------------------------------------------------- signal processing

_Channel = npt.NDArray[np.float64]
# Channels given to these functions: any 1-D array or sequence of real numbers
# (converted to float64 as NumPy converts).
_ChannelIn = npt.NDArray[np.floating] | npt.NDArray[np.integer] | Sequence[float]

def resultant(x: _ChannelIn, y: _ChannelIn, z: _ChannelIn) -> _Channel: ...
def cfc(values: _ChannelIn, cfc: float, dt: float) -> _Channel: ...
def filtfilt(b: _ChannelIn, a: _ChannelIn, values: _ChannelIn) -> _Channel: ...
def butterworth(values: _ChannelIn, order: int, cutoff: float, fs: float, btype: str = "low") -> _Channel: ...
def integrate(values: _ChannelIn, dt: float) -> _Channel: ...
def differentiate(values: _ChannelIn, dt: float) -> _Channel: ...
def decimate(values: _ChannelIn, factor: int) -> _Channel: ...
def resample_linear(values: _ChannelIn, dt_in: float, dt_out: float) -> _Channel: ...

# ---------------------------------------------------------------- injury criteria

def hic(a: _ChannelIn, dt: float, window: float = 0.036) -> float: ...
def hic15(a: _ChannelIn, dt: float) -> float: ...
def hic36(a: _ChannelIn, dt: float) -> float: ...
def clip(a: _ChannelIn, dt: float, window: float = 0.003) -> float: ...
def severity_index(a: _ChannelIn, dt: float) -> float: ...
def bric(wx: _ChannelIn, wy: _ChannelIn, wz: _ChannelIn, crit_x: float, crit_y: float, crit_z: float) -> float: ...
def ubric(
    wx: _ChannelIn,
    wy: _ChannelIn,
    wz: _ChannelIn,
    ax: _ChannelIn,
    ay: _ChannelIn,
    az: _ChannelIn,
    crit_wx: float,
    crit_wy: float,
    crit_wz: float,
    crit_ax: float,
    crit_ay: float,
    crit_az: float,
) -> float: ...
def vc(y: _ChannelIn, dt: float, scaling_factor: float, deformation_constant: float) -> float: ...
def nij(
    fx: _ChannelIn,
    fz: _ChannelIn,
    my: _ChannelIn,
    distance: float,
    fzc_te: float,
    fzc_co: float,
    myc_fl: float,
    myc_ex: float,
) -> float: ...
def nic(a_t1: _ChannelIn, a_head: _ChannelIn, dt: float) -> float: ...
def tibia_index(
    mx: _ChannelIn, my: _ChannelIn, fz: _ChannelIn, critical_bending_moment: float, critical_compression_force: float
) -> float: ...

# ---------------------------------------------------------------- validation enums

@final
class Cmp:
    """A comparison operator — used instead of a stringly `"eq"`/`"ne"`."""
    Eq: Cmp
    Ne: Cmp
    Lt: Cmp
    Le: Cmp
    Gt: Cmp
    Ge: Cmp
    def __int__(self) -> int: ...

@final
class Severity:
    """How serious a violation is."""
    Error: Severity
    Warning: Severity
    Info: Severity
    def __int__(self) -> int: ...

# Private: every binding's signature record (the stub test compares them with these stubs).
def _signatures() -> list[tuple[str, str, list[tuple[str, str, str | None]], str]]: ...
