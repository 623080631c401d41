"""Array arguments stay valid while the later arguments are converted.

Converting an argument can run Python code: a number's `__float__` or
`__index__`, or the `__array_finalize__` of an ndarray subclass when a strided
input is copied. Such code can resize an array passed earlier in the same
call and free its memory. Each call below does exactly that to every channel
it was given, and must then either work on what the arrays hold by the time
the native code runs or raise a clean exception; reading freed memory would
kill the interpreter, so each case runs in a subprocess.
"""
import subprocess
import sys
import textwrap

import pytest

PRELUDE = textwrap.dedent(
    """
    import numpy as np, _morvik as m
    N = 100_000          # 800 kB: freed with munmap, so a stale read faults
    chans = [np.ones(N) for _ in range(6)]
    c0, c1, c2, c3, c4, c5 = chans
    armed = False

    def shrink():
        if armed:
            for c in chans:
                c.resize(0, refcheck=False)

    class F:             # a float argument converted after the channels
        def __init__(self, x): self.x = x
        def __float__(self): shrink(); return self.x

    class I:             # an integer argument converted after the channels
        def __init__(self, x): self.x = x
        def __index__(self): shrink(); return self.x

    class Sub(np.ndarray):   # a strided channel: copying it finalizes a Sub
        def __array_finalize__(self, obj): shrink()

    late = np.ones(2 * N).view(Sub)[::2]
    pts = np.ones((N // 3, 3)); chans.append(pts)                     # coordinates for the writers
    late3 = np.ones((2 * (N // 3), 3)).view(Sub)[::2]
    writer = m.D3plotWriter(np.ones((N // 3, 3)))
    iwriter = m.IntforWriter(np.ones((N // 3, 3)))
    armed = True
    try:
        result = CALL
    except (TypeError, ValueError, RuntimeError) as e:
        result = type(e).__name__
    print("survived", np.shape(result) if not isinstance(result, str) else result)
    """
)

CASES = [
    "m.resultant(c0, c1, late)",
    "m.cfc(c0, 60.0, F(1e-4))",
    "m.butterworth(c0, 2, 100.0, F(10000.0))",
    "m.butterworth(c0, I(2), 100.0, 10000.0)",
    "m.integrate(c0, F(1e-4))",
    "m.differentiate(c0, F(1e-4))",
    "m.decimate(c0, I(3))",
    "m.resample_linear(c0, 1e-4, F(2e-4))",
    "m.filtfilt([F(0.5), 0.5], [1.0], late)",
    "m.hic(c0, 1e-4, F(0.036))",
    "m.hic15(c0, F(1e-4))",
    "m.hic36(c0, F(1e-4))",
    "m.clip(c0, 1e-4, F(0.003))",
    "m.severity_index(c0, F(1e-4))",
    "m.bric(c0, c1, c2, 1.0, 1.0, F(1.0))",
    "m.bric(c0, c1, late, 1.0, 1.0, 1.0)",
    "m.ubric(c0, c1, c2, c3, c4, c5, 1.0, 1.0, 1.0, 1.0, 1.0, F(1.0))",
    "m.vc(c0, 1e-4, 1.3, F(0.229))",
    "m.nij(c0, c1, c2, 0.0178, 6806.0, -6160.0, 310.0, F(-135.0))",
    "m.nic(c0, c1, F(1e-4))",
    "m.nic(c0, late, 1e-4)",
    "m.tibia_index(c0, c1, c2, 225.0, F(35.9e3))",
    "m.tibia_index(c0, c1, late, 225.0, 35.9e3)",
    "writer.add_state(0.0, pts, vel=late3)",
    "iwriter.add_state(0.0, pts, late3, np.ones(0))",
]


@pytest.mark.parametrize("call", CASES)
def test_arrays_resized_by_a_later_argument(call):
    code = PRELUDE.replace("CALL", call)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr or f"exit code {out.returncode}"
    assert out.stdout.startswith("survived")
