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

# Private: the flat breadth-first file list of a deck, with composed transform offsets.
def _include_walk(path: str) -> list[dict[str, object]]: ...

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

def parse_keyword_file(path: str) -> KeywordFile: ...
def write_keyword(
    path: str,
    name: str,
    columns: dict[str, npt.NDArray[np.int64] | npt.NDArray[np.float64] | list[str]],
) -> None:
    """Author a single-keyword deck from columnar arrays and write it to `path`."""

# Private: the built-in library's entry for a keyword, behind morvik.library.
def _library_entry(keyword: str) -> tuple[str, list[list[tuple[str, str, int, tuple[str, ...]]]]]: ...

# ---------------------------------------------------------------- d3plot family

@final
class D3plot:
    """An LS-DYNA d3plot family or intfor file opened for reading (single-file, structural layout);
    result blocks come out as read-only views of the file where the layout allows, else as copies."""

    def __new__(cls, path: str) -> D3plot: ...
    @property
    def num_nodes(self) -> int: ...
    @property
    def num_states(self) -> int: ...
    @property
    def filetype(self) -> int: ...
    @property
    def is_interface_force(self) -> bool: ...
    @property
    def is_fsifor(self) -> bool: ...
    def times(self) -> npt.NDArray[np.float64]: ...
    def initial_coordinates(self) -> npt.NDArray[np.float64]: ...
    def solid_connectivity(self) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.int64]]: ...
    def shell_connectivity(self) -> tuple[npt.NDArray[np.int64], npt.NDArray[np.int64]]: ...
    def node_ids(self) -> npt.NDArray[np.int64]: ...
    def solid_ids(self) -> npt.NDArray[np.int64]: ...
    def shell_ids(self) -> npt.NDArray[np.int64]: ...
    def part_ids(self) -> npt.NDArray[np.int64]: ...
    def available_blocks(self) -> list[StateBlock]: ...
    def block_layout(self, block: StateBlock) -> tuple[int, int] | None: ...
    def block(
        self, block: StateBlock, states: int | Sequence[int] | npt.NDArray[np.integer] | None = None
    ) -> npt.NDArray[np.float32] | npt.NDArray[np.float64]: ...
    def segment_field(
        self, field: InterfaceField | FsiforField, states: int | Sequence[int] | npt.NDArray[np.integer] | None = None
    ) -> npt.NDArray[np.float32]: ...
    def node_coordinates(self, state: int) -> npt.NDArray[np.float64]: ...
    def node_coordinates_all(self) -> npt.NDArray[np.float64]: ...
    def displacement_magnitudes(self, state: int) -> npt.NDArray[np.float64]: ...
    def max_displacement_final(self) -> float: ...

def open_d3plot(path: str) -> D3plot: ...

@final
class StateBlock:
    """A result block of a d3plot state record."""
    Displacement: StateBlock
    Velocity: StateBlock
    Acceleration: StateBlock
    Solid: StateBlock
    ThickShell: StateBlock
    Beam: StateBlock
    Shell: StateBlock
    def __int__(self) -> int: ...

@final
class InterfaceField:
    """A per-segment field of an interface-force (intfor) file."""
    Wear: InterfaceField
    Pressure: InterfaceField
    Shear: InterfaceField
    Force: InterfaceField
    Gap: InterfaceField
    def __int__(self) -> int: ...

@final
class FsiforField:
    """A per-segment value of an FSIFOR file."""
    Pressure: FsiforField
    ForceX: FsiforField
    ForceY: FsiforField
    ForceZ: FsiforField
    RelativeVelocity: FsiforField
    VelocityX: FsiforField
    VelocityY: FsiforField
    VelocityZ: FsiforField
    def __int__(self) -> int: ...

# ---------------------------------------------------------------- signal processing

_Channel = npt.NDArray[np.float64]

def resultant(x: _Channel, y: _Channel, z: _Channel) -> _Channel: ...
def cfc(values: _Channel, cfc: float, dt: float) -> _Channel: ...
def filtfilt(b: Sequence[float], a: Sequence[float], values: _Channel) -> _Channel: ...
def butterworth(values: _Channel, order: int, cutoff: float, fs: float, btype: str = "low") -> _Channel: ...
def integrate(values: _Channel, dt: float) -> _Channel: ...
def differentiate(values: _Channel, dt: float) -> _Channel: ...
def decimate(values: _Channel, factor: int) -> _Channel: ...
def resample_linear(values: _Channel, dt_in: float, dt_out: float) -> _Channel: ...

# ---------------------------------------------------------------- injury criteria

def hic(a: _Channel, dt: float, window: float = 0.036) -> float: ...
def hic15(a: _Channel, dt: float) -> float: ...
def hic36(a: _Channel, dt: float) -> float: ...
def clip(a: _Channel, dt: float, window: float = 0.003) -> float: ...
def severity_index(a: _Channel, dt: float) -> float: ...
def bric(wx: _Channel, wy: _Channel, wz: _Channel, crit_x: float, crit_y: float, crit_z: float) -> float: ...
def ubric(
    wx: _Channel,
    wy: _Channel,
    wz: _Channel,
    ax: _Channel,
    ay: _Channel,
    az: _Channel,
    crit_wx: float,
    crit_wy: float,
    crit_wz: float,
    crit_ax: float,
    crit_ay: float,
    crit_az: float,
) -> float: ...
def vc(y: _Channel, dt: float, scaling_factor: float, deformation_constant: float) -> float: ...
def nij(
    fx: _Channel,
    fz: _Channel,
    my: _Channel,
    distance: float,
    fzc_te: float,
    fzc_co: float,
    myc_fl: float,
    myc_ex: float,
) -> float: ...
def nic(a_t1: _Channel, a_head: _Channel, dt: float) -> float: ...
def tibia_index(
    mx: _Channel, my: _Channel, fz: _Channel, critical_bending_moment: float, critical_compression_force: float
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
