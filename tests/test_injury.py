"""Injury criteria against direct, obviously correct NumPy versions written
here (brute force over every window for HIC and the clip), the hand-worked
cases of the criteria's definitions, and degenerate input."""

import math

import numpy as np
import pytest

_morvik = pytest.importorskip("_morvik")

NAN = float("nan")
EMPTY = np.array([], dtype=np.float64)


def trapezoid_cumulative(a, dt):
    out = np.zeros(len(a))
    for i in range(1, len(a)):
        out[i] = out[i - 1] + (a[i - 1] + a[i]) * dt / 2
    return out


def window_samples(window, dt):
    return max(int(math.floor(window / dt + 0.5)), 0)


def hic_reference(a, dt, window):
    """Every interval [t_i, t_j] with 1 <= j - i <= K samples:
    (t_j - t_i) * (mean acceleration)^2.5 where the mean is positive."""
    n = len(a)
    if n < 2 or dt <= 0:
        return 0.0
    v = trapezoid_cumulative(a, dt)
    w = window_samples(window, dt)
    k = 1 if w == 0 else min(w, n - 1)
    best = 0.0
    for i in range(n - 1):
        j = np.arange(i + 1, min(n - 1, i + k) + 1)
        duration = (j - i) * dt
        mean = (v[j] - v[i]) / duration
        ok = mean > 0
        if ok.any():
            best = max(best, float(np.max(duration[ok] * mean[ok] ** 2.5)))
    return best


def clip_reference(a, dt, window):
    """Highest level held for K consecutive samples: max over windows of the
    window's minimum (NaN samples ignored)."""
    if len(a) == 0 or dt <= 0:
        return 0.0
    k = max(window_samples(window, dt), 1)
    if k >= len(a):
        return float(np.nanmin(a))
    return max(float(np.nanmin(a[i : i + k])) for i in range(len(a) - k + 1))


def pulse(n, seed, peak=80.0):
    """A head-impact-like pulse: a half sine with noise and a rebound."""
    rng = np.random.default_rng(seed)
    t = np.linspace(0.0, 1.0, n)
    return peak * np.sin(np.pi * t) ** 2 + rng.standard_normal(n) * peak * 0.15 - 5.0 * t


# ---------------------------------------------------------------- HIC


@pytest.mark.parametrize("n", [2, 3, 10, 151, 400])
@pytest.mark.parametrize("dt,window", [(1e-4, 0.015), (1e-4, 0.036), (5e-4, 0.015), (1e-3, 0.036), (1e-4, 0.0)])
@pytest.mark.parametrize("seed", [1, 2])
def test_hic_matches_brute_force_over_all_windows(n, dt, window, seed):
    a = pulse(n, seed)
    want = hic_reference(a, dt, window)
    got = _morvik.hic(a, dt, window)
    assert got == pytest.approx(want, rel=1e-12, abs=0.0)


@pytest.mark.parametrize("seed", [3, 4, 5])
def test_hic15_and_hic36_fix_their_windows(seed):
    a = pulse(500, seed)
    dt = 1e-4
    assert _morvik.hic15(a, dt) == pytest.approx(hic_reference(a, dt, 0.015), rel=1e-12)
    assert _morvik.hic36(a, dt) == pytest.approx(hic_reference(a, dt, 0.036), rel=1e-12)
    assert _morvik.hic(a, dt) == _morvik.hic36(a, dt)
    assert _morvik.hic(a, dt, None) == _morvik.hic36(a, dt)
    assert _morvik.hic(a, dt, window=0.015) == _morvik.hic15(a, dt)


def test_hic_of_a_constant_50g_pulse_of_20ms():
    a = np.full(201, 50.0)
    dt = 1e-4
    # 15 ms = 150 intervals inside the pulse; 36 ms is cut to the 200 present.
    assert _morvik.hic15(a, dt) == pytest.approx(0.015 * 50.0**2.5, rel=1e-12)
    assert _morvik.hic36(a, dt) == pytest.approx(0.020 * 50.0**2.5, rel=1e-12)


def test_hic_ignores_negative_area_and_never_goes_below_zero():
    assert _morvik.hic15(-np.abs(pulse(300, 6)), 1e-4) == 0.0
    assert _morvik.hic15(np.zeros(300), 1e-4) == 0.0


