"""Include trees: which statements include what, how names resolve, and the walk's shape."""

import os
import random
import re
import sys
from pathlib import Path

import pytest

import _morvik as m
import unprivileged
from conftest import TEXT_HEAD

def write(path: Path, text: str | bytes) -> Path:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    return path


def shape(node):
    """A tree as nested (file name, kind, [children]) tuples."""
    return (Path(node.path).name, node.kind, [shape(c) for c in node.children])


def child_names(node):
    return [Path(c.path).name for c in node.children]


# ------------------------------------------------------------ recognition


@pytest.mark.parametrize(
    "keyword_line, kind",
    [
        ("*INCLUDE", "Include"),
        ("*include", "Include"),
        ("*Include", "Include"),
        ("*INCLUDE   words after a blank", "Include"),
        ("*INCLUDE\tx", "Include"),
        ("*INCLUDE\r", "Include"),
        ("*INCLUDE_TRANSFORM", "IncludeTransform"),
        ("*include_transform  \t", "IncludeTransform"),
        ("*INCLUDE_AUTO_ZZFREE", "IncludeAutoZzfree"),
        ("*INCLUDE_BINARY", "IncludeBinary"),
        ("*INCLUDE_COMPENSATED", "IncludeCompensated"),
        ("*INCLUDE_STAMPED_PART", "IncludeStampedPart"),
        ("*INCLUDE_NASTRAN", None),
        ("*INCLUDE_TRANSFORM_BINARY", None),
        ("*INCLUDE_STAMPED_PART_MATRIX", None),
        ("*INCLUDE_COMPENSATION_BLANK", None),
        ("*INCLUDE_TRANSFORM extra", None),
        # A format flag ends the keyword line: '+' long format (also written straight after the
        # name), '-' standard format, '%' the ten-column integer format.
        ("*INCLUDE_TRANSFORM +", "IncludeTransform"),
        ("*INCLUDE_TRANSFORM+", "IncludeTransform"),
        ("*include_transform\t-  ", "IncludeTransform"),
        ("*INCLUDE_TRANSFORM %", "IncludeTransform"),
        ("*INCLUDE_AUTO_ZZFREE +", "IncludeAutoZzfree"),
        ("*INCLUDE_BINARY -", "IncludeBinary"),
        ("*INCLUDE_STAMPED_PART%", "IncludeStampedPart"),
        ("*INCLUDE+", "Include"),
        ("*INCLUDE -", "Include"),
        ("*INCLUDE_TRANSFORM + -", None),
        ("*INCLUDE_TRANSFORM ++", None),
        ("*INCLUDE_TRANSFORM-", None),
        ("*INCLUDE_+", None),
        ("*INCLUDEX +", None),
        ("*INCLUDEX", None),
        ("*INCLUDE_", None),
        ("*INCLUD", None),
        ("  *INCLUDE", None),
        ("$*INCLUDE", None),
    ],
)
def test_keyword_line_recognition(tmp_path, keyword_line, kind):
    write(tmp_path / "x.k", "*NODE\n")
    root = m.parse_include_tree(str(write(tmp_path / "main.k", f"*KEYWORD\n{keyword_line}\nx.k\n*END\n")))
    if kind is None:
        assert root.children == []
    else:
        assert [(Path(c.path).name, c.kind) for c in root.children] == [("x.k", kind)]


def test_include_path_with_words_is_no_search_folder(tmp_path):
    write(tmp_path / "lib" / "mat.k", "*MAT\n")
    root = write(tmp_path / "main.k", "*INCLUDE_PATH extra\nlib\n*INCLUDE\nmat.k\n")
    assert m.parse_include_tree(str(root)).children == []


def test_path_statements_never_become_nodes(tmp_path):
    write(tmp_path / "lib" / "a.k", "*NODE\n")
    root = write(tmp_path / "main.k", "*INCLUDE_PATH_RELATIVE\nlib\n*INCLUDE_PATH\nlib\n")
    tree = m.parse_include_tree(str(root))
    assert tree.children == [] and tree.total_files() == 1


def test_crlf_deck(tmp_path):
    write(tmp_path / "sub.k", "*NODE\r\n")
    root = write(tmp_path / "main.k", "*KEYWORD\r\n*INCLUDE\r\n$ name\r\nsub.k\r\n*END\r\n")
    assert shape(m.parse_include_tree(str(root))) == ("main.k", None, [("sub.k", "Include", [])])


# ------------------------------------------------------------- file names


