"""Signal processing of sampled channels: zero-phase filters, integration,
differentiation, resampling and resultants.

SciPy and NumPy serve as independent oracles: their filtfilt/butter,
cumulative_trapezoid, gradient and interp were written elsewhere, so
agreement to 1e-12 of the signal's peak is strong evidence that the design,
the padding, the initial conditions and the recursion are all right.
"""

import math
from fractions import Fraction

import numpy as np
import pytest

_morvik = pytest.importorskip("_morvik")
signal = pytest.importorskip("scipy.signal")
integrate_mod = pytest.importorskip("scipy.integrate")

RTOL = 1e-12


def channel(n, seed):
    """A crash-like channel: a random walk on an offset, so both the level
    (which the odd padding and steady state must carry) and the noise matter."""
    rng = np.random.default_rng(seed)
    return rng.standard_normal(n).cumsum() + 3.0


def assert_close_to_peak(got, want, scale):
    assert got.shape == want.shape
    err = np.max(np.abs(got - want)) if got.size else 0.0
    assert err <= RTOL * max(scale, 1e-300), f"max error {err:.3e} vs peak {scale:.3e}"


def scipy_filtfilt(b, a, x):
    """SciPy's filtfilt with the padding length this module uses for short
    channels: 3 * max(len a, len b), cut to n - 1 (SciPy refuses those)."""
    length = max(len(a), len(b))
    return signal.filtfilt(b, a, x, padlen=min(len(x) - 1, 3 * length))


def j211_coefficients(cfc, dt):
    wa = math.tan(cfc * 2.0 * math.pi * 2.0775 * dt * 0.5)
    t = 1.0 + math.sqrt(2.0) * wa + wa * wa
    b = [wa * wa / t, 2.0 * wa * wa / t, wa * wa / t]
    a = [1.0, 2.0 * (wa * wa - 1.0) / t, (1.0 - math.sqrt(2.0) * wa + wa * wa) / t]
    return b, a


LENGTHS = [2, 3, 7, 28, 1000, 100_000]


def sos_cases():
    for order in range(1, 9):
        for fraction in (0.4, 0.15, 0.02, 1e-3, 1e-4, 1e-5):
            for btype in ("low", "high"):
                yield order, fraction, btype


@pytest.mark.parametrize("order,fraction,btype", list(sos_cases()))
@pytest.mark.parametrize("n", [2, 7, 28, 20_000])
def test_butterworth_matches_scipy_sos_design_and_sosfiltfilt(order, fraction, btype, n):
    # Cutoffs from 0.4 of the sampling rate down to 1e-5 of it, where solver
    # histories (100 kHz - 1 MHz) are filtered at 10 - 1000 Hz. The sections
    # keep the filter exact there; the tolerance follows the conditioning of
    # any second-order-section filter (poles 2 pi f / fs from z = 1 carry
    # the rounding of their coefficients amplified by about (fs / 2 pi f)^2),
    # which bounds SciPy's own error: at 1e-5 of fs the two agree to about
    # 2e-8 of the peak, where the (b, a) form was off by up to 57%.
    fs = 1000.0
    x = channel(n, seed=order * 1000 + n)
    sos = signal.butter(order, fraction * fs, btype, fs=fs, output="sos")
    want = signal.sosfiltfilt(sos, x, padlen=min(n - 1, 3 * (order + 1)))
    got = _morvik.butterworth(x, order, fraction * fs, fs, btype)
    tolerance = 1e-12 + 4 * np.finfo(float).eps / (2 * math.pi * fraction) ** 2
    scale = np.max(np.abs(x))
    assert got.shape == want.shape
    assert np.max(np.abs(got - want)) <= tolerance * scale, np.max(np.abs(got - want)) / scale


def test_butterworth_of_a_slow_sine_sampled_at_a_megahertz():
    # A unit 2.5 Hz sine through a 10 Hz low-pass at 1 MHz: the pass band
    # lets it through at about its own amplitude (the multiplied-out form
    # peaked at 38,938 here).
    fs = 1e6
    x = np.sin(2 * np.pi * 2.5 * np.arange(200_000) / fs)
    got = _morvik.butterworth(x, 4, 10.0, fs)
    want = signal.sosfiltfilt(signal.butter(4, 10.0, fs=fs, output="sos"), x)
    assert abs(np.max(got) - 1.008) < 1e-3
    assert np.max(np.abs(got - want)) < 1e-7  # cutoff 1e-5 of fs: as in the table above


