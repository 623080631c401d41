"""Running test code without the power to ignore file permissions.

Root reads unreadable files, writes into read-only folders and hands files
to other users, so tests of those cases would prove nothing when the suite
runs as root (as it does in many containers). `run` executes a snippet in a
subprocess that first drops the capabilities that bypass permission and
ownership checks (reading, writing, changing owners, acting as a file's
owner); for any other user it runs the snippet as is.
"""
import subprocess
import sys
import textwrap

import pytest

_DROP = """
import ctypes, os
if os.geteuid() == 0:
    class _Header(ctypes.Structure):
        _fields_ = [("version", ctypes.c_uint32), ("pid", ctypes.c_int)]
    class _Data(ctypes.Structure):
        _fields_ = [("effective", ctypes.c_uint32), ("permitted", ctypes.c_uint32), ("inheritable", ctypes.c_uint32)]
    _libc = ctypes.CDLL(None, use_errno=True)
    _h, _d = _Header(0x20080522, 0), (_Data * 2)()
    # CAP_CHOWN, CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER, CAP_FSETID
    _bypass = ~((1 << 0) | (1 << 1) | (1 << 2) | (1 << 3) | (1 << 4)) & 0xFFFFFFFF
    if _libc.capget(ctypes.byref(_h), _d) != 0:
        raise SystemExit(77)
    _d[0].effective &= _bypass
    _d[0].permitted &= _bypass
    if _libc.capset(ctypes.byref(_h), _d) != 0:
        raise SystemExit(77)
"""


def run(code, *args):
    """stdout of `code` run with permissions enforced; skips where that is impossible."""
    out = subprocess.run(
        [sys.executable, "-c", _DROP + textwrap.dedent(code), *map(str, args)],
        capture_output=True, text=True, timeout=120,
    )
    if out.returncode == 77:
        pytest.skip("cannot drop the capabilities that bypass file permissions")
    assert out.returncode == 0, out.stderr or f"exit code {out.returncode}"
    return out.stdout
