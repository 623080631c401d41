"""D3plot: opening d3plot families and intfor files, geometry, states and result blocks."""

import gc
import shutil

import numpy as np
import pytest

import _morvik as m
from d3plot_files import END_MARKER, QUAD, d3plot, shell_model, states_only, write

SB = m.StateBlock


def open_bytes(tmp_path, data, name="d3plot"):
    write(tmp_path / name, data)
    return m.open_d3plot(str(tmp_path / name))


def is_view_of(array, db):
    return array.base is db and not array.flags.writeable


# ------------------------------------------------------------------ the real families


@pytest.fixture(scope="module")
def corpus_results(corpus_dir):
    return corpus_dir / "results"


def test_simple_d3plot_reads_as_its_control_block_says(corpus_results):
    d = m.open_d3plot(str(corpus_results / "simple_d3plot" / "d3plot"))
    assert (d.num_nodes, d.num_states, d.filetype) == (4915, 1, 1)
    assert not d.is_interface_force and not d.is_fsifor
    assert repr(d) == "D3plot(4915 nodes, 1 states)"
    assert d.times().tolist() == [0.0]
    conn, parts = d.shell_connectivity()
    assert conn.shape == (4696, 4) and conn.dtype == np.int64
    assert conn[0].tolist() == [103, 110, 99, 100] and conn[-1].tolist() == [4850, 4849, 4915, 4914]
    assert set(parts.tolist()) == {1}
    assert conn.min() >= 1 and conn.max() == 4915
    ids = d.node_ids()
    assert (ids[0], ids[4000], ids[-1]) == (1, 4365, 5321) and np.all(np.diff(ids) > 0)
    assert d.shell_ids().tolist() == list(range(1, 4697))
    assert d.part_ids().tolist() == [1]
    assert d.solid_connectivity()[0].shape == (0, 8)
    # NV3D, NV1D and NV3DT are set but there are no solids, beams or thick shells.
    assert d.available_blocks() == [SB.Displacement, SB.Velocity, SB.Acceleration, SB.Shell]
    assert d.block_layout(SB.Shell) == (4696, 102)
    assert d.block_layout(SB.Solid) is None
    shell = d.block(SB.Shell)
    assert shell.shape == (1, 4696, 102) and shell.dtype == np.float32
    assert is_view_of(shell, d)
    # At time 0 the only non-zero shell value is the thickness.
    assert np.all(shell[0, :, 86] == np.float32(2.93))
    assert np.count_nonzero(shell) == 4696
    # Nothing has moved yet: the state's coordinates are the geometry's.
    np.testing.assert_array_equal(d.node_coordinates(0), d.initial_coordinates())
    assert d.initial_coordinates()[100].tolist() == [5.0, 0.0, 9.5]
    assert d.max_displacement_final() == 0.0


def test_beam_d3plot_states_sit_in_the_member_file(corpus_results):
    d = m.open_d3plot(str(corpus_results / "beam_d3plot" / "d3plot"))
    assert d.num_states == 2
    np.testing.assert_allclose(d.times(), [0.0, 0.001740074], rtol=1e-6)
    assert d.available_blocks() == [SB.Displacement, SB.Beam]
    assert d.block_layout(SB.Beam) == (1, 26)
    beam = d.block(SB.Beam)
    assert is_view_of(beam, d)  # both states in d3plot01, one after the other
    assert beam[0].tolist() == d.block(SB.Beam, 0)[0].tolist()
    np.testing.assert_array_equal(d.initial_coordinates(), [[0, 0, 0], [1000, 0, 0]])
    np.testing.assert_array_equal(d.node_coordinates(0), d.initial_coordinates())
    moved = d.displacement_magnitudes(1)
    assert moved[0] == 0.0 and 1.6e-6 < moved[1] < 1.62e-6
    assert d.max_displacement_final() == moved[1]