@pytest.mark.parametrize("order", [9, 20, 64])
def test_butterworth_high_orders_stay_finite_and_match_scipy(order):
    x = channel(4000, seed=order)
    for btype in ("low", "high"):
        sos = signal.butter(order, 100.0, btype, fs=1000.0, output="sos")
        want = signal.sosfiltfilt(sos, x, padlen=3 * (order + 1))
        got = _morvik.butterworth(x, order, 100.0, 1000.0, btype)
        assert np.isfinite(got).all()
        assert np.max(np.abs(got - want)) <= 1e-10 * np.max(np.abs(x))


def test_butterworth_refuses_orders_above_64():
    with pytest.raises(ValueError) as err:
        _morvik.butterworth(channel(10, 1), 65, 100.0, 1000.0)
    assert err.value.args == ("order must be at most 64, got 65",)


# Cutoffs (fs = 1000 Hz) where the (b, a) oracle itself is accurate to far
# below 1e-12: for narrow-band orders above 4 SciPy's own linear solve for
# the initial state loses digits, so the comparison would measure SciPy's
# error.
def butter_cases():
    for order in range(1, 9):
        cutoffs = [150.0, 300.0] + ([20.0, 400.0] if order <= 3 else [])
        for cutoff in cutoffs:
            for btype in ("low", "high"):
                yield order, cutoff, btype


@pytest.mark.parametrize("order,cutoff,btype", list(butter_cases()))
def test_filtfilt_matches_scipy_with_butter_coefficients(order, cutoff, btype):
    x = channel(5000, seed=order)
    b, a = signal.butter(order, cutoff, btype, fs=1000.0)
    got = _morvik.filtfilt(list(b), list(a), x)
    assert_close_to_peak(got, scipy_filtfilt(b, a, x), np.max(np.abs(x)))


def random_stable_filter(rng, nb, na):
    """b of length nb; a of length na with poles inside radius 0.85 and a
    leading coefficient other than 1 (so normalisation is exercised)."""
    roots = []
    while len(roots) < na - 1:
        if na - 1 - len(roots) >= 2 and rng.random() < 0.6:
            r = rng.uniform(0.1, 0.85) * np.exp(1j * rng.uniform(0.1, math.pi - 0.1))
            roots += [r, np.conj(r)]
        else:
            roots.append(rng.uniform(-0.85, 0.85))
    a = np.atleast_1d(np.real(np.poly(roots))) * rng.uniform(0.5, 3.0)
    b = rng.standard_normal(nb)
    return b, a


# Lengths up to 9 run the fixed-size recursions, longer ones the general one.
@pytest.mark.parametrize("nb,na", [(1, 2), (2, 1), (3, 3), (2, 5), (5, 2), (4, 4), (12, 3), (20, 1), (2, 11)])
@pytest.mark.parametrize("n", LENGTHS)
@pytest.mark.parametrize("seed", [1, 2])
def test_filtfilt_matches_scipy_on_random_filters(nb, na, n, seed):
    rng = np.random.default_rng(seed * 7919 + nb * 31 + na)
    b, a = random_stable_filter(rng, nb, na)
    x = channel(n, seed)
    want = scipy_filtfilt(b, a, x)
    got = _morvik.filtfilt(list(b), list(a), x)
    assert_close_to_peak(got, want, max(np.max(np.abs(want)), np.max(np.abs(x))))


@pytest.mark.parametrize("cfc", [60.0, 180.0, 600.0, 1000.0])
@pytest.mark.parametrize("n", LENGTHS)
def test_cfc_matches_scipy_filtfilt_with_j211_coefficients(cfc, n):
    dt = 1e-4
    x = channel(n, seed=int(cfc) + n)
    b, a = j211_coefficients(cfc, dt)
    assert_close_to_peak(_morvik.cfc(x, cfc, dt), scipy_filtfilt(b, a, x), np.max(np.abs(x)))


@pytest.mark.parametrize("n,pad", [(5, 4), (100, 9)])
def test_cfc_padding_length_is_min_of_n_minus_1_and_3L(n, pad):
    # Another padding length would change the ends of a short channel.
    x = channel(n, seed=3)
    b, a = j211_coefficients(180.0, 1e-3)
    want = signal.filtfilt(b, a, x, padlen=pad)
    assert_close_to_peak(_morvik.cfc(x, 180.0, 1e-3), want, np.max(np.abs(x)))
    other = signal.filtfilt(b, a, x, padlen=pad - 1)
    assert np.max(np.abs(other - want)) > 1e-9 * np.max(np.abs(x))


