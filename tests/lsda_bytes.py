"""LSDA files built by hand, for tests that need layouts the editor does not write.

`lsda_file(ops)` lays out a header, a table pointer, one data record per
dataset and one symbol table that replays `ops` in order:

    ("cd", "/nodout")                      a directory record
    ("var", "x", values)                   a data record and its variable record
    ("var", "x", values, code)             ... with an explicit type code
    ("var", "x", values, code, count, at)  ... with a forged count or data offset

Field widths and byte order are parameters, so files with 4-byte lengths or
big-endian numbers are as easy to make as the solver's own.
"""

import numpy as np

# The LSDA type code of each NumPy dtype (raw bytes, code 11, are given explicitly).
CODES = {
    np.dtype(np.int8): 1,
    np.dtype(np.int16): 2,
    np.dtype(np.int32): 3,
    np.dtype(np.int64): 4,
    np.dtype(np.uint8): 5,
    np.dtype(np.uint16): 6,
    np.dtype(np.uint32): 7,
    np.dtype(np.uint64): 8,
    np.dtype(np.float32): 9,
    np.dtype(np.float64): 10,
}


def uint(value, width, big):
    return int(value).to_bytes(width, "big" if big else "little")


def as_bytes(name):
    """Names as given: bytes as they are (names that are not UTF-8), text as UTF-8."""
    return name if isinstance(name, bytes) else name.encode()


def lsda_file(ops, *, length=8, offset=8, command=1, type_width=1, big=False, header_byte5=None):
    L, O, C, T = length, offset, command, type_width

    def record(cmd, payload):
        return uint(L + C + len(payload), L, big) + bytes([cmd]) + bytes(C - 1) + payload

    out = bytearray([8, L, O, C, T, header_byte5 if header_byte5 is not None else (0 if big else 1), 0, 0])
    pointer = len(out)
    out += record(7, bytes(O))
    entries = []
    for op in ops:
        if op[0] == "cd":
            entries.append(record(2, as_bytes(op[1])))
            continue
        name, values = as_bytes(op[1]), np.asarray(op[2])
        code = op[3] if len(op) > 3 else CODES[values.dtype]
        raw = values.astype(values.dtype.newbyteorder(">" if big else "<")).tobytes()
        at = len(out)
        out += record(3, bytes([code]) + bytes(T - 1) + bytes([len(name)]) + name + raw)
        count = op[4] if len(op) > 4 and op[4] is not None else values.size
        at = op[5] if len(op) > 5 and op[5] is not None else at
        entries.append(record(4, name + bytes([code]) + bytes(T - 1) + uint(at, O, big) + uint(count, L, big)))
    table = len(out)
    body = b"".join(entries) + record(6, bytes(O))
    out += uint(L + C + len(body), L, big) + bytes([5]) + bytes(C - 1) + body
    out[pointer + L + C : pointer + L + C + O] = uint(table, O, big)
    return bytes(out)


def walk(data):
    """A plain reading of a little- or big-endian LSDA file: {path tuple: (code, raw value bytes, big)}.

    Follows the table chain from the pointer at offset 8, with the current
    directory carried across records, as the format describes; no checks.
    """
    L, O, C, T = data[1], data[2], data[3], data[4]
    big = data[5] != 1
    num = lambda at, w: int.from_bytes(data[at : at + w], "big" if big else "little")
    out, cwd = {}, []
    table, seen = num(8 + L + C, O), set()
    while table and table not in seen and data[table + L] == 5:
        seen.add(table)
        pos = table + L + C
        while True:
            n, cmd = num(pos, L), data[pos + L]
            payload = data[pos + L + C : pos + n]
            if cmd == 2:
                path = payload.decode("latin-1")
                if path.startswith("/"):
                    cwd = []
                for piece in path.split("/"):
                    if piece == "..":
                        cwd = cwd[:-1]
                    elif piece:
                        cwd = cwd + [piece]
            elif cmd == 4:
                name_len = len(payload) - (T + O + L)
                name = payload[:name_len].decode("latin-1")
                code = payload[name_len]
                at = num(pos + L + C + name_len + T, O)
                count = num(pos + L + C + name_len + T + O, L)
                size = {2: 2, 3: 4, 4: 8, 6: 2, 7: 4, 8: 8, 9: 4, 10: 8}.get(code, 1)
                start = at + L + C + T + 1 + name_len
                out[tuple(cwd) + (name,)] = (code, data[start : start + count * size], big)
            else:
                table = num(pos + L + C, O)
                break
            pos += n
    return out


DTYPES = {1: "i1", 2: "i2", 3: "i4", 4: "i8", 5: "u1", 6: "u2", 7: "u4", 8: "u8", 9: "f4", 10: "f8"}


def decode(code, raw, big):
    """The values of a walked dataset, as the reader should give them: text (code 1) as str, UTF-8 where
    the bytes are, else one character per byte; numbers as an array of their dtype."""
    if code == 1:
        try:
            return raw.decode("utf-8")
        except UnicodeDecodeError:
            return raw.decode("latin-1")
    dtype = np.dtype(DTYPES.get(code, "u1")).newbyteorder(">" if big else "<")
    return np.frombuffer(raw, dtype=dtype).astype(dtype.newbyteorder("="))


def same_values(got, want):
    """A read result equals a decoded dataset: the same text, or the same dtype and values."""
    if isinstance(want, str):
        return got == want
    return got.dtype == want.dtype and np.array_equal(got, want, equal_nan=True)
