"""D3plotWriter and IntforWriter: files built from arrays reopen with D3plot and give back what was put in."""

import numpy as np
import pytest

import _morvik as m
from d3plot_files import QUAD, d3plot

SB = m.StateBlock
SHELL = np.array([[1, 2, 3, 4]], dtype=np.int64)


def words(data: bytes, first: int, count: int = 1) -> list[int]:
    return np.frombuffer(data, dtype="<i4", count=count, offset=4 * first).tolist()


def reopen(tmp_path, writer, name="d3plot"):
    path = tmp_path / name
    writer.write(str(path))
    assert path.read_bytes() == writer.to_bytes()
    return m.open_d3plot(str(path))


def test_smallest_model_reopens(tmp_path):
    w = m.D3plotWriter(QUAD)
    w.add_shells(SHELL)
    w.add_state(0.0, QUAD)
    w.add_state(1.0, QUAD + 1)
    d = reopen(tmp_path, w)
    assert d.num_states == 2 and d.available_blocks() == [SB.Displacement]
    assert d.node_ids().tolist() == [1, 2, 3, 4] and d.part_ids().tolist() == [1]
    np.testing.assert_array_equal(d.node_coordinates(1), QUAD + 1)
    assert d.times().tolist() == [0.0, 1.0]


def test_many_states_with_every_block_round_trip(tmp_path):
    rng = np.random.default_rng(5)
    coords = rng.normal(size=(10, 3))
    solids = rng.integers(1, 11, size=(3, 8))
    shells = rng.integers(1, 11, size=(4, 4))
    w = m.D3plotWriter(coords.astype(np.float32), title="round trip")
    w.add_solids(solids, parts=np.array([2, 3]))  # the third solid takes part 1
    w.add_shells(shells[:2], parts=[4, 1])
    w.add_shells(shells[2:])
    w.set_ids(node_ids=np.arange(101, 111, dtype=np.uint32), shell_ids=[7, 8, 9, 10], solid_ids=(1, 5, 9),
              part_ids=range(10, 40, 10))
    times = np.linspace(0.0, 0.01, 12)
    disp = rng.normal(size=(12, 10, 3))
    vel, acc = rng.normal(size=(12, 10, 3)), rng.normal(size=(12, 10, 3))
    for k, t in enumerate(times):
        w.add_state(t, disp[k], vel=vel[k], acc=acc[k])
    solid_values = rng.normal(size=(12, 3, 9))
    shell_values = rng.normal(size=(12, 4, 8)).astype(np.float32)
    w.set_solid_results(solid_values)
    w.set_shell_results(shell_values)
    d = reopen(tmp_path, w)

    assert d.num_states == 12
    np.testing.assert_array_equal(d.times(), times.astype(np.float32))
    np.testing.assert_array_equal(d.initial_coordinates(), coords.astype(np.float32))
    conn, parts = d.solid_connectivity()
    np.testing.assert_array_equal(conn, solids)
    assert parts.tolist() == [2, 3, 1]
    conn, parts = d.shell_connectivity()
    np.testing.assert_array_equal(conn, shells)
    assert parts.tolist() == [4, 1, 1, 1]
    assert d.node_ids().tolist() == list(range(101, 111))
    assert d.shell_ids().tolist() == [7, 8, 9, 10] and d.solid_ids().tolist() == [1, 5, 9]
    # Parts are numbered 1 ... 4 (the largest part number); part 4 has no id given.
    assert d.part_ids().tolist() == [10, 20, 30, 4]
    assert d.available_blocks() == [SB.Displacement, SB.Velocity, SB.Acceleration, SB.Solid, SB.Shell]
    for block, expect in [(SB.Displacement, disp), (SB.Velocity, vel), (SB.Acceleration, acc),
                          (SB.Solid, solid_values), (SB.Shell, shell_values)]:
        np.testing.assert_array_equal(d.block(block), expect.astype(np.float32))


def test_title_is_cut_to_forty_bytes_or_blank():
    assert m.D3plotWriter(QUAD, title="t" * 50).to_bytes()[:40] == b"t" * 40
    assert m.D3plotWriter(QUAD).to_bytes()[:40] == b" " * 40
    assert m.IntforWriter(QUAD, title="seg").to_bytes()[:40] == b"seg" + b" " * 37