@pytest.mark.parametrize(
    "cards, expected",
    [
        ("sub.k\n", "sub.k"),
        ("$ comment\n$$ another\nsub.k\n", "sub.k"),
        ("  \tsub.k \t \n", "sub.k"),
        ("sub.k", "sub.k"),  # no final line feed
        ("long/dir/name +\npart.k\n", "long/dir/namepart.k"),
        ("long/dir/name+\npart.k\n", "long/dir/namepart.k"),
        ("a +\nb+\n  c.k\n", "abc.k"),
        ("long/dir/name +\r\npart.k\r\n", "long/dir/namepart.k"),
        ("sub.k +\n\nother.k\n", "sub.k"),  # an empty line ends the name
        ("sub.k +\n$x.k\n", "sub.k$x.k"),  # no comment skipping once the name started
        ("\u00a0sub.k\u3000\n", "sub.k"),  # Unicode white space trimmed
        ("sub.k +\n*NODE\n", "sub.k"),  # a keyword line is never part of the name
        ("\nsub.k\n", None),  # a blank card names nothing
        ("   \nsub.k\n", None),
        ("$ only a comment\n", None),
        ("", None),
    ],
)
def test_include_name_reading(tmp_path, cards, expected):
    for name in ["sub.k", "long/dir/namepart.k", "abc.k", "sub.k$x.k", "other.k", "a", "long/dir/name"]:
        write(tmp_path / name, "*NODE\n")
    root = write(tmp_path / "main.k", "*INCLUDE\n" + cards)
    children = m.parse_include_tree(str(root)).children
    if expected is None:
        assert children == []
    else:
        assert [c.path for c in children] == [str(tmp_path / expected)]


def test_name_read_at_end_of_block_in_deck_walk(tmp_path):
    # The deck reads names inside the block body only: the comment directly
    # above the next keyword belongs to that keyword, so it is not appended.
    write(tmp_path / "sub.k", "*NODE\n")
    root = write(tmp_path / "main.k", "*INCLUDE\nsub.k +\n$ note\n*NODE\n")
    walk = m._include_walk(str(root))
    assert [n["path"] for n in walk] == [str(tmp_path / "main.k"), str(tmp_path / "sub.k")]


# ------------------------------------------------------------- walk shape


def test_same_file_included_twice_gives_one_child(tmp_path):
    write(tmp_path / "a.k", "*NODE\n")
    root = write(tmp_path / "main.k", "*INCLUDE\na.k\n*INCLUDE\na.k\n*INCLUDE\n./a.k\n")
    assert shape(m.parse_include_tree(str(root))) == ("main.k", None, [("a.k", "Include", [])])


@pytest.mark.parametrize(
    "files, expected",
    [
        # main -> sub -> main: the back edge is dropped
        (
            {"main.k": "*INCLUDE\nsub.k\n", "sub.k": "*INCLUDE\nmain.k\n"},
            ("main.k", None, [("sub.k", "Include", [])]),
        ),
        # a file including itself
        ({"main.k": "*INCLUDE\nmain.k\n"}, ("main.k", None, [])),
        # a cycle below the root: a -> b -> a, b -> c -> a
        (
            {
                "main.k": "*INCLUDE\na.k\n",
                "a.k": "*INCLUDE\nb.k\n",
                "b.k": "*INCLUDE\na.k\n*INCLUDE\nc.k\n",
                "c.k": "*INCLUDE\na.k\n*INCLUDE\nmain.k\n",
            },
            ("main.k", None, [("a.k", "Include", [("b.k", "Include", [("c.k", "Include", [])])])]),
        ),
        # a and b both include common: it hangs under a, the first reached
        (
            {
                "main.k": "*INCLUDE\na.k\n*INCLUDE\nb.k\n",
                "a.k": "*INCLUDE\ncommon.k\n",
                "b.k": "*INCLUDE\ncommon.k\n",
                "common.k": "*NODE\n",
            },
            ("main.k", None, [("a.k", "Include", [("common.k", "Include", [])]), ("b.k", "Include", [])]),
        ),
        # breadth first: x is reached from the root at level 1 even though
        # a's statement comes first in depth-first order
        (
            {"main.k": "*INCLUDE\na.k\n*INCLUDE\nx.k\n", "a.k": "*INCLUDE\nx.k\n", "x.k": "*NODE\n"},
            ("main.k", None, [("a.k", "Include", []), ("x.k", "Include", [])]),
        ),
        # the first statement that reaches a file decides its kind
        (
            {"main.k": "*INCLUDE_TRANSFORM\nx.k\n1000\n*INCLUDE\nx.k\n", "x.k": "*NODE\n"},
            ("main.k", None, [("x.k", "IncludeTransform", [])]),
        ),
        # includes of missing files leave no trace
        (
            {"main.k": "*INCLUDE\nmissing.k\n*INCLUDE\na.k\n*INCLUDE\n/no/such/dir/x.k\n", "a.k": ""},
            ("main.k", None, [("a.k", "Include", [])]),
        ),
    ],
)
def test_walk_shapes(tmp_path, files, expected):
    for name, text in files.items():
        write(tmp_path / name, text)
    assert shape(m.parse_include_tree(str(tmp_path / "main.k"))) == expected