def test_numbered_family_members_come_in_numeric_order(corpus_results):
    d = m.open_d3plot(str(corpus_results / "numbered_family" / "d3plot"))
    # Each member d3plotNN holds one state at time NN.
    assert d.times().tolist() == [1.0, 2.0, 10.0, 11.0, 12.0, 22.0, 100.0]
    assert d.available_blocks() == [SB.Displacement, SB.Velocity, SB.Acceleration, SB.Solid, SB.Shell]
    assert d.part_ids().tolist() == [1000, 2000, 3000, 4000]
    assert d.solid_ids().tolist() == list(range(1, 17))
    assert d.shell_ids().tolist() == list(range(17, 33))
    assert d.node_ids()[-5:].tolist() == [116, 117, 118, 119, 120]
    conn, parts = d.solid_connectivity()
    assert conn[0].tolist() == [59, 54, 47, 35, 60, 53, 50, 38]
    assert parts.tolist() == [2, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2]
    solid = d.block(SB.Solid)
    assert solid.shape == (7, 16, 64)
    assert solid.flags.writeable and solid.base is not d  # states in seven files: a copy
    one = d.block(SB.Solid, 3)
    assert is_view_of(one, d)
    np.testing.assert_array_equal(one[0], solid[3])
    np.testing.assert_allclose(solid[:, 3, 0], [0.0, 0.92047095, 6.7553916, 20.133297, 36.90061, 45.171654,
                                                52.16618], rtol=1e-6)
    node = d.node_coordinates_all()[:, 105]
    np.testing.assert_array_equal(node[0], d.initial_coordinates()[105])
    assert node[-1, 2] < node[0, 2]  # the node moves down, state after state
    np.testing.assert_array_equal(d.node_coordinates_all()[4], d.node_coordinates(4))


# ------------------------------------------------------------------ precision and family


@pytest.mark.parametrize("ws", [4, 8])
def test_single_and_double_precision_read_alike(tmp_path, ws):
    data, written = shell_model(ws, nv2d=3, iv=1, nglbv=2, narbs_ids={"nodes": [10, 20, 30, 40], "shells": [7]})
    d = open_bytes(tmp_path, data)
    assert d.num_states == 3
    np.testing.assert_array_equal(d.times(), [s["time"][0] for s in written])
    np.testing.assert_array_equal(d.initial_coordinates(), QUAD)
    assert d.node_ids().tolist() == [10, 20, 30, 40] and d.shell_ids().tolist() == [7]
    shell = d.block(SB.Shell)
    assert shell.dtype == (np.float32 if ws == 4 else np.float64)
    expect = np.array([s["shell"] for s in written], dtype=shell.dtype)
    np.testing.assert_array_equal(shell, expect)
    np.testing.assert_array_equal(d.block(SB.Velocity)[1], written[1]["vel"].astype(shell.dtype))
    np.testing.assert_allclose(d.node_coordinates(2), QUAD + 0.2, rtol=1e-6)
    if ws == 8:
        assert shell.flags.writeable and shell.base is not d


def test_family_members_follow_the_base_in_numeric_order(tmp_path):
    data, _ = shell_model(nstates=1)
    write(tmp_path / "d3plot", data)
    disp = QUAD.ravel()
    for number in [2, 10, 1]:
        write(tmp_path / f"d3plot{number:02d}", states_only(4, [[[float(number)], disp]]))
    write(tmp_path / "d3plot100", states_only(4, [[[100.0], disp]]))
    write(tmp_path / "d3plot7", states_only(4, [[[7.0], disp]]))
    # Not members: another suffix, or digits followed by more.
    write(tmp_path / "d3plot.bak", states_only(4, [[[-1.0], disp]]))
    write(tmp_path / "d3plot01a", states_only(4, [[[-2.0], disp]]))
    # Nor folders named like members (an earlier run kept beside it).
    (tmp_path / "d3plot03").mkdir()
    (tmp_path / "d3plot04").mkdir()
    write(tmp_path / "d3plot04" / "d3plot", data)
    for opened in (m.open_d3plot(str(tmp_path / "d3plot")), m.D3plotEditor(str(tmp_path / "d3plot"))):
        assert opened.num_states == 6
    d = m.open_d3plot(str(tmp_path / "d3plot"))
    assert d.times().tolist() == [0.0, 1.0, 2.0, 7.0, 10.0, 100.0]