def test_user_numbering_is_written_as_the_solver_writes_it():
    w = m.D3plotWriter(QUAD)
    w.add_shells(np.array([[1, 2, 3, 4], [1, 2, 3, 4]], dtype=np.int64), parts=[1, 3])
    w.set_ids(part_ids=[100, 300])
    data = w.to_bytes()
    n, s, h, p = 4, 0, 2, 3
    numbering = 64 + 12 + 10
    assert words(data, 39)[0] == 16 + n + s + h + 3 * p  # NARBS
    assert words(data, numbering, 16) == [-1, 5, 5, 5, 7, 4, 0, 0, 2, 0, 10, 7, 13, 3, 0, 3]
    tail = words(data, numbering + 16 + n + h, 3 * p)
    assert tail == [100, 300, 3, 100, 300, 3, 1, 2, 3]


@pytest.mark.parametrize("nv3d, nv2d, ioshl, neiph, neips", [
    (0, 8, [1000, 1000], 0, 1),   # shells alone: 6 stresses, the plastic strain, one history value
    (7, 0, [1000, 1000], 0, 0),
    (7, 7, [1000, 1000], 0, 0),
    (8, 3, [999, 999], 1, 3),     # solids have stresses and strain, shells only history values
    (3, 8, [0, 0], 3, 8),         # a flag shells need but solids cannot honour stays off
    (6, 8, [1000, 0], 0, 2),
    (0, 5, [0, 0], 0, 5),
])
def test_output_flags_follow_each_element_kind(nv3d, nv2d, ioshl, neiph, neips):
    coords = np.arange(24.0).reshape(8, 3)
    w = m.D3plotWriter(coords)
    w.add_solids(np.arange(1, 9, dtype=np.int64).reshape(1, 8))
    w.add_shells(SHELL)
    w.add_state(0.0, coords)
    if nv3d:
        w.set_solid_results(np.ones((1, 1, nv3d)))
    if nv2d:
        w.set_shell_results(np.ones((1, 1, nv2d)))
    data = w.to_bytes()
    assert words(data, 27)[0] == nv3d and words(data, 33)[0] == nv2d
    assert words(data, 43, 2) == ioshl
    assert words(data, 34, 2) == [neiph, neips]


def test_split_across_members_the_file_reads_alike(tmp_path):
    # The base keeps the geometry; states move to members d3plot01, d3plot02.
    w = m.D3plotWriter(QUAD)
    w.add_shells(SHELL)
    for k in range(4):
        w.add_state(float(k), QUAD * (k + 1))
    w.set_shell_results(np.arange(16.0).reshape(4, 1, 4))
    data = w.to_bytes()
    whole = reopen(tmp_path, w, "whole")
    state = 4 * (1 + 12 + 4)
    geometry = len(data) - 4 - 4 * state
    marker = data[-4:]
    (tmp_path / "part").mkdir()
    (tmp_path / "part" / "d3plot").write_bytes(data[:geometry] + marker)
    (tmp_path / "part" / "d3plot01").write_bytes(data[geometry:geometry + state] + marker)
    (tmp_path / "part" / "d3plot02").write_bytes(data[geometry + state:-4] + marker)
    split = m.open_d3plot(str(tmp_path / "part" / "d3plot"))
    assert split.num_states == 4
    np.testing.assert_array_equal(split.times(), whole.times())
    for block in (SB.Displacement, SB.Shell):
        np.testing.assert_array_equal(split.block(block), whole.block(block))


# ------------------------------------------------------------------ checks


