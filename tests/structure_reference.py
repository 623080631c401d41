"""A plain reading of keyword blocks by the card structure of the keyword data.

Written from the data's documentation (../shared/keywords/README.md) and the
card, field and number rules, independently of the module: it reads
library.jsonl and structure.jsonl themselves, evaluates the expressions with
Python's own parser under the documented null rules, and builds the same
column dict as `parse_builtin` (per-record fields; each table, series and
repeated set as flat columns with an offsets list under "<first column>.offsets").
Slow and simple on purpose.
"""
from __future__ import annotations

import ast
import itertools
import json
import math
import re
from pathlib import Path

KEYWORDS = Path(__file__).resolve().parents[1].parent / "shared" / "keywords"
SOURCE = Path(__file__).resolve().parents[1] / "src" / "keywords"

INT_FORM = re.compile(rb"[+-]?[0-9]+")
FLOAT_FORM = re.compile(rb"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?|[+-]?(inf|infinity|nan)", re.I)


# ------------------------------------------------------------------ fields and numbers

def trim(b):
    return b.lstrip(b" \t").rstrip(b" \t\r\n")


def as_int(t):
    if INT_FORM.fullmatch(t):
        v = int(t)
        if -2**63 <= v < 2**63:
            return v
    return None


def as_float(t):
    def plain(x):
        return float(x.decode()) if FLOAT_FORM.fullmatch(x) else None

    if (v := plain(t)) is not None:
        return v
    s = t.replace(b"d", b"E").replace(b"D", b"E")
    if (v := plain(s)) is not None:
        return v
    for p in range(1, len(s)):
        if s[p] in b"+-" and s[p - 1] in b"0123456789.":
            return plain(s[:p] + b"E" + s[p:])
    return None


def as_text(t):
    try:
        return t.decode()
    except UnicodeDecodeError:
        return t.decode("latin-1")


def long_width(width, long_format):
    return max(width, 20) if long_format and width else width


def slots_of(line, widths, long_format, text_card=False):
    """The raw bytes of each field of a line (None past its end). A card of one
    text field is read by its columns, commas and all."""
    if b"," in line and not text_card:
        toks = line.split(b",")
        return [toks[k] if k < len(toks) else None for k in range(len(widths))]
    out, pos = [], 0
    for w in widths:
        w = long_width(w, long_format)
        out.append(line[pos:pos + w] if pos < len(line) else None)
        pos += w
    return out


def field_value(raw, kind):
    """(value for expressions, blank?) of one slot."""
    t = trim(raw) if raw is not None else b""
    if not t:
        return None, True
    if kind == "int":
        return as_int(t), False
    if kind == "float":
        return as_float(t), False
    return as_text(t), False


ZERO = {"int": 0, "float": 0.0, "str": ""}


# ------------------------------------------------------------------ blocks

def data_lines(body):
    """Card lines of a body: comments and encrypted sections (BEGIN to END PGP
    MESSAGE lines) skipped, blank lines inside kept as blank cards."""
    out, held, secret = [], [], False
    for raw in body.split(b"\n"):
        line = raw.rstrip(b"\r\n")
        s = line.lstrip(b" \t")
        if secret or s.startswith(b"-----BEGIN PGP MESSAGE-----"):
            secret = not s.startswith(b"-----END PGP MESSAGE-----")
            continue
        if s.startswith(b"-----END PGP MESSAGE-----"):
            continue
        if not s:
            held.append(line)
        elif not s.startswith(b"$"):
            out += held + [line]
            held = []
    return out


