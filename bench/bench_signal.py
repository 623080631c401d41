"""Channel filtering and HIC against SciPy and NumPy.

In one run:
- `cfc` (J211 CFC 60 at 10 kHz) against `scipy.signal.filtfilt` given the same (b, a)
  coefficients, and `butterworth` (order 4, 100 Hz low-pass at 10 kHz) against
  `scipy.signal.sosfiltfilt` given the same sections, on 10^3, 10^5 and 10^7 samples. SciPy
  gets its coefficients precomputed; ours designs them per call.
- `butterworth` in sections against our own `filtfilt` with the filter multiplied out to
  (b, a), at orders 2 to 8 on 10^7 samples: what exactness costs over the form it replaced
  (goal: at most 1.3x).
- `hic15` on a 20 ms half-sine head pulse sampled at 10 kHz and at 100 kHz against a
  vectorised NumPy search (one array pass per window length).

Each figure is the best of several timed runs; the ratio is peer time / our time.
Goals: at least SciPy's speed at 10^7 samples, at least 5x at 10^3; HIC at least 20x; the
sections at least 1/1.3 of the (b, a) form's speed (a ratio of 0.77 or more).
"""

from __future__ import annotations

import math
import sys
from pathlib import Path

import numpy as np
import scipy.signal

import morvik

sys.path.insert(0, str(Path(__file__).resolve().parent))
from timing import best_of  # noqa: E402




def j211(cfc: float, dt: float) -> tuple[list[float], list[float]]:
    wa = math.tan(cfc * 2.0 * math.pi * 2.0775 * dt * 0.5)
    t = 1.0 + math.sqrt(2.0) * wa + wa * wa
    b = [wa * wa / t, 2.0 * wa * wa / t, wa * wa / t]
    a = [1.0, 2.0 * (wa * wa - 1.0) / t, (1.0 - math.sqrt(2.0) * wa + wa * wa) / t]
    return b, a


def hic_numpy(a: np.ndarray, dt: float, window: float) -> float:
    """HIC by one vectorised pass per window length m: the largest
    (V[i+m] - V[i])^5 / m^3 over i, then the root."""
    n = len(a)
    v = np.concatenate(([0.0], np.cumsum((a[1:] + a[:-1]) * dt * 0.5)))
    w = int(math.floor(window / dt + 0.5))
    k = 1 if w == 0 else min(w, n - 1)
    best = 0.0
    for m in range(1, k + 1):
        d = v[m:] - v[:-m]
        q = d * d
        q *= q
        q *= d
        best = max(best, float(q.max()) / (m * m * m))
    return math.sqrt(best / dt**3) if best > 0 else 0.0


def row(name: str, ours: float, peer: float, peer_name: str) -> None:
    print(f"{name:<34} ours {ours * 1e3:10.4f} ms   {peer_name} {peer * 1e3:10.4f} ms   ratio {peer / ours:7.2f}x")


def main() -> None:
    rng = np.random.default_rng(1)
    dt = 1e-4
    fs = 1.0 / dt
    b_cfc, a_cfc = j211(60.0, dt)
    sos_bw = scipy.signal.butter(4, 100.0, "low", fs=fs, output="sos")

    print("filters (same coefficients; peer = scipy.signal.filtfilt, sosfiltfilt for butterworth)")
    for n in (10**3, 10**5, 10**7):
        x = rng.standard_normal(n).cumsum()
        runs, inner = {10**3: (7, 2000), 10**5: (7, 20), 10**7: (3, 1)}[n]
        # Same numbers first: a benchmark of different results would mean nothing.
        assert np.allclose(morvik.cfc(x, 60.0, dt), scipy.signal.filtfilt(b_cfc, a_cfc, x), rtol=0, atol=1e-9 * np.abs(x).max())
        t_ours = best_of(lambda: morvik.cfc(x, 60.0, dt), runs, inner)
        t_peer = best_of(lambda: scipy.signal.filtfilt(b_cfc, a_cfc, x), runs, inner)
        row(f"cfc 60, n={n:.0e}", t_ours, t_peer, "scipy")
        assert np.allclose(morvik.butterworth(x, 4, 100.0, fs), scipy.signal.sosfiltfilt(sos_bw, x), rtol=0,
                           atol=1e-9 * np.abs(x).max())
        t_ours = best_of(lambda: morvik.butterworth(x, 4, 100.0, fs), runs, inner)
        t_peer = best_of(lambda: scipy.signal.sosfiltfilt(sos_bw, x), runs, inner)
        row(f"butterworth 4/100 Hz, n={n:.0e}", t_ours, t_peer, "scipy")

    print("butterworth in sections against the (b, a) form it replaced (peer = morvik.filtfilt)")
    x = rng.standard_normal(10**7).cumsum()
    for order in (2, 4, 6, 8):
        b, a = scipy.signal.butter(order, 100.0, "low", fs=fs)
        t_ours = best_of(lambda: morvik.butterworth(x, order, 100.0, fs), 3, 1)
        t_peer = best_of(lambda: morvik.filtfilt(b, a, x), 3, 1)
        row(f"order {order}, n=1e+07", t_ours, t_peer, "(b, a)")

    print("HIC15 of a 20 ms half-sine pulse (peer = vectorised NumPy)")
    for rate in (1e4, 1e5):
        step = 1.0 / rate
        t = np.arange(int(round(0.02 * rate)) + 1) * step
        a = 60.0 * np.sin(np.pi * t / 0.02)
        ours_val, peer_val = morvik.hic15(a, step), hic_numpy(a, step, 0.015)
        assert math.isclose(ours_val, peer_val, rel_tol=1e-12), (ours_val, peer_val)
        inner = 200 if rate == 1e4 else 20
        t_ours = best_of(lambda: morvik.hic15(a, step), 7, inner)
        t_peer = best_of(lambda: hic_numpy(a, step, 0.015), 5, 1)
        row(f"hic15 at {rate / 1e3:.0f} kHz (n={len(a)})", t_ours, t_peer, "numpy")


if __name__ == "__main__":
    main()