def test_end_marker_ends_a_file_and_the_next_member_starts_at_byte_zero(tmp_path):
    data, _ = shell_model(nstates=2, tail=b"garbage!" * 16)
    write(tmp_path / "d3plot", data)
    write(tmp_path / "d3plot01", states_only(4, [[[5.0], QUAD + 1]]))
    d = m.open_d3plot(str(tmp_path / "d3plot"))
    assert d.times().tolist() == [0.0, 0.5, 5.0]
    np.testing.assert_array_equal(d.node_coordinates(2), QUAD + 1)
    # The states lie in two files: a copy, in selection order.
    disp = d.block(SB.Displacement, [2, 0])
    np.testing.assert_array_equal(disp[0], (QUAD + 1).astype(np.float32))


def test_a_state_cut_short_is_not_a_state(tmp_path):
    data, _ = shell_model(nstates=3, end=False)
    d = open_bytes(tmp_path, data[:-4])
    assert d.num_states == 2


def test_no_file_holds_a_whole_state(tmp_path):
    data, _ = shell_model(nstates=0, end=False)
    d = open_bytes(tmp_path, data)
    assert d.num_states == 0
    assert d.times().shape == (0,)
    assert d.block(SB.Displacement).shape == (0, 4, 3)
    assert d.node_coordinates_all().shape == (0, 4, 3)
    with pytest.raises(RuntimeError, match="^d3plot has no states"):
        d.max_displacement_final()


# ------------------------------------------------------------------ user numbering


def test_without_user_numbering_ids_count_from_one(tmp_path):
    data, _ = shell_model(control={"NMMAT": 3})
    d = open_bytes(tmp_path, data)
    assert d.node_ids().tolist() == [1, 2, 3, 4]
    assert d.shell_ids().tolist() == [1]
    assert d.part_ids().tolist() == [1, 2, 3]
    assert d.solid_ids().tolist() == []


@pytest.mark.parametrize("nsort", [-1, 1])
def test_numbering_header_length_follows_the_sign_of_nsort(tmp_path, nsort):
    ids = {"nodes": [11, 12, 13, 14], "shells": [99], "parts": [5]}
    data, _ = shell_model(narbs_ids=ids, nsort=nsort)
    d = open_bytes(tmp_path, data)
    assert d.node_ids().tolist() == [11, 12, 13, 14]
    assert d.shell_ids().tolist() == [99]
    assert d.part_ids().tolist() == [5]


# ------------------------------------------------------------------ zero-copy views


@pytest.fixture
def five_states(tmp_path):
    data, written = shell_model(nv2d=2, nstates=5)
    return open_bytes(tmp_path, data), written


def test_block_is_a_read_only_view_kept_alive_by_its_d3plot(tmp_path):
    data, _ = shell_model(nstates=5)
    d = open_bytes(tmp_path, data)
    disp = d.block(SB.Displacement)
    assert is_view_of(disp, d)
    assert disp.shape == (5, 4, 3)
    with pytest.raises(ValueError):
        disp[0, 0, 0] = 1.0
    del d
    gc.collect()
    # The view still reads the map: its base holds the D3plot.
    assert type(disp.base) is m.D3plot
    np.testing.assert_array_equal(disp[4], (QUAD + 0.4).astype(np.float32))


@pytest.mark.parametrize("states, view", [
    (None, True), ([0, 2, 4], True), (np.array([1, 3]), True), (-1, True), ([3], True),
    ([2, 0], False), ([1, 1], False), ([0, 1, 3], False), ([], False),
])
def test_evenly_spaced_states_in_one_file_are_viewed_others_copied(five_states, states, view):
    d, written = five_states
    got = d.block(SB.Shell, states)
    assert is_view_of(got, d) == view
    picked = np.atleast_1d(np.arange(5)[states] if states is not None else np.arange(5))
    expect = np.array([written[i]["shell"] for i in picked], dtype=np.float32).reshape(len(picked), 1, 2)
    np.testing.assert_array_equal(got, expect)


