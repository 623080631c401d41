"""Where writes land: replaced through a temporary file, or rewritten in place.

`KeywordFile.write` and `write_keyword` normally write a temporary file and
rename it over the target, so a crash never leaves half a deck. Two targets
are rewritten in place instead: a file with other hard links (which must
keep sharing it) and a writable file in a folder that takes no new files.
"""
import os

import numpy as np
import pytest

import _morvik as m
import unprivileged

BIG = b"*KEYWORD\n*NODE\n" + b"       1     0.0     0.0     0.0\n" * 100_000 + b"*END\n"  # mapped when opened

WRITERS = {
    "KeywordFile.write": lambda src, dst: m.parse_keyword_file(str(src)).write(str(dst)),
    "write_keyword": lambda src, dst: m.write_keyword(str(dst), "NODE", {"nid": np.array([7], dtype=np.int64)}),
}


@pytest.mark.parametrize("writer", WRITERS.values(), ids=WRITERS.keys())
def test_hard_links_stay_shared(tmp_path, writer):
    src = tmp_path / "src.k"
    src.write_bytes(b"*NODE\n1\n*END\n")
    target, twin = tmp_path / "a.k", tmp_path / "b.k"
    target.write_bytes(b"old\n")
    os.link(target, twin)
    inode = target.stat().st_ino
    writer(src, target)
    assert target.stat().st_ino == inode and twin.stat().st_nlink == 2
    assert twin.read_bytes() == target.read_bytes() != b"old\n"


def test_hard_link_rewrite_leaves_open_files_of_it_intact(tmp_path):
    # Another KeywordFile maps the very file that is rewritten in place: it
    # keeps reading the bytes it was opened with.
    target, twin = tmp_path / "a.k", tmp_path / "b.k"
    target.write_bytes(BIG)
    os.link(target, twin)
    reader = m.parse_keyword_file(str(twin))
    kf = m.parse_keyword_file(str(target))
    kf.set_keyword(1, "NODE", [["1", "0", "0", "0"]])
    kf.write(str(target))
    assert twin.read_bytes() == b"*KEYWORD\n*NODE\n1,0,0,0\n*END\n"
    assert reader.to_bytes() == BIG and reader.block_names() == ["KEYWORD", "NODE", "END"]
    assert len(reader.parse_builtin("NODE")["nid"]) == 100_000


def test_unedited_file_rewritten_in_place_over_itself(tmp_path):
    target, twin = tmp_path / "a.k", tmp_path / "b.k"
    target.write_bytes(BIG)
    os.link(target, twin)
    kf = m.parse_keyword_file(str(target))
    kf.write(str(twin))
    assert target.read_bytes() == BIG and kf.to_bytes() == BIG


@pytest.mark.parametrize("call", [
    "m.parse_keyword_file(deck).write(target)",
    "m.write_keyword(target, 'NODE', {'nid': np.array([7], dtype=np.int64)})",
])
def test_writable_file_in_a_read_only_folder(tmp_path, call):
    folder = tmp_path / "ro"
    folder.mkdir()
    target, locked = folder / "deck.k", folder / "locked.k"
    target.write_bytes(b"old\n")
    locked.write_bytes(b"old\n")
    locked.chmod(0o444)
    (tmp_path / "deck.k").write_bytes(b"*NODE\n1\n")
    folder.chmod(0o555)
    try:
        out = unprivileged.run(
            f"""
            import sys, numpy as np, _morvik as m
            deck, target, locked = sys.argv[1:4]
            {call}
            target = locked
            try:
                {call}
            except OSError as e:
                print(type(e).__name__, e.strerror, e.filename == locked)
            """,
            tmp_path / "deck.k", target, locked,
        )
    finally:
        folder.chmod(0o755)
    assert out.splitlines() == ["PermissionError Permission denied (os error 13) True"]
    assert target.read_bytes() in (b"*NODE\n1\n", b"*KEYWORD\n*NODE\n7\n*END\n")
    assert locked.read_bytes() == b"old\n"
    assert sorted(p.name for p in folder.iterdir()) == ["deck.k", "locked.k"]
