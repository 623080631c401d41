"""d3plots and decks as PyVista grids, the .vtu/.pvd series, and `link` of a deck with the
d3plot of its run."""

import numpy as np
import pytest

import morvik

from conftest import CORPUS, corpus_files

pv = pytest.importorskip("pyvista", reason="pyvista is an optional extra (morvik[vtk])")

CLASSES = ("solid", "tshell", "beam", "shell")
D3PLOTS = [p for p in corpus_files("results", "d3plot") if p.name == "d3plot"]


def class_counts(d):
    return [len(d.array(f"element_{c}_ids")) for c in CLASSES]


@pytest.mark.parametrize("path", D3PLOTS, ids=lambda p: str(p.parent.relative_to(CORPUS)))
def test_corpus_d3plot_mesh(path):
    d = morvik.open_d3plot(path)
    grid = d.mesh()
    assert grid.n_points == d.num_nodes
    assert grid.n_cells == sum(class_counts(d))
    initial = d.array("node_coordinates")
    np.testing.assert_array_equal(grid.points, initial.astype(grid.points.dtype))
    part_index = np.concatenate([d.array(f"element_{c}_part_indexes") for c in CLASSES])
    np.testing.assert_array_equal(grid.cell_data["part_id"], d.array("part_ids")[part_index])
    np.testing.assert_array_equal(grid.cell_data["element_id"],
                                  np.concatenate([d.array(f"element_{c}_ids") for c in CLASSES]))
    np.testing.assert_array_equal(grid.point_data["node_id"], d.array("node_ids"))
    assert "displacement" not in grid.point_data

    last = d.num_states - 1
    state = d.mesh(-1)
    expected = d.array("node_displacement", states=last)[0].astype(np.float64) - initial
    np.testing.assert_array_equal(state.point_data["displacement"], expected)
    # The warp puts the points where the state has them.
    warped = state.warp_by_vector("displacement")
    np.testing.assert_allclose(warped.points, d.array("node_displacement", states=last)[0], rtol=1e-6, atol=1e-6)
    counts = class_counts(d)
    start = np.concatenate([[0], np.cumsum(counts)])
    for c, name in enumerate(CLASSES):
        for array in (f"element_{name}_is_alive", f"element_{name}_effective_plastic_strain", f"element_{name}_stress"):
            if array not in d.array_names() or counts[c] == 0:
                continue
            values = d.array(array, states=last)[0].reshape(counts[c], -1)
            cells = state.cell_data[array].reshape(grid.n_cells, -1)
            np.testing.assert_array_equal(cells[start[c] : start[c + 1]], values)
            assert np.isnan(np.delete(cells, np.s_[start[c] : start[c + 1]], axis=0)).all()


def quad_writer(rigid_first: bool):
    """Two shells on two parts over two states; the first part rigid if asked."""
    xyz = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0], [2, 0, 0], [2, 1, 0]], dtype=np.float64)
    w = morvik.D3plotWriter(xyz)
    w.add_shells(np.array([[1, 2, 3, 4], [2, 5, 6, 3]]), parts=[1, 2])
    w.set_ids(part_ids=[11, 22])
    w.add_state(0.0, xyz)
    w.add_state(1.0, xyz + [0.0, 0.0, 0.5])
    if rigid_first:
        w.set_part_material_types([20, 1])
        w.set_array("element_shell_thickness", np.array([[2.0], [2.5]]))
    else:
        w.set_array("element_shell_thickness", np.array([[1.0, 2.0], [1.5, 2.5]]))
    return w


@pytest.mark.parametrize("rigid_first, thickness", [(False, [1.5, 2.5]), (True, [np.nan, 2.5])])
def test_shell_results_skip_rigid_shells(tmp_path, rigid_first, thickness):
    quad_writer(rigid_first).write(tmp_path / "d3plot")
    d = morvik.open_d3plot(tmp_path / "d3plot")
    grid = d.mesh(1)
    np.testing.assert_array_equal(grid.cell_data["element_shell_thickness"], thickness)
    np.testing.assert_array_equal(grid.cell_data["part_id"], [11, 22])
    np.testing.assert_array_equal(grid.point_data["displacement"][:, 2], 0.5)


