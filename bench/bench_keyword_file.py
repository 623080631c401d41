"""Opening a large keyword file (block split) against reading its bytes.

Generates a deck of at least 200 MB of fixed-format *NODE and *ELEMENT_SHELL cards, then
times, in the same run, `parse_keyword_file` and `Path.read_bytes` of the same file (best
of several runs, file in the page cache) and prints both throughputs and their ratio.
The goal is a block split at no less than half the speed of reading the bytes.
"""

from __future__ import annotations

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import morvik  # noqa: E402
from timing import best_of  # noqa: E402
from deckgen import write_mesh_deck  # noqa: E402




def main() -> None:
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "mesh.k"
        size = write_mesh_deck(path, n_nodes=2_200_000, n_shells=2_200_000)
        mb = size / 1e6
        path.read_bytes()  # warm the page cache

        t_read = best_of(lambda: path.read_bytes())
        t_parse = best_of(lambda: morvik.parse_keyword_file(str(path)).num_blocks)
        kf = morvik.parse_keyword_file(str(path))
        t_round = best_of(lambda: kf.to_bytes(), runs=3)

        print(f"file: {mb:.1f} MB, {kf.num_blocks} blocks")
        print(f"Path.read_bytes          {mb / t_read:9.1f} MB/s  ({t_read * 1e3:.1f} ms)")
        print(f"parse_keyword_file       {mb / t_parse:9.1f} MB/s  ({t_parse * 1e3:.1f} ms)")
        print(f"KeywordFile.to_bytes     {mb / t_round:9.1f} MB/s  ({t_round * 1e3:.1f} ms)")
        print(f"ratio parse/read speed   {t_read / t_parse:9.2f}x  (goal >= 0.5)")


if __name__ == "__main__":
    main()
