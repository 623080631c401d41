"""D3plot.array: every array by the name lasso-python gives it, as views of the file where the layout
allows and copies of just the selection elsewhere; layouts the control words leave open are refused."""

import numpy as np
import pytest

import _morvik as m
from d3plot_files import QUAD, d3plot, shell_model, write

def open_bytes(tmp_path, data, name="d3plot"):
    write(tmp_path / name, data)
    return m.open_d3plot(str(tmp_path / name))


def is_view_of(array, db):
    return array.base is db and not array.flags.writeable


# ------------------------------------------------------------------ names, shapes, places


def test_a_shell_record_reads_by_name_where_its_words_lie(tmp_path):
    # Every state word holds its own index: each name must pick exactly the words of its place.
    # 2 layers of 6 stresses, a plastic strain and 1 history value, 8 resultants, thickness, 2 element
    # values, 12 strains and the internal energy: 2 x 8 + 8 + 3 + 12 + 1 = 40 values per shell.
    nv2d = 40
    control = dict(NDIM=4, NUMNP=4, IU=1, NEL4=2, NV2D=nv2d, NEIPS=1, MAXINT=-10002, NMMAT=1, NGLBV=6,
                   IOSHL1=1000, IOSHL2=1000, IOSHL3=1000, IOSHL4=1000)
    words = 1 + 6 + 12 + 2 * nv2d + 2
    state = [np.arange(words, dtype=float) + 1000 * s for s in range(2)]
    data = d3plot(control=control, geometry=[("r", QUAD), ("i", [[1, 2, 3, 4, 1], [2, 3, 4, 1, 1]])],
                  states=[[s] for s in state])
    d = open_bytes(tmp_path, data)
    base = 1 + 6 + 12  # time, globals, coordinates
    shell = base + np.arange(2)[:, None] * nv2d

    def at(name):
        return d.array(name)[1] - 1000

    np.testing.assert_array_equal(at("element_shell_stress")[:, 1, :], shell + 8 + np.arange(6))
    np.testing.assert_array_equal(at("element_shell_effective_plastic_strain"), shell + [6, 14])
    np.testing.assert_array_equal(at("element_shell_history_vars")[:, :, 0], shell + [7, 15])
    np.testing.assert_array_equal(at("element_shell_bending_moment"), shell + 16 + np.arange(3))
    np.testing.assert_array_equal(at("element_shell_shear_force"), shell + 19 + np.arange(2))
    np.testing.assert_array_equal(at("element_shell_normal_force"), shell + 21 + np.arange(3))
    np.testing.assert_array_equal(at("element_shell_thickness"), shell[:, 0] + 24)
    np.testing.assert_array_equal(at("element_shell_unknown_variables"), shell + [25, 26])
    # The strains come before the internal energy, which ends the record.
    np.testing.assert_array_equal(at("element_shell_strain")[:, 1, :], shell + 33 + np.arange(6))
    np.testing.assert_array_equal(at("element_shell_internal_energy"), shell[:, 0] + 39)
    np.testing.assert_array_equal(at("element_shell_is_alive"), [base + 80, base + 81])
    np.testing.assert_array_equal(at("global_velocity"), [4, 5, 6])
    assert d.array("timesteps").tolist() == [0.0, 1000.0]
    for name in d.array_names():
        assert m.D3plot.describe(name).startswith(name + " (")