def split_blocks(data):
    """(name bytes, body bytes, long format) of every block of a file."""
    starts = [m.start() for m in re.finditer(rb"(?:^|(?<=\n))\*", data)]
    long_file = False
    for s in starts:
        line = data[s:data.find(b"\n", s) if data.find(b"\n", s) >= 0 else len(data)].rstrip(b" \t\r\n")
        if len(line) >= 8 and line[1:8].upper() == b"KEYWORD":
            i = line.upper().find(b"LONG")
            if i >= 0:
                rest = line[i + 4:].lstrip(b" \t")
                if rest.startswith(b"=") and rest[1:].lstrip(b" \t")[:1].upper() in (b"S", b"Y"):
                    long_file = True
                    break
    blocks = []
    for k, s in enumerate(starts):
        end = starts[k + 1] if k + 1 < len(starts) else len(data)
        nl = data.find(b"\n", s, end)
        kw = data[s:nl if nl >= 0 else end]
        body = data[nl + 1:end] if nl >= 0 else b""
        name = re.split(rb"[ \t\r\n]", kw[1:], maxsplit=1)[0]
        try:
            name.decode()
        except UnicodeDecodeError:
            name = b""
        t = kw.rstrip(b" \t\r\n")
        fmt = long_file
        if len(t) >= 2 and t.endswith(b"+"):
            fmt = True
        elif len(t) >= 3 and t.endswith(b"-") and t[-2:-1] in (b" ", b"\t"):
            fmt = False
        blocks.append((name.decode(), body, fmt))
    return blocks


# ------------------------------------------------------------------ the data

class Library:
    def __init__(self, folder=KEYWORDS):
        self.cards = {}
        self.structure = {}
        with open(folder / "library.jsonl", encoding="utf-8") as f:
            for line in f:
                row = json.loads(line)
                self.cards[row["name"]] = row["cards"]
        with open(folder / "structure.jsonl", encoding="utf-8") as f:
            for line in f:
                row = json.loads(line)
                self._correct(row)
                self.structure[row["name"]] = row
        for row in corrections():
            self._correct(row)
            self.structure[row["name"]] = row
        self.by_upper = {}
        for name in self.cards:
            self.by_upper.setdefault(name.upper(), name)
        self.aliases = {a: s["name"] for s in self.structure.values() for a in s.get("aliases", ())}

    def _correct(self, row):
        """The two rules the data's lines do not carry (see convert_jsonl.py):
        a series of mixed kinds or widths is a table; an int default beyond
        64 bits saturates."""
        cards = self.cards[row["name"]]

        def walk(items):
            for it in items:
                if "set" in it:
                    walk(it["set"])
                    continue
                if "series" in it and len({(f[1], f[2]) for f in cards[it["series"]]}) > 1:
                    it["table"] = it.pop("series")
                kind = next(k for k in ("card", "table", "series", "text") if k in it)
                for name, v in list(it.get("defaults", {}).items()):
                    field = next(f for f in cards[it[kind]] if f[0] == name)
                    if field[1] == "int" and isinstance(v, (int, float)):
                        it["defaults"][name] = max(-2**63, min(int(v), 2**63 - 1))
                    elif field[1] == "float" and isinstance(v, int):
                        it["defaults"][name] = float(v)

        walk(row["items"])

    def entry(self, upper):
        return self.by_upper.get(upper) or self.aliases.get(upper)

    def option_words(self, name):
        s = self.structure[name]
        words = set()

        def walk(items):
            for it in items:
                for key in ("when", "count"):
                    if isinstance(it.get(key), str):
                        words.update(re.findall(r'option\("(\w+)"\)', it[key]))
                if "set" in it:
                    walk(it["set"])

        walk(s["items"])
        return words

    def resolve(self, name):
        """(entry, by-name options in name order, option words, title line) or None."""
        upper = name.upper()
        if len(upper) > 1 and upper.endswith("+"):
            upper = upper[:-1]
        words = upper.split("_")[1:]
        if (e := self.entry(upper)) is not None:
            return e, [], words, False
        for at in [i for i, c in enumerate(upper) if c == "_" and i > 0][::-1]:
            e = self.entry(upper[:at])
            if e is None:
                continue
            s = self.structure[e]
            named = {o["name"]: o for o in s.get("options", []) if o["by"] == "name"}
            has_id = "ID" in named or "ID" in self.option_words(e)
            options, extra, title, ok = [], [], False, True
            suffix = upper[at + 1:].split("_")
            if len(set(suffix)) != len(suffix):
                continue
            for w in suffix:
                if w == "TITLE" and "TITLE" not in named:
                    if not has_id:
                        title = True
                        continue
                    w = "ID"
                    extra.append("ID")
                if w in named:
                    if named[w] not in options:
                        options.append(named[w])
                elif w not in self.option_words(e):
                    ok = False
                    break
            if ok:
                return e, options, words + extra, title
        return None