@pytest.mark.parametrize("nan_at", [[250], [10], [0], [299], [100, 101], [5, 150, 280], list(range(0, 300, 2))])
def test_hic_skips_exactly_the_intervals_that_hold_a_nan(nan_at):
    # A dropped-out sample spoils the intervals over it, not the rest of the
    # channel: the result is the best interval of the clean stretches.
    a = pulse(300, 7)
    a_nan = a.copy()
    a_nan[nan_at] = NAN
    stretches = np.split(a, nan_at)
    stretches = [stretches[0]] + [s[1:] for s in stretches[1:]]
    want = max([hic_reference(s, 1e-4, 0.015) for s in stretches if len(s) >= 2] + [0.0])
    for got in (_morvik.hic(a_nan, 1e-4, 0.015), _morvik.hic15(a_nan, 1e-4)):
        assert got == pytest.approx(want, rel=1e-12)


def test_hic_of_a_constant_pulse_after_an_early_nan():
    # The 390 clean samples after the NaN count as they would alone.
    a = np.full(401, 50.0)
    a[10] = NAN
    assert _morvik.hic15(a, 1e-4) == pytest.approx(_morvik.hic15(a[11:], 1e-4), rel=1e-15)
    assert _morvik.hic15(a, 1e-4) == pytest.approx(0.015 * 50.0**2.5, rel=1e-12)


@pytest.mark.parametrize("channel, index", [("a_t1", 0), ("a_t1", 57), ("a_head", 199)])
def test_nic_refuses_a_nan_sample(channel, index):
    # NIC integrates the relative acceleration from the start: after a
    # missing sample every value is unknown, so there is no honest peak.
    t1, head = pulse(200, 3), pulse(200, 4) * 0.5
    {"a_t1": t1, "a_head": head}[channel][index] = NAN
    with pytest.raises(ValueError) as e:
        _morvik.nic(t1, head, 1e-4)
    assert e.value.args == (f"{channel}[{index}] is NaN: NIC integrates from the start, so every later value would "
                            "be unknown",)
    # Past the common length a NaN is never read.
    assert not math.isnan(_morvik.nic(pulse(200, 3), np.append(pulse(200, 4), NAN), 1e-4))


def hic_by_window_length(a, dt, window):
    """The same maximum, one vectorised pass per interval length m."""
    v = trapezoid_cumulative(a, dt)
    w = window_samples(window, dt)
    k = 1 if w == 0 else min(w, len(a) - 1)
    best = 0.0
    for m in range(1, k + 1):
        d = v[m:] - v[:-m]
        with np.errstate(invalid="ignore"):
            d = np.where(d > 0, d, 0.0)
        best = max(best, float(np.nanmax(d**5)) / m**3)
    return math.sqrt(best / dt**3)


