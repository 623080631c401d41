"""The README's example must keep working."""

import subprocess
import sys
from pathlib import Path

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"


def test_show_blocks_example():
    out = subprocess.run([sys.executable, str(EXAMPLES / "show_blocks.py")], capture_output=True, text=True, check=True)
    assert "block 5: *NODE (4 cards)" in out.stdout
    assert "nodes: 4" in out.stdout and "shells: 1, nodes of the first: [1, 2, 3, 4]" in out.stdout