def test_writer_argument_errors():
    with pytest.raises(RuntimeError, match="node_coords length must be a non-zero multiple of 3"):
        m.D3plotWriter(np.zeros(0))
    with pytest.raises(RuntimeError, match="node_coords length must be a non-zero multiple of 3"):
        m.IntforWriter(np.zeros(7))
    for bad, got in ((np.zeros(12, dtype=bool), "an array of dtype bool"), ([0.0] * 12, "'list'"),
                     (np.zeros(12, dtype=complex), "an array of dtype complex128")):
        with pytest.raises(TypeError) as e:
            m.D3plotWriter(bad)
        assert e.value.args == (f"expected a numpy array of integers or floats, got {got}",)
    w = m.D3plotWriter(QUAD)
    with pytest.raises(ValueError, match=r"shell conn must have shape \(M, 4\)"):
        w.add_shells(np.ones((1, 3), dtype=np.int64))
    with pytest.raises(ValueError, match=r"solid conn must have shape \(M, 8\)"):
        w.add_solids(np.ones((1, 4), dtype=np.int64))
    with pytest.raises(TypeError) as e:
        w.add_shells(SHELL.astype(np.float64))
    assert e.value.args == ("expected a 2-D array of integers, got a 2-D ndarray of dtype float64",)
    with pytest.raises(TypeError) as e:
        w.add_shells(SHELL[0])
    assert e.value.args == ("expected a 2-D array of integers, got a 1-D ndarray of dtype int64",)
    with pytest.raises(OverflowError):
        w.add_shells(np.array([[2**63, 1, 1, 1]], dtype=np.uint64))
    with pytest.raises(ValueError, match=r"segment conn must have shape \(M, 4\)"):
        m.IntforWriter(QUAD).add_segments(np.ones((2, 5), dtype=np.int64))
    with pytest.raises(TypeError, match="expected a numpy array of integers or floats"):
        w.set_shell_results(np.ones((1, 1, 2), dtype=bool))


@pytest.mark.parametrize("convert", [
    lambda a: a.astype(np.int32 if a.dtype.kind == "i" else np.float32),
    lambda a: a.astype(np.uint16 if a.dtype.kind == "i" else np.int16),
    lambda a: a.astype(a.dtype.newbyteorder(">")),
    lambda a: np.asfortranarray(a),
    lambda a: np.repeat(a, 2, axis=-1)[..., ::2],
], ids=["narrower", "other kind", "big-endian", "fortran order", "strided"])
def test_arrays_of_any_numeric_dtype_byte_order_and_layout(convert):
    # The same numbers given in another dtype, byte order or layout make the
    # same file as float64 and int64 arrays do.
    coords, conn = QUAD.reshape(4, 3) * 2, SHELL
    results = np.arange(6.0).reshape(1, 1, 6)

    def build(c, k, r):
        w = m.D3plotWriter(c)
        w.add_shells(k)
        w.add_state(0.0, c)
        w.set_shell_results(r)
        return w.to_bytes()
    assert build(convert(coords), convert(conn), convert(results)) == build(coords, conn, results)


def test_state_checks():
    w = m.D3plotWriter(QUAD)
    with pytest.raises(RuntimeError, match=r"^disp length 9 != numnp\*3 \(12\)"):
        w.add_state(0.0, np.zeros(9))
    with pytest.raises(RuntimeError, match=r"^acc length 3 != numnp\*3 \(12\)"):
        w.add_state(0.0, QUAD, acc=np.zeros(3))
    w.add_state(0.0, QUAD)
    with pytest.raises(RuntimeError, match="velocity/acceleration presence must match across states"):
        w.add_state(1.0, QUAD, vel=QUAD)
    i = m.IntforWriter(QUAD)
    i.add_segments(SHELL)
    i.set_fields(pressure=2)
    with pytest.raises(RuntimeError, match=r"disp/vel length must be numnp\*3 \(12\)"):
        i.add_state(0.0, QUAD, np.zeros(3), np.zeros(2))
    with pytest.raises(RuntimeError, match=r"segment_values length 3 != n_segments\*nv2d \(2\)"):
        i.add_state(0.0, QUAD, QUAD, np.zeros(3))


@pytest.mark.parametrize("time", [-999999.0, -999999, -999999.01, np.float32(-999999.0)])
def test_the_end_of_states_marker_is_no_state_time(tmp_path, time):
    # Written as a single-precision word it would end the states: the file
    # would read back with none of them (other readers take it so too).
    shown = "-999999.01" if float(time) == -999999.01 else "-999999"
    for w, args in ((m.D3plotWriter(QUAD), (QUAD,)), (m.IntforWriter(QUAD), (QUAD, QUAD, np.zeros(0)))):
        with pytest.raises(ValueError) as e:
            w.add_state(time, *args)
        assert e.value.args == (f"time {shown} is the end-of-states marker -999999 and cannot be a state's time",)
        w.add_state(-999998.0, *args)  # a neighbour of the marker is an ordinary time
        w.write(str(tmp_path / "d3plot"))
        assert m.open_d3plot(str(tmp_path / "d3plot")).times().tolist() == [-999998.0]
        (tmp_path / "d3plot").unlink()


