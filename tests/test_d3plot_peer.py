"""Named d3plot arrays against lasso-python, the reader engineers compare with: on every solver-written
family of the corpus and on families D3plotWriter makes for each layout, every array lasso-python gives
is given by morvik with equal values, and what the writer writes lasso-python reads back.

lasso-python is used as a black box (its public D3plot class); install it with the `peers` extra."""

import numpy as np
import pytest

import _morvik as m
from conftest import CORPUS

lasso = pytest.importorskip("lasso.dyna", reason="lasso-python is not installed (pip install .[peers])")

FAMILIES = sorted(p / "d3plot" for p in (CORPUS / "results").glob("*") if (p / "d3plot").is_file()) \
    if (CORPUS / "results").is_dir() else []


def lasso_arrays(path):
    return lasso.D3plot(str(path)).arrays


def assert_same_as_lasso(path):
    """Every array lasso-python reads from `path` is one of morvik's names, with equal values."""
    d = m.open_d3plot(str(path))
    theirs = lasso_arrays(path)
    names = set(d.array_names())
    missing = sorted(set(theirs) - names)
    assert not missing, f"lasso-python reads {missing} that morvik does not offer"
    for name, value in theirs.items():
        np.testing.assert_array_equal(d.array(name), value, err_msg=name)
    return d, theirs


@pytest.mark.skipif(not FAMILIES, reason=f"real-file corpus not found at {CORPUS}")
@pytest.mark.parametrize("path", FAMILIES, ids=[p.parent.name for p in FAMILIES])
def test_solver_families_read_as_lasso_reads_them(path):
    d, theirs = assert_same_as_lasso(path)
    header = lasso.D3plot(str(path)).header.raw_header
    mine = d.header()
    for word, value in header.items():
        if word == "title":
            # lasso-python keeps 36 of the title's 40 bytes.
            assert mine["title"].startswith(value)
        else:
            assert mine[word] == value, word


@pytest.mark.skipif(not FAMILIES, reason=f"real-file corpus not found at {CORPUS}")
@pytest.mark.parametrize("path", FAMILIES, ids=[p.parent.name for p in FAMILIES])
def test_a_copied_family_reads_back_as_its_source(tmp_path, path):
    w = m.D3plotWriter.from_d3plot(m.open_d3plot(str(path)))
    w.write(tmp_path / "d3plot")
    source, copy = lasso_arrays(path), lasso_arrays(tmp_path / "d3plot")
    assert set(source) <= set(copy)
    for name, value in source.items():
        np.testing.assert_array_equal(copy[name], value, err_msg=name)
    assert_same_as_lasso(tmp_path / "d3plot")


# ------------------------------------------------------------------ the writer's layouts

COORDS = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 1, 1.0]])
HEX = np.arange(1, 9).reshape(1, 8)
QUADS = np.array([[1, 2, 3, 4], [5, 6, 7, 8], [1, 2, 6, 5]])
STATES = 3


def model(double_precision=False, **kw):
    w = m.D3plotWriter(COORDS, title="layout", double_precision=double_precision)
    for k in range(STATES):
        w.add_state(0.1 * k, COORDS + k, **kw)
    return w


def values(rng, shape):
    return rng.normal(size=(STATES,) + shape)


def shells_three_layers(w, rng):
    w.add_shells(QUADS, parts=[1, 2, 2])
    arrays = {"element_shell_stress": (3, 3, 6), "element_shell_effective_plastic_strain": (3, 3),
              "element_shell_history_vars": (3, 3, 2), "element_shell_bending_moment": (3, 3),
              "element_shell_shear_force": (3, 2), "element_shell_normal_force": (3, 3),
              "element_shell_thickness": (3,), "element_shell_unknown_variables": (3, 2),
              "element_shell_strain": (3, 2, 6), "element_shell_internal_energy": (3,),
              "element_shell_is_alive": (3,)}
    return {name: values(rng, shape) for name, shape in arrays.items()}


def shells_five_layers_without_strain(w, rng):
    w.add_shells(QUADS)
    return {"element_shell_stress": values(rng, (3, 5, 6)), "element_shell_history_vars": values(rng, (3, 5, 1)),
            "element_shell_thickness": values(rng, (3,))}


def rigid_shells(w, rng):
    # Part 2 is rigid: its two shells have no values.
    w.add_shells(QUADS, parts=[1, 2, 2])
    w.set_part_material_types([3, 20])
    return {"element_shell_stress": values(rng, (1, 2, 6)), "element_shell_thickness": values(rng, (1,))}


def solids_eight_points(w, rng):
    w.add_solids(HEX)
    w.add_shells(QUADS[:1])
    return {"element_solid_stress": values(rng, (1, 8, 6)), "element_solid_effective_plastic_strain": values(rng, (1, 8)),
            "element_solid_history_variables": values(rng, (1, 8, 3)), "element_solid_strain": values(rng, (1, 8, 6)),
            "element_shell_stress": values(rng, (1, 2, 6)), "element_shell_strain": values(rng, (1, 2, 6)),
            "element_solid_is_alive": values(rng, (1,)), "element_shell_is_alive": values(rng, (1,))}