def test_large_copies_match_the_view(tmp_path):
    # 30 states x 4 nodes... too small for the pool; 2,000 nodes x 3 x 30 states is 180,000 values.
    coords = np.random.default_rng(3).normal(size=(2000, 3))
    data, _ = shell_model(coords=coords, nstates=30)
    d = open_bytes(tmp_path, data)
    view = d.block(SB.Displacement)
    order = list(range(29, -1, -1))
    np.testing.assert_array_equal(d.block(SB.Displacement, order), view[order])
    np.testing.assert_allclose(d.node_coordinates_all()[7], view[7], rtol=0)


# ------------------------------------------------------------------ state selection and errors


def test_state_selection_errors(five_states):
    d, _ = five_states
    with pytest.raises(IndexError, match=r"^state index 5 out of range \(5 states\)"):
        d.block(SB.Shell, 5)
    with pytest.raises(IndexError, match=r"^state index -6 out of range \(5 states\)"):
        d.block(SB.Shell, [0, -6])
    for bad in ["0", 1.5, np.array([0.0, 1.0]), np.array([[0, 1]]), [0, "1"], 2**70, {0: 1}]:
        with pytest.raises(TypeError, match="^states must be None, an int, or a sequence of ints"):
            d.block(SB.Shell, bad)
    with pytest.raises(TypeError, match="is not an instance of 'StateBlock'"):
        d.block("shell")
    with pytest.raises(TypeError):
        d.block_layout(6)
    with pytest.raises(KeyError, match="block Beam is not present in this d3plot"):
        d.block(SB.Beam)
    with pytest.raises(KeyError, match="block ThickShell is not present in this d3plot"):
        d.block(SB.ThickShell, [0])
    assert d.block_layout(SB.Beam) is None
    for call in (d.node_coordinates, d.displacement_magnitudes):
        for state in (5, -6):
            with pytest.raises(IndexError) as e:
                call(state)
            assert e.value.args == (f"state {state} out of range (5)",)
        with pytest.raises(OverflowError):
            call(2**63)


def test_single_states_count_from_the_end(five_states):
    d, _ = five_states
    for k in (-1, -5):
        np.testing.assert_array_equal(d.node_coordinates(k), d.node_coordinates(5 + k))
        np.testing.assert_array_equal(d.displacement_magnitudes(k), d.displacement_magnitudes(5 + k))
    assert not np.array_equal(d.node_coordinates(-1), d.node_coordinates(0))


def test_enum_classes():
    assert [int(b) for b in (SB.Displacement, SB.Velocity, SB.Shell)] == [0, 1, 6]
    assert repr(SB.ThickShell) == "StateBlock.ThickShell" and SB.Shell == 6 and SB.Shell is SB.Shell
    assert repr(m.InterfaceField.Gap) == "InterfaceField.Gap" and int(m.FsiforField.VelocityZ) == 7
    with pytest.raises(TypeError):
        SB.Shell < SB.Beam  # noqa: B015


def test_d3plot_class_and_function_open_alike(tmp_path):
    data, _ = shell_model()
    write(tmp_path / "d3plot", data)
    a, b = m.D3plot(str(tmp_path / "d3plot")), m.open_d3plot(path=str(tmp_path / "d3plot"))
    assert type(a) is type(b) is m.D3plot and repr(a) == repr(b) == "D3plot(4 nodes, 3 states)"
    with pytest.raises(AttributeError, match="property has no setter"):
        a.num_states = 1
    with pytest.raises(TypeError):
        type("Sub", (m.D3plot,), {})


@pytest.mark.parametrize("content, message", [
    (b"", "^not a recognizable d3plot \\(could not determine word size\\)"),
    (b"\x00" * 300, "^not a recognizable d3plot \\(could not determine word size\\)"),
])
def test_unrecognisable_files(tmp_path, content, message):
    write(tmp_path / "d3plot", content)
    with pytest.raises(RuntimeError, match=message):
        m.open_d3plot(str(tmp_path / "d3plot"))