def test_write_vtk_series(tmp_path):
    quad_writer(False).write(tmp_path / "d3plot")
    d = morvik.open_d3plot(tmp_path / "d3plot")
    pvd = d.write_vtk(tmp_path / "out")
    assert pvd == str(tmp_path / "out" / "d3plot.pvd")
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["d3plot.pvd", "d3plot_0.vtu", "d3plot_1.vtu"]
    reader = pv.get_reader(pvd)
    assert reader.time_values == [0.0, 1.0]
    reader.set_active_time_value(1.0)
    grid = reader.read()[0]
    np.testing.assert_array_equal(grid.cell_data["element_shell_thickness"], [1.5, 2.5])
    np.testing.assert_allclose(grid.point_data["displacement"][:, 2], 0.5)

    only_last = d.write_vtk(tmp_path / "last", states=-1)
    assert pv.get_reader(only_last).time_values == [1.0]
    assert sorted(p.name for p in (tmp_path / "last").iterdir()) == ["d3plot.pvd", "d3plot_1.vtu"]


@pytest.mark.parametrize("state", [2, -3])
def test_state_out_of_range(tmp_path, state):
    quad_writer(False).write(tmp_path / "d3plot")
    d = morvik.open_d3plot(tmp_path / "d3plot")
    with pytest.raises(IndexError, match="out of range"):
        d.mesh(state)
    with pytest.raises(IndexError, match="out of range"):
        d.write_vtk(tmp_path / "out", states=[0, state])
    assert not (tmp_path / "out").exists()  # nothing written for a refused call


# ---------------------------------------------------------------- deck meshes

MAIN = """*KEYWORD
*NODE
       1     0.0     0.0     0.0
       2     1.0     0.0     0.0
       3     1.0     1.0     0.0
       4     0.0     1.0     0.0
*ELEMENT_SHELL
       1       1       1       2       3       4
*ELEMENT_SHELL_THICKNESS
       2       1       1       2       3       0
             1.0             1.0             1.0             1.0
*INCLUDE_TRANSFORM
part.k
     100     200     300
*END
"""
INCLUDED = """*KEYWORD
*NODE
       1     0.0     0.0     5.0
*ELEMENT_BEAM
       7       1       1       1
*END
"""


@pytest.fixture
def transformed(tmp_path):
    (tmp_path / "main.k").write_text(MAIN)
    (tmp_path / "part.k").write_text(INCLUDED)
    return tmp_path / "main.k"


def test_deck_mesh_applies_transform_offsets(transformed):
    grid = morvik.parse_deck(transformed).mesh()
    np.testing.assert_array_equal(grid.point_data["node_id"], [1, 2, 3, 4, 101])
    # Classes in d3plot order (beams before shells), each in deck order; the blank fourth node makes a triangle.
    np.testing.assert_array_equal(grid.cell_data["element_id"], [207, 1, 2])
    np.testing.assert_array_equal(grid.cell_data["part_id"], [301, 1, 1])
    assert list(grid.celltypes) == [pv.CellType.LINE, pv.CellType.QUAD, pv.CellType.TRIANGLE]
    np.testing.assert_array_equal(grid.get_cell(0).point_ids, [4, 4])
    np.testing.assert_array_equal(grid.get_cell(2).point_ids, [0, 1, 2])


@pytest.mark.parametrize("extra, message", [
    ("*ELEMENT_SHELL\n       9       1       1       2       3      44\n", "element 9 of \\*ELEMENT_SHELL refers to node 44"),
    ("*NODE\n       2     5.0     0.0     0.0\n", "node 2 is defined more than once"),
])
def test_deck_mesh_refuses_a_broken_mesh(tmp_path, extra, message):
    (tmp_path / "main.k").write_text(MAIN.replace("*INCLUDE_TRANSFORM\npart.k\n     100     200     300\n", extra))
    with pytest.raises(ValueError, match=message):
        morvik.parse_deck(tmp_path / "main.k").mesh()


def test_corpus_deck_mesh_counts(corpus_dir):
    deck = morvik.parse_deck(corpus_dir / "decks" / "pyansys" / "keywords" / "test_node_sets.k")
    grid = deck.mesh()
    assert grid.n_points == len(deck.table("NODE")["nid"]) == 6724
    assert grid.n_cells == len(deck.table("ELEMENT_SOLID")["EID"]) == 5680
    assert set(grid.celltypes) == {pv.CellType.HEXAHEDRON}