def test_interface_field_counts_that_overflow_64_bits_are_refused():
    w = m.IntforWriter(QUAD)
    w.set_fields(wear=1, pressure=2)
    with pytest.raises(OverflowError) as e:
        w.set_fields(wear=2**63, pressure=2**63)
    assert e.value.args == ("the five segment field counts add up to more than 2^64 - 1",)
    assert w.nv2d == 3  # unchanged
    w.set_fields(wear=2**63, pressure=2**63 - 1)
    assert w.nv2d == 2**64 - 1


@pytest.mark.parametrize("writer", ["d3plot", "intfor"])
def test_members_of_an_earlier_family_are_not_left_to_be_read_as_states(tmp_path, writer):
    # A d3plot01 from an earlier run beside the new file would be read as
    # part of it (its states after the new ones): the write is refused.
    w = m.D3plotWriter(QUAD) if writer == "d3plot" else m.IntforWriter(QUAD)
    for t in range(5):
        w.add_state(float(t), QUAD) if writer == "d3plot" else w.add_state(float(t), QUAD, QUAD, np.zeros(0))
    old = m.D3plotWriter(QUAD)
    old.add_state(1.5, QUAD)
    base = tmp_path / "d3plot"
    (tmp_path / "d3plot01").write_bytes(old.to_bytes()[64 * 4 + 12 * 4 + 16 * 4 + 4 * 4:])
    (tmp_path / "d3plot02").mkdir()  # a folder is no member
    with pytest.raises(RuntimeError) as e:
        w.write(str(base))
    assert e.value.args == (f"cannot write {base}: the family members {base}01 beside it would be read as part of "
                            "it; remove them first",)
    assert not base.exists()
    (tmp_path / "d3plot01").unlink()
    w.write(str(base))
    assert m.open_d3plot(str(base)).times().tolist() == [0.0, 1.0, 2.0, 3.0, 4.0]


@pytest.mark.parametrize("ids, message", [
    (dict(node_ids=[1, 2, 3]), "node_ids holds 3 ids but there are 4 nodes"),
    (dict(shell_ids=[1, 2]), "shell_ids holds 2 ids but there are 1 shells"),
    (dict(solid_ids=[5]), "solid_ids holds 1 ids but there are 0 solids"),
    (dict(part_ids=[1, 2]), "part_ids holds 2 ids but there are 1 parts"),
])
def test_id_lists_must_match_their_entities(tmp_path, ids, message):
    w = m.D3plotWriter(QUAD)
    w.add_shells(SHELL)
    w.add_state(0.0, QUAD)
    w.set_ids(**ids)
    with pytest.raises(ValueError, match=message):
        w.to_bytes()
    with pytest.raises(ValueError, match=message):
        w.write(str(tmp_path / "d3plot"))
    assert not (tmp_path / "d3plot").exists()


def test_values_beyond_32_bits_raise_overflow():
    w = m.D3plotWriter(QUAD)
    with pytest.raises(OverflowError) as info:
        w.set_ids(node_ids=[1, 2, 3, 2**31])
    assert "while processing 'node_ids'" in info.value.__notes__
    with pytest.raises(OverflowError):
        w.add_shells(np.array([[1, 2, 3, -2**31 - 1]], dtype=np.int64))
    with pytest.raises(OverflowError):
        w.add_shells(SHELL, parts=[2**40])
    with pytest.raises(OverflowError):
        m.IntforWriter(QUAD).set_node_ids([2**33, 1, 2, 3])
    with pytest.raises(TypeError, match="is not an instance of 'Sequence'"):
        w.set_ids(node_ids=np.ones(4))  # float ids
    with pytest.raises(TypeError, match="is not an instance of 'Sequence'"):
        w.set_ids(node_ids={1, 2, 3, 4})