@pytest.mark.parametrize("opener", [m.open_d3plot, m.D3plot, m.D3plotEditor])
def test_missing_or_folder_base_is_the_os_error(tmp_path, opener):
    with pytest.raises(FileNotFoundError) as info:
        opener(str(tmp_path / "nothing"))
    assert info.value.filename == str(tmp_path / "nothing")
    (tmp_path / "folder").mkdir()
    with pytest.raises(IsADirectoryError):
        opener(str(tmp_path / "folder"))


def test_initial_coordinates_past_the_end(tmp_path):
    data, _ = shell_model(nstates=0, end=False)
    with pytest.raises(RuntimeError, match="^d3plot truncated: float block out of range"):
        open_bytes(tmp_path, data[: 64 * 4 + 20])


@pytest.mark.parametrize("name, value", [("NUMNP", 2**31 - 1), ("NEL4", 2**31 - 1), ("NV2D", 2**31 - 1),
                                         ("NGLBV", 2**31 - 1), ("NARBS", 2**31 - 1), ("NMMAT", 2**31 - 1),
                                         ("NUMNP", -5)])
def test_counts_past_the_end_of_the_file_fail_or_index_nothing(tmp_path, name, value):
    data, _ = shell_model(control={name: value})
    try:
        d = open_bytes(tmp_path, data)
    except RuntimeError as e:
        assert str(e).startswith(("d3plot truncated", "d3plot control block is corrupt"))
        return
    assert d.num_states == 0
    for block in d.available_blocks():
        assert d.block(block).shape[0] == 0


def test_double_precision_sizes_that_overflow_are_refused(tmp_path):
    data, _ = shell_model(8, control={"NEL4": 2**62, "NV2D": 2**40})
    with pytest.raises(RuntimeError, match="^d3plot control block is corrupt: "):
        open_bytes(tmp_path, data)


def test_max_displacement_ignores_nan(tmp_path):
    coords = QUAD.copy()
    data, _ = shell_model(coords=coords, nstates=2)
    raw = bytearray(data)
    # The last state's second node x becomes NaN (state: time, 12 coordinates, then the end marker).
    last = len(raw) - 4 - 13 * 4
    raw[last + 4 + 3 * 4: last + 4 + 4 * 4] = np.float32(np.nan).tobytes()
    d = open_bytes(tmp_path, bytes(raw))
    magnitudes = d.displacement_magnitudes(1)
    assert np.isnan(magnitudes[1])
    assert d.max_displacement_final() == pytest.approx(np.sqrt(3) * 0.1, rel=1e-6)


# ------------------------------------------------------------------ layouts beyond the writer's


def test_thermal_run_without_displacements_opens(tmp_path):
    # IU = 0 with temperatures (IT = 1) and velocities.
    vel = np.arange(12.0).reshape(4, 3)
    data = d3plot(control=dict(NDIM=4, NUMNP=4, IU=0, IV=1, IT=1, NMMAT=1),
                  geometry=[("r", QUAD)],
                  states=[[[0.0], [300, 301, 302, 303], vel], [[1.0], [310, 311, 312, 313], vel + 1]])
    d = open_bytes(tmp_path, data)
    assert d.num_states == 2 and d.available_blocks() == [SB.Velocity]
    np.testing.assert_array_equal(d.block(SB.Velocity)[1], vel + 1)
    assert d.block_layout(SB.Displacement) is None
    for call in (lambda: d.node_coordinates(0), d.node_coordinates_all, lambda: d.displacement_magnitudes(0),
                 d.max_displacement_final):
        with pytest.raises(RuntimeError, match=r"^d3plot has no nodal displacement data \(IU=0\)"):
            call()
    np.testing.assert_array_equal(d.initial_coordinates(), QUAD)


