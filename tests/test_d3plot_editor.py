"""D3plotEditor: edits land where D3plot reads them, and every other byte of the family stays as it was."""

import os
import shutil

import numpy as np
import pytest

import _morvik as m
from conftest import CORPUS
from d3plot_files import QUAD, d3plot, shell_model, states_only, write

SB = m.StateBlock


def family(tmp_path, name="run"):
    """A three-file family: the base with geometry and two states, then one state in each member."""
    folder = tmp_path / name
    folder.mkdir()
    data, _ = shell_model(nv2d=3, nstates=2)
    write(folder / "d3plot", data)
    for k in (1, 2):
        write(folder / f"d3plot0{k}", states_only(4, [[[1.0 + k], QUAD + k, [[k, k, k]]]]))
    return folder / "d3plot"


def snapshot(base):
    return {p.name: p.read_bytes() for p in sorted(base.parent.iterdir())}


def changed_ranges(before: bytes, after: bytes):
    assert len(before) == len(after)
    diff = np.flatnonzero(np.frombuffer(before, np.uint8) != np.frombuffer(after, np.uint8))
    return (int(diff[0]), int(diff[-1]) + 1) if diff.size else None


@pytest.mark.parametrize("durable", [True, False])
def test_save_without_edits_is_byte_identical(tmp_path, durable):
    base = family(tmp_path)
    before = snapshot(base)
    e = m.D3plotEditor(str(base))
    assert (e.num_nodes, e.num_states) == (4, 4)
    e.save(durable=durable)
    assert snapshot(base) == before  # no temporary file left either


CORPUS_FAMILIES = ["simple_d3plot", "beam_d3plot", "numbered_family"]


@pytest.mark.parametrize("name", CORPUS_FAMILIES)
def test_real_families_load_and_save_byte_identically(tmp_path, name):
    source = CORPUS / "results" / name
    if not source.is_dir():
        pytest.skip(f"real-file corpus not found at {CORPUS}")
    copy = tmp_path / name
    shutil.copytree(source, copy)
    for p in copy.iterdir():
        p.chmod(0o644)
    before = snapshot(copy / "d3plot")
    e = m.D3plotEditor(str(copy / "d3plot"))
    assert e.num_states == m.open_d3plot(str(copy / "d3plot")).num_states
    e.save()
    assert snapshot(copy / "d3plot") == before
    # Written under another base name, member k becomes d3plot01, d3plot02, ... in family order.
    (tmp_path / "out").mkdir()
    e.write(str(tmp_path / "out" / "d3plot"))
    written = {p.name: p.read_bytes() for p in (tmp_path / "out").iterdir()}
    assert sorted(written.values()) == sorted(before.values())
    np.testing.assert_array_equal(m.open_d3plot(str(tmp_path / "out" / "d3plot")).times(),
                                  m.open_d3plot(str(copy / "d3plot")).times())


def test_set_node_coordinates_changes_only_that_block(tmp_path):
    base = family(tmp_path)
    before = snapshot(base)
    coords = np.array([[9.0, 8.0, 7.0]] * 4) + np.arange(4)[:, None]
    e = m.D3plotEditor(str(base))
    e.set_node_coordinates(2, coords)  # the state in d3plot01
    e.save()
    after = snapshot(base)
    assert {k for k in after if after[k] != before[k]} == {"d3plot01"}
    start, end = changed_ranges(before["d3plot01"], after["d3plot01"])
    assert (start >= 4) and end <= 4 + 12 * 4  # inside the coordinates, after the time word
    np.testing.assert_array_equal(m.open_d3plot(str(base)).node_coordinates(2), coords.astype(np.float32))


def test_set_block_shows_in_a_fresh_d3plot(tmp_path):
    base = family(tmp_path)
    e = m.D3plotEditor(str(base))
    e.set_block(SB.Shell, 1, np.array([[1.5, 2.5, 3.5]], dtype=np.float32))
    e.set_block(SB.Shell, -1, np.array([4.0, 5.0, 6.0]))  # the last state
    e.set_block(SB.Shell, -4, np.array([7, 8, 9], dtype=">i2"))  # the first; any numeric dtype
    e.save()
    d = m.open_d3plot(str(base))
    assert d.block(SB.Shell, [0, 1, 3]).tolist() == [[[7.0, 8.0, 9.0]], [[1.5, 2.5, 3.5]], [[4.0, 5.0, 6.0]]]


@pytest.mark.parametrize("durable", [True, False])
def test_an_open_d3plot_keeps_reading_the_old_bytes(tmp_path, durable):
    base = family(tmp_path)
    d = m.open_d3plot(str(base))
    view = d.block(SB.Shell, 0)
    old = view.copy()
    e = m.D3plotEditor(str(base))
    e.set_block(SB.Shell, 0, np.zeros(3))
    e.save(durable)
    np.testing.assert_array_equal(view, old)
    assert m.open_d3plot(str(base)).block(SB.Shell, 0).tolist() == [[[0.0, 0.0, 0.0]]]
    assert sorted(p.name for p in base.parent.iterdir()) == ["d3plot", "d3plot01", "d3plot02"]


@pytest.mark.parametrize("durable", [True, False])
def test_write_under_a_new_base_name(tmp_path, durable):
    base = family(tmp_path)
    before = snapshot(base)
    e = m.D3plotEditor(str(base))
    e.set_block(SB.Displacement, 0, np.zeros(12))
    (tmp_path / "out").mkdir()
    e.write(str(tmp_path / "out" / "d3plot"), durable=durable)
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["d3plot", "d3plot01", "d3plot02"]
    assert snapshot(base) == before
    copy = m.open_d3plot(str(tmp_path / "out" / "d3plot"))
    assert copy.num_states == 4 and np.all(copy.node_coordinates(0) == 0)


