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


# ------------------------------------------------------------------ every writer, every hard case

# Each writer runs every case below in one child process that cannot ignore
# file permissions or ownership (see unprivileged.py); the parent prepares
# the targets, then checks what the child reports and what is left on disk.
# A case is (how the target is set up, what must come of the write).
WRITER_NAMES = [
    "KeywordFile.write", "File.write", "write_keyword", "BinoutEditor.write", "D3plotWriter.write",
    "D3plotWriter.write(durable=False)", "IntforWriter.write", "D3plotEditor.write", "D3plotEditor.save",
]
FAMILY_SUFFIX = {"BinoutEditor.write": "%001", "D3plotWriter.write": "01",
                 "D3plotWriter.write(durable=False)": "01", "IntforWriter.write": "01", "D3plotEditor.write": "01"}
SMALL_WRITE, LONG_WRITE = 200_000, 16_000_000  # content sizes: past the file size limit, and slow to write
LIMIT = 100_000                    # RLIMIT_FSIZE: above every old file, below every new one
OTHER_UID = 54321

WRITER_CHILD = r"""
import json, os, resource, sys, threading
import numpy as np
import _morvik as m

job = json.loads(sys.argv[1])
name = job["writer"]

def d3plot_bytes(size, writer=m.D3plotWriter):
    nodes = max(size // 24, 1)
    w = writer(np.zeros(3 * nodes))
    if writer is m.IntforWriter:
        w.add_state(0.0, np.zeros(3 * nodes), np.zeros(3 * nodes), np.zeros(0))
    else:
        w.add_state(0.0, np.ones(3 * nodes))
    return w

def make(size, work):
    rows = max(size // 33, 1)
    deck = os.path.join(work, f"deck{size}.k")
    if not os.path.exists(deck):
        with open(deck, "wb") as f:
            f.write(b"*KEYWORD\n*NODE\n" + b"       1     0.0     0.0     0.0\n" * rows + b"*END\n")
    if name == "KeywordFile.write":
        return m.parse_keyword_file(deck).write
    if name == "File.write":
        return m.parse_deck(deck).files()[0].write
    if name == "write_keyword":
        n = size // 12  # "123456,0.5" and a line feed a row
        return lambda t: m.write_keyword(t, "NODE", {"nid": np.arange(n), "x": np.full(n, 0.5)})
    if name == "BinoutEditor.write":
        e = m.BinoutEditor()
        e.set(["a", "x"], np.arange(size // 8, dtype=np.float64))
        return e.write
    if name.startswith("D3plotWriter.write"):
        w = d3plot_bytes(size)
        return lambda t: w.write(t, durable="durable=False" not in name)
    if name == "IntforWriter.write":
        return d3plot_bytes(size, m.IntforWriter).write
    if name == "D3plotEditor.write":
        family = os.path.join(work, f"family{size}")
        os.makedirs(family, exist_ok=True)
        d3plot_bytes(size).write(os.path.join(family, "d3plot"))
        return m.D3plotEditor(os.path.join(family, "d3plot")).write
    if name == "D3plotEditor.save":
        def save(t):
            e = m.D3plotEditor(t)
            e.set_node_coordinates(0, np.full(3 * e.num_nodes, 2.0))
            e.save()
        return save
    raise SystemExit(f"no writer {name}")

def watch(folder, seen, stop):
    while not stop.is_set():
        for entry in os.scandir(folder):
            if entry.name != "out":
                try:
                    seen.add((entry.name, entry.stat(follow_symlinks=False).st_mode & 0o7777))
                except FileNotFoundError:
                    pass

results = {}
for case in job["cases"]:
    out = {"error": None, "errno": None, "message": None, "temps": []}
    write = make(case["size"], job["work"])
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    for attempt in range(20 if case["watch"] else 1):
        seen, stop = set(), threading.Event()
        watcher = threading.Thread(target=watch, args=(os.path.dirname(case["target"]), seen, stop))
        if case["watch"]:
            watcher.start()
        if case["limit"]:
            resource.setrlimit(resource.RLIMIT_FSIZE, (case["limit"], hard))
        try:
            write(case["target"])
        except Exception as e:
            out.update(error=type(e).__name__, errno=getattr(e, "errno", None), message=str(e))
        finally:
            resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
            stop.set()
            if case["watch"]:
                watcher.join()
        out["temps"] += sorted(seen)
        if out["temps"]:
            break
    if case["reference"] and out["error"] is None and name != "D3plotEditor.save":
        write(case["reference"])
    results[case["name"]] = out
print(json.dumps(results))
"""


def old_content(writer, size):
    """What stands at the target before the write: any bytes, or for the
    editor's save the family it loads and saves."""
    if writer != "D3plotEditor.save":
        return b"precious\n" * 2000
    nodes = size // 24
    w = m.D3plotWriter(np.zeros(3 * nodes))
    w.add_state(0.0, np.ones(3 * nodes))
    return w.to_bytes()