def test_ten_node_solids_carry_extra_connectivity(tmp_path):
    # NEL8 = -2: two ten-node tetrahedra; their two extra nodes each follow the geometry, before the states.
    coords = np.arange(30.0).reshape(10, 3)
    solids = [[1, 2, 3, 4, 4, 4, 4, 4, 1], [5, 6, 7, 8, 8, 8, 8, 8, 2]]
    solid_values = np.array([[1.0, 2.0], [3.0, 4.0]])
    data = d3plot(control=dict(NDIM=4, NUMNP=10, IU=1, NEL8=-2, NV3D=2, NMMAT=2, MAXINT=-10000),
                  geometry=[("r", coords), ("i", solids), ("i", [[9, 10], [10, 9]])],
                  states=[[[t], coords + t, solid_values * (t + 1), [1.0, 1.0]] for t in (0.0, 1.0, 2.0)])
    d = open_bytes(tmp_path, data)
    assert d.num_states == 3 and d.times().tolist() == [0.0, 1.0, 2.0]
    conn, parts = d.solid_connectivity()
    assert conn.tolist() == [s[:8] for s in solids] and parts.tolist() == [1, 2]
    assert d.solid_ids().tolist() == [1, 2]
    np.testing.assert_array_equal(d.block(SB.Solid)[2], solid_values * 3)
    np.testing.assert_array_equal(d.node_coordinates(1), coords + 1)


def test_two_dimensional_models_have_two_coordinates_per_node(tmp_path):
    xy = np.array([[0.0, 0.0], [2.0, 0.0], [2.0, 1.0], [0.0, 1.0]])
    data = d3plot(control=dict(NDIM=2, NUMNP=4, IU=1, IV=1, NEL4=1, NV2D=1, NMMAT=1),
                  geometry=[("r", xy), ("i", [1, 2, 3, 4, 1])],
                  states=[[[t], xy + t, xy * 0 + 5, [7.0]] for t in (0.0, 1.0)])
    d = open_bytes(tmp_path, data)
    assert d.num_states == 2
    np.testing.assert_array_equal(d.initial_coordinates(), np.c_[xy, np.zeros(4)])
    assert d.block_layout(SB.Displacement) == (4, 2)
    np.testing.assert_array_equal(d.block(SB.Displacement)[1], xy + 1)
    np.testing.assert_array_equal(d.node_coordinates(1), np.c_[xy + 1, np.zeros(4)])
    np.testing.assert_array_equal(d.block(SB.Shell)[:, 0, 0], [7.0, 7.0])
    np.testing.assert_allclose(d.displacement_magnitudes(1), np.sqrt(2.0))


def test_rigid_shells_have_no_state_values(tmp_path):
    # NDIM = 5: the material-type section (NUMRBE, then NMMAT + 1 words) follows the control block.
    shells = [[1, 2, 3, 4, 1], [1, 2, 3, 4, 2], [1, 2, 3, 4, 2]]
    data = d3plot(control=dict(NDIM=5, NUMNP=4, IU=1, NEL4=3, NV2D=2, NMMAT=2),
                  geometry=[("i", [1, 0, 1, 2]), ("r", QUAD), ("i", shells)],
                  states=[[[t], QUAD, [[t, 1.0], [t, 2.0]]] for t in (0.0, 1.0, 2.0)])
    d = open_bytes(tmp_path, data)
    assert d.num_states == 3
    assert d.shell_connectivity()[0].shape == (3, 4)
    assert d.block_layout(SB.Shell) == (2, 2)
    np.testing.assert_array_equal(d.block(SB.Shell)[2], [[2.0, 1.0], [2.0, 2.0]])


def test_extra_control_words_and_the_extended_solid_word(tmp_path):
    # EXTRA = 2 and word 65 = 1: one more value before each solid's values.
    coords = np.arange(24.0).reshape(8, 3)
    data = d3plot(control=dict(NDIM=4, NUMNP=8, IU=1, NEL8=1, NV3D=2, NMMAT=1), extra=[0, 1],
                  geometry=[("r", coords), ("i", [1, 2, 3, 4, 5, 6, 7, 8, 1])],
                  states=[[[t], coords, [-1.0], [t, t + 1]] for t in (0.0, 1.0)])
    d = open_bytes(tmp_path, data)
    assert d.num_states == 2
    np.testing.assert_array_equal(d.block(SB.Solid)[:, 0], [[0.0, 1.0], [1.0, 2.0]])


