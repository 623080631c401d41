"""Type checkers see the package as it is: the stubs are installed where they look, `morvik`
lists its names statically, and mypy accepts `typed_usage.py` against the installed stubs
and rejects it against stubs with one parameter renamed."""

import ast
from pathlib import Path

import pytest

import _morvik
import morvik

api = pytest.importorskip("mypy.api", reason="mypy is a test dependency (morvik[test])")

HERE = Path(__file__).resolve().parent
SOURCE_STUBS = HERE.parent / "python" / "_morvik.pyi"

# The optional libraries are checked as Any: analysing them would take most of the run.
CONFIG = """[mypy]
strict = True
warn_unused_ignores = True
{extra}
[mypy-pandas.*,pyarrow.*,pyvista.*,vtk.*,vtkmodules.*,dask.*,distributed.*]
follow_imports = skip
follow_imports_for_stubs = True
"""


def mypy(tmp_path, extra=""):
    config = tmp_path / "mypy.ini"
    config.write_text(CONFIG.format(extra=extra))
    out, err, status = api.run(["--config-file", str(config), "--no-incremental", "--cache-dir", str(tmp_path / "cache"),
                                str(HERE / "typed_usage.py")])
    return status, out + err


def test_stubs_installed_once_where_checkers_look():
    installed = Path(_morvik.__file__).parent
    stubs = installed / "_morvik-stubs" / "__init__.pyi"
    assert stubs.read_text() == SOURCE_STUBS.read_text()
    assert not (installed / "_morvik.pyi").exists() and not (Path(morvik.__file__).parent / "_morvik.pyi").exists()


def test_all_is_static_and_complete():
    tree = ast.parse(Path(morvik.__file__).read_text())
    listed = next(ast.literal_eval(n.value) for n in tree.body
                  if isinstance(n, ast.Assign) and any(getattr(t, "id", None) == "__all__" for t in n.targets))
    assert listed == morvik.__all__
    public = {n for n in dir(_morvik) if not n.startswith("_")}
    assert public <= set(listed)
    assert all(hasattr(morvik, n) for n in listed)


def test_mypy_accepts_the_typed_usage(tmp_path):
    status, report = mypy(tmp_path)
    assert status == 0, report


def test_mypy_rejects_a_renamed_parameter(tmp_path):
    stubs = tmp_path / "stubs"
    stubs.mkdir()
    text = SOURCE_STUBS.read_text()
    renamed = text.replace("    def dataframe(self, path: str | Sequence[str], wide: bool = False)",
                           "    def dataframe(self, branch: str | Sequence[str], wide: bool = False)")
    assert renamed != text
    (stubs / "_morvik.pyi").write_text(renamed)
    status, report = mypy(tmp_path, extra=f"mypy_path = {stubs}")
    assert status == 1
    assert 'Unexpected keyword argument "path" for "dataframe" of "Binout"' in report