@pytest.mark.parametrize("setter, shape", [
    ("set_shell_results", (1, 1, 2)),   # one state short
    ("set_shell_results", (2, 2, 2)),   # one shell too many
    ("set_solid_results", (2, 1, 3)),   # no solids at all
])
def test_result_blocks_must_match_states_and_elements(tmp_path, setter, shape):
    w = m.D3plotWriter(QUAD)
    w.add_shells(SHELL)
    w.add_state(0.0, QUAD)
    w.add_state(1.0, QUAD)
    getattr(w, setter)(np.ones(shape))
    with pytest.raises(ValueError, match="results hold"):
        w.to_bytes()
    with pytest.raises(ValueError):
        w.write(str(tmp_path / "d3plot"))
    assert not (tmp_path / "d3plot").exists()
    with pytest.raises(ValueError, match="must have shape"):
        w.set_shell_results(np.ones((2, 1)))


@pytest.mark.parametrize("durable", [True, False])
def test_writes_replace_an_existing_file_whole(tmp_path, durable):
    # Over a larger file with other permission bits, opened by a reader: the
    # name gets exactly the new bytes and the old bits, the reader keeps the
    # old file, and the folder holds nothing else.
    path = tmp_path / "d3plot"
    path.write_bytes(b"old" * 10_000)
    path.chmod(0o640)
    with open(path, "rb") as reader:
        w = m.D3plotWriter(QUAD)
        w.add_shells(SHELL)
        w.add_state(0.0, QUAD)
        w.write(path, durable=durable)
        assert reader.read() == b"old" * 10_000
    assert path.read_bytes() == w.to_bytes()
    assert path.stat().st_mode & 0o7777 == 0o640
    i = m.IntforWriter(QUAD)
    i.add_segments(SHELL)
    i.add_state(0.0, QUAD, np.zeros_like(QUAD), np.zeros((1, i.nv2d)))
    i.write(tmp_path / "intfor", durable)
    i.write(tmp_path / "intfor", durable)
    assert (tmp_path / "intfor").read_bytes() == i.to_bytes()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["d3plot", "intfor"]


def test_write_failure_is_an_os_error(tmp_path):
    w = m.D3plotWriter(QUAD)
    with pytest.raises(OSError):
        w.write(str(tmp_path / "missing" / "d3plot"))


# ------------------------------------------------------------------ intfor


def test_interface_fields_round_trip(tmp_path):
    w = m.IntforWriter(QUAD, n_interfaces=2)
    w.add_segments(np.array([[1, 2, 3, 4], [2, 3, 4, 1]], dtype=np.int64), ids=[70, 80])
    w.set_node_ids([11, 12, 13, 14])
    w.set_fields(wear=1, pressure=1, shear=3, force=3, gap=1)
    assert w.nv2d == 9
    rows = np.arange(18.0).reshape(2, 9)
    for t in (0.0, 0.5):
        w.add_state(t, QUAD + t, QUAD * t, rows + t)
    data = w.to_bytes()
    assert words(data, 59, 5) == [1, 1, 3, 3, 1] and words(data, 33)[0] == 9 and words(data, 11)[0] == 4
    d = reopen(tmp_path, w)
    assert d.is_interface_force and not d.is_fsifor
    assert d.shell_ids().tolist() == [70, 80] and d.node_ids().tolist() == [11, 12, 13, 14]
    assert d.part_ids().tolist() == [1, 2, 3, 4]
    np.testing.assert_array_equal(d.segment_field(m.InterfaceField.Shear)[1], rows[:, 2:5] + 0.5)
    np.testing.assert_array_equal(d.block(SB.Velocity)[1], QUAD * 0.5)


def test_fsifor_round_trip(tmp_path):
    w = m.IntforWriter(QUAD)
    w.add_segments(SHELL)
    w.set_fields(wear=2)
    w.set_fsifor(5)
    assert w.nv2d == 5
    w.add_state(0.0, QUAD, QUAD, np.arange(5.0))
    data = w.to_bytes()
    assert words(data, 33)[0] == -5 and words(data, 59, 5) == [0] * 5
    d = reopen(tmp_path, w)
    assert d.is_fsifor
    assert d.segment_field(m.FsiforField.RelativeVelocity)[0, 0].tolist() == [4.0]
    w.set_fields(gap=5)  # the same width, no longer FSIFOR
    assert w.nv2d == 5 and words(w.to_bytes(), 33)[0] == 5


def test_segment_batches_without_ids_count_from_one(tmp_path):
    w = m.IntforWriter(QUAD)
    w.add_segments(np.array([SHELL[0], SHELL[0]]))
    w.add_segments(np.array([SHELL[0], SHELL[0]]), ids=[9])
    assert reopen(tmp_path, w).shell_ids().tolist() == [1, 2, 9, 2]