def thick_shells(w, rng):
    w.add_thick_shells(HEX, parts=[2])
    return {"element_tshell_stress": values(rng, (1, 4, 6)), "element_tshell_effective_plastic_strain": values(rng, (1, 4)),
            "element_tshell_history_variables": values(rng, (1, 4, 2)), "element_tshell_strain": values(rng, (1, 2, 6)),
            "element_tshell_is_alive": values(rng, (1,))}


def beams_with_history(w, rng):
    # With a shell: the deletion words of shells come before those of beams.
    w.add_beams(np.array([[1, 2, 3], [2, 3, 0]]), parts=[1, 3])
    w.add_shells(QUADS[:1], parts=[2])
    w.set_ids(beam_ids=[501, 502], part_ids=[10, 20, 30])
    return {"element_beam_axial_force": values(rng, (2,)), "element_beam_shear_force": values(rng, (2, 2)),
            "element_beam_bending_moment": values(rng, (2, 2)), "element_beam_torsion_moment": values(rng, (2,)),
            "element_beam_shear_stress": values(rng, (2, 4, 2)), "element_beam_axial_stress": values(rng, (2, 4)),
            "element_beam_plastic_strain": values(rng, (2, 4)), "element_beam_axial_strain": values(rng, (2, 4)),
            "element_beam_history_vars": values(rng, (2, 7, 2)), "element_beam_is_alive": values(rng, (2,)),
            "element_shell_is_alive": values(rng, (1,))}


def thermal_nodes(w, rng):
    w.add_shells(QUADS[:1])
    return {"node_temperature": values(rng, (8, 3)), "node_heat_flux": values(rng, (8, 3)),
            "node_mass_scaling": values(rng, (8,)), "node_temperature_gradient": values(rng, (8,)),
            "node_residual_forces": values(rng, (8, 3)), "node_residual_moments": values(rng, (8, 3)),
            "node_is_alive": values(rng, (8,))}


def global_and_part_values(w, rng):
    w.add_shells(QUADS, parts=[1, 2, 2])
    w.set_part_titles(["door", "roof"], ids=[101, 102])
    w.set_ids(part_ids=[101, 102])
    return {"global_kinetic_energy": values(rng, ()), "global_internal_energy": values(rng, ()),
            "global_total_energy": values(rng, ()), "global_velocity": values(rng, (3,)),
            "part_internal_energy": values(rng, (2,)), "part_kinetic_energy": values(rng, (2,)),
            "part_velocity": values(rng, (2, 3)), "part_mass": values(rng, (2,)),
            "part_hourglass_energy": values(rng, (2,))}


LAYOUTS = [shells_three_layers, shells_five_layers_without_strain, rigid_shells, solids_eight_points, thick_shells,
           beams_with_history, thermal_nodes, global_and_part_values]


@pytest.mark.parametrize("double_precision", [False, True], ids=["single", "double"])
@pytest.mark.parametrize("layout", LAYOUTS, ids=[f.__name__ for f in LAYOUTS])
def test_each_written_layout_reads_back_alike_in_both_readers(tmp_path, layout, double_precision):
    if double_precision and layout is global_and_part_values:
        pytest.skip("part titles are written in single precision only")
    rng = np.random.default_rng(27)
    w = model(double_precision, vel=np.zeros_like(COORDS))
    arrays = layout(w, rng)
    for name, value in arrays.items():
        w.set_array(name, value)
    w.write(tmp_path / "d3plot")

    d, theirs = assert_same_as_lasso(tmp_path / "d3plot")
    dtype = np.float64 if double_precision else np.float32
    for name, value in arrays.items():
        assert name in theirs, name
        np.testing.assert_array_equal(d.array(name), value.astype(dtype), err_msg=name)
    np.testing.assert_array_equal(d.array("node_displacement"), (COORDS + np.arange(STATES)[:, None, None]).astype(dtype))


def test_rigid_bodies_read_as_lasso_reads_them(tmp_path):
    from d3plot_files import QUAD, d3plot

    section = [2, 1, 2, 1, 2, 1, 2, 2, 3, 2, 3, 4, 0]
    states = [[np.arange(1 + 12 + 48, dtype=float) + 100 * k] for k in range(2)]
    data = d3plot(control=dict(FILETYPE=1, NDIM=8, NUMNP=4, IU=1, NMMAT=2, MAXINT=3),
                  geometry=[("r", QUAD), ("i", section)], states=states)
    (tmp_path / "d3plot").write_bytes(data)
    d, theirs = assert_same_as_lasso_except(tmp_path / "d3plot", {"rigid_body_node_indexes_list",
                                                                 "rigid_body_active_node_indexes_list"})
    assert "rigid_body_velocity" in theirs


def assert_same_as_lasso_except(path, ragged):
    """As assert_same_as_lasso, but for lasso-python's lists of arrays (`ragged`), which are not arrays."""
    d = m.open_d3plot(str(path))
    theirs = {k: v for k, v in lasso_arrays(path).items() if k not in ragged}
    missing = sorted(set(theirs) - set(d.array_names()))
    assert not missing, f"lasso-python reads {missing} that morvik does not offer"
    for name, value in theirs.items():
        np.testing.assert_array_equal(d.array(name), value, err_msg=name)
    return d, theirs
