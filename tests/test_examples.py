"""The README's example must keep working."""

import subprocess
import sys
from pathlib import Path

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"


def test_show_blocks_example():
    out = subprocess.run([sys.executable, str(EXAMPLES / "show_blocks.py")], capture_output=True, text=True, check=True)
    assert "block 5: *NODE (4 cards)" in out.stdout
    assert "nodes: 4" in out.stdout and "shells: 1, nodes of the first: [1, 2, 3, 4]" in out.stdout


def test_readme_command_line_output_is_real():
    # The README shows a `morvik check` run on the example deck; it must be what the command prints.
    root = EXAMPLES.parent
    lines = (root / "README.md").read_text(encoding="utf-8").split("## Command line", 1)[1].splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("    $ morvik "))
    shown = []
    for line in lines[start + 1 :]:
        if not line.startswith("    "):
            break
        shown.append(line[4:])
    args = lines[start][len("    $ morvik ") :].split()
    out = subprocess.run([sys.executable, "-m", "morvik", *args], cwd=root, capture_output=True, text=True,
                         encoding="utf-8")
    assert out.returncode == 1, out.stderr
    assert out.stdout.splitlines() == shown