def test_intfor_states_must_fit_the_segments_when_written():
    w = m.IntforWriter(QUAD)
    w.add_segments(SHELL)
    w.set_fields(pressure=1)
    w.add_state(0.0, QUAD, QUAD, np.zeros(1))
    w.set_fields(pressure=2)
    with pytest.raises(ValueError, match="state 0 holds 1 segment values but the segments and fields now need 2"):
        w.to_bytes()
    w.set_node_ids([1, 2])
    w.set_fields(pressure=1)
    with pytest.raises(ValueError, match="node_ids holds 2 ids but there are 4 nodes"):
        w.to_bytes()


def test_large_arrays_are_written_as_they_are_serialised(tmp_path):
    # Arrays of this size go to the file by gathered writes rather than through one buffer.
    rng = np.random.default_rng(11)
    coords = rng.normal(size=(30_000, 3))
    conn = rng.integers(1, 30_001, size=(20_000, 4))
    w = m.D3plotWriter(coords)
    w.add_shells(conn)
    for k in range(3):
        w.add_state(float(k), coords + k)
    w.set_shell_results(rng.normal(size=(3, 20_000, 2)))
    d = reopen(tmp_path, w)  # compares the written file with to_bytes()
    np.testing.assert_array_equal(d.shell_connectivity()[0], conn)
    np.testing.assert_array_equal(d.block(SB.Displacement)[2], (coords + 2).astype(np.float32))


# ------------------------------------------------------------------ named results and declared layouts

CUBE = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1.0]])


def cube_writer(states=2, **kw):
    w = m.D3plotWriter(CUBE, **kw)
    for k in range(states):
        w.add_state(float(k), CUBE)
    return w


@pytest.mark.parametrize("method, conn, parts, message", [
    ("add_shells", [[1, 2, 3, 9]], None, "shell row 0 names node 9 but the nodes are 1 ... 8"),
    ("add_shells", [[1, 2, 3, 4], [0, 1, 2, 3]], None, "shell row 1 names node 0"),
    ("add_solids", [[1, 2, 3, 4, 5, 6, 7, -8]], None, "solid row 0 names node -8"),
    ("add_thick_shells", [list(range(1, 9))], [-2], "thick shell row 0 has part -2: part numbers count from 1"),
    ("add_beams", [[1, 2, 9]], None, "beam row 0 names node 9"),
    ("add_beams", [[1, 2, 3, 4]], None, r"beam conn must have shape \(M, 3\) or \(M, 5\)"),
    ("add_shells", [[1, 2, 3, 4]], [0], "shell row 0 has part 0: part numbers count from 1"),
])
def test_connectivity_naming_what_does_not_exist_is_refused(method, conn, parts, message):
    w = cube_writer()
    with pytest.raises(ValueError, match=message):
        getattr(w, method)(np.array(conn, dtype=np.int64), parts=parts)
    assert w.to_bytes() == cube_writer().to_bytes()  # nothing was added


def test_a_beam_needs_no_orientation_node_and_keeps_its_further_words(tmp_path):
    w = cube_writer()
    w.add_beams(np.array([[1, 2, 0], [2, 3, 4]]), parts=[2, 1])
    w.add_beams(np.array([[3, 4, 5, 77, 88]]))
    d = reopen(tmp_path, w)
    np.testing.assert_array_equal(d.array("element_beam_node_indexes"),
                                  [[0, 1, -1, -1, -1], [1, 2, 3, -1, -1], [2, 3, 4, 76, 87]])
    assert d.array("element_beam_part_indexes").tolist() == [1, 0, 0]


@pytest.mark.parametrize("name, shape, message", [
    ("node_displacement", (2, 8, 3), "node_displacement is written by add_state"),
    ("timesteps", (2,), "timesteps is written by add_state"),
    ("element_shell_node_indexes", (1, 4), "element_shell_node_indexes is not a per-state result"),
])
def test_set_array_takes_per_state_results_only(name, shape, message):
    with pytest.raises(ValueError, match=message):
        cube_writer().set_array(name, np.zeros(shape))
    with pytest.raises(KeyError, match="unknown d3plot array name 'shell_stress'"):
        cube_writer().set_array("shell_stress", np.zeros((2, 1)))