def corrections():
    """The project's corrections to the keyword data's card structure
    (src/keywords/corrections.txt) as rows of structure.jsonl, each also for
    the entries that structure.txt writes as the same structure ("*X = Y")."""
    import sys
    sys.path.insert(0, str(SOURCE))
    try:
        import structure_text
    finally:
        sys.path.remove(str(SOURCE))
    same_as = {}
    for line in (SOURCE / "structure.txt").read_text(encoding="utf-8").split("\n"):
        if line.startswith("*") and " = " in line:
            name, other = line[1:].split(" = ")
            same_as.setdefault(other, []).append(name)

    def item(it):
        if it.kind == "set":
            row = {"set": [item(x) for x in it.items]}
        else:
            row = {it.kind: it.card}
            if it.defaults:
                row["defaults"] = dict(it.defaults)
        if it.when is not None:
            row["when"] = it.when
        if it.count is not None:
            row["count"] = it.count
        return row

    merged = structure_text.apply_corrections((SOURCE / "structure.txt").read_text(encoding="utf-8"),
                                              (SOURCE / "corrections.txt").read_text(encoding="utf-8"))
    parsed = {st.name: st for st in structure_text.parse(merged, "structure.txt")}
    corrected = [line[1:].split(" = ")[0].split(" ")[0]
                 for line in (SOURCE / "corrections.txt").read_text(encoding="utf-8").split("\n")
                 if line.startswith("*")]
    rows = []
    for name in corrected:
        names, todo = [], [name]
        while todo:
            n = todo.pop()
            names.append(n)
            todo += same_as.get(n, [])
        for n in names:
            st = parsed[n]
            rows.append({"name": n, "items": [item(x) for x in st.items], "repeat": st.repeat,
                         "options": [{"name": o.name, "at": o.at, "by": o.by, "defaults": dict(o.defaults),
                                      "cards": [[[f.name, f.kind, f.width] for f in card] for card in o.cards]}
                                     for o in st.options],
                         "aliases": list(st.aliases)})
    return rows


# ------------------------------------------------------------------ expressions

class Expr:
    """An expression translated to Python and run under the documented rules."""

    def __init__(self, text):
        names = {}

        def quoted(m):
            return names.setdefault(m.group(1), f"__q{len(names)}")

        py = re.sub(r"`([^`]+)`", quoted, text)
        py = re.sub(r"\bnull\b", "None", py)
        py = re.sub(r"\b(if|option|more|abs|ceil)\(", r"_\1(", py)
        tree = ast.parse(py, mode="eval")
        self.quoted = {v: k for k, v in names.items()}
        self.names = [self.quoted.get(n.id, n.id) for n in ast.walk(tree)
                      if isinstance(n, ast.Name) and n.id != "None" and
                      (n.id.startswith("__q") or not n.id.startswith("_"))]
        self.code = compile(ast.fix_missing_locations(_Rewrite().visit(tree)), "<expr>", "eval")

    def __call__(self, lookup, words, more):
        env = dict(_ENV, _name=lambda n: lookup(self.quoted.get(n, n)),
                   _option=lambda w: w in words, _more=lambda: more)
        return eval(self.code, env)