def test_shared_file_counts_once(tmp_path):
    write(tmp_path / "main.k", "*INCLUDE\na.k\n*INCLUDE\nb.k\n")
    write(tmp_path / "a.k", "*INCLUDE\ncommon.k\n")
    write(tmp_path / "b.k", "*INCLUDE\ncommon.k\n")
    write(tmp_path / "common.k", "*NODE\n" * 10)
    root = m.parse_include_tree(str(tmp_path / "main.k"))
    assert root.total_files() == 4
    sizes = {p: (tmp_path / p).stat().st_size for p in ["main.k", "a.k", "b.k", "common.k"]}
    assert root.total_bytes() == sum(sizes.values())
    a, b = root.children
    assert (a.total_files(), a.total_bytes()) == (2, sizes["a.k"] + sizes["common.k"])
    assert (b.total_files(), b.total_bytes()) == (1, sizes["b.k"])


def test_deep_chain(tmp_path):
    depth = 300
    for i in range(depth):
        write(tmp_path / f"f{i}.k", f"*INCLUDE\nf{i + 1}.k\n")
    write(tmp_path / f"f{depth}.k", "*END\n")
    node = m.parse_include_tree(str(tmp_path / "f0.k"))
    assert node.total_files() == depth + 1
    for i in range(1, depth + 1):
        (node,) = node.children
        assert Path(node.path).name == f"f{i}.k"


def test_wide_tree_keeps_statement_order(tmp_path):
    names = [f"part_{(i * 37) % 200:03d}.k" for i in range(200)]
    for n in names:
        write(tmp_path / n, f"$ {n}\n")
    write(tmp_path / "main.k", "".join(f"*INCLUDE\n{n}\n" for n in names))
    root = m.parse_include_tree(str(tmp_path / "main.k"))
    assert child_names(root) == names
    assert [c.byte_count for c in root.children] == [len(f"$ {n}\n") for n in names]


# ------------------------------------------------------------- search folders


@pytest.mark.parametrize("where", ["cwd", "deck"])
@pytest.mark.parametrize("keyword", ["*INCLUDE_PATH", "*INCLUDE_PATH_RELATIVE"])
def test_include_path_against_include_path_relative(tmp_path, monkeypatch, keyword, where):
    # lib/mat.k exists either under the working folder or beside the deck.
    deck = tmp_path / "deck"
    cwd = tmp_path / "work"
    cwd.mkdir()
    lib = (cwd if where == "cwd" else deck) / "lib"
    write(lib / "mat.k", "*MAT_ELASTIC\n")
    write(deck / "main.k", f"*KEYWORD\n{keyword}\nlib\n*INCLUDE\nmat.k\n*END\n")
    monkeypatch.chdir(cwd)
    children = m.parse_include_tree(str(deck / "main.k")).children
    found = (keyword == "*INCLUDE_PATH") == (where == "cwd")
    assert [c.path for c in children] == ([str(lib / "mat.k")] if found else [])


def test_search_folder_rules(tmp_path):
    # Folder of the including file first, then the search folders in order;
    # a path statement after the include still serves it, and the list is
    # inherited by included files.
    write(tmp_path / "one" / "a.k", "*INCLUDE\nb.k\n*INCLUDE\nc.k\n")
    write(tmp_path / "two" / "a.k", "wrong\n")
    write(tmp_path / "two" / "b.k", "*NODE\n")
    write(tmp_path / "c.k", "beside main\n")
    write(tmp_path / "one" / "c.k", "in one\n")
    write(
        tmp_path / "main.k",
        f"*INCLUDE\na.k\n*INCLUDE\nc.k\n*INCLUDE_PATH\n{tmp_path / 'one'}\n*INCLUDE_PATH_RELATIVE\ntwo\n",
    )
    root = m.parse_include_tree(str(tmp_path / "main.k"))
    assert [c.path for c in root.children] == [str(tmp_path / "one" / "a.k"), str(tmp_path / "c.k")]
    a = root.children[0]
    # b.k only in two/ (inherited folder); c.k beside a.k wins over main's folder
    assert [c.path for c in a.children] == [str(tmp_path / "two" / "b.k"), str(tmp_path / "one" / "c.k")]


def test_search_dirs_in_deck_walk(tmp_path):
    write(tmp_path / "lib" / "a.k", "*INCLUDE_PATH_RELATIVE\nsub\n*INCLUDE\nx.k\n")
    write(tmp_path / "lib" / "sub" / "x.k", "*NODE\n")
    write(tmp_path / "main.k", "*INCLUDE_PATH_RELATIVE\nlib\n*INCLUDE\na.k\n")
    walk = m._include_walk(str(tmp_path / "main.k"))
    assert [n["path"] for n in walk] == [str(tmp_path / p) for p in ["main.k", "lib/a.k", "lib/sub/x.k"]]
    assert [n["search_dirs"] for n in walk] == [
        [],
        [str(tmp_path / "lib")],
        [str(tmp_path / "lib"), str(tmp_path / "lib" / "sub")],
    ]
    assert [(n["parent"], n["children"]) for n in walk] == [(None, [1]), (0, [2]), (1, [])]