@pytest.mark.parametrize("n", [2, 3, 50, 10_000])
def test_constant_channel_passes_low_pass_filters_unchanged(n):
    # The steady-state start removes the start-up transient; what remains is
    # the rounding of the filter's DC gain sum(b) / sum(a).
    x = np.full(n, 42.5)
    for out in (
        _morvik.cfc(x, 60.0, 1e-4),
        _morvik.butterworth(x, 4, 100.0, 1000.0),
        _morvik.filtfilt(*j211_coefficients(60.0, 1e-4), x),
    ):
        np.testing.assert_allclose(out, x, rtol=1e-12)


def test_high_pass_removes_a_constant():
    x = np.full(1000, 7.0)
    np.testing.assert_allclose(_morvik.butterworth(x, 3, 10.0, 1000.0, "high"), 0.0, atol=1e-11)


def test_single_sample_and_empty_channels_pass_every_filter_unchanged():
    one = np.array([3.25])
    empty = np.array([], dtype=np.float64)
    for x in (one, empty):
        for out in (
            _morvik.cfc(x, 60.0, 1e-4),
            _morvik.butterworth(x, 2, 100.0, 1000.0),
            _morvik.butterworth(x, 2, 100.0, 1000.0, "high"),
            _morvik.filtfilt([0.2, 0.3], [1.0, -0.5], x),
        ):
            np.testing.assert_array_equal(out, x)
            assert out.dtype == np.float64


def test_identity_filter_and_order_zero_return_the_input():
    x = channel(300, 4)
    np.testing.assert_array_equal(_morvik.filtfilt([1.0], [1.0], x), x)
    np.testing.assert_array_equal(_morvik.butterworth(x, 0, 100.0, 1000.0), x)


def test_one_coefficient_filter_is_a_gain_applied_twice():
    # A pure gain g through forward and backward passes scales by g**2, as
    # SciPy's filtfilt does; returning the input unchanged would be wrong.
    x = channel(100, 5)
    np.testing.assert_allclose(_morvik.filtfilt([2.0], [1.0], x), 4.0 * x, rtol=1e-15)
    np.testing.assert_allclose(_morvik.filtfilt([3.0], [2.0], x), 2.25 * x, rtol=1e-15)


@pytest.mark.parametrize("b,a", [([1.0, 2.0], []), ([1.0, 2.0], [0.0, 1.0]), ([1.0], []), ([0.5, 0.5], [0.0])])
def test_filtfilt_rejects_a_denominator_without_leading_coefficient(b, a):
    with pytest.raises(ValueError, match="denominator"):
        _morvik.filtfilt(b, a, channel(20, 6))


@pytest.mark.parametrize("b,a", [([1.0], [1.0, -1.0]), ([1.0, 2.0], [2.0, -3.0, 1.0]), ([0.2, 0.3], [1.0, -1.0])])
@pytest.mark.parametrize("n", [1, 5, 100])
def test_filtfilt_refuses_a_pole_at_one(b, a, n):
    # sum(a) == 0: no steady state exists to start the passes from (the
    # output was all NaN); SciPy refuses such a filter too.
    with pytest.raises(ValueError) as err:
        _morvik.filtfilt(b, a, np.arange(float(n)))
    assert err.value.args == ("sum(a) must not be 0: the filter has a pole at z = 1 and no steady state to start from",)


class _Number:
    def __init__(self, v):
        self.v = float(v)

    def __float__(self):
        return self.v


@pytest.mark.parametrize(
    "convert",
    [
        np.asarray,                                   # as scipy.signal.butter returns them
        lambda c: np.asarray(c, dtype=np.float32).astype(np.float64),
        lambda c: np.repeat(np.asarray(c), 2)[::2],   # strided
        list,
        tuple,
        lambda c: [_Number(v) for v in c],            # items converted with float()
        lambda c: np.asarray(c, dtype=object),
    ],
    ids=["ndarray", "float32-rounded", "strided", "list", "tuple", "__float__", "object array"],
)
def test_filtfilt_takes_coefficients_as_arrays_and_sequences(convert):
    x = channel(200, 8)
    b, a = signal.butter(2, 0.2)
    b, a = convert(b), convert(a)
    want = scipy_filtfilt(np.array([float(v) for v in b]), np.array([float(v) for v in a]), x)
    assert_close_to_peak(_morvik.filtfilt(b, a, x), want, np.max(np.abs(x)))
    assert_close_to_peak(_morvik.filtfilt(*signal.butter(2, 0.2), x), scipy_filtfilt(*signal.butter(2, 0.2), x),
                         np.max(np.abs(x)))


