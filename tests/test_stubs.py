"""The type stubs must describe the module as built: same names, same methods."""

import ast
from pathlib import Path

import _morvik as m

STUBS = Path(__file__).resolve().parents[1] / "python" / "morvik" / "_morvik.pyi"


def stub_tree():
    tree = ast.parse(STUBS.read_text())
    names, classes = set(), {}
    for node in tree.body:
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
        assert members - actual - {"__int__"} == set(), cls
