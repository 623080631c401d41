"""Writes the seed corpus of every fuzz target: small synthetic inputs, one
folder a target, each made here from the formats' rules (no real file is
copied). A fuzzer starts from them instead of from nothing, so that it spends
its time past the headers and keyword lines a random byte string never gets
right.

    python tests/fuzz/make_seeds.py OUT
"""

import struct
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import d3plot_files as d3  # noqa: E402
from lsda_bytes import lsda_file  # noqa: E402

DECKS = {
    "plain": b"*KEYWORD\n*NODE\n       1       0.0       0.0       0.0\n       2     1.5e3    -2.0d0       .5\n"
             b"*ELEMENT_SHELL\n       1       1       1       2       3       4\n*END\n",
    "comments_crlf": b"$ a comment\r\n*PART\r\n$#  title\r\nbody\r\n$# pid secid mid\r\n         1         1         1\r\n"
                     b"*SECTION_SHELL_TITLE\r\nshells\r\n         1         2     0.833\r\n       1.0       1.0\r\n",
    "long_format": b"*KEYWORD LONG=Y\n*NODE +\n                   1                 0.0                 1.0"
                   b"                 2.0\n*PART\ntitle\n1,1,1\n",
    "free_format": b"*MAT_ELASTIC\n1,7.85e-9,210000.,0.3\n*DEFINE_CURVE_TITLE\ncurve\n1,0,1.0,1.0\n0.0,0.0\n1.0,1.0\n",
    "includes": b"*INCLUDE\nsub/part.k\n*INCLUDE_PATH\nlib\n*INCLUDE_TRANSFORM\nmoved.k\n"
                b"       100       200       300         0         0         0         0         0\n"
                b"*INCLUDE\nlong_name_that_goes_on_and_on_and_on_and_on_and_on_and_on_and_on_and_on_and_on +\n.k\n",
    "parameters": b"*PARAMETER\nR   thick       1.5I   count         4\n*PARAMETER_EXPRESSION\n"
                  b"R   area     thick*2.0**2+max(1,count)\n*PARAMETER_TYPE\nI   pid           7PART\n"
                  b"*PARAMETER_DUPLICATION\n         2\n*SECTION_SHELL\n         1         2      &thick\n",
    "contact": b"*CONTACT_AUTOMATIC_SURFACE_TO_SURFACE_ID\n         1contact\n         1         2         3         3\n"
               b"       0.1       0.1\n       1.0       1.0\n*SET_NODE_LIST\n         1\n         1         2         3\n",
    "tabs_and_tails": b"*NODE\n\t1\t0.0\t0.0\n*ELEMENT_SOLID\n       1       1\n       1       2       3       4"
                      b"       5       6       7       8\n*END",
}


def keyword_seeds():
    return {name: b"\x00" + deck for name, deck in DECKS.items()}


def structure_seeds():
    # A leading '*' marks a deck taken as written.
    out = {f"deck_{name}": deck[deck.index(b"*"):] for name, deck in DECKS.items()}
    out["node"] = b"\xff\xff\n       1       0.0       0.0       0.0\n"
    out["part_title"] = b"\xfe\xff_TITLE\nname\n         1         1         1\n"
    for k, pick in enumerate((17, 400, 1200, 2500)):
        out[f"entry_{k}"] = struct.pack("<H", pick) + b"_ID\n" + b"         1         2       3.0\n" * 3
    return out


def expression_seeds():
    def code(*words):
        return struct.pack(f"<{len(words)}I", *words)
    const, name, add, eq, in_, if_, option, more, and_jump = 0, 1, 4, 8, 14, 18, 19, 20, 21
    return {
        "sum": b"\x05" + code(name | 0 << 8, const | 1 << 8, add, const | 1 << 8, eq),
        "member": b"\x05" + code(name | 2 << 8, const | 4 << 8, in_),
        "option": b"\x02" + code(option | 3 << 8, more, and_jump | 1 << 8, const | 2 << 8),
        "if": b"\x03" + code(name | 1 << 8, const | 0 << 8, const | 2 << 8, if_),
    }


def parameter_seeds():
    out = {}
    for k, text in enumerate((b"1+2*3", b"&r1*(2.5-i2)/4", b"max(1,2,3)+mod(7,-2)**2", b"sqrt(abs(-16.))+c",
                              b"-2**-1", b"atan2(1.0,r)+sign(3,-1)+nint(2.5)", b"((((1))))", b"u+x")):
        out[f"expr_{k}"] = bytes([k % 3]) + text + b"\n" + DECKS["parameters"]
    return out


def lsda_seeds():
    ops = [("cd", "/nodout"), ("var", "ids", np.array([1, 2, 3], np.int32)), ("cd", "d000001"),
           ("var", "time", np.array([0.5], np.float32)), ("var", "x", np.arange(6, dtype=np.float64)),
           ("cd", ".."), ("cd", "d000002"), ("var", "legend", np.frombuffer(b"node one", np.uint8), 1)]
    return {
        "solver": lsda_file(ops),
        "narrow": lsda_file(ops, length=4, offset=4),
        "big_endian": lsda_file(ops, big=True),
        "wide_command": lsda_file(ops, command=2, type_width=2),
        "forged_count": lsda_file([("cd", "/a"), ("var", "v", np.arange(4, dtype=np.int64), 4, 1 << 40, None)]),
    }


def d3plot_seeds():
    one = b"\x00\x00"
    out = {}
    for ws in (4, 8):
        model, _ = d3.shell_model(ws, nv2d=8, iv=1, nglbv=2, nstates=2)
        out[f"shells_{ws}"] = one + model
        numbered, _ = d3.shell_model(ws, narbs_ids={"nodes": [10, 20, 30, 40], "shells": [7]}, nstates=1)
        out[f"numbered_{ws}"] = one + numbered
    base, written = d3.shell_model(4, nstates=1, end=False)
    member = d3.states_only(4, [[s["time"], s["global"], s["disp"], s["vel"], s["shell"]] for s in written])
    out["family"] = struct.pack("<H", len(member)) + base + member
    solid = d3.d3plot(4, control=dict(NDIM=4, NUMNP=8, ICODE=6, IU=1, NEL8=1, NV3D=7, NMMAT=1, MAXINT=0),
                      geometry=[("r", np.zeros((8, 3))), ("i", [1, 2, 3, 4, 5, 6, 7, 8, 1])],
                      states=[[[0.0], np.zeros(24), np.zeros(7)]])
    out["solid"] = one + solid
    return out


def field_write_seeds():
    def seed(flags, col, widths, value, line):
        return bytes([flags, col, len(widths), *widths]) + value + b"\n" + line
    return {
        "fits": seed(0, 1, [8, 8, 8], b"42", b"       1       2       3"),
        "wide": seed(0, 0, [8, 8], b"123456789012", b"       1     2.5"),
        "free": seed(0, 3, [10, 10], b"7", b"1,2"),
        "text_card": seed(3, 0, [80], b"a title, with a comma", b"old title"),
        "short_line": seed(1, 2, [10, 10, 10], b"x", b"  1"),
    }


def main(out):
    out = Path(out)
    corpora = {
        "block_split": keyword_seeds(),
        "include_scan": keyword_seeds(),
        "structure_read": structure_seeds(),
        "card_expression": expression_seeds(),
        "parameter_expression": parameter_seeds(),
        "lsda": lsda_seeds(),
        "d3plot": d3plot_seeds(),
        "field_write": field_write_seeds(),
    }
    for topic, seeds in corpora.items():
        folder = out / topic
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main(sys.argv[1])