def test_filtfilt_refuses_coefficients_that_are_not_a_1d_list_of_numbers():
    x = channel(50, 7)
    with pytest.raises(TypeError) as err:
        _morvik.filtfilt(np.ones((2, 2)), [1.0], x)
    assert err.value.args == ("expected a 1-D array of numbers, got a 2-D ndarray",)
    assert err.value.__notes__ == ["while processing 'b'"]
    with pytest.raises(TypeError) as err:
        _morvik.filtfilt([1.0], np.array([1j]), x)
    assert err.value.__notes__ == ["while processing 'a'"]


def test_filtfilt_takes_coefficients_as_number_sequences():
    x = channel(50, 7)
    b, a = j211_coefficients(60.0, 1e-3)
    want = _morvik.filtfilt(b, a, x)
    np.testing.assert_array_equal(_morvik.filtfilt(tuple(b), tuple(a), x), want)
    with pytest.raises(TypeError) as err:
        _morvik.filtfilt("12", a, x)
    assert err.value.__notes__ == ["while processing 'b'"]
    with pytest.raises(TypeError):
        _morvik.filtfilt(b, [1.0, "x"], x)


@pytest.mark.parametrize(
    "kwargs,message",
    [
        ({"btype": "band"}, "btype must be 'low' or 'high', got band"),
        ({"btype": "LOW"}, "btype must be 'low' or 'high', got LOW"),
        ({"cutoff": 0.0}, "Illegal Argument: Frequencies Wn must not be zero."),
        ({"cutoff": -5.0}, "Illegal Argument: Frequencies Wn must not be zero."),
        (
            {"cutoff": 600.0},
            "Illegal Argument: Digital filter critical frequencies must be 0 < Wn < fs/2 (fs=1000 -> fs/2=500)",
        ),
        (
            {"cutoff": 500.0},
            "Illegal Argument: Digital filter critical frequencies must be 0 < Wn < fs/2 (fs=1000 -> fs/2=500)",
        ),
        (
            {"cutoff": 10.0, "fs": 12.5},
            "Illegal Argument: Digital filter critical frequencies must be 0 < Wn < fs/2 (fs=12.5 -> fs/2=6.25)",
        ),
        (
            {"cutoff": float("nan")},
            "Illegal Argument: Digital filter critical frequencies must be 0 < Wn < fs/2 (fs=1000 -> fs/2=500)",
        ),
        # The checks run in a fixed order (btype, then a zero cutoff, then the
        # band), and before an order of 0 could pass the channel through.
        ({"btype": "band", "cutoff": 0.0}, "btype must be 'low' or 'high', got band"),
        ({"cutoff": 0.0, "fs": -10.0}, "Illegal Argument: Frequencies Wn must not be zero."),
        (
            {"order": 0, "cutoff": 600.0},
            "Illegal Argument: Digital filter critical frequencies must be 0 < Wn < fs/2 (fs=1000 -> fs/2=500)",
        ),
        ({"order": 0, "btype": "bandstop"}, "btype must be 'low' or 'high', got bandstop"),
        (
            {"cutoff": 10.0, "fs": -100.0},
            "Illegal Argument: Digital filter critical frequencies must be 0 < Wn < fs/2 (fs=-100 -> fs/2=-50)",
        ),
    ],
)
def test_butterworth_design_errors(kwargs, message):
    args = {"values": channel(10, 8), "order": 2, "cutoff": 100.0, "fs": 1000.0}
    args.update(kwargs)
    with pytest.raises(ValueError) as err:
        _morvik.butterworth(**args)
    assert str(err.value) == message


@pytest.mark.parametrize(
    "order,exc,message",
    [
        (2**32, OverflowError, "out of range integral type conversion attempted"),
        (2**40, OverflowError, "out of range integral type conversion attempted"),
        (-1, OverflowError, None),
        (2**64, OverflowError, None),
        (2.0, TypeError, None),
        ("2", TypeError, None),
    ],
)
def test_butterworth_order_conversion(order, exc, message):
    with pytest.raises(exc) as err:
        _morvik.butterworth(channel(10, 9), order, 100.0, 1000.0)
    if message is not None:
        assert str(err.value) == message
    assert err.value.__notes__ == ["while processing 'order'"]


