"""Discovering an include tree against reading every byte of it.

Generates, in a temporary folder, a deck of one root and a few hundred include files
(assemblies of parts that share a material library, part meshes of 20 to 400 kB, and one
mesh file of more than 100 MB with include statements between its node blocks). Then
times, in the same run and with the files in the page cache, `parse_include_tree` on the
root and reading every byte of every file of the tree with `Path.read_bytes`, best of
several runs, and prints both and their ratio.

Then walks chains of 20,000 and 40,000 files, each including the next: the walk's cycle
check must keep such a chain linear (twice the files, about twice the time).
"""

from __future__ import annotations

import sys
import tempfile
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))

import morvik  # noqa: E402
from timing import best_of  # noqa: E402
from deckgen import node_lines  # noqa: E402

N_ASSEMBLIES = 20
PARTS_PER_ASSEMBLY = 15
BIG_MESH_BYTES = 110_000_000




def generate(root: Path) -> list[Path]:
    """Writes the deck; returns every file the root reaches."""
    rng = np.random.default_rng(7)
    files: list[Path] = []

    def put(rel: str, data: bytes) -> None:
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        files.append(path)

    put("lib/materials.k", b"*KEYWORD\n*MAT_ELASTIC\n         1    7.8e-9  210000.0       0.3\n*END\n")

    # The big mesh: node blocks of about 1 MB, an include statement every ten blocks.
    block = node_lines(1, 18_000, rng)
    big = root / "mesh" / "body.k"
    big.parent.mkdir(parents=True, exist_ok=True)
    with open(big, "wb") as f:
        f.write(b"*KEYWORD\n")
        i = 0
        while f.tell() < BIG_MESH_BYTES:
            f.write(b"*NODE\n$#   nid               x               y               z\n")
            f.write(block)
            if i % 10 == 0:
                name = f"mesh/patch_{i // 10:03d}.k"
                put(name, b"*NODE\n" + node_lines(1, 200, rng))
                f.write(f"*INCLUDE\n{Path(name).name}\n".encode())
            i += 1
        f.write(b"*END\n")
    files.append(big)

    top = [b"*KEYWORD\n*INCLUDE_PATH_RELATIVE\nlib\n*INCLUDE\nmesh/body.k\n"]
    for a in range(N_ASSEMBLIES):
        lines = [b"*KEYWORD\n"]
        for p in range(PARTS_PER_ASSEMBLY):
            n = int(rng.integers(350, 7000))
            name = f"parts/a{a:02d}/part{p:02d}.k"
            put(name, b"*KEYWORD\n*INCLUDE\nmaterials.k\n*NODE\n" + node_lines(1 + p * 10_000, n, rng) + b"*END\n")
            lines.append(f"*INCLUDE\n{Path(name).relative_to('parts')}\n".encode())
        lines.append(b"*END\n")
        put(f"parts/assembly{a:02d}.k", b"".join(lines))
        top.append(f"*INCLUDE_TRANSFORM\nparts/assembly{a:02d}.k\n{a * 1_000_000:>10}\n".encode())
    top.append(b"*END\n")
    put("main.k", b"".join(top))
    return files


def main() -> None:
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        files = generate(root)
        main_k = str(root / "main.k")
        tree = morvik.parse_include_tree(main_k)
        total = sum(f.stat().st_size for f in files)
        assert tree.total_files() == len(files), (tree.total_files(), len(files))
        assert tree.total_bytes() == total

        def read_all() -> int:
            return sum(len(f.read_bytes()) for f in files)

        read_all()  # warm the page cache
        t_read = best_of(read_all)
        t_tree = best_of(lambda: morvik.parse_include_tree(main_k))

        mb = total / 1e6
        print(f"tree: {len(files)} files, {mb:.1f} MB (largest {max(f.stat().st_size for f in files) / 1e6:.1f} MB)")
        print(f"read every byte (Path.read_bytes)  {t_read * 1e3:9.1f} ms  {mb / t_read:9.1f} MB/s")
        print(f"parse_include_tree                 {t_tree * 1e3:9.1f} ms  {mb / t_tree:9.1f} MB/s")
        print(f"ratio read time / tree time        {t_read / t_tree:9.2f}x")

    for n in (20_000, 40_000):
        with tempfile.TemporaryDirectory() as tmp:
            chain = Path(tmp)
            for i in range(n):
                (chain / f"f{i}.k").write_bytes(f"*INCLUDE\nf{i + 1}.k\n".encode() if i + 1 < n else b"*END\n")
            t_chain = best_of(lambda: morvik.parse_include_tree(str(chain / "f0.k")), runs=3)
            print(f"chain of {n} files                  {t_chain * 1e3:9.1f} ms  {t_chain / n * 1e6:9.2f} us per file")


if __name__ == "__main__":
    main()
