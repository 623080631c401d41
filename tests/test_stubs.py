"""The type stubs must describe the module as built: same names, same methods, and for every
callable the parameters, defaults and annotations its binding record declares."""

import ast
import inspect
from pathlib import Path

import pytest

import _morvik as m

STUBS = Path(__file__).resolve().parents[1] / "python" / "_morvik.pyi"
TREE = ast.parse(STUBS.read_text())


def stub_tree():
    names, classes = set(), {}
    for node in TREE.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        if isinstance(node, ast.ClassDef):
            classes[node.name] = {
                n.name if isinstance(n, ast.FunctionDef) else n.target.id
                for n in node.body
                if isinstance(n, ast.FunctionDef) or (isinstance(n, ast.AnnAssign) and isinstance(n.target, ast.Name))
            }
            final = any(isinstance(d, ast.Name) and d.id == "final" for d in node.decorator_list)
            assert final or node.name == "InternalFailure", f"{node.name} must be marked final"
    return names, classes


def test_stubs_match_module():
    names, classes = stub_tree()
    public = {n for n in dir(m) if not n.startswith("__")}
    assert public - names == set(), "in the module but not in the stubs"
    assert names - public == set(), "in the stubs but not in the module"
    for cls, members in classes.items():
        if cls == "InternalFailure":
            continue
        actual = {k for k in vars(getattr(m, cls)) if not k.startswith("__")}
        assert actual - members == set(), cls
        assert members - actual - {"__int__", "__new__", "__len__"} == set(), cls


def stub_function(qualname, kind):
    """The stub's `def` for a record: a module function, a method, or a class's __new__."""
    scope, name = TREE.body, qualname
    if kind != "function":
        cls, _, name = qualname.partition(".")
        scope = next(n.body for n in TREE.body if isinstance(n, ast.ClassDef) and n.name == cls)
        if kind == "constructor":
            name = "__new__"
    return next((n for n in scope if isinstance(n, ast.FunctionDef) and n.name == name), None)


RECORDS = m._signatures()


@pytest.mark.parametrize("record", RECORDS, ids=[r[0] for r in RECORDS])
def test_stub_signature_matches_binding_record(record):
    qualname, kind, params, returns = record
    stub = stub_function(qualname, kind)
    assert stub is not None, f"{qualname} has no stub"
    args = stub.args
    assert not args.posonlyargs and args.kwarg is None
    positional = args.args[1:] if kind not in ("function", "staticmethod") else args.args  # self / cls
    defaults = [None] * (len(positional) - len(args.defaults)) + [ast.unparse(d) for d in args.defaults]
    stub_params = [(a.arg, ast.unparse(a.annotation), d) for a, d in zip(positional, defaults)]
    # A record's "*name" collects the positional arguments; the parameters
    # after it are keyword-only.
    if args.vararg is not None:
        assert not positional
        stub_params.append(("*" + args.vararg.arg, ast.unparse(args.vararg.annotation), None))
    else:
        assert not args.kwonlyargs
    stub_params += [
        (a.arg, ast.unparse(a.annotation), None if d is None else ast.unparse(d))
        for a, d in zip(args.kwonlyargs, args.kw_defaults)
    ]
    # Defaults are compared as values: 'low' and "low" are one default.
    normalise = lambda ps: [(n, a, None if d is None else ast.literal_eval(d)) for n, a, d in ps]
    assert normalise(stub_params) == normalise(params)
    if kind != "constructor":
        assert ast.unparse(stub.returns) == returns


@pytest.mark.parametrize("record", RECORDS, ids=[r[0] for r in RECORDS])
def test_docstring_signature_renders_the_record(record):
    qualname, kind, params, _ = record
    obj = m
    for part in qualname.split("."):
        obj = getattr(obj, part)
    parameters = list(inspect.signature(obj).parameters.values())
    if kind == "method":
        assert parameters[0].name == "self" and parameters[0].kind is parameters[0].POSITIONAL_ONLY
        parameters = parameters[1:]
    got = [
        ("*" + p.name if p.kind is p.VAR_POSITIONAL else p.name, None if p.default is p.empty else p.default)
        for p in parameters
    ]
    variadic = bool(parameters) and parameters[0].kind is parameters[0].VAR_POSITIONAL
    rest = parameters[1:] if variadic else parameters
    expected = inspect.Parameter.KEYWORD_ONLY if variadic else inspect.Parameter.POSITIONAL_OR_KEYWORD
    assert all(p.kind is expected for p in rest)
    assert got == [(n, None if d is None else ast.literal_eval(d)) for n, _, d in params]


def test_every_callable_has_a_record():
    recorded = {r[0] for r in RECORDS}
    callables = set()
    for name in dir(m):
        obj = getattr(m, name)
        if callable(obj) and not isinstance(obj, type):
            callables.add(name)
        elif isinstance(obj, type) and obj.__module__ == "_morvik" and not issubclass(obj, BaseException):
            callables |= {f"{name}.{k}" for k, v in vars(obj).items() if not k.startswith("__") and callable(v)}
    assert callables - recorded == set()