def test_butterworth_accepts_32_bit_order_limit_and_none_btype():
    x = channel(64, 10)
    np.testing.assert_array_equal(
        _morvik.butterworth(x, 3, 100.0, 1000.0, None), _morvik.butterworth(x, 3, 100.0, 1000.0, "low")
    )
    np.testing.assert_array_equal(
        _morvik.butterworth(values=x, order=3, cutoff=100.0, fs=1000.0, btype="high"),
        _morvik.butterworth(x, 3, 100.0, 1000.0, "high"),
    )


# ---------------------------------------------------------------- integrate


@pytest.mark.parametrize("n", [2, 3, 17, 1000, 100_000])
@pytest.mark.parametrize("dt", [1e-5, 0.25, 3.0])
def test_integrate_matches_cumulative_trapezoid(n, dt):
    x = channel(n, n) - 3.0
    want = integrate_mod.cumulative_trapezoid(x, dx=dt, initial=0)
    got = _morvik.integrate(x, dt)
    assert got[0] == 0.0
    assert_close_to_peak(got, want, np.max(np.abs(want)))


def test_integrate_hand_case_and_degenerate_inputs():
    np.testing.assert_array_equal(_morvik.integrate(np.array([1.0, 1.0, 1.0]), 0.5), [0.0, 0.5, 1.0])
    assert _morvik.integrate(np.array([], dtype=np.float64), 0.1).shape == (0,)
    np.testing.assert_array_equal(_morvik.integrate(np.array([5.0]), 0.1), [0.0])
    # A NaN sample propagates into the running integral.
    out = _morvik.integrate(np.array([1.0, np.nan, 1.0, 1.0]), 1.0)
    assert out[0] == 0.0 and np.isnan(out[1:]).all()


# ---------------------------------------------------------------- differentiate


@pytest.mark.parametrize("n", [2, 3, 10, 5000])
def test_differentiate_matches_numpy_gradient(n):
    x = channel(n, n + 1)
    dt = 0.001
    np.testing.assert_allclose(_morvik.differentiate(x, dt), np.gradient(x, dt), rtol=1e-13, atol=1e-9)


def test_differentiate_hand_case_and_degenerate_inputs():
    np.testing.assert_array_equal(_morvik.differentiate(np.array([0.0, 1.0, 4.0]), 1.0), [1.0, 2.0, 3.0])
    np.testing.assert_array_equal(_morvik.differentiate(np.array([7.0]), 1.0), [0.0])
    assert _morvik.differentiate(np.array([], dtype=np.float64), 1.0).shape == (0,)


INTERVAL_CALLS = {
    "integrate": (lambda x, dt: _morvik.integrate(x, dt), "dt"),
    "differentiate": (lambda x, dt: _morvik.differentiate(x, dt), "dt"),
    "resample_linear dt_in": (lambda x, dt: _morvik.resample_linear(x, dt, 1.0), "dt_in"),
    "resample_linear dt_out": (lambda x, dt: _morvik.resample_linear(x, 1.0, dt), "dt_out"),
}


@pytest.mark.parametrize("call", INTERVAL_CALLS.values(), ids=INTERVAL_CALLS.keys())
@pytest.mark.parametrize("dt, shown", [(0.0, "0"), (-1.0, "-1"), (float("nan"), "nan"), (float("inf"), "inf")])
def test_intervals_that_are_not_positive_numbers_are_refused(call, dt, shown):
    fn, name = call
    for x in (np.array([1.0, 3.0, 4.0]), np.array([], dtype=np.float64)):
        with pytest.raises(ValueError) as e:
            fn(x, dt)
        assert e.value.args == (f"{name} must be a positive number, got {shown}",)


# ---------------------------------------------------------------- decimate


@pytest.mark.parametrize("n", [0, 1, 2, 7, 100, 101])
@pytest.mark.parametrize("factor", [0, 1, 2, 3, 10, 1000, 2**64 - 1])
def test_decimate_keeps_every_factor_th_sample(n, factor):
    x = np.arange(n, dtype=np.float64) * 1.5
    got = _morvik.decimate(x, factor)
    np.testing.assert_array_equal(got, x[:: max(factor, 1)])
    got[:] = -1.0  # a copy, never a view on the input
    assert n == 0 or x[0] == 0.0 and (n < 2 or x[1] == 1.5)


