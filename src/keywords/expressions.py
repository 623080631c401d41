"""The condition and count expressions of the card structure (structure.txt).

Parsed and compiled here, at build time, into a small stack code that the
native reader runs per record; nothing is parsed at run time. Plain
standard-library Python, shared by the table generator and the converter.

Grammar, loosest first:

    expr   := or
    or     := and ("or" and)*
    and    := not ("and" not)*
    not    := "not" not | cmp
    cmp    := sum [("==" | "!=" | "<" | "<=" | ">" | ">=" | "in" | "not" "in") sum]
    sum    := prod (("+" | "-") prod)*
    prod   := unary (("*" | "/") unary)*
    unary  := "-" unary | atom
    atom   := NUMBER | STRING | "null" | NAME | `NAME` | "[" [expr ("," expr)*] "]"
            | FUNC "(" [expr ("," expr)*] ")" | "(" expr ")"

Functions: abs(x), ceil(x), if(c, a, b), option("NAME"), more(). List items
must be literals. `and` / `or` return an operand, as in Python.
"""
from __future__ import annotations

import re
from typing import NamedTuple

# Operation codes; the native reader has the same numbering (schema/structure.hpp).
OPS = (
    "CONST", "NAME", "NOT", "NEG", "ADD", "SUB", "MUL", "DIV",
    "EQ", "NE", "LT", "LE", "GT", "GE", "IN", "NOT_IN",
    "ABS", "CEIL", "IF", "OPTION", "MORE", "AND_JUMP", "OR_JUMP",
)
OP = {name: code for code, name in enumerate(OPS)}
FUNCTIONS = {"abs": 1, "ceil": 1, "if": 3, "option": 1, "more": 0}
_COMPARE = {"==": "EQ", "!=": "NE", "<": "LT", "<=": "LE", ">": "GT", ">=": "GE", "in": "IN"}
_KEYWORDS = {"and", "or", "not", "in", "null"}


class ExpressionError(ValueError):
    pass


class Token(NamedTuple):
    kind: str   # "num", "str", "name", "qname", "op", "end"
    text: str
    pos: int


_TOKEN = re.compile(
    r"\s*(?:"
    r"(?P<num>(?:\d+\.\d*|\.\d+|\d+)(?:[eE][+-]?\d+)?)"
    r'|(?P<str>"[^"]*")'
    r"|(?P<qname>`[^`]+`)"
    r"|(?P<name>[A-Za-z_][A-Za-z0-9_]*)"
    r"|(?P<op>==|!=|<=|>=|[<>+\-*/(),\[\]])"
    r")"
)


def tokenize(text):
    tokens, pos = [], 0
    while True:
        while pos < len(text) and text[pos].isspace():
            pos += 1
        if pos == len(text):
            tokens.append(Token("end", "", pos))
            return tokens
        m = _TOKEN.match(text, pos)
        if not m or m.end() == pos:
            raise ExpressionError(f"unexpected character at {pos} in {text!r}")
        kind = m.lastgroup
        tokens.append(Token(kind, m.group(kind), m.start(kind)))
        pos = m.end()


# Syntax tree nodes: ("const", value) with value None, int, float or str;
# ("list", (values...)); ("name", NAME); ("not", x); ("neg", x);
# ("bin", OPNAME, a, b); ("and", a, b); ("or", a, b); ("call", fname, args).