@pytest.mark.parametrize("arrays, layout, message", [
    ({"element_shell_stress": (2, 1, 3, 6), "element_shell_history_vars": (2, 1, 2, 1)}, {},
     r"element_shell_history_vars \(layers\) makes 2 but element_shell_stress \(layers\) makes 3"),
    ({"element_shell_stress": (2, 1, 3, 6)}, {"maxint": 5},
     r"element_shell_stress \(layers\) makes 3 but MAXINT 5 makes 5"),
    ({"element_shell_stress": (2, 1, 3, 6)}, {"ioshl": [999, 0, 0, 0]},
     r"IOSHL\(1\) 999 is declared but the arrays given need 1000"),
    ({"element_shell_thickness": (2, 2)}, {}, r"element_shell_thickness has shape \(2,\) per state but the layout "
                                              r"written makes \(1,\)"),
    ({"element_shell_thickness": (3, 1)}, {}, "element_shell_thickness holds 3 states but the writer has 2"),
    ({"node_is_alive": (2, 8), "element_shell_is_alive": (2, 1)}, {},
     "element_shell_is_alive makes deletion words per element but node_is_alive makes deletion words per node"),
    ({"element_shell_is_alive": (2, 1)}, {"maxint": 3}, "MAXINT 3 makes no deletion words but element_shell_is_alive"),
    ({"node_heat_flux": (2, 8, 3)}, {}, "node_heat_flux is written with node_temperature"),
    ({"part_mass": (2, 1)}, {"nmmat": 0}, "NMMAT 0 is declared but elements use part 1"),
])
def test_arrays_and_declarations_that_disagree_are_refused_when_written(tmp_path, arrays, layout, message):
    w = cube_writer()
    w.add_shells(SHELL)
    for name, shape in arrays.items():
        w.set_array(name, np.ones(shape))
    w.set_layout(**layout)
    with pytest.raises(ValueError, match=message):
        w.to_bytes()
    with pytest.raises(ValueError, match=message):
        w.write(tmp_path / "d3plot")
    assert not (tmp_path / "d3plot").exists()


def test_arrays_decide_the_control_words():
    w = cube_writer()
    w.add_shells(SHELL)
    w.add_solids(np.arange(1, 9).reshape(1, 8))
    w.set_array("element_shell_stress", np.ones((2, 1, 4, 6)))
    w.set_array("element_shell_strain", np.ones((2, 1, 2, 6)))
    w.set_array("element_solid_history_variables", np.ones((2, 1, 8, 2)))
    w.set_array("element_solid_is_alive", np.ones((2, 1)))
    w.set_array("node_temperature", np.ones((2, 8)))
    w.set_array("node_mass_scaling", np.ones((2, 8)))
    data = w.to_bytes()
    # MAXINT: 4 layers with deletion words per element; solids and shells both have stresses (1000);
    # the solids carry their 2 history values and the 6 strains ISTRN adds (NEIPH 8) at 8 points.
    assert words(data, 36)[0] == -10004
    assert words(data, 43, 4) == [1000, 0, 0, 0]
    assert words(data, 34, 2) == [8, 0]
    assert words(data, 27)[0] == 8 * (6 + 8) and words(data, 33)[0] == 4 * 6 + 12
    assert words(data, 19)[0] == 11 and words(data, 56)[0] == 10000  # IT, IDTDT (ISTRN)


def test_a_raw_block_with_a_declared_layout_reads_by_layer(tmp_path):
    # Five layers of stresses, a plastic strain and one history value, given packed as a file holds them.
    packed = np.arange(2 * 1 * 40, dtype=np.float32).reshape(2, 1, 40)
    w = m.D3plotWriter(QUAD)
    w.add_shells(SHELL)
    for k in range(2):
        w.add_state(float(k), QUAD)
    w.set_shell_results(packed)
    w.set_layout(maxint=5, neips=1, ioshl=[1000, 1000, 0, 0])
    d = reopen(tmp_path, w)
    np.testing.assert_array_equal(d.block(SB.Shell), packed)
    np.testing.assert_array_equal(d.array("element_shell_stress")[1, 0, 4], packed[1, 0, 32:38])
    np.testing.assert_array_equal(d.array("element_shell_history_vars")[:, 0, :, 0], packed[:, 0, 7::8])
    w.set_layout(maxint=3, neips=1, ioshl=[1000, 1000, 0, 0])
    with pytest.raises(ValueError, match="shell results hold 40 values per shell but the declared layout makes 24"):
        w.to_bytes()
    w.set_layout()
    w.set_array("element_shell_thickness", np.ones((2, 1)))
    with pytest.raises(ValueError, match="raw shell results cannot be written with named element arrays"):
        w.to_bytes()