def test_decimate_hand_case_and_negative_factor():
    np.testing.assert_array_equal(_morvik.decimate(np.arange(7.0), 3), [0.0, 3.0, 6.0])
    with pytest.raises(OverflowError) as err:
        _morvik.decimate(np.arange(7.0), -2)
    assert err.value.__notes__ == ["while processing 'factor'"]


# ---------------------------------------------------------------- resample_linear


@pytest.mark.parametrize("n", [2, 3, 10, 1001])
@pytest.mark.parametrize("dt_in,dt_out", [(1.0, 0.5), (1e-4, 3e-4), (1e-4, 1e-4), (0.3, 0.07), (2.0, 7.5)])
def test_resample_linear_matches_numpy_interp(n, dt_in, dt_out):
    x = channel(n, n + 2)
    m = math.floor((n - 1) * dt_in / dt_out)
    grid = np.arange(m + 1) * dt_out
    want = np.interp(grid, np.arange(n) * dt_in, x)
    got = _morvik.resample_linear(x, dt_in, dt_out)
    assert got.shape == (m + 1,)
    np.testing.assert_allclose(got, want, rtol=1e-12, atol=1e-12 * np.max(np.abs(x)))


def test_resample_linear_hand_case_and_degenerate_inputs():
    got = _morvik.resample_linear(np.array([0.0, 2.0, 10.0]), 1.0, 0.5)
    np.testing.assert_array_equal(got, [0.0, 1.0, 2.0, 6.0, 10.0])
    empty = np.array([], dtype=np.float64)
    x = np.array([1.0, 2.0, 3.0])
    assert _morvik.resample_linear(empty, 1.0, 1.0).shape == (0,)
    np.testing.assert_array_equal(_morvik.resample_linear(np.array([4.5]), 1.0, 0.1), [4.5])
    # A grid coarser than the whole channel keeps just the first sample.
    np.testing.assert_array_equal(_morvik.resample_linear(x, 1.0, 10.0), [1.0])
    np.testing.assert_array_equal(_morvik.resample_linear(x, 1.0, 1e300), [1.0])


@pytest.mark.parametrize("dt_in, dt_out, lengths", [
    ("0.3", "0.1", range(1, 60)),
    ("1e-4", "1e-5", range(1, 400)),
    ("1e-5", "1e-4", range(1, 400)),
    ("0.001", "0.0001", range(1, 400)),
    ("0.7", "0.35", range(1, 60)),
])
def test_resample_linear_keeps_a_last_point_that_lands_on_the_end(dt_in, dt_out, lengths):
    # The oracle counts in exact decimal fractions of the intervals as
    # written, not in floating point: the last grid point lies on the end of
    # the span exactly, so it is there, however the quotient rounds.
    exact_in, exact_out = Fraction(dt_in), Fraction(dt_out)
    for n in lengths:
        x = np.arange(n, dtype=np.float64)
        got = _morvik.resample_linear(x, float(dt_in), float(dt_out))
        expected = math.floor((n - 1) * exact_in / exact_out) + 1
        assert len(got) == expected, (n, len(got), expected)
        assert got[-1] == pytest.approx(float((expected - 1) * exact_out / exact_in), rel=1e-12, abs=1e-12)


@pytest.mark.parametrize("dt_in,dt_out", [(1.0, 1e-300), (1e300, 1.0)])
def test_resample_linear_onto_an_impossible_grid_raises_memory_error(dt_in, dt_out):
    # The grid size saturates instead of wrapping around to a small buffer.
    with pytest.raises(MemoryError):
        _morvik.resample_linear(np.array([1.0, 2.0, 3.0]), dt_in, dt_out)


# ---------------------------------------------------------------- resultant


def test_resultant():
    rng = np.random.default_rng(1000)
    x, y, z = (rng.standard_normal(1000) * 30 for _ in range(3))
    got = _morvik.resultant(x, y, z)
    np.testing.assert_allclose(got, np.sqrt(x ** 2 + y ** 2 + z ** 2), rtol=1e-15)
    assert _morvik.resultant([], [], []).shape == (0,)