# ------------------------------------------------------------------ interface-force and FSIFOR files


def intfor(tmp_path, nv2d, counts=(0, 0, 0, 0, 0), filetype=4):
    width = abs(nv2d)
    rows = np.arange(2 * width, dtype=float).reshape(2, width)
    names = dict(zip(["WEAR", "PRESSURE", "SHEAR", "FORCE", "GAP"], counts))
    data = d3plot(control=dict(FILETYPE=filetype, NDIM=4, NUMNP=4, IU=1, IV=1, NEL4=2, NV2D=nv2d, NMMAT=2, **names),
                  geometry=[("r", QUAD), ("i", [[1, 2, 3, 4, 1], [2, 3, 4, 1, 2]])],
                  states=[[[t], QUAD, QUAD * 0, rows + 100 * t] for t in (0.0, 1.0)])
    return open_bytes(tmp_path, data), rows


def test_interface_fields_partition_the_segment_row(tmp_path):
    d, rows = intfor(tmp_path, 9, (1, 1, 3, 3, 1))
    assert d.is_interface_force and not d.is_fsifor
    assert d.shell_connectivity()[0].shape == (2, 4)
    shear = d.segment_field(m.InterfaceField.Shear)
    assert shear.shape == (2, 2, 3) and shear.dtype == np.float32
    np.testing.assert_array_equal(shear[1], rows[:, 2:5] + 100)
    np.testing.assert_array_equal(d.segment_field(m.InterfaceField.Gap, -1)[0, :, 0], rows[:, 8] + 100)
    with pytest.raises(KeyError, match="that interface field is not present in this file"):
        d.segment_field(m.FsiforField.Pressure)
    with pytest.raises(TypeError, match="^field must be an InterfaceField or FsiforField"):
        d.segment_field(m.StateBlock.Shell)


def test_interface_field_counts_past_the_row_fail_for_that_field(tmp_path):
    d, rows = intfor(tmp_path, 4, (1, 1, 3, 3, 1))
    np.testing.assert_array_equal(d.segment_field(m.InterfaceField.Pressure)[0, :, 0], rows[:, 1])
    with pytest.raises(RuntimeError, match="interface field Shear reaches past the 4 values of a segment"):
        d.segment_field(m.InterfaceField.Shear)


def test_absent_interface_field(tmp_path):
    d, _ = intfor(tmp_path, 3, (1, 0, 2, 0, 0))
    with pytest.raises(KeyError, match="that interface field is not present in this file"):
        d.segment_field(m.InterfaceField.Pressure)


def test_fsifor_fields_are_single_values(tmp_path):
    d, rows = intfor(tmp_path, -5)
    assert d.is_fsifor
    rel = d.segment_field(m.FsiforField.RelativeVelocity, [1, 0])
    assert rel.shape == (2, 2, 1)
    np.testing.assert_array_equal(rel[:, :, 0], [rows[:, 4] + 100, rows[:, 4]])
    for absent in (m.FsiforField.VelocityX, m.InterfaceField.Wear):
        with pytest.raises(KeyError, match="that interface field is not present in this file"):
            d.segment_field(absent)


def test_interface_fields_need_an_interface_force_file(tmp_path):
    d, _ = intfor(tmp_path, 9, (1, 1, 3, 3, 1), filetype=1)
    with pytest.raises(KeyError, match="that interface field is not present in this file"):
        d.segment_field(m.InterfaceField.Wear)


def test_no_segment_block(tmp_path):
    data = d3plot(control=dict(FILETYPE=4, NDIM=4, NUMNP=4, IU=1, NEL4=0, NV2D=-3, NMMAT=2),
                  geometry=[("r", QUAD)], states=[[[0.0], QUAD]])
    d = open_bytes(tmp_path, data)
    with pytest.raises(KeyError, match="no interface segment data in this file"):
        d.segment_field(m.FsiforField.Pressure)