def test_deletion_words_no_array_gives_are_alive(tmp_path):
    w = cube_writer()
    w.add_shells(SHELL)
    w.add_solids(np.arange(1, 9).reshape(1, 8))
    w.set_array("element_solid_is_alive", np.zeros((2, 1)))
    d = reopen(tmp_path, w)
    assert d.array("element_solid_is_alive").tolist() == [[0.0], [0.0]]
    assert d.array("element_shell_is_alive").tolist() == [[1.0], [1.0]]


def test_part_titles_put_the_states_in_a_second_file(tmp_path):
    w = cube_writer()
    w.add_shells(SHELL, parts=[2])
    w.set_part_titles(["hood", b"roof \xff"], ids=[7, 8])
    with pytest.raises(ValueError, match="part titles is two files"):
        w.to_bytes()
    w.write(tmp_path / "d3plot")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["d3plot", "d3plot01"]
    d = m.open_d3plot(str(tmp_path / "d3plot"))
    assert d.num_states == 2
    assert d.array("part_titles").tolist() == [b"hood".ljust(72), b"roof \xff".ljust(72)]
    assert d.array("part_titles_ids").tolist() == [7, 8]
    with pytest.raises(ValueError, match="at most 72 bytes"):
        w.set_part_titles(["x" * 73])
    with pytest.raises(ValueError, match="single-precision files only"):
        m.D3plotWriter(QUAD, double_precision=True).set_part_titles(["a"])


def test_double_precision_keeps_what_float32_cannot_hold(tmp_path):
    fine = CUBE + 1e-12
    w = m.D3plotWriter(fine, title="d" * 70, double_precision=True)
    w.add_shells(SHELL)
    w.add_state(0.5, fine)
    w.set_array("element_shell_thickness", np.array([[1.0 + 2.0 ** -40]]))
    data = w.to_bytes()
    assert data[:80] == (b"d" * 70).ljust(80) and len(data) % 8 == 0
    d = reopen(tmp_path, w)
    np.testing.assert_array_equal(d.array("node_coordinates"), fine)
    assert d.array("element_shell_thickness")[0, 0] == 1.0 + 2.0 ** -40


def test_from_d3plot_copies_a_family_that_can_then_be_changed(tmp_path):
    w = cube_writer(states=3)
    w.add_shells(SHELL, parts=[2])
    w.set_ids(node_ids=range(11, 19), part_ids=[5, 6])
    w.set_array("element_shell_stress", np.arange(36.0).reshape(3, 1, 2, 6))
    w.set_layout(neiph=4)
    w.write(tmp_path / "a")
    copy = m.D3plotWriter.from_d3plot(m.open_d3plot(str(tmp_path / "a")))
    assert copy.to_bytes() == (tmp_path / "a").read_bytes()
    copy.set_array("element_shell_stress", np.zeros((3, 1, 2, 6)))
    copy.add_state(9.0, CUBE)
    with pytest.raises(ValueError, match="element_shell_stress holds 3 states but the writer has 4"):
        copy.to_bytes()


def test_from_d3plot_refuses_what_it_would_lose(tmp_path):
    data = d3plot(control=dict(NDIM=4, NUMNP=4, IU=1, NMMAT=1, NMSPH=1), geometry=[("i", [0]), ("r", QUAD), ("i", [1, 1])],
                  states=[[[0.0], QUAD, [0.0]]])
    (tmp_path / "sph").write_bytes(data)
    with pytest.raises(ValueError, match=r"cannot copy this d3plot: NMSPH 1 \(SPH particles"):
        m.D3plotWriter.from_d3plot(m.open_d3plot(str(tmp_path / "sph")))
    with pytest.raises(TypeError, match="'str' object is not an instance of 'D3plot'"):
        m.D3plotWriter.from_d3plot("d3plot")