class _Parser:
    def __init__(self, text):
        self.text = text
        self.tokens = tokenize(text)
        self.i = 0

    def peek(self, ahead=0):
        return self.tokens[min(self.i + ahead, len(self.tokens) - 1)]

    def take(self):
        tok = self.tokens[self.i]
        self.i += 1
        return tok

    def word(self, w, ahead=0):
        tok = self.peek(ahead)
        return tok.kind == "name" and tok.text == w

    def expect_op(self, op):
        tok = self.take()
        if tok.kind != "op" or tok.text != op:
            raise ExpressionError(f"expected {op!r} at {tok.pos} in {self.text!r}")

    def parse(self):
        node = self.or_()
        if self.peek().kind != "end":
            raise ExpressionError(f"unexpected {self.peek().text!r} at {self.peek().pos} in {self.text!r}")
        return node

    def or_(self):
        node = self.and_()
        while self.word("or"):
            self.take()
            node = ("or", node, self.and_())
        return node

    def and_(self):
        node = self.not_()
        while self.word("and"):
            self.take()
            node = ("and", node, self.not_())
        return node

    def not_(self):
        if self.word("not"):
            self.take()
            return ("not", self.not_())
        return self.cmp()

    def cmp(self):
        node = self.sum()
        tok = self.peek()
        op = None
        if tok.kind == "op" and tok.text in _COMPARE:
            op = _COMPARE[tok.text]
            self.take()
        elif self.word("in"):
            op = "IN"
            self.take()
        elif self.word("not") and self.word("in", 1):
            op = "NOT_IN"
            self.take()
            self.take()
        if op is None:
            return node
        node = ("bin", op, node, self.sum())
        nxt = self.peek()
        if (nxt.kind == "op" and nxt.text in _COMPARE) or self.word("in"):
            raise ExpressionError(f"chained comparison at {nxt.pos} in {self.text!r}")
        return node

    def sum(self):
        node = self.prod()
        while self.peek().kind == "op" and self.peek().text in "+-":
            op = "ADD" if self.take().text == "+" else "SUB"
            node = ("bin", op, node, self.prod())
        return node

    def prod(self):
        node = self.unary()
        while self.peek().kind == "op" and self.peek().text in "*/":
            op = "MUL" if self.take().text == "*" else "DIV"
            node = ("bin", op, node, self.unary())
        return node

    def unary(self):
        if self.peek().kind == "op" and self.peek().text == "-":
            self.take()
            inner = self.unary()
            if inner[0] == "const" and isinstance(inner[1], (int, float)):
                return ("const", -inner[1])
            return ("neg", inner)
        return self.atom()

    def args(self):
        self.expect_op("(")
        out = []
        if not (self.peek().kind == "op" and self.peek().text == ")"):
            out.append(self.or_())
            while self.peek().kind == "op" and self.peek().text == ",":
                self.take()
                out.append(self.or_())
        self.expect_op(")")
        return out

    def atom(self):
        tok = self.peek()
        if tok.kind == "num":
            self.take()
            is_float = any(c in tok.text for c in ".eE")
            return ("const", float(tok.text) if is_float else int(tok.text))
        if tok.kind == "str":
            self.take()
            return ("const", tok.text[1:-1])
        if tok.kind == "qname":
            self.take()
            return ("name", tok.text[1:-1])
        if tok.kind == "name":
            if tok.text == "null":
                self.take()
                return ("const", None)
            if tok.text in _KEYWORDS:
                raise ExpressionError(f"unexpected {tok.text!r} at {tok.pos} in {self.text!r}")
            if self.peek(1).kind == "op" and self.peek(1).text == "(":
                if tok.text not in FUNCTIONS:
                    raise ExpressionError(f"unknown function {tok.text!r} in {self.text!r}")
                self.take()
                args = self.args()
                if len(args) != FUNCTIONS[tok.text]:
                    raise ExpressionError(f"{tok.text}() takes {FUNCTIONS[tok.text]} arguments in {self.text!r}")
                if tok.text == "option" and not (args[0][0] == "const" and isinstance(args[0][1], str)):
                    raise ExpressionError(f"option() takes a string in {self.text!r}")
                return ("call", tok.text, tuple(args))
            self.take()
            return ("name", tok.text)
        if tok.kind == "op" and tok.text == "(":
            self.take()
            node = self.or_()
            self.expect_op(")")
            return node
        if tok.kind == "op" and tok.text == "[":
            self.take()
            items = []
            if not (self.peek().kind == "op" and self.peek().text == "]"):
                items.append(self.unary())
                while self.peek().kind == "op" and self.peek().text == ",":
                    self.take()
                    items.append(self.unary())
            self.expect_op("]")
            for item in items:
                if item[0] != "const":
                    raise ExpressionError(f"list items must be literals in {self.text!r}")
            return ("list", tuple(item[1] for item in items))
        raise ExpressionError(f"unexpected {tok.text or 'end'!r} at {tok.pos} in {self.text!r}")


def parse(text):
    """The syntax tree of an expression; ExpressionError if it does not parse."""
    return _Parser(text).parse()


def _nodes(tree):
    """Every node of a tree, parents before children."""
    stack = [tree]
    while stack:
        node = stack.pop()
        yield node
        kind = node[0]
        if kind in ("not", "neg"):
            stack.append(node[1])
        elif kind == "bin":
            stack += [node[3], node[2]]
        elif kind in ("and", "or"):
            stack += [node[2], node[1]]
        elif kind == "call":
            stack += reversed(node[2])


def names(tree):
    """Field names the expression reads, in order of first use."""
    return list(dict.fromkeys(node[1] for node in _nodes(tree) if node[0] == "name"))


def options(tree):
    """Option names the expression tests with option(...)."""
    return [node[2][0][1] for node in _nodes(tree) if node[0] == "call" and node[1] == "option"]


def compile_tree(tree, slot_of, const_of):
    """Stack code [(op, arg), ...] for a tree. `slot_of(name)` gives a name's
    slot; `const_of(value)` a constant's index (a value, or a tuple for a list)."""
    code = []

    def emit(op, arg=0):
        code.append([OP[op], arg])

    def walk(node):
        kind = node[0]
        if kind == "const":
            emit("CONST", const_of(node[1]))
        elif kind == "list":
            emit("CONST", const_of(tuple(node[1])))
        elif kind == "name":
            emit("NAME", slot_of(node[1]))
        elif kind == "not":
            walk(node[1])
            emit("NOT")
        elif kind == "neg":
            walk(node[1])
            emit("NEG")
        elif kind == "bin":
            walk(node[2])
            walk(node[3])
            emit(node[1])
        elif kind in ("and", "or"):
            walk(node[1])
            jump = len(code)
            emit("AND_JUMP" if kind == "and" else "OR_JUMP")
            walk(node[2])
            code[jump][1] = len(code)  # target: the end of the right operand
        elif kind == "call":
            fname, args = node[1], node[2]
            if fname == "option":
                emit("OPTION", const_of(args[0][1]))
            elif fname == "more":
                emit("MORE")
            else:
                for a in args:
                    walk(a)
                emit(fname.upper())
        else:
            raise ExpressionError(f"bad node {node!r}")

    walk(tree)
    return [tuple(c) for c in code]