def test_thousands_of_search_folders_and_includes(tmp_path):
    # A root naming 4,000 folders and including 4,000 files: one shared list
    # (it was copied into every file: about 2 GB), in both walks.
    n = 4000
    lines = ["*KEYWORD"] + [f"*INCLUDE_PATH\n{tmp_path}/dirs/d{i}" for i in range(n)]
    for i in range(n):
        lines.append(f"*INCLUDE\ninc{i}.k")
        write(tmp_path / f"inc{i}.k", "*KEYWORD\n")
    write(tmp_path / "dirs" / f"d{n - 1}" / "deep.k", "*NODE\n")
    lines.append("*INCLUDE\ndeep.k")  # found in the last folder only
    root = write(tmp_path / "root.k", "\n".join(lines) + "\n")
    tree = m.parse_include_tree(str(root))
    assert tree.total_files() == n + 2
    files = m.parse_deck(str(root)).files()
    assert len(files) == n + 2
    assert files[-1].path == str(tmp_path / "dirs" / f"d{n - 1}" / "deep.k")


@pytest.mark.parametrize("walk", [m.parse_deck, m._include_walk])
def test_transforms_that_multiply_placements_are_all_walked(tmp_path, walk):
    # Eight files each including the next four times with other offsets:
    # 21,845 placements, every file read once. (Past a million placements
    # the walk stops with an error; the native tests cross that limit.)
    levels = 8
    for k in range(levels):
        text = "*KEYWORD\n" + "".join(f"*INCLUDE_TRANSFORM\nf{k + 1}.k\n{(j + 1) * 4**k:10d}\n"
                                       for j in range(4) if k + 1 < levels)
        write(tmp_path / f"f{k}.k", text)
    got = walk(str(tmp_path / "f0.k"))
    count = len(got) if isinstance(got, list) else int(repr(got).split("(")[1].split()[0])
    assert count == sum(4**k for k in range(levels))


def test_absolute_include_name(tmp_path):
    elsewhere = write(tmp_path / "elsewhere" / "abs.k", "*NODE\n")
    write(tmp_path / "deck" / "main.k", f"*INCLUDE\n{elsewhere}\n")
    assert [c.path for c in m.parse_include_tree(str(tmp_path / "deck" / "main.k")).children] == [str(elsewhere)]


# ---------------------------------------------------------- transform offsets


def test_transform_offsets_in_deck_walk(tmp_path):
    write(tmp_path / "part.k", "*INCLUDE_TRANSFORM\nleaf.k\n         5\n")
    write(tmp_path / "leaf.k", "*NODE\n")
    write(
        tmp_path / "main.k",
        "*KEYWORD\n"
        "*INCLUDE_TRANSFORM\npart.k\n"
        "$#  idnoff    ideoff    idpoff    idmoff    idsoff    idfoff    iddoff\n"
        "      1000      2000       300        40         5         6         7\n"
        "$#  idroff\n        80\n         0\n"
        "*INCLUDE_TRANSFORM\npart.k\n2000.0,1.5e3,,x\n"
        "*INCLUDE_TRANSFORM\npart.k\n      1000      2000       300        40         5         6         7\n"
        "        80\n"
        "*INCLUDE\npart.k\n",
    )
    walk = m._include_walk(str(tmp_path / "main.k"))
    got = [(Path(n["path"]).name, n["parent"], n["kind"], n["offsets"]) for n in walk]
    assert got == [
        ("main.k", None, None, [0] * 8),
        ("part.k", 0, "IncludeTransform", [1000, 2000, 300, 40, 5, 6, 7, 80]),
        ("part.k", 0, "IncludeTransform", [2000, 1500, 0, 0, 0, 0, 0, 0]),
        # the third statement repeats the first statement's offsets: dropped
        ("part.k", 0, "Include", [0] * 8),
        ("leaf.k", 1, "IncludeTransform", [1005, 2000, 300, 40, 5, 6, 7, 80]),
        ("leaf.k", 2, "IncludeTransform", [2005, 1500, 0, 0, 0, 0, 0, 0]),
        ("leaf.k", 3, "IncludeTransform", [5, 0, 0, 0, 0, 0, 0, 0]),
    ]
    # the tree walk reads no offsets: each file once
    assert shape(m.parse_include_tree(str(tmp_path / "main.k"))) == (
        "main.k",
        None,
        [("part.k", "IncludeTransform", [("leaf.k", "IncludeTransform", [])])],
    )


def model_walk(includes, root):
    """The deck walk written out plainly: breadth first, a (file, offset) pair
    once, no file below itself (checked by walking up every ancestor)."""
    nodes = [(root, None, 0)]
    visited = {(root, 0)}
    level = [0]
    while level:
        following = []
        for at in level:
            name, _, offset = nodes[at]
            for child, extra in includes[name]:
                up, cycle = at, False
                while up is not None and not cycle:
                    cycle = nodes[up][0] == child
                    up = nodes[up][1]
                if cycle or (child, offset + extra) in visited:
                    continue
                visited.add((child, offset + extra))
                nodes.append((child, at, offset + extra))
                following.append(len(nodes) - 1)
        level = following
    return nodes