class _Rewrite(ast.NodeTransformer):
    OPS = {ast.Eq: "eq", ast.NotEq: "ne", ast.Lt: "lt", ast.LtE: "le", ast.Gt: "gt", ast.GtE: "ge",
           ast.In: "in", ast.NotIn: "notin", ast.Add: "+", ast.Sub: "-", ast.Mult: "*", ast.Div: "/"}

    def call(self, fn, *args):
        return ast.Call(ast.Name(fn, ast.Load()), list(args), [])

    def visit_Name(self, node):
        if node.id.startswith("_") and not node.id.startswith("__q") or node.id == "None":
            return node
        return self.call("_name", ast.Constant(node.id))

    def visit_Compare(self, node):
        self.generic_visit(node)
        assert len(node.ops) == 1
        return self.call("_cmp", ast.Constant(self.OPS[type(node.ops[0])]), node.left, node.comparators[0])

    def visit_BinOp(self, node):
        self.generic_visit(node)
        return self.call("_arith", ast.Constant(self.OPS[type(node.op)]), node.left, node.right)

    def visit_UnaryOp(self, node):
        self.generic_visit(node)
        if isinstance(node.op, ast.Not):
            return self.call("_not", node.operand)
        return self.call("_neg", node.operand)


def _num(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def _cmp(op, a, b):
    if op == "eq":
        return a == b if not (isinstance(a, list) or isinstance(b, list)) else False
    if op == "ne":
        return not _cmp("eq", a, b)
    if op in ("in", "notin"):
        hit = a is not None and any(a == x for x in b)
        return hit if op == "in" else not hit
    if not ((_num(a) and _num(b)) or (isinstance(a, str) and isinstance(b, str))):
        return False
    return {"lt": a < b, "le": a <= b, "gt": a > b, "ge": a >= b}[op]


def _arith(op, a, b):
    if not (_num(a) and _num(b)):
        return None
    if op == "/":
        return None if b == 0 else a / b
    return {"+": a + b, "-": a - b, "*": a * b}[op]


_ENV = {
    "__builtins__": {},
    "_cmp": _cmp,
    "_arith": _arith,
    "_not": lambda a: not a,
    "_neg": lambda a: -a if _num(a) else None,
    "_abs": lambda a: abs(a) if _num(a) else None,
    "_ceil": lambda a: math.ceil(a) if _num(a) else None,
    "_if": lambda c, a, b: a if c else b,
}


def count_of(v):
    if v is None or isinstance(v, str) or (_num(v) and v <= 0) or v != v:
        return 0
    return int(v)


# ------------------------------------------------------------------ reading

class Reader:
    """Reads every block of one entry into the column dict."""

    def __init__(self, lib, entry):
        self.lib, self.entry = lib, entry
        self.s = lib.structure[entry]
        self.cards = [list(c) for c in lib.cards[entry]]
        self.exprs = {}
        self.kind_of = {}      # library card -> "card", "table", "series", "text"
        self.group_of = {}     # library card -> group id
        self.groups = {0: None}  # group -> parent
        self.set_group = {}    # id of a set item -> its group
        self._walk_groups(self.s["items"], 0)
        self.options = self.s.get("options", [])
        self._fields = {}
        self.columns = self._columns()
        self._offsets = {src[1]: k for k, (_, _, _, src, _) in enumerate(self.columns) if src[0] == "offsets"}

    # ---- layout
    def _walk_groups(self, items, group):
        for it in items:
            if "set" in it:
                g = len(self.groups)
                self.groups[g] = group
                self.set_group[id(it)] = g
                self._walk_groups(it["set"], g)
                continue
            kind = next(k for k in ("card", "table", "series", "text") if k in it)
            c = it[kind]
            self.kind_of[c] = kind
            if kind in ("table", "series"):
                g = len(self.groups)
                self.groups[g] = group
                self.group_of[c] = g
            else:
                self.group_of[c] = group

    # ---- names
    def _order(self):
        """Every card in the order a record's lines are read, with what decides
        its presence: (ref, when, self_cond, single, option, always, label)."""
        out = []

        def option_cards(o, oi):
            for ci in range(len(o["cards"])):
                label = o["name"] + (str(ci + 1) if len(o["cards"]) > 1 else "")
                out.append((("opt", oi, ci), None, False, True,
                            o["name"] if o["by"] == "name" else None, o["by"] == "more", label))

        for oi, o in enumerate(self.options):
            if o["at"] == "pre":
                option_cards(o, oi)

        def walk(items):
            for it in items:
                if "set" in it:
                    walk(it["set"])
                    continue
                kind = next(k for k in ("card", "table", "series", "text") if k in it)
                c = it[kind]
                when = it.get("when")
                own = {f[0].upper() for f in self.cards[c]}
                self_cond = bool(when) and any(n.upper() in own for n in self.expr(when).names)
                out.append((c, when, self_cond, kind == "card", None, False, str(c + 1)))

        walk(self.s["items"])
        for oi, o in enumerate(self.options):
            if o["at"] == "post":
                option_cards(o, oi)
        return out

    def _group(self, ref):
        return 0 if isinstance(ref, tuple) else self.group_of[ref]

    def _may_meet(self, order, a, b):
        """Whether one record can hold the cards of visits a and b."""
        (_, wa, sa, _, oa, alwa, _), (_, wb, sb, _, ob, alwb, _) = order[a], order[b]
        if alwa or alwb or (wa is None and oa is None) or (wb is None and ob is None):
            return True
        ea = self.expr(wa) if wa else None
        eb = self.expr(wb) if wb else None
        na = {n.upper() for n in ea.names} if ea else set()
        nb = {n.upper() for n in eb.names} if eb else set()
        both = na & nb
        for k in range(a + 1 if sa else a, b + 1 if sb else b):
            if both & {f[0].upper() for f in self.card_fields(order[k][0])}:
                return True
        texts = [t for t in (wa, wb) if t]
        words = sorted({w for t in texts for w in re.findall(r'option\("(\w+)"\)', t)} | {o for o in (oa, ob) if o})
        more = any("more(" in t for t in texts)
        consts = []
        for t in texts:
            for node in ast.walk(ast.parse(re.sub(r"`[^`]+`", "x", t), mode="eval")):
                if isinstance(node, ast.Constant) and node.value is not None and not isinstance(node.value, bool):
                    consts.append(node.value)
        values = [None, 0]
        for c in consts:
            if isinstance(c, int):
                values += [c - 1, c, c + 1]
            elif isinstance(c, float):
                values += [c - 0.5, c, c + 0.5]
            elif isinstance(c, str):
                values.append(c)
        names = sorted(na | nb)
        if len(values) ** len(names) * 2 ** len(words) > 200000 or len(words) > 12:
            return True
        for combo in itertools.product(values, repeat=len(names)):
            env = dict(zip(names, combo))
            for r in range(len(words) + 1):
                for ws in itertools.combinations(words, r):
                    for m in ((False, True) if more else (False,)):
                        def holds(e, o):
                            if o is not None and o not in ws:
                                return False
                            return e is None or bool(e(lambda n: env.get(n.upper()), list(ws), m))
                        if holds(ea, oa) and holds(eb, ob):
                            return True
        return False

    def _keys(self):
        """(ref, field index) -> the key it is read by, None for placeholders."""
        order = self._order()
        by_name, keys, records = {}, {}, []
        for v, (ref, _, _, single, _, _, label) in enumerate(order):
            for fi, (name, kind, _) in enumerate(self.card_fields(ref)):
                if name == "-":
                    keys[(ref, fi)] = None
                    continue
                recs = by_name.setdefault(name.upper(), [])
                for rec in recs:
                    if (rec["group"] == self._group(ref) and rec["kind"] == kind and single and rec["single"]
                            and not any(self._may_meet(order, o, v) for o in rec["visits"])):
                        break
                else:
                    rec = {"key": name if not recs else f"{name}@{label}", "group": self._group(ref),
                           "kind": kind, "single": single, "visits": []}
                    recs.append(rec)
                    records.append(rec)
                keys[(ref, fi)] = rec["key"]
                if v not in rec["visits"]:
                    rec["visits"].append(v)
        return keys

    def _columns(self):
        keys = self._keys()
        cols = []  # (key, kind, group, ("field", card_ref, index) | ("offsets", group), hidden)
        self._col = {}
        by_key = {}

        def add(ref, fi, name, kind, g, series_first=False):
            key = keys[(ref, fi)]
            if key is not None and key in by_key and not series_first:
                self._col[(ref, fi)] = by_key[key]
                return
            self._col[(ref, fi)] = len(cols)
            if key is not None:
                by_key[key] = len(cols)
            cols.append((key if key is not None else name, kind, g, ("field", ref, fi), key is None))

        for oi, o in enumerate(self.options):
            if o["at"] == "pre":
                for ci, card in enumerate(o["cards"]):
                    for fi, f in enumerate(card):
                        add(("opt", oi, ci), fi, f[0], f[1], 0)
        last = {}
        for c in range(len(self.cards)):
            g = self.group_of[c]
            while g:
                last[g] = max(last.get(g, -1), c)
                g = self.groups[g]
        for c, card in enumerate(self.cards):
            g = self.group_of[c]
            if self.kind_of[c] == "series":
                if card:
                    add(c, 0, card[0][0], card[0][1], g, series_first=True)
            else:
                for fi, f in enumerate(card):
                    add(c, fi, f[0], f[1], g)
            ending = sorted((h for h in last if last[h] == c), key=lambda h: -self._depth(h))
            for h in ending:
                first = next((k for k, (_, _, gg, _, _) in enumerate(cols) if self._within(gg, h)), None)
                key = (cols[first][0] if first is not None else "group") + ".offsets"
                cols.append((key, "int", self.groups[h], ("offsets", h), False))
        for oi, o in enumerate(self.options):
            if o["at"] == "post":
                for ci, card in enumerate(o["cards"]):
                    for fi, f in enumerate(card):
                        add(("opt", oi, ci), fi, f[0], f[1], 0)
        return cols

    def _depth(self, g):
        d = 0
        while self.groups[g] is not None and g:
            g = self.groups[g]
            d += 1
        return d

    def _within(self, g, h):
        while g:
            if g == h:
                return True
            g = self.groups[g]
        return False

    def expr(self, text):
        if text not in self.exprs:
            self.exprs[text] = Expr(text)
        return self.exprs[text]

    # ---- reading
    def card_fields(self, ref):
        if ref in self._fields:
            return self._fields[ref]
        self._fields[ref] = self._card_fields(ref)
        return self._fields[ref]

    def _card_fields(self, ref):
        if isinstance(ref, tuple):
            _, oi, ci = ref
            return [(f[0], f[1], f[2]) for f in self.options[oi]["cards"][ci]]
        return [(f[0], f[1], f[2]) for f in self.cards[ref]]

    def defaults_of(self, ref):
        if isinstance(ref, tuple):
            return self.options[ref[1]].get("defaults", {})
        return self._item_defaults.get(ref, {})

    def read(self, files_blocks):
        """files_blocks: (name, body, long) of every block to read, in order."""
        self._item_defaults = {}

        def collect(items):
            for it in items:
                if "set" in it:
                    collect(it["set"])
                    continue
                kind = next(k for k in ("card", "table", "series", "text") if k in it)
                self._item_defaults[it[kind]] = it.get("defaults", {})

        collect(self.s["items"])
        self.first_default = {}
        order = [("opt", oi, ci) for oi, o in enumerate(self.options) if o["at"] == "pre" for ci in range(len(o["cards"]))]

        def item_order(items):
            for it in items:
                if "set" in it:
                    item_order(it["set"])
                else:
                    order.append(next(it[k] for k in ("card", "table", "series", "text") if k in it))

        item_order(self.s["items"])
        order += [("opt", oi, ci) for oi, o in enumerate(self.options) if o["at"] == "post" for ci in range(len(o["cards"]))]
        for ref in order:
            d = self.defaults_of(ref)
            for name, _, _ in self.card_fields(ref):
                if name in d and name.upper() not in self.first_default:
                    self.first_default[name.upper()] = d[name]

        self.out = {k: [] for k in range(len(self.columns))}
        self.rows = {g: 0 for g in self.groups}
        for name, body, long_format in files_blocks:
            resolved = self.lib.resolve(name)
            assert resolved and resolved[0] == self.entry
            _, options, words, title = resolved
            self.block(data_lines(body), long_format, options, words, title)
        for g in self.groups:
            if g:
                self.out[self._offsets_col(g)].append(self.rows[g])
        result = {}
        for k, (key, kind, g, src, hidden) in enumerate(self.columns):
            if not hidden:
                result[key] = self.out[k]
        return result

    def _offsets_col(self, g):
        return self._offsets[g]

    def open_row(self, g):
        if not hasattr(self, "_row_plan"):
            self._row_plan = {}
        if g not in self._row_plan:
            children = [self._offsets_col(h) for h, parent in self.groups.items() if h and parent == g]
            values = []
            for k, (key, kind, gg, src, _) in enumerate(self.columns):
                if gg == g and src[0] == "field":
                    name = self.card_fields(src[1])[src[2]][0]
                    d = self.defaults_of(src[1])
                    values.append((k, d[name] if name in d and self.kind_of.get(src[1]) != "series" else ZERO[kind]))
            self._row_plan[g] = (children, values)
        children, values = self._row_plan[g]
        for h, k in zip([h for h, parent in self.groups.items() if h and parent == g], children):
            self.out[k].append(self.rows[h])
        for k, v in values:
            self.out[k].append(v)
        self.rows[g] += 1

    def col_of(self, ref, fi):
        return self._col.get((ref, fi))

    def parse_card(self, ref, line):
        """[(name, kind, column value, expression value)] of a line read as card ref."""
        fields = self.card_fields(ref)
        text_card = len(fields) == 1 and fields[0][1] == "str"
        raws = slots_of(line, [f[2] for f in fields], self.long, text_card)
        d = self.defaults_of(ref)
        out = []
        for (name, kind, _), raw in zip(fields, raws):
            value, blank = field_value(raw, kind)
            if blank:
                v = d.get(name)
                out.append((name, kind, ZERO[kind] if v is None else v, v))
            else:
                out.append((name, kind, ZERO[kind] if value is None else value, value))
        return out

    def put_card(self, ref, line, group, fields_override=None):
        parsed = self.parse_card(ref, line)
        for fi, (name, kind, colv, _) in enumerate(parsed):
            k = self.col_of(ref, fi)
            self.out[k][self.rows[group] - 1] = colv
        return parsed

    def block(self, lines, long_format, options, words, title):
        self.long = long_format
        self.lines, self.words, self.pos = lines, words, 0
        if title and self.pos < len(lines):
            self.pos += 1
        two_line = False
        if self.s.get("source") == "hand" and self.entry in ("ELEMENT_SOLID", "ELEMENT_SOLID_ORTHO") and self.pos < len(lines):
            first = lines[self.pos]
            if b"," in first:
                two_line = all(not t.strip(b" \t\r\n") for t in first.split(b",")[2:])
            else:
                two_line = not first[long_width(8, long_format) * 2:].strip(b" \t\r\n")
        self.two_line = two_line
        while self.pos < len(lines):
            start = self.pos
            self.values = {}
            self.open_row(0)
            for o in options:
                if o["at"] == "pre":
                    self.read_option(o)
            for o in self.options:
                if o["at"] == "pre" and o["by"] == "more" and self.pos < len(lines):
                    self.read_option(o)
            self.items(self.s["items"], 0)
            for o in options:
                if o["at"] == "post":
                    self.read_option(o)
            for o in self.options:
                if o["at"] == "post" and o["by"] == "more" and self.pos < len(lines):
                    self.read_option(o)
            if self.pos == start:
                break

    def lookup(self, name):
        up = name.upper()
        if up in self.values:
            return self.values[up]
        return self.first_default.get(up)

    def ev(self, text):
        return self.expr(text)(self.lookup, self.words, self.pos < len(self.lines))

    def remember(self, parsed):
        for name, _, _, v in parsed:
            self.values[name.upper()] = v

    def read_option(self, o):
        oi = self.options.index(o)
        for ci in range(len(o["cards"])):
            if self.pos < len(self.lines):
                self.remember(self.put_card(("opt", oi, ci), self.lines[self.pos], 0))
                self.pos += 1

    def items(self, items, group):
        for it in items:
            when = it.get("when")
            if "set" in it:
                if when and not self.ev(when):
                    continue
                g = self.set_group[id(it)]
                reps = count_of(self.ev(it["count"])) if it.get("count") else float("inf")
                outer = dict(self.values)
                r = 0
                while r < reps and self.pos < len(self.lines):
                    self.values = dict(outer)
                    self.open_row(g)
                    at = self.pos
                    self.items(it["set"], g)
                    r += 1
                    if self.pos == at:
                        break
                self.values = outer
                continue
            kind = next(k for k in ("card", "table", "series", "text") if k in it)
            c = it[kind]
            own = {f[0].upper() for f in self.cards[c]}
            self_cond = bool(when) and any(n.upper() in own for n in self.expr(when).names)
            if when and not self_cond and not self.ev(when):
                continue
            if kind == "card":
                if self.pos >= len(self.lines):
                    continue
                line = self.lines[self.pos]
                if self.two_line and c == 0:
                    self.put_solid(line)
                    continue
                parsed = self.parse_card(c, line)
                if self_cond:
                    saved = dict(self.values)
                    self.remember(parsed)
                    if not self.ev(when):
                        self.values = saved
                        continue
                self.put_card(c, line, group)
                self.remember(parsed)
                self.pos += 1
            elif kind == "table":
                g = self.group_of[c]
                rows = count_of(self.ev(it["count"])) if it.get("count") else float("inf")
                r = 0
                while r < rows and self.pos < len(self.lines):
                    self.open_row(g)
                    self.remember(self.put_card(c, self.lines[self.pos], g))
                    self.pos += 1
                    r += 1
            elif kind == "series":
                g = self.group_of[c]
                left = count_of(self.ev(it["count"])) if it.get("count") else float("inf")
                per = len(self.cards[c])
                k = self.col_of(c, 0)
                while left > 0 and self.pos < len(self.lines):
                    take = min(per, left)
                    parsed = self.parse_card(c, self.lines[self.pos])
                    if not it.get("count") and self.pos + 1 == len(self.lines):
                        # the run ends with its last value, not with the line
                        raws = slots_of(self.lines[self.pos], [f[2] for f in self.card_fields(c)], self.long)
                        filled = [j for j, r in enumerate(raws) if r is not None and trim(r)]
                        take = min(take, filled[-1] + 1 if filled else 0)
                    for j in range(take):
                        self.out[k].append(parsed[j][2])
                    self.rows[g] += take
                    left -= take
                    self.pos += 1
            else:  # text
                if self.pos < len(self.lines):
                    text = "\n".join(as_text(l.rstrip(b" \t\r\n")) for l in self.lines[self.pos:])
                    self.out[self.col_of(c, 0)][self.rows[group] - 1] = text
                    self.pos = len(self.lines)

    def put_solid(self, line):
        # the ids line, then the nodes line, of the two-line form
        ids = self.parse_card(0, line)[:2]
        for fi in range(2):
            self.out[self.col_of(0, fi)][self.rows[0] - 1] = ids[fi][2]
        self.pos += 1
        if self.pos >= len(self.lines):
            return
        nodes_line = self.lines[self.pos]
        fields = self.card_fields(0)[2:]
        raws = slots_of(nodes_line, [f[2] for f in fields], self.long)
        for fi, ((name, kind, _), raw) in enumerate(zip(fields, raws)):
            value, blank = field_value(raw, kind)
            self.out[self.col_of(0, fi + 2)][self.rows[0] - 1] = ZERO[kind] if value is None else value
        self.pos += 1


def blocks_by_entry(lib, files):
    """entry -> the blocks of the files that resolve to it, in file order."""
    out = {}
    for data in files:
        for name, body, long_format in split_blocks(data):
            r = lib.resolve(name) if name else None
            if r:
                out.setdefault(r[0], []).append((name, body, long_format))
    return out


def read_entry(lib, entry, files):
    """The column dict of `entry` over files (each the bytes of one file)."""
    return Reader(lib, entry).read(blocks_by_entry(lib, files).get(entry, []))