def writer_cases(writer, root):
    """The cases of one writer: name -> (setup, expectation)."""
    cases = {}

    def folder(case, mode=None):
        path = root / case
        path.mkdir()
        return path

    def add(case, size=SMALL_WRITE, limit=None, watch=False, mode=0o644, link=False, folder_mode=None, owner=None,
            folder_owner=None, stale=None, expect="kept"):
        f = folder(case)
        target = f / "out"
        old = old_content(writer, size)
        target.write_bytes(old)
        target.chmod(mode)
        if link:
            os.link(target, f / "twin")
        if stale:
            (f / ("out" + stale)).write_bytes(b"an earlier run's member")
        if owner is not None:
            os.chown(target, owner, os.getgid())
        if folder_owner is not None:
            os.chown(f, folder_owner, os.getgid())
        if folder_mode is not None:
            f.chmod(folder_mode)
        ref = root / "references"
        ref.mkdir(exist_ok=True)
        ref.chmod(0o777)
        cases[case] = dict(target=str(target), size=size, limit=limit, watch=watch,
                           reference=str(ref / case) if expect == "written" else None,
                           old=old, expect=expect, stale=stale, before=sorted(p.name for p in f.iterdir()),
                           inode=target.stat().st_ino, owner=target.stat().st_uid, mode=mode)

    add("full disk, plain target", limit=LIMIT)
    add("full disk, hard-linked target", limit=LIMIT, link=True)
    add("full disk, folder that takes no new files", limit=LIMIT, folder_mode=0o555)
    add("0600 target: its temporary file is private", size=LONG_WRITE, watch=True, mode=0o600, expect="written")
    add("read-only target", mode=0o444, expect="refused")
    if os.geteuid() == 0:  # only root can give a file to another user
        add("group-writable target of another user", mode=0o664, owner=OTHER_UID, expect="written")
        # A shared folder like /tmp: sticky, and nobody's own but its owner's.
        add("another user's file in a sticky folder", mode=0o666, owner=OTHER_UID, folder_mode=0o1777,
            folder_owner=OTHER_UID + 1, expect="written")
    if writer in FAMILY_SUFFIX:
        add("stale family member beside it", stale=FAMILY_SUFFIX[writer], expect="stale")
    return cases


@pytest.mark.parametrize("writer", WRITER_NAMES)
def test_every_writer_keeps_old_bytes_private_temporaries_and_permissions(tmp_path, writer):
    root = tmp_path / "cases"
    root.mkdir()
    work = tmp_path / "work"
    work.mkdir()
    work.chmod(0o777)
    cases = writer_cases(writer, root)
    job = {"writer": writer, "work": str(work),
            "cases": [dict(name=k, **{f: v[f] for f in ("target", "size", "limit", "watch", "reference")})
                      for k, v in cases.items()]}
    try:
        import json
        reported = json.loads(unprivileged.run(WRITER_CHILD, json.dumps(job)).splitlines()[-1])
    finally:
        for p in root.iterdir():
            p.chmod(0o755)
    wrong = {}
    for case, c in cases.items():
        got = reported[case]
        target = root / case / "out"
        left = sorted(p.name for p in (root / case).iterdir())
        problems = []
        if c["expect"] in ("kept", "refused"):
            want = ("OSError", 27) if c["expect"] == "kept" else ("PermissionError", 13)
            if (got["error"], got["errno"]) != want:
                problems.append(f"raised {got['error']} {got['errno']} {got['message']}, not {want}")
            if target.read_bytes() != c["old"]:
                problems.append("the old bytes changed")
            if left != c["before"]:
                problems.append(f"left {left}")
            if (root / case / "twin").exists() and not os.path.samefile(target, root / case / "twin"):
                problems.append("the hard link was split")
        elif c["expect"] == "written":
            if got["error"]:
                problems.append(f"raised {got['error']}: {got['message']}")
            elif writer != "D3plotEditor.save" and target.read_bytes() != open(c["reference"], "rb").read():
                problems.append("the content is not what the writer writes")
            elif writer == "D3plotEditor.save" and target.read_bytes() == c["old"]:
                problems.append("nothing was saved")
            if left != c["before"]:
                problems.append(f"left {left}")
            st = target.stat()
            if (st.st_uid, st.st_mode & 0o7777) != (c["owner"], c["mode"]):
                problems.append(f"owner/mode became {st.st_uid} {oct(st.st_mode & 0o7777)}")
            if c["owner"] == OTHER_UID and st.st_ino != c["inode"]:
                problems.append("replaced by a new file")
            if c["watch"]:
                if not got["temps"]:
                    problems.append("no temporary file was seen while writing")
                readable = [t for t in got["temps"] if t[1] & 0o077]
                if readable:
                    problems.append(f"temporary files readable by others: {readable}")
        elif c["expect"] == "stale":
            stale = "out" + c["stale"]
            if got["error"] != "RuntimeError" or stale not in (got["message"] or ""):
                problems.append(f"raised {got['error']}: {got['message']}")
            if target.read_bytes() != c["old"] or left != c["before"]:
                problems.append("something was written")
        if problems:
            wrong[case] = problems
    assert wrong == {}