@pytest.mark.parametrize("seed", range(6))
def test_random_include_graphs_with_transforms_walk_as_the_model_says(tmp_path, seed):
    # Cycles and repeated files under different offsets: the deck walk must
    # keep each (file, offsets) once and never put a file below itself, at
    # any depth (long chains exercise the ancestor look-up's jumps).
    rng = random.Random(seed)
    names = [f"f{i}.k" for i in range(rng.randint(8, 40))]
    includes = {}
    for i, name in enumerate(names):
        chain = [(names[i + 1], rng.choice([0, 0, 1]))] if i + 1 < len(names) and rng.random() < 0.8 else []
        extra = [(rng.choice(names), rng.choice([0, 1, 2])) for _ in range(rng.randint(0, 2))]
        includes[name] = chain + extra
        text = "".join(f"*INCLUDE_TRANSFORM\n{child}\n{offset:>10}\n" for child, offset in includes[name])
        write(tmp_path / name, text + "*END\n")
    walk = m._include_walk(str(tmp_path / names[0]))
    got = [(Path(n["path"]).name, n["parent"], n["offsets"][0]) for n in walk]
    assert got == model_walk(includes, names[0])



@pytest.mark.parametrize(
    "cards, offsets",
    [
        ("x.k\n", [0] * 8),
        ("x.k\n        12\n", [12, 0, 0, 0, 0, 0, 0, 0]),
        ("x.k\n      -3.9       1e2      junk\n", [-3, 100, 0, 0, 0, 0, 0, 0]),
        ("x.k\n1,2,3,4,5,6,7\n8\n", [1, 2, 3, 4, 5, 6, 7, 8]),
        # a blank line between the cards is a card of blank fields; comments are no cards
        ("x.k\n$ comment\n  \n1,2\n\n9\n", [0, 0, 0, 0, 0, 0, 0, 1]),
        ("x.k\n$ comment\n1,2\n$\n9\n\n", [1, 2, 0, 0, 0, 0, 0, 9]),
        ("x.k\n\n\n", [0] * 8),
        # the second and third data lines are cards 1 and 2 even when the
        # name continues onto them
        ("x +\n.k\n        44\n", [0, 0, 0, 0, 0, 0, 0, 44]),
        ("x.k\n9223372036854775807,1e30,-1e30,nan\n", [2**63 - 1, 2**63 - 1, -(2**63), 0, 0, 0, 0, 0]),
        ("x.k\n     1.0D3\n", [1000, 0, 0, 0, 0, 0, 0, 0]),
    ],
)
def test_transform_offset_cards(tmp_path, cards, offsets):
    write(tmp_path / "x.k", "*NODE\n")
    write(tmp_path / "main.k", "*INCLUDE_TRANSFORM\n" + cards + "*END\n")
    walk = m._include_walk(str(tmp_path / "main.k"))
    assert [n["offsets"] for n in walk[1:]] == [offsets]


def test_transform_offsets_long_format(tmp_path):
    write(tmp_path / "x.k", "*NODE\n")
    write(tmp_path / "main.k", "*KEYWORD LONG=S\n*INCLUDE_TRANSFORM\nx.k\n" + "10".rjust(20) + "20".rjust(20) + "\n")
    assert m._include_walk(str(tmp_path / "main.k"))[1]["offsets"] == [10, 20, 0, 0, 0, 0, 0, 0]


@pytest.mark.parametrize(
    "keyword_line, width, offsets",
    [
        # '+' reads the cards in long format, in a standard file...
        ("*INCLUDE_TRANSFORM +", 20, [10, 20, 0, 0, 0, 0, 0, 5]),
        ("*INCLUDE_TRANSFORM+", 20, [10, 20, 0, 0, 0, 0, 0, 5]),
        # ... where ten columns would cut the long fields apart.
        ("*INCLUDE_TRANSFORM", 20, [0, 10, 0, 20, 0, 0, 0, 0]),
        ("*INCLUDE_TRANSFORM -", 10, [10, 20, 0, 0, 0, 0, 0, 5]),
        ("*INCLUDE_TRANSFORM %", 10, [10, 20, 0, 0, 0, 0, 0, 5]),
    ],
)
def test_format_flag_on_the_transform_line(tmp_path, keyword_line, width, offsets):
    write(tmp_path / "x.k", "*PART\nin x\n" + "1".rjust(10) + "\n")
    main = write(tmp_path / "main.k", "*KEYWORD\n" + keyword_line + "\nx.k\n" + "10".rjust(width) + "20".rjust(width)
                 + "\n" + "5".rjust(width) + "\n*END\n")
    tree = m.parse_include_tree(str(main))
    assert [(Path(c.path).name, c.kind) for c in tree.children] == [("x.k", "IncludeTransform")]
    walk = m._include_walk(str(main))
    assert [Path(n["path"]).name for n in walk] == ["main.k", "x.k"]
    assert walk[1]["offsets"] == offsets
    deck = m.parse_deck(str(main))
    assert [Path(f.path).name for f in deck.files()] == ["main.k", "x.k"]
    part = deck.parts()[0]
    assert (part.id, part.field("heading")) == (1 + offsets[2], "in x")