def test_write_refuses_to_leave_stale_members(tmp_path):
    base = family(tmp_path)
    out = tmp_path / "out"
    out.mkdir()
    write(out / "d3plot03", b"old")
    write(out / "d3plot5", b"old")
    e = m.D3plotEditor(str(base))
    with pytest.raises(RuntimeError, match="d3plot03.*d3plot5|d3plot5.*d3plot03"):
        e.write(str(out / "d3plot"))
    assert sorted(p.name for p in out.iterdir()) == ["d3plot03", "d3plot5"]
    os.unlink(out / "d3plot5")
    os.unlink(out / "d3plot03")
    write(out / "d3plot01", b"replaced")
    e.write(str(out / "d3plot"))  # a member it overwrites is no obstacle
    assert m.open_d3plot(str(out / "d3plot")).num_states == 4


@pytest.mark.parametrize("durable", [True, False])
def test_a_failed_save_leaves_the_family_as_it_was(tmp_path, durable):
    base = family(tmp_path)
    e = m.D3plotEditor(str(base))
    e.set_block(SB.Shell, 0, np.zeros(3))
    # The last member can no longer be replaced: nothing may be.
    (base.parent / "d3plot02").unlink()
    (base.parent / "d3plot02").mkdir()
    before = {p.name: p.read_bytes() for p in base.parent.iterdir() if p.is_file()}
    with pytest.raises(IsADirectoryError):
        e.save(durable=durable)
    after = {p.name: p.read_bytes() for p in base.parent.iterdir() if p.is_file()}
    assert after == before  # no file changed, no temporary file left


def test_a_failed_save_leaves_a_hard_linked_member_as_it_was(tmp_path):
    # A member with another hard link (a snapshot backup) is rewritten where
    # it is, which cannot be undone: it must wait until every other member
    # is staged, so that a member that cannot be written stops the save first.
    base = family(tmp_path)
    os.link(base, tmp_path / "backup")
    e = m.D3plotEditor(str(base))
    e.set_block(SB.Shell, 0, np.zeros(3))
    (base.parent / "d3plot02").unlink()
    (base.parent / "d3plot02").mkdir()
    before = base.read_bytes()
    with pytest.raises(IsADirectoryError):
        e.save()
    assert base.read_bytes() == before
    assert os.path.samefile(base, tmp_path / "backup")
    assert sorted(p.name for p in base.parent.iterdir()) == ["d3plot", "d3plot01", "d3plot02"]


def test_edit_errors_change_nothing(tmp_path):
    base = family(tmp_path)
    before = snapshot(base)
    e = m.D3plotEditor(str(base))
    with pytest.raises(RuntimeError, match=r"data length 2 != count\*vars \(3\)"):
        e.set_block(SB.Shell, 0, np.zeros(2))
    for state in (4, -5):
        with pytest.raises(IndexError, match=rf"state {state} out of range \(4\)"):
            e.set_block(SB.Shell, state, np.zeros(3))
    with pytest.raises(RuntimeError, match="block not present in this d3plot"):
        e.set_block(SB.Solid, 0, np.zeros(3))
    with pytest.raises(TypeError, match="expected a numpy array of integers or floats, got 'list'"):
        e.set_block(SB.Shell, 0, [0.0, 0.0, 0.0])
    with pytest.raises(TypeError):
        e.set_block("Shell", 0, np.zeros(3))
    with pytest.raises(OverflowError):
        e.set_node_coordinates(2**63, np.zeros(12))
    e.save()
    assert snapshot(base) == before


def test_double_precision_families_are_edited_in_their_precision(tmp_path):
    data, written = shell_model(8, nv2d=3)
    base = write(tmp_path / "d3plot", data)
    e = m.D3plotEditor(str(base))
    # A value float32 cannot hold survives: the block is stored as float64.
    values = np.full((1, 3), 1.0 + 2.0 ** -40)
    e.set_block(SB.Shell, 1, values)
    e.set_node_coordinates(2, QUAD * 3)
    e.save()
    d = m.open_d3plot(str(base))
    np.testing.assert_array_equal(d.block(SB.Shell, 1)[0], values)
    np.testing.assert_array_equal(d.block(SB.Shell, 0)[0], written[0]["shell"])
    np.testing.assert_array_equal(d.node_coordinates(2), QUAD * 3)
    assert len(base.read_bytes()) == len(data)


def test_loading_errors_are_the_readers(tmp_path):
    with pytest.raises(FileNotFoundError):
        m.D3plotEditor(str(tmp_path / "none"))
    write(tmp_path / "d3plot", b"\x00" * 10)
    with pytest.raises(RuntimeError, match="could not determine word size"):
        m.D3plotEditor(str(tmp_path / "d3plot"))


def test_without_displacements_coordinates_cannot_be_set(tmp_path):
    data = d3plot(control=dict(NDIM=4, NUMNP=4, IU=0, IV=1, NMMAT=1), geometry=[("r", QUAD)],
                  states=[[[0.0], QUAD]])
    write(tmp_path / "d3plot", data)
    e = m.D3plotEditor(str(tmp_path / "d3plot"))
    with pytest.raises(RuntimeError, match="block not present in this d3plot"):
        e.set_node_coordinates(0, QUAD)
    e.set_block(SB.Velocity, 0, QUAD + 1)
    e.save()
    np.testing.assert_array_equal(m.open_d3plot(str(tmp_path / "d3plot")).block(SB.Velocity)[0], QUAD + 1)