@pytest.mark.parametrize("it, idtdt, names", [
    (1, 0, {"node_temperature": (4,)}),
    (2, 0, {"node_temperature": (4,), "node_heat_flux": (4, 3)}),
    (3, 0, {"node_temperature": (4, 3), "node_heat_flux": (4, 3)}),
    (11, 1, {"node_temperature": (4,), "node_mass_scaling": (4,), "node_temperature_gradient": (4,)}),
    (10, 10, {"node_mass_scaling": (4,), "node_residual_forces": (4, 3), "node_residual_moments": (4, 3)}),
])
def test_node_values_follow_it_and_idtdt_in_the_solvers_order(tmp_path, it, idtdt, names):
    # Thermal values, mass scaling, temperature rates and residuals lie between the coordinates and
    # the velocities, in that order.
    per_node = sum(int(np.prod(s)) // 4 for s in names.values())
    words = 1 + 4 * (3 + per_node + 3)
    data = d3plot(control=dict(NDIM=4, NUMNP=4, IU=1, IV=1, IT=it, IDTDT=idtdt, NMMAT=1),
                  geometry=[("r", QUAD)], states=[[np.arange(words, dtype=float)]])
    d = open_bytes(tmp_path, data)
    at = 13
    for name, shape in names.items():
        a = d.array(name)
        assert a.shape == (1,) + shape and is_view_of(a, d)
        np.testing.assert_array_equal(a[0].ravel(), at + np.arange(a[0].size))
        at += a[0].size
    np.testing.assert_array_equal(d.array("node_velocity")[0].ravel(), at + np.arange(12))


def test_geometry_names_count_from_zero_and_ids_count_from_one(tmp_path):
    data, _ = shell_model(shells=np.array([[1, 2, 3, 4, 2], [4, 3, 2, 1, 1]]), nstates=1, control={"NMMAT": 2})
    d = open_bytes(tmp_path, data)
    np.testing.assert_array_equal(d.array("element_shell_node_indexes"), [[0, 1, 2, 3], [3, 2, 1, 0]])
    assert d.array("element_shell_part_indexes").tolist() == [1, 0]
    assert d.array("element_shell_ids").tolist() == [1, 2] and d.array("part_ids").tolist() == [1, 2]
    coords = d.array("node_coordinates")
    assert is_view_of(coords, d) and coords.dtype == np.float32
    np.testing.assert_array_equal(coords, QUAD)
    with pytest.raises(ValueError, match="node_coordinates is the same in every state: it takes no states"):
        d.array("node_coordinates", states=0)
    with pytest.raises(ValueError, match="global_velocity has no node, element or part axis"):
        shell = open_bytes(tmp_path, shell_model(nglbv=6)[0], "g")
        shell.array("global_velocity", entities=[0])


def test_unknown_and_absent_names_raise_key_error(tmp_path):
    d = open_bytes(tmp_path, shell_model(nv2d=0)[0])
    with pytest.raises(KeyError, match="element_beam_axial_force is not present in this d3plot"):
        d.array("element_beam_axial_force")
    with pytest.raises(KeyError, match="unknown d3plot array name 'shell_stress'"):
        d.array("shell_stress")
    with pytest.raises(KeyError, match="unknown d3plot array name 'shell_stress'"):
        m.D3plot.describe("shell_stress")
    assert "element_beam_axial_force" not in d.array_names()


# ------------------------------------------------------------------ views and copies


def test_names_are_views_of_one_file_and_copies_across_files(tmp_path):
    data, written = shell_model(nv2d=7, nstates=4, control=dict(IOSHL1=1000, IOSHL2=1000, MAXINT=1))
    d = open_bytes(tmp_path, data)
    stress = d.array("element_shell_stress")
    assert stress.shape == (4, 1, 1, 6) and is_view_of(stress, d)
    np.testing.assert_array_equal(stress[:, 0, 0], np.array([s["shell"][0, :6] for s in written], np.float32))
    every_other = d.array("element_shell_stress", states=[0, 2])
    assert is_view_of(every_other, d)
    np.testing.assert_array_equal(every_other, stress[[0, 2]])
    backwards = d.array("element_shell_stress", states=[3, 1])
    assert backwards.flags.writeable and backwards.base is not d
    np.testing.assert_array_equal(backwards, stress[[3, 1]])
    with pytest.raises(ValueError):
        stress[0, 0, 0, 0] = 1.0

    # The same values split over a base file and one member per state.
    state_words = 1 + 12 + 7
    geometry = len(data) - 4 - 4 * 4 * state_words
    (tmp_path / "split").mkdir()
    write(tmp_path / "split" / "d3plot", data[:geometry] + data[-4:])
    for k in range(4):
        state = data[geometry + 4 * k * state_words: geometry + 4 * (k + 1) * state_words]
        write(tmp_path / "split" / f"d3plot{k + 1:02d}", state + data[-4:])
    split = m.open_d3plot(str(tmp_path / "split" / "d3plot"))
    copy = split.array("element_shell_stress")
    assert copy.flags.writeable and copy.base is not split
    np.testing.assert_array_equal(copy, stress)
    np.testing.assert_array_equal(split.array("element_shell_stress", states=-1), stress[-1:])
    assert is_view_of(split.array("element_shell_stress", states=2), split)


def test_entity_selections_read_only_the_selected_rows(tmp_path):
    shells = np.array([[1, 2, 3, 4, 1]] * 6)
    data, written = shell_model(shells=shells, nv2d=3, nstates=3, control=dict(NEIPS=3, MAXINT=1))
    d = open_bytes(tmp_path, data)
    every = d.array("element_shell_history_vars")
    assert every.shape == (3, 6, 1, 3)
    for entities, view in [([4], True), ([1, 3, 5], True), (-1, True), ([5, 0], False), ([2, 2], False)]:
        picked = d.array("element_shell_history_vars", entities=entities)
        rows = np.atleast_1d(np.arange(6)[entities])
        np.testing.assert_array_equal(picked, every[:, rows])
        assert is_view_of(picked, d) == view
    both = d.array("element_shell_history_vars", states=[2, 0], entities=[5, 0])
    np.testing.assert_array_equal(both, every[[2, 0]][:, [5, 0]])
    assert d.array("node_ids", entities=[3, 0]).tolist() == [4, 1]
    with pytest.raises(IndexError, match=r"entity index 6 out of range \(6 entities\)"):
        d.array("element_shell_history_vars", entities=[6])
    with pytest.raises(IndexError, match=r"state index 3 out of range \(3 states\)"):
        d.array("element_shell_history_vars", states=3)
    with pytest.raises(TypeError, match="states must be None, an int, or a sequence of ints"):
        d.array("element_shell_history_vars", entities="0")


def test_one_element_of_a_family_split_over_many_files(corpus_dir):
    d = m.open_d3plot(str(corpus_dir / "results" / "numbered_family" / "d3plot"))
    every = d.array("element_solid_stress")
    one = d.array("element_solid_stress", entities=[3])
    assert one.shape == (7, 1, 8, 6) and one.flags.writeable
    np.testing.assert_array_equal(one, every[:, [3]])
    np.testing.assert_array_equal(every[:, :, 0, 0], d.block(m.StateBlock.Solid)[:, :, 0])


def test_double_precision_names_are_float64_views(tmp_path):
    data, written = shell_model(8, nv2d=3, nglbv=6, control=dict(NEIPS=3, MAXINT=1))
    d = open_bytes(tmp_path, data)
    history = d.array("element_shell_history_vars")
    assert history.dtype == np.float64 and is_view_of(history, d)
    np.testing.assert_array_equal(history[:, 0, 0], [s["shell"][0] for s in written])
    assert d.array("element_shell_node_indexes").dtype == np.int64
    assert d.array("timesteps").dtype == np.float64


# ------------------------------------------------------------------ layouts refused


@pytest.mark.parametrize("control, word", [
    (dict(NV2D=9, IOSHL1=1000, IOSHL2=1000, MAXINT=1), "NV2D 9"),             # one value more than 7 + 1 history
    (dict(NV2D=7, IOSHL1=500), "IOSHL(1) 500"),
    (dict(NV2D=7, IOSHL1=1000, IOSHL2=1000, MAXINT=1, IDTDT=100), "IDTDT 100"),  # plastic strain tensors
])
def test_shell_layouts_the_words_leave_open_are_refused_by_name(tmp_path, control, word):
    full = dict(NEIPS=0)
    full.update(control)
    data, _ = shell_model(nv2d=control["NV2D"], control=full)
    d = open_bytes(tmp_path, data)
    assert "element_shell_stress" not in d.array_names()
    with pytest.raises(RuntimeError, match=r"^unsupported d3plot layout: " + word.replace("(", r"\(").replace(")", r"\)")):
        d.array("element_shell_stress")
    # The rest of the file reads as ever.
    assert d.array("node_displacement").shape == (3, 4, 3)


@pytest.mark.parametrize("named, word", [
    (dict(IT=4), "IT 4"),
    (dict(IDTDT=2), "IDTDT 2"),
    (dict(EXTRA=1), None),
])
def test_state_layouts_the_reader_does_not_know_are_refused_at_opening(tmp_path, named, word):
    control = dict(NDIM=4, NUMNP=4, IU=1, NMMAT=1)
    control.update(named)
    extra = [0] * named.get("EXTRA", 0)
    if word is None:  # NEL20, the first extended word: twenty-node solids
        extra = [3]
        word = "NEL20 3"
    data = d3plot(control=control, extra=extra, geometry=[("r", QUAD)], states=[[[0.0], QUAD]])
    with pytest.raises(RuntimeError, match="^unsupported d3plot layout: " + word + " "):
        open_bytes(tmp_path, data)


def test_part_values_need_seven_words_per_part(tmp_path):
    data, _ = shell_model(nglbv=13, control={"NMMAT": 2})
    d = open_bytes(tmp_path, data)
    assert d.array("global_velocity").shape == (3, 3)
    with pytest.raises(RuntimeError, match=r"^unsupported d3plot layout: NGLBV 13 \(fewer than the 6 \+ 7 x NMMAT = 20"):
        d.array("part_mass")


def test_every_documented_name_is_in_the_readme():
    from pathlib import Path

    readme = (Path(__file__).resolve().parents[1] / "README.md").read_text()
    for name, shape, meaning, words in m._d3plot_array_docs():
        assert f"| `{name}` | {shape} | {meaning} | {words} |" in readme, name


def test_sph_particles_read_by_their_flags(tmp_path):
    # Flags: radius, no pressure, stress, plastic strain, no density, ..., mass, and 2 history values;
    # per particle a deletion word first: 1 + 1 + 6 + 1 + 1 + 2 = 12 values.
    flags = [11, 1, 0, 6, 1, 0, 0, 0, 0, 1, 2]
    per, n = 12, 2
    words = 1 + 12 + n * per
    state = np.arange(words, dtype=float)
    data = d3plot(control=dict(NDIM=4, NUMNP=4, IU=1, NMMAT=1, NMSPH=n),
                  geometry=[("i", flags), ("r", QUAD), ("i", [3, 1, 4, 1])], states=[[state]])
    d = open_bytes(tmp_path, data)
    sph = 13 + per * np.arange(n)
    assert d.array("sph_node_indexes").tolist() == [2, 3] and d.array("sph_node_material_index").tolist() == [0, 0]
    np.testing.assert_array_equal(d.array("sph_is_alive")[0], sph)
    np.testing.assert_array_equal(d.array("sph_radius")[0], sph + 1)
    np.testing.assert_array_equal(d.array("sph_stress")[0], sph[:, None] + 2 + np.arange(6))
    np.testing.assert_array_equal(d.array("sph_effective_plastic_strain")[0], sph + 8)
    np.testing.assert_array_equal(d.array("sph_mass")[0], sph + 9)
    np.testing.assert_array_equal(d.array("sph_history_vars")[0], sph[:, None] + [10, 11])
    assert "sph_pressure" not in d.array_names()
    # A flag of a width the reader does not know leaves every quantity after it open.
    bad = d3plot(control=dict(NDIM=4, NUMNP=4, IU=1, NMMAT=1, NMSPH=n),
                 geometry=[("i", [11, 1, 0, 5, 1, 0, 0, 0, 0, 1, 3]), ("r", QUAD), ("i", [3, 1, 4, 1])],
                 states=[[state]])
    with pytest.raises(RuntimeError, match=r"^unsupported d3plot layout: ISPHFG\(4\) 5 \(expected 0 or 6\)"):
        open_bytes(tmp_path, bad, "bad").array("sph_mass")


def test_rigid_bodies_read_by_record_and_in_the_state_record(tmp_path):
    # Two rigid bodies: part 1 with nodes 1, 2 (node 2 active), part 2 with 3 nodes (none active).
    section = [2, 1, 2, 1, 2, 1, 2, 2, 3, 2, 3, 4, 0]
    words = 1 + 12 + 2 * 24
    data = d3plot(control=dict(NDIM=8, NUMNP=4, IU=1, NMMAT=2),
                  geometry=[("r", QUAD), ("i", section)], states=[[np.arange(words, dtype=float)]])
    d = open_bytes(tmp_path, data)
    assert d.array("rigid_body_part_index").tolist() == [0, 1]
    assert d.array("rigid_body_n_nodes").tolist() == [2, 3]
    assert d.array("rigid_body_n_active_nodes").tolist() == [1, 0]
    assert d.array("rigid_body_n_nodes", entities=[1]).tolist() == [3]
    body = 13 + 24 * np.arange(2)
    np.testing.assert_array_equal(d.array("rigid_body_coordinates")[0], body[:, None] + np.arange(3))
    np.testing.assert_array_equal(d.array("rigid_body_rotation_matrix")[0], body[:, None] + 3 + np.arange(9))
    np.testing.assert_array_equal(d.array("rigid_body_rotational_acceleration")[0], body[:, None] + 21 + np.arange(3))


def test_a_thermal_run_without_coordinates_reads_its_temperatures(tmp_path):
    # IU = 0, IT = 1, velocities: the temperatures come first in each state.
    vel = np.arange(12.0).reshape(4, 3)
    data = d3plot(control=dict(NDIM=4, NUMNP=4, IU=0, IV=1, IT=1, NMMAT=1), geometry=[("r", QUAD)],
                  states=[[[0.0], [300, 301, 302, 303], vel], [[1.0], [310, 311, 312, 313], vel + 1]])
    d = open_bytes(tmp_path, data)
    assert "node_displacement" not in d.array_names()
    np.testing.assert_array_equal(d.array("node_temperature"), [[300, 301, 302, 303], [310, 311, 312, 313]])
    np.testing.assert_array_equal(d.array("node_velocity")[1], vel + 1)