@pytest.mark.parametrize("flag", [" +", "+", " -", " %"])
def test_search_folder_statement_with_a_format_flag(tmp_path, flag):
    write(tmp_path / "lib" / "x.k", "*PART\nin lib\n" + "1".rjust(10) + "\n")
    main = write(tmp_path / "main.k", f"*KEYWORD\n*INCLUDE_PATH_RELATIVE{flag}\nlib\n*INCLUDE\nx.k\n*END\n")
    assert [Path(c.path).parent.name for c in m.parse_include_tree(str(main)).children] == ["lib"]
    assert [Path(f.path).parent.name for f in m.parse_deck(str(main)).files()] == [tmp_path.name, "lib"]


def test_minus_flag_reads_a_transform_in_standard_format_inside_a_long_file(tmp_path):
    write(tmp_path / "x.k", "*NODE\n")
    main = write(tmp_path / "main.k", "*KEYWORD LONG=Y\n*INCLUDE_TRANSFORM -\nx.k\n" + "10".rjust(10) + "20".rjust(10)
                 + "\n*END\n")
    assert m._include_walk(str(main))[1]["offsets"] == [10, 20, 0, 0, 0, 0, 0, 0]


def test_transform_offsets_wrap(tmp_path):
    big = 2**63 - 1
    write(tmp_path / "b.k", "*NODE\n")
    write(tmp_path / "a.k", f"*INCLUDE_TRANSFORM\nb.k\n{big},1\n")
    write(tmp_path / "main.k", f"*INCLUDE_TRANSFORM\na.k\n{big},1\n")
    walk = m._include_walk(str(tmp_path / "main.k"))
    assert walk[2]["offsets"] == [-2, 2, 0, 0, 0, 0, 0, 0]


# ------------------------------------------------------------- the class


def test_repr(tmp_path):
    write(tmp_path / "leaf.k", "*NODE\n")
    main = write(tmp_path / "main.k", "*INCLUDE_TRANSFORM\nleaf.k\n")
    root = m.parse_include_tree(str(main))
    assert repr(root) == f"IncludeNode('{main}', {main.stat().st_size} bytes, 1 children)"
    assert repr(root.children[0]) == f"IncludeNode('{tmp_path / 'leaf.k'}' [IncludeTransform], 6 bytes, 0 children)"


def test_node_class_behaviour(tmp_path):
    write(tmp_path / "leaf.k", "*NODE\n")
    root = m.parse_include_tree(str(write(tmp_path / "main.k", "*INCLUDE\nleaf.k\n")))
    assert root.kind is None and root.byte_count == 16
    first, second = root.children[0], root.children[0]
    assert first is not second and first.path == second.path
    for attr in ["path", "kind", "byte_count", "children"]:
        with pytest.raises(AttributeError):
            setattr(root, attr, None)
    with pytest.raises(TypeError, match=re.escape("cannot create '_morvik.IncludeNode' instances")):
        m.IncludeNode()
    with pytest.raises(TypeError):

        class Sub(m.IncludeNode):  # noqa: F841 - final class
            pass

    # a snapshot: deleting the files changes nothing
    (tmp_path / "leaf.k").unlink()
    assert root.children[0].byte_count == 6 and root.total_bytes() == 22


def test_docstrings():
    assert m.parse_include_tree.__doc__ == (
        "Parse an LS-DYNA keyword file and return the include tree.\n\n"
        "Releases the GIL during parsing so other Python threads can run. A root that does not exist raises "
        "`FileNotFoundError`; one whose first 64 KiB hold a NUL byte (a d3plot, a binout) raises `ValueError` "
        "\"not a keyword file: {path}\". Included files of that kind are left out of the tree."
    )
    assert m.parse_include_tree.__text_signature__ == "(path)"
    assert m.IncludeNode.total_bytes.__doc__ == "Total bytes across all files in this subtree."
    assert m.IncludeNode.total_files.__doc__ == "Total number of files in this subtree (including self)."


def test_registration_order():
    names = list(vars(m))
    assert names.index("IncludeNode") < names.index("parse_include_tree") < names.index("KeywordFile")


def test_path_argument(tmp_path):
    main = write(tmp_path / "main.k", "*END\n")
    assert m.parse_include_tree(path=str(main)).path == str(main)
    with pytest.raises(TypeError) as err:
        m.parse_include_tree(123)
    assert str(err.value) == "expected str, bytes or os.PathLike object, not int"
    assert "while processing 'path'" in err.value.__notes__


