"""Running a peer package as a black box: a script in the peer's own interpreter.

The peers are not dependencies of morvik; they live in an environment of their own
(bench/requirements.txt), passed to the benchmarks as --peer-python. A peer script
prints one JSON object as its last line of output; run_peer_script returns it, or
{"error": ...} saying why there is none (not installed, failed, out of time).
"""

from __future__ import annotations

import json
import subprocess


def run_peer_script(python: str, script: str, args: list[str], timeout: float) -> dict:
    try:
        proc = subprocess.run([python, "-c", script, *args], capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"error": f"did not finish within {timeout:.0f} s"}
    except OSError as e:
        return {"error": f"could not start {python}: {e}"}
    if proc.returncode != 0:
        last = (proc.stderr.strip().splitlines() or ["no output"])[-1]
        if "ModuleNotFoundError" in proc.stderr or "No module named" in proc.stderr:
            return {"error": f"not installed for {python} ({last})"}
        return {"error": f"failed: {last}"}
    lines = proc.stdout.strip().splitlines()
    if not lines:
        return {"error": "printed nothing"}
    return json.loads(lines[-1])