def long_channel(kind, n):
    rng = np.random.default_rng(n)
    t = np.linspace(0.0, 1.0, n)
    if kind == "half_sine":
        return 60.0 * np.sin(np.pi * t)
    if kind == "noise":
        return rng.standard_normal(n) * 40.0
    if kind == "constant":
        return np.full(n, 35.0)
    if kind == "steps":
        return np.repeat(rng.uniform(-20, 90, 8), n // 8 + 1)[:n]
    if kind == "two_peaks":
        return 70.0 * np.exp(-(((t - 0.2) / 0.03) ** 2)) + 65.0 * np.exp(-(((t - 0.8) / 0.1) ** 2))
    raise AssertionError(kind)


@pytest.mark.parametrize("kind", ["half_sine", "noise", "constant", "steps", "two_peaks"])
def test_hic_on_long_finely_sampled_channels(kind):
    # 100 kHz: windows of 1500 samples, where the search skips most pairs;
    # ties (constant), plateaus (steps) and distant rivals (two peaks) must
    # not make it miss the true maximum.
    dt = 1e-5
    a = long_channel(kind, 3001)
    assert _morvik.hic15(a, dt) == pytest.approx(hic_by_window_length(a, dt, 0.015), rel=1e-12)


@pytest.mark.parametrize(
    "window,same_as",
    [
        # A window that is no count of samples (NaN, negative) is one
        # interval; one beyond any count is the whole channel.
        (NAN, 0.0),
        (-0.5, 0.0),
        (-math.inf, 0.0),
        (1e300, 0.04),
        (math.inf, 0.04),
    ],
)
def test_hic_and_clip_window_beyond_a_sample_count(window, same_as):
    a = pulse(400, 14)
    dt = 1e-4
    assert _morvik.hic(a, dt, window) == pytest.approx(hic_reference(a, dt, same_as), rel=1e-12)
    assert _morvik.clip(a, dt, window) == clip_reference(a, dt, same_as)


# ---------------------------------------------------------------- clip


@pytest.mark.parametrize("n", [1, 2, 3, 4, 30, 200])
@pytest.mark.parametrize("dt,window", [(1e-3, 0.003), (1e-4, 0.003), (1e-3, 0.0), (1e-3, 0.0104)])
@pytest.mark.parametrize("seed", [1, 2])
def test_clip_matches_brute_force_over_all_windows(n, dt, window, seed):
    a = pulse(n, seed)
    assert _morvik.clip(a, dt, window) == clip_reference(a, dt, window)


@pytest.mark.parametrize(
    "samples,expected",
    [([0.0, 10.0, 10.0, 10.0, 0.0], 10.0), ([0.0, 10.0, 10.0, 0.0], 0.0), ([5.0, 3.0], 3.0), ([7.5], 7.5)],
)
def test_clip_hand_cases(samples, expected):
    # window 0.003 at dt 0.001: windows of three samples; shorter channels
    # give their minimum.
    assert _morvik.clip(np.array(samples), 0.001, 0.003) == expected
    assert _morvik.clip(np.array(samples), 0.001) == expected


def test_clip_ignores_nan_samples_inside_windows():
    # A NaN is a dropped sample: it neither hides the window's true minimum
    # nor invents a level.
    a = np.array([5.0, NAN, 3.0, 8.0, 9.0, 9.0, 2.0])
    assert _morvik.clip(a, 1.0, 3.0) == clip_reference(a, 1.0, 3.0) == 8.0
    b = np.array([5.0, NAN, 3.0, 1.0, 0.0])
    assert _morvik.clip(b, 1.0, 3.0) == clip_reference(b, 1.0, 3.0) == 3.0
    assert _morvik.clip(np.array([NAN, 4.0, NAN]), 1.0, 5.0) == 4.0


def test_clip_of_all_nan_channel_is_zero():
    assert _morvik.clip(np.full(10, NAN), 1e-3, 0.003) == 0.0
    assert _morvik.clip(np.full(2, NAN), 1e-3, 0.003) == 0.0


# ---------------------------------------------------------------- severity index


@pytest.mark.parametrize("n", [2, 3, 100, 1000])
def test_severity_index_matches_integral_of_positive_part(n):
    a = pulse(n, n)
    dt = 1e-4
    want = trapezoid_cumulative(np.maximum(a, 0.0) ** 2.5, dt)[-1]
    assert _morvik.severity_index(a, dt) == pytest.approx(want, rel=1e-12)


def test_severity_index_counts_nan_and_negative_samples_as_zero():
    # Samples 0, 32, 0, 32 after max(a, 0)^2.5: three trapezoids of 16.
    a = np.array([NAN, 4.0, -9.0, 4.0])
    assert _morvik.severity_index(a, 1.0) == pytest.approx(48.0)


# ---------------------------------------------------------------- BrIC and uBRIC


def peak_abs(x):
    return float(np.max(np.abs(x), initial=0.0))


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_bric_matches_direct_formula(seed):
    rng = np.random.default_rng(seed)
    wx, wy, wz = (rng.standard_normal(300) * 20 for _ in range(3))
    crit = (66.25, 56.45, 42.87)
    want = math.sqrt(sum((peak_abs(w) / c) ** 2 for w, c in zip((wx, wy, wz), crit)))
    assert _morvik.bric(wx, wy, wz, *crit) == pytest.approx(want, rel=1e-14)


def ubric_reference(w, alpha, crit_w, crit_a):
    total = 0.0
    for wk, ak, cw, ca in zip(w, alpha, crit_w, crit_a):
        ws = peak_abs(wk) / cw
        as_ = peak_abs(ak) / ca
        term = as_ if ws == 0 else ws + (as_ - ws) * math.exp(-as_ / ws)
        total += term**2
    return math.sqrt(total)


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_ubric_matches_direct_formula(seed):
    rng = np.random.default_rng(seed)
    w = [rng.standard_normal(200) * 30 for _ in range(3)]
    alpha = [rng.standard_normal(200) * 4000 for _ in range(3)]
    crit_w = (211.0, 171.0, 115.0)
    crit_a = (20e3, 10.3e3, 7.76e3)
    got = _morvik.ubric(*w, *alpha, *crit_w, *crit_a)
    assert got == pytest.approx(ubric_reference(w, alpha, crit_w, crit_a), rel=1e-14)


def test_ubric_without_angular_velocity_is_the_acceleration_norm():
    zeros = np.zeros(50)
    alpha = [np.full(50, 3.0), -np.full(50, 4.0), np.full(50, 12.0)]
    got = _morvik.ubric(zeros, zeros, zeros, *alpha, 1.0, 1.0, 1.0, 1.0, 2.0, 3.0)
    assert got == pytest.approx(math.sqrt(3.0**2 + 2.0**2 + 4.0**2), rel=1e-15)


# ---------------------------------------------------------------- VC


def vc_reference(y, dt, sf, dc):
    if dc == 0 or dt <= 0 or len(y) < 5:
        return 0.0
    i = np.arange(2, len(y) - 2)
    v = (8 * (y[i + 1] - y[i - 1]) - (y[i + 2] - y[i - 2])) / (12 * dt)
    return float(np.nanmax(sf * (y[i] / dc) * v))


@pytest.mark.parametrize("n", [5, 6, 50, 1000])
def test_vc_matches_fourth_order_difference(n):
    t = np.linspace(0, 1, n)
    y = 0.05 * np.sin(np.pi * t) + np.random.default_rng(n).standard_normal(n) * 1e-3
    assert _morvik.vc(y, 1e-4, 1.3, 0.229) == pytest.approx(vc_reference(y, 1e-4, 1.3, 0.229), rel=1e-13)


def test_vc_short_channels_and_negative_peaks():
    assert _morvik.vc(np.arange(4.0), 1e-3, 1.0, 1.0) == 0.0
    # Five samples: only the middle one has a velocity.
    y = np.array([0.0, 1.0, 2.0, 3.0, 4.0])
    assert _morvik.vc(y, 1.0, 1.0, 1.0) == pytest.approx(2.0 * 1.0)
    # A compressed chest that only recovers: every VC is negative, and the
    # largest (negative) one is reported rather than 0.
    y = np.linspace(1.0, 0.1, 20)
    got = _morvik.vc(y, 1.0, 1.0, 1.0)
    assert got < 0.0 and got == pytest.approx(vc_reference(y, 1.0, 1.0, 1.0))


# ---------------------------------------------------------------- Nij


def nij_reference(fx, fz, my, d, te, co, fl, ex):
    n = min(len(fx), len(fz), len(my))
    fx, fz, my = fx[:n], fz[:n], my[:n]
    m = my - fx * d
    val = m / np.where(m > 0, fl, ex) + fz / np.where(fz <= 0, co, te)
    return max(0.0, float(np.nanmax(val))) if n else 0.0


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_nij_matches_direct_formula(seed):
    rng = np.random.default_rng(seed)
    fx = rng.standard_normal(400) * 800
    fz = rng.standard_normal(400) * 3000
    my = rng.standard_normal(400) * 60
    crit = (0.01778, 6806.0, -6160.0, 310.0, -135.0)
    got = _morvik.nij(fx, fz, my, *crit)
    assert got == pytest.approx(nij_reference(fx, fz, my, *crit), rel=1e-14)


def test_nij_unit_cases_with_signed_criticals():
    te, co, fl, ex = 6806.0, -6160.0, 310.0, -135.0
    zero = np.zeros(1)
    assert _morvik.nij(zero, np.array([te]), zero, 0.0, te, co, fl, ex) == 1.0
    assert _morvik.nij(zero, np.array([co]), zero, 0.0, te, co, fl, ex) == 1.0
    assert _morvik.nij(zero, zero, np.array([fl]), 0.0, te, co, fl, ex) == 1.0
    assert _morvik.nij(zero, zero, np.array([ex]), 0.0, te, co, fl, ex) == 1.0
    # Shear contributes through the occipital-condyle lever arm.
    assert _morvik.nij(np.array([-1000.0]), zero, zero, 0.0155, te, co, fl, ex) == pytest.approx(15.5 / fl)


# ---------------------------------------------------------------- NIC and Tibia Index


@pytest.mark.parametrize("n", [1, 2, 100, 1000])
def test_nic_matches_direct_formula(n):
    rng = np.random.default_rng(n)
    t1 = rng.standard_normal(n) * 50
    head = rng.standard_normal(n + 3) * 50
    dt = 1e-4
    rel = t1 - head[:n]
    want = float(np.max(trapezoid_cumulative(rel, dt) ** 2 + 0.2 * rel))
    assert _morvik.nic(t1, head, dt) == pytest.approx(want, rel=1e-13)


@pytest.mark.parametrize("seed", [1, 2])
def test_tibia_index_matches_direct_formula(seed):
    rng = np.random.default_rng(seed)
    mx, my = rng.standard_normal(300) * 100, rng.standard_normal(300) * 100
    fz = rng.standard_normal(305) * 4000
    want = float(np.max(np.abs(fz[:300] / 35900.0) + np.abs(np.sqrt(mx**2 + my**2) / 225.0)))
    assert _morvik.tibia_index(mx, my, fz, 225.0, 35900.0) == pytest.approx(want, rel=1e-14)


# ---------------------------------------------------------------- degenerate input


ONE = np.array([42.0])


@pytest.mark.parametrize(
    "call,expected",
    [
        (lambda: _morvik.hic(ONE, 1e-4), 0.0),
        (lambda: _morvik.hic15(EMPTY, 1e-4), 0.0),
        (lambda: _morvik.clip(EMPTY, 1e-3), 0.0),
        (lambda: _morvik.severity_index(ONE, 1e-4), 0.0),
        (lambda: _morvik.vc(ONE, 1e-3, 1.0, 0.2), 0.0),
        (lambda: _morvik.vc(pulse(50, 1), 1e-3, 1.0, 0.0), 0.0),
        (lambda: _morvik.nic(EMPTY, EMPTY, 1e-4), 0.0),
        (lambda: _morvik.nic(pulse(50, 1), EMPTY, 1e-4), 0.0),
        (lambda: _morvik.bric(EMPTY, EMPTY, EMPTY, 1.0, 1.0, 1.0), 0.0),
        (lambda: _morvik.nij(EMPTY, EMPTY, EMPTY, 0.0, 1.0, -1.0, 1.0, -1.0), 0.0),
        (lambda: _morvik.tibia_index(EMPTY, ONE, ONE, 1.0, 1.0), 0.0),
    ],
)
def test_degenerate_inputs_give_zero(call, expected):
    assert call() == expected


@pytest.mark.parametrize("dt, shown", [(0.0, "0"), (-1e-4, "-0.0001"), (NAN, "nan"), (float("inf"), "inf")])
@pytest.mark.parametrize("call", [
    lambda dt: _morvik.hic(pulse(50, 1), dt),
    lambda dt: _morvik.hic15(pulse(50, 1), dt),
    lambda dt: _morvik.hic36(ONE, dt),
    lambda dt: _morvik.clip(pulse(50, 1), dt),
    lambda dt: _morvik.clip(EMPTY, dt),
    lambda dt: _morvik.severity_index(pulse(50, 1), dt),
    lambda dt: _morvik.vc(pulse(50, 1), dt, 1.0, 0.2),
    lambda dt: _morvik.vc(pulse(50, 1), dt, 1.0, 0.0),
    lambda dt: _morvik.nic(pulse(50, 1), pulse(50, 2), dt),
], ids=["hic", "hic15", "hic36", "clip", "clip-empty", "severity_index", "vc", "vc-zero-constant", "nic"])
def test_an_interval_that_is_not_positive_is_refused(call, dt, shown):
    # Not 0.0: a criterion of 0 reads as "no injury".
    with pytest.raises(ValueError) as err:
        call(dt)
    assert err.value.args == (f"dt must be a positive number, got {shown}",)


def test_single_sample_clip_and_nic_follow_their_definitions():
    # A channel shorter than the clip window gives its minimum; NIC of one
    # sample has zero relative velocity, leaving 0.2 * a_rel.
    assert _morvik.clip(ONE, 1e-3) == 42.0
    assert _morvik.nic(np.array([10.0]), np.array([4.0]), 1e-4) == pytest.approx(1.2)


def test_mismatched_lengths_use_the_common_prefix():
    rng = np.random.default_rng(9)
    long = [rng.standard_normal(120) * 10 for _ in range(6)]
    short = [x[:80] for x in long]
    mixed = [long[0], short[1], long[2], long[3], long[4], short[5]]
    assert _morvik.bric(long[0], short[1], long[2], 1.0, 2.0, 3.0) == _morvik.bric(
        short[0], short[1], short[2], 1.0, 2.0, 3.0
    )
    crit = (1.0, 2.0, 3.0, 4.0, 5.0, 6.0)
    assert _morvik.ubric(*mixed, *crit) == _morvik.ubric(*short, *crit)
    nij_crit = (0.0178, 6806.0, -6160.0, 310.0, -135.0)
    assert _morvik.nij(long[0], short[1], long[2], *nij_crit) == _morvik.nij(*short[:3], *nij_crit)
    assert _morvik.nic(long[0], short[1], 1e-3) == _morvik.nic(short[0], short[1], 1e-3)
    assert _morvik.tibia_index(short[0], long[1], long[2], 1.0, 2.0) == _morvik.tibia_index(
        *short[:3], 1.0, 2.0
    )


def test_nan_samples_never_crash_and_are_ignored_by_peaks():
    a = pulse(200, 11)
    a[[3, 50, 120]] = NAN
    for value in (
        _morvik.hic15(a, 1e-4),
        _morvik.hic36(a, 1e-4),
        _morvik.clip(a, 1e-4),
        _morvik.severity_index(a, 1e-4),
        _morvik.bric(a, a, a, 1.0, 1.0, 1.0),
        _morvik.ubric(a, a, a, a, a, a, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0),
        _morvik.vc(a, 1e-4, 1.0, 1.0),
        _morvik.nij(a, a, a, 0.01, 1.0, -1.0, 1.0, -1.0),
        _morvik.tibia_index(a, a, a, 1.0, 1.0),
    ):
        assert isinstance(value, float) and not math.isnan(value)
    clean = np.where(np.isnan(a), 0.0, a)
    assert _morvik.bric(a, a, a, 1.0, 2.0, 3.0) == _morvik.bric(clean, clean, clean, 1.0, 2.0, 3.0)
    mx = np.array([NAN, 3.0, 1.0])
    assert _morvik.tibia_index(mx, np.zeros(3), np.zeros(3), 1.0, 1.0) == 3.0


def test_zero_critical_values_do_not_raise():
    a = pulse(20, 12)
    assert math.isinf(_morvik.bric(a, a, a, 0.0, 1.0, 1.0))
    assert math.isinf(_morvik.tibia_index(a, a, a, 1.0, 0.0))


def test_arguments_are_converted_like_every_other_function():
    with pytest.raises(TypeError) as err:
        _morvik.hic15(np.zeros((2, 2)), 1e-4)
    assert str(err.value) == "expected a 1-D array of numbers, got a 2-D ndarray"
    assert err.value.__notes__ == ["while processing 'a'"]
    with pytest.raises(TypeError):
        _morvik.hic15(np.zeros(3), 1e-4, 0.015)
    with pytest.raises(TypeError):
        _morvik.clip(np.zeros(3), dt=1e-3, windw=0.003)
    view = pulse(401, 13)[::2]
    assert _morvik.hic15(view, 2e-4) == _morvik.hic15(np.ascontiguousarray(view), 2e-4)


def test_docstrings_carry_text_signatures():
    sigs = {
        "hic": "(a, dt, window=0.036)",
        "hic15": "(a, dt)",
        "hic36": "(a, dt)",
        "clip": "(a, dt, window=0.003)",
        "severity_index": "(a, dt)",
        "bric": "(wx, wy, wz, crit_x, crit_y, crit_z)",
        "ubric": "(wx, wy, wz, ax, ay, az, crit_wx, crit_wy, crit_wz, crit_ax, crit_ay, crit_az)",
        "vc": "(y, dt, scaling_factor, deformation_constant)",
        "nij": "(fx, fz, my, distance, fzc_te, fzc_co, myc_fl, myc_ex)",
        "nic": "(a_t1, a_head, dt)",
        "tibia_index": "(mx, my, fz, critical_bending_moment, critical_compression_force)",
    }
    for name, sig in sigs.items():
        assert getattr(_morvik, name).__text_signature__ == sig


def test_registration_order_of_signal_and_injury_functions():
    names = [
        "resultant", "hic", "hic15", "hic36", "clip", "severity_index", "bric", "ubric", "vc", "nij", "nic",
        "tibia_index", "cfc", "filtfilt", "butterworth", "integrate", "differentiate", "decimate",
        "resample_linear",
    ]  # fmt: skip
    order = [n for n in vars(_morvik) if n in names]
    assert order == names
