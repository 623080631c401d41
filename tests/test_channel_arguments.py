"""What the signal and injury functions take as a channel.

Any one-dimensional sequence or array of real numbers, converted to float64
as NumPy converts it: float32 channels from result files, integer counts,
plain lists. Anything else is refused with a message that says what is
expected.
"""
import numpy as np
import pytest

import _morvik as m

RAMP = [0.0, 1.0, 4.0, 9.0, 16.0]
EXPECTED = m.integrate(np.array(RAMP), 0.5)

ACCEPTED = {
    "float64": np.array(RAMP),
    "float32": np.array(RAMP, dtype=np.float32),
    "float16": np.array(RAMP, dtype=np.float16),
    "longdouble": np.array(RAMP, dtype=np.longdouble),
    "big-endian float64": np.array(RAMP, dtype=">f8"),
    "int64": np.array(RAMP, dtype=np.int64),
    "int8": np.array(RAMP, dtype=np.int8),
    "uint32": np.array(RAMP, dtype=np.uint32),
    "strided": np.repeat(np.array(RAMP), 3)[::3],
    "list of floats": RAMP,
    "list of ints": [int(v) for v in RAMP],
    "tuple": tuple(RAMP),
    "range": range(0, 1),  # one sample
    "memoryview": memoryview(np.array(RAMP)),
    "object array": np.array(RAMP, dtype=object),
}


@pytest.mark.parametrize("channel", ACCEPTED.values(), ids=ACCEPTED.keys())
def test_accepted_channels_read_as_float64(channel):
    got = m.integrate(channel, 0.5)
    want = EXPECTED[: len(channel)] if len(channel) < len(RAMP) else EXPECTED
    assert got.dtype == np.float64 and np.array_equal(got, want)


REFUSED = {
    "2-D array": (np.zeros((2, 2)), "got a 2-D ndarray"),
    "2-D list": ([[1.0, 2.0], [3.0, 4.0]], "got a 2-D list"),
    "0-D array": (np.array(1.0), "got a 0-D ndarray"),
    "number": (3.0, "got 'float'"),
    "text": ("1,2,3", "got 'str'"),
    "bytes": (b"\x00" * 8, "got 'bytes'"),
    "dict": ({0: 1.0}, "got 'dict'"),
    "complex": (np.array([1j]), "got an ndarray of dtype complex128"),
    "bool": (np.array([True, False]), "got an ndarray of dtype bool"),
    "list of texts": (["1.0", "2.0"], "got a list of dtype <U3"),
}


@pytest.mark.parametrize("channel, got", REFUSED.values(), ids=REFUSED.keys())
@pytest.mark.parametrize("call, param", [
    (lambda c: m.integrate(c, 0.1), "values"),
    (lambda c: m.hic15(c, 1e-4), "a"),
    (lambda c: m.resultant([1.0], [1.0], c), "z"),
])
def test_refused_channels_say_what_is_expected(channel, got, call, param):
    with pytest.raises(TypeError) as err:
        call(channel)
    assert err.value.args == (f"expected a 1-D array of numbers, {got}",)
    assert err.value.__notes__ == [f"while processing '{param}'"]


def test_ragged_list_fails_as_numpy_says():
    with pytest.raises(ValueError, match="inhomogeneous"):
        m.integrate([[1.0], [2.0, 3.0]], 0.1)