@pytest.mark.parametrize("lengths", [(3, 4, 3), (5, 4, 6), (0, 3, 3), (7, 7, 9)])
def test_resultant_of_channels_of_different_lengths_is_refused(lengths):
    x, y, z = (np.ones(n) for n in lengths)
    with pytest.raises(ValueError) as err:
        _morvik.resultant(x, y, z)
    a, b, c = lengths
    assert err.value.args == (f"x, y and z must have the same length, got {a}, {b} and {c}",)


@pytest.mark.parametrize("cfc, dt, message", [
    (60.0, 0.0, "dt must be a positive number, got 0"),
    (60.0, -1e-4, "dt must be a positive number, got -0.0001"),
    (60.0, float("nan"), "dt must be a positive number, got nan"),
    (0.0, 1e-4, "cfc must be a positive number, got 0"),
    (-60.0, 1e-4, "cfc must be a positive number, got -60"),
    (float("nan"), 1e-4, "cfc must be a positive number, got nan"),
    # CFC 1000 at 1 kHz: the design frequency 2077.5 Hz lies beyond half the rate
    (1000.0, 1e-3, "cfc 1000 is too high for dt 0.001: the filter needs 2.0775 * cfc below half the "
                   "sampling rate, so cfc < 240.67388688327313"),
    (250.0, 1e-3, "cfc 250 is too high for dt 0.001: the filter needs 2.0775 * cfc below half the "
                  "sampling rate, so cfc < 240.67388688327313"),
])
def test_cfc_refuses_what_it_cannot_filter(cfc, dt, message):
    with pytest.raises(ValueError) as err:
        _morvik.cfc(channel(20, 3), cfc, dt)
    assert err.value.args == (message,)


def test_cfc_up_to_its_limit():
    # Just below the limit the filter is defined and finite.
    x = channel(200, 4)
    assert np.all(np.isfinite(_morvik.cfc(x, 240.0, 1e-3)))
    assert np.all(np.isfinite(_morvik.cfc(x, 1000.0, 1e-4)))


# ---------------------------------------------------------------- arrays in and out


def test_non_contiguous_input_gives_the_result_of_its_contiguous_copy():
    base = channel(2001, 11)
    view = base[::2]
    assert not view.flags.c_contiguous
    copy = np.ascontiguousarray(view)
    for fn in (
        lambda v: _morvik.cfc(v, 60.0, 1e-4),
        lambda v: _morvik.butterworth(v, 4, 100.0, 1000.0),
        lambda v: _morvik.filtfilt([0.2, 0.1], [1.0, -0.3], v),
        lambda v: _morvik.integrate(v, 0.1),
        lambda v: _morvik.differentiate(v, 0.1),
        lambda v: _morvik.decimate(v, 3),
        lambda v: _morvik.resample_linear(v, 1.0, 0.3),
        lambda v: _morvik.resultant(v, v[::-1], v),
    ):
        np.testing.assert_array_equal(fn(view), fn(copy))


def test_results_are_new_writeable_float64_arrays():
    x = channel(100, 12)
    before = x.copy()
    for out in (
        _morvik.cfc(x, 60.0, 1e-4),
        _morvik.integrate(x, 0.1),
        _morvik.decimate(x, 1),
        _morvik.resample_linear(x, 1.0, 1.0),
    ):
        assert out.dtype == np.float64 and out.ndim == 1
        assert out.flags.writeable and out.flags.c_contiguous
        assert not np.shares_memory(out, x)
        out[:] = 0.0
    np.testing.assert_array_equal(x, before)


def test_scalars_accept_ints_and_reject_text():
    x = channel(50, 13)
    np.testing.assert_array_equal(_morvik.integrate(x, 1), _morvik.integrate(x, 1.0))
    with pytest.raises(TypeError) as err:
        _morvik.cfc(x, "60", 1e-4)
    assert err.value.__notes__ == ["while processing 'cfc'"]


def test_docstrings_carry_text_signatures():
    sigs = {
        "resultant": "(x, y, z)",
        "cfc": "(values, cfc, dt)",
        "filtfilt": "(b, a, values)",
        "butterworth": "(values, order, cutoff, fs, btype='low')",
        "integrate": "(values, dt)",
        "differentiate": "(values, dt)",
        "decimate": "(values, factor)",
        "resample_linear": "(values, dt_in, dt_out)",
    }
    for name, sig in sigs.items():
        fn = getattr(_morvik, name)
        assert fn.__text_signature__ == sig
        assert fn.__doc__
