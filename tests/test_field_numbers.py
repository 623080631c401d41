"""Numbers in keyword fields, in the forms the solver accepts, read through a one-field schema."""

import math

import numpy as np
import pytest

import _morvik as m


def read_one(tmp_path, text: str, kind: str):
    path = tmp_path / "n.k"
    # a marker after the field keeps a blank field's line from being skipped
    path.write_bytes(b"*X\n" + text.ljust(40).encode() + b"|\n")
    kf = m.parse_keyword_file(str(path))
    col = kf.parse_schema("X", [[("v", kind, 40, 1), ("mark", "str", 1, 1)]])["v"]
    assert len(col) == 1
    return col[0]


@pytest.mark.parametrize(
    "text, value",
    [
        ("  42 \r", 42),
        ("+7", 7),
        ("-0", 0),
        ("9223372036854775807", 2**63 - 1),
        ("-9223372036854775808", -(2**63)),
        ("9223372036854775808", 0),  # out of range: not a number
        ("4.0", 0),
        ("1e3", 0),
        ("", 0),
        ("1 2", 0),
        ("0x10", 0),
        ("\t12\t", 12),
    ],
)
def test_int_fields(tmp_path, text, value):
    got = read_one(tmp_path, text, "int")
    assert isinstance(got, np.int64) and got == value


@pytest.mark.parametrize(
    "text, value",
    [
        ("1.0E+02", 100.0),
        ("1.0D+02", 100.0),
        ("2.0d-1", 0.2),
        ("1.0-3", 0.001),
        ("1.5-3", 0.0015),
        ("-2.+2", -200.0),
        ("7", 7.0),
        ("-.5", -0.5),
        ("1.", 1.0),
        (".", 0.0),
        ("1,5", 1.0),  # a comma makes the line free format: the first token is 1
        ("abc", 0.0),
        ("inf", math.inf),
        ("-Infinity", -math.inf),
        ("1e400", math.inf),
        ("1e-400", 0.0),
        ("4.9e-324", 5e-324),
        ("0.1", 0.1),
        ("2.2250738585072011e-308", 2.225073858507201e-308),
        ("1.7976931348623157e308", 1.7976931348623157e308),
        ("  3.25  ", 3.25),
        ("1e", 0.0),
        ("0x1p3", 0.0),
        ("+1.5", 1.5),
    ],
)
def test_float_fields(tmp_path, text, value):
    got = read_one(tmp_path, text, "float")
    assert got == value and math.copysign(1, got) == math.copysign(1, value)


def test_nan_field(tmp_path):
    assert math.isnan(read_one(tmp_path, "NaN", "float"))
    assert math.isnan(read_one(tmp_path, "-nan", "float"))


def test_float_parse_is_correctly_rounded(tmp_path):
    rng = np.random.default_rng(7)
    values = np.concatenate([rng.standard_normal(300) * 10.0 ** rng.integers(-300, 300, 300),
                             rng.uniform(-1, 1, 200)])
    path = tmp_path / "r.k"
    path.write_bytes(b"*X\n" + "".join(f"{float(v)!r:>30}\n" for v in values).encode())
    col = m.parse_keyword_file(str(path)).parse_schema("X", [[("v", "float", 30, 1)]], True)["v"]
    assert np.array_equal(col, values)