def test_empty_root(tmp_path):
    root = m.parse_include_tree(str(write(tmp_path / "empty.k", b"")))
    assert (root.byte_count, root.children, root.total_files(), root.total_bytes()) == (0, [], 1, 0)


# -------------------------------------------------------- paths and failures


def test_missing_root(tmp_path):
    with pytest.raises(FileNotFoundError) as err:
        m.parse_include_tree("no/such/main.k")
    assert err.value.strerror == "Cannot resolve root path no/such/main.k: No such file or directory (os error 2)"
    assert err.value.filename == "no/such/main.k"


def test_relative_root(tmp_path, monkeypatch):
    write(tmp_path / "deck" / "sub.k", "*NODE\n")
    write(tmp_path / "deck" / "main.k", "*INCLUDE\nsub.k\n")
    monkeypatch.chdir(tmp_path)
    for given in ["deck/main.k", "./deck/../deck//main.k"]:
        root = m.parse_include_tree(given)
        assert root.path == str(tmp_path / "deck" / "main.k")
        assert [c.path for c in root.children] == [str(tmp_path / "deck" / "sub.k")]


def test_symbolic_links(tmp_path):
    real = tmp_path / "real"
    write(real / "main.k", "*INCLUDE\nsub.k\n*INCLUDE\nalias.k\n*INCLUDE\ndangling.k\n*INCLUDE\nback.k\n")
    write(real / "sub.k", "*NODE\n")
    (real / "alias.k").symlink_to(real / "sub.k")  # the same file under a second name
    (real / "dangling.k").symlink_to(real / "nowhere.k")
    (real / "back.k").symlink_to(real / "main.k")  # a cycle through a link
    links = tmp_path / "links"
    links.mkdir()
    (links / "main.k").symlink_to(real / "main.k")
    write(links / "sub.k", "*NODE\n*NODE\n")  # not the one the deck means
    root = m.parse_include_tree(str(links / "main.k"))
    # names resolve beside the real file, and paths are canonical
    assert shape(root) == ("main.k", None, [("sub.k", "Include", [])])
    assert root.path == str(real / "main.k") and root.children[0].path == str(real / "sub.k")


def test_directory_link_in_root_path(tmp_path):
    write(tmp_path / "real" / "main.k", "*INCLUDE\n../lib/a.k\n")
    write(tmp_path / "lib" / "a.k", "*NODE\n")
    (tmp_path / "deep").mkdir()
    (tmp_path / "deep" / "dir").symlink_to(tmp_path / "real")
    root = m.parse_include_tree(str(tmp_path / "deep" / "dir" / "main.k"))
    assert [c.path for c in root.children] == [str(tmp_path / "lib" / "a.k")]


@pytest.mark.skipif(sys.platform != "linux", reason="byte file names as Linux stores them")
def test_paths_not_valid_utf8(tmp_path, monkeypatch):
    base = os.fsencode(tmp_path)
    deck = base + b"/d\xe9ck"
    os.mkdir(deck)
    with open(deck + b"/main.k", "wb") as f:
        f.write(b"*INCLUDE\nsub.k\n*INCLUDE\nm\xe9sh.k\n")
    with open(deck + b"/sub.k", "wb") as f:
        f.write(b"*NODE\n")
    with open(deck + b"/m\xe9sh.k", "wb") as f:
        f.write(b"*NODE\n*END\n")
    shown = str(tmp_path) + "/d\ufffdck"
    # the name as os.listdir gives it (surrogate escapes), as bytes, or
    # reached through a relative path: the same file
    monkeypatch.chdir(deck)
    for given in (os.fsdecode(deck + b"/main.k"), deck + b"/main.k", "main.k"):
        root = m.parse_include_tree(given)
        assert root.path == shown + "/main.k"
        assert repr(root).startswith(f"IncludeNode('{shown}/main.k', ")
        # a name written in Latin-1 still finds its file
        assert [(c.path, c.byte_count) for c in root.children] == [
            (shown + "/sub.k", 6),
            (shown + "/m\ufffdsh.k", 11),
        ]


@pytest.mark.parametrize(
    "cards",
    [
        # the bytes after the NUL are part of the name: no file is called that
        b"*INCLUDE\nsub.k\0junk\n",
        # a search folder named with a NUL is no folder, so lib/mat.k is not
        # found through it (and the folder lib itself is never taken for a file)
        b"*INCLUDE_PATH_RELATIVE\nlib\0x\n*INCLUDE\nmat.k\n",
    ],
)
def test_names_with_nul_bytes_name_no_file(tmp_path, cards):
    write(tmp_path / "sub.k", "*NODE\n")
    write(tmp_path / "lib" / "mat.k", "*MAT\n")
    # past the start a file is judged by: a NUL there makes no binary file
    main = write(tmp_path / "main.k", TEXT_HEAD + cards)
    assert m.parse_include_tree(str(main)).children == []
    assert [n["path"] for n in m._include_walk(str(main))] == [str(main)]


