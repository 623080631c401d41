"""Running a peer library as a black box: a script in another interpreter that prints one JSON line."""

from __future__ import annotations

import json
import subprocess


def run_script(python: str, script: str, argv: list[str], timeout: float) -> dict:
    """The JSON object the script prints last, or {"error": why} when it cannot run, fails or times out."""
    try:
        proc = subprocess.run([python, "-c", script, *argv], capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"error": f"did not finish within {timeout:.0f} s"}
    except OSError as e:
        return {"error": f"could not start {python}: {e}"}
    if proc.returncode != 0:
        last = (proc.stderr.strip().splitlines() or ["no output"])[-1]
        if "No module named" in proc.stderr:
            return {"error": f"not installed for {python} ({last})"}
        return {"error": f"failed: {last}"}
    return json.loads(proc.stdout.strip().splitlines()[-1])