def test_root_path_with_nul_byte(tmp_path):
    main = write(tmp_path / "main.k", "*END\n")
    for call in [m.parse_include_tree, m._include_walk]:
        with pytest.raises(OSError) as err:
            call(str(main) + "\0.bak")
        assert (err.value.errno, err.value.strerror) == (
            22, f"Cannot resolve root path {main}\0.bak: Invalid argument (os error 22)")


def test_directory_where_a_file_is_expected(tmp_path):
    (tmp_path / "sub.k").mkdir()
    main = write(tmp_path / "main.k", "*INCLUDE\nsub.k\n")
    with pytest.raises(IsADirectoryError) as err:
        m.parse_include_tree(str(main))
    assert err.value.strerror == f"Cannot open file {tmp_path / 'sub.k'}: Is a directory (os error 21)"
    assert err.value.filename == str(tmp_path / "sub.k")
    with pytest.raises(IsADirectoryError, match="Cannot open file "):
        m.parse_include_tree(str(tmp_path / "sub.k"))  # the root itself
    # the deck walk drops the file instead
    assert [n["path"] for n in m._include_walk(str(main))] == [str(main)]
    assert m._include_walk(str(tmp_path / "sub.k")) == []  # an unreadable root leaves no file


def test_unreadable_file(tmp_path):
    sub = write(tmp_path / "sub.k", "*NODE\n")
    main = write(tmp_path / "main.k", "*INCLUDE\nsub.k\n*INCLUDE\nok.k\n")
    write(tmp_path / "ok.k", "*NODE\n")
    sub.chmod(0)
    out = unprivileged.run(
        """
        import sys, _morvik as m
        try:
            m.parse_include_tree(sys.argv[1])
        except Exception as e:          # an ordinary exception, not the internal failure
            print(type(e).__name__, e.strerror)
        print([(n["path"], n["parent"], n["children"]) for n in m._include_walk(sys.argv[1])])
        """,
        main,
    )
    assert out.splitlines() == [
        f"PermissionError Cannot open file {sub}: Permission denied (os error 13)",
        str([(str(main), None, [1]), (str(tmp_path / "ok.k"), 0, [])]),
    ]


# ------------------------------------------------------------- real decks


@pytest.mark.parametrize(
    "root, expected",
    [
        (
            "qd/keyfile.key",
            ("keyfile.key", None, [("keyfile_include1.key", "Include", []), ("keyfile_include2.key", "Include", [])]),
        ),
        (
            "pyansys/run/basic-eddy-current/i.k",
            ("i.k", None, [("struc.k", "Include", []), ("mesh.k", "Include", []), ("voltage.k", "Include", [])]),
        ),
        # CRLF deck with a 1 MB element file
        ("pyansys/run/case-keywords/projectile.k", ("projectile.k", None, [("elem.k", "Include", [])])),
        # control_cards.k names mesh.k, which lies in fol/ and no path statement points there
        (
            "pyansys/keywords/expand_test/bird_B.k",
            ("bird_B.k", None, [("control_cards.k", "Include", [])]),
        ),
        # the name card comes after a comment line and is an absolute path that does not exist
        ("pyansys/keywords/test.k", ("test.k", None, [])),
        (
            "pyansys/keywords/expand_parameters/nonlocal/top.k",
            ("top.k", None, [("one.k", "Include", [("two.k", "Include", [])])]),
        ),
        (
            "pyansys/keywords/expand_parameters/collision/main_with_consumer.k",
            (
                "main_with_consumer.k",
                None,
                [("module_a.k", "Include", []), ("module_b.k", "Include", []), ("module_c_consumer.k", "Include", [])],
            ),
        ),
    ],
)
def test_corpus_trees(corpus_dir, root, expected):
    path = corpus_dir / "decks" / root
    tree = m.parse_include_tree(str(path))
    assert shape(tree) == expected
    files = [path]
    stack = list(tree.children)
    while stack:
        node = stack.pop()
        files.append(Path(node.path))
        stack.extend(node.children)
    assert tree.total_bytes() == sum(f.stat().st_size for f in files)
    assert tree.total_files() == len(files)


def test_corpus_byte_counts(corpus_dir):
    root = m.parse_include_tree(str(corpus_dir / "decks/pyansys/run/case-keywords/projectile.k"))
    assert root.byte_count == 5557 and root.children[0].byte_count == 1018961
    qd = m.parse_include_tree(str(corpus_dir / "decks/qd/keyfile.key"))
    assert [c.byte_count for c in qd.children] == [95, 867]


def test_corpus_every_deck_walks(corpus_dir):
    files = sorted(p for p in (corpus_dir / "decks").rglob("*") if p.is_file())
    assert len(files) > 40
    for f in files:
        tree = m.parse_include_tree(str(f))
        walk = m._include_walk(str(f))
        assert tree.byte_count == f.stat().st_size
        # both scanners agree on these decks
        assert tree.total_files() == len(walk)
