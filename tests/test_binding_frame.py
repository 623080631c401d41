"""The binding frame as Python sees it: registration, classes, argument binding and
conversion, borrowing, NumPy exchange and error mapping."""

import collections.abc
import inspect
import subprocess
import sys
import threading

import numpy as np
import pytest

import _morvik as m
import morvik

REGISTRATION_ORDER = [
    "IncludeNode", "parse_include_tree", "KeywordFile", "parse_keyword_file", "write_keyword",
    "Binout", "parse_binout", "D3plot", "open_d3plot", "D3plotWriter", "D3plotEditor",
    "IntforWriter", "BinoutEditor", "StateBlock", "InterfaceField", "FsiforField", "Rule",
    "Predicate", "Finding", "Report", "Cmp", "Severity", "Deck", "Entity", "Keyword", "File",
    "parse_deck", "Workspace", "resultant", "hic", "hic15", "hic36", "clip", "severity_index",
    "bric", "ubric", "vc", "nij", "nic", "tibia_index", "cfc", "filtfilt", "butterworth",
    "integrate", "differentiate", "decimate", "resample_linear",
]

CLASSES = [getattr(m, n) for n in REGISTRATION_ORDER if isinstance(getattr(m, n, None), type)]
FUNCTIONS = [getattr(m, n) for n in REGISTRATION_ORDER if callable(getattr(m, n, None))
             and not isinstance(getattr(m, n), type)]


def test_module_docstring_and_order():
    assert m.__doc__ == "High-performance LS-DYNA keyword file include tree parser."
    # Every public item, in order, and nothing else: a missing, extra or moved
    # item fails. InternalFailure follows the listed items.
    public = [n for n in vars(m) if not n.startswith("_")]
    assert public == REGISTRATION_ORDER + ["InternalFailure"]


def test_package_reexports_module():
    assert morvik.parse_keyword_file is m.parse_keyword_file
    assert morvik.KeywordFile is m.KeywordFile


def test_internal_failure_is_not_an_ordinary_exception():
    assert issubclass(m.InternalFailure, BaseException)
    assert not issubclass(m.InternalFailure, Exception)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_classes_are_final(cls):
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_class_without_constructor():
    with pytest.raises(TypeError) as e:
        m.KeywordFile()
    assert e.value.args == ("cannot create '_morvik.KeywordFile' instances",)


def test_properties_are_read_only(tmp_path):
    path = tmp_path / "a.k"
    path.write_bytes(b"*NODE\n")
    kf = m.parse_keyword_file(str(path))
    for name in ("num_blocks", "dirty"):
        with pytest.raises(AttributeError) as e:
            setattr(kf, name, 1)
        assert e.value.args == ("property has no setter",)
        with pytest.raises(AttributeError) as e:
            delattr(kf, name)
        assert e.value.args == ("property has no deleter",)
    assert m.KeywordFile.num_blocks.__doc__ == "Number of keyword blocks in the file."


def test_every_callable_has_a_text_signature():
    callables = list(FUNCTIONS)
    for cls in CLASSES:
        callables += [getattr(cls, k) for k, v in vars(cls).items() if not k.startswith("__") and callable(v)]
    assert callables
    for fn in callables:
        assert fn.__text_signature__ is not None, fn
        inspect.signature(fn)
    assert m.KeywordFile.block_names.__doc__ == "The keyword name of every block, in file order."


@pytest.fixture
def kf(tmp_path):
    path = tmp_path / "a.k"
    path.write_bytes(b"*A\n*B\n")
    return m.parse_keyword_file(str(path))


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda kf: m.parse_keyword_file(), "parse_keyword_file() missing 1 required positional argument: 'path'"),
        (lambda kf: m.parse_keyword_file("a", "b"), "parse_keyword_file() takes 1 positional arguments but 2 were given"),
        (lambda kf: m.parse_keyword_file(path="a", x=1), "parse_keyword_file() got an unexpected keyword argument 'x'"),
        (lambda kf: m.parse_keyword_file("a", path="a"), "parse_keyword_file() got multiple values for argument 'path'"),
        (lambda kf: kf.keyword(), "KeywordFile.keyword() missing 1 required positional argument: 'index'"),
        (lambda kf: kf.block_names(1), "KeywordFile.block_names() takes 0 positional arguments but 1 was given"),
        (lambda kf: kf.to_bytes(x=1), "KeywordFile.to_bytes() got an unexpected keyword argument 'x'"),
        (lambda kf: kf.set_keyword(0), "KeywordFile.set_keyword() missing 2 required positional arguments: 'name' and 'cards'"),
        (lambda kf: kf.set_keyword(), "KeywordFile.set_keyword() missing 3 required positional arguments: 'index', 'name', and 'cards'"),
        (lambda kf: kf.set_keyword(0, "A", [], [], 5), "KeywordFile.set_keyword() takes from 3 to 4 positional arguments but 5 were given"),
        (lambda kf: kf.set_keyword(0, "A", [], name="B"), "KeywordFile.set_keyword() got multiple values for argument 'name'"),
        (lambda kf: kf.keyword(**{"\ud800": 0}), "KeywordFile.keyword() got an unexpected keyword argument '\ud800'"),
        (lambda kf: m.parse_keyword_file(**{"p\u00e4th": "a"}), "parse_keyword_file() got an unexpected keyword argument 'p\u00e4th'"),
    ],
)
def test_binding_errors(kf, call, message):
    with pytest.raises(TypeError) as e:
        call(kf)
    if message is not None:
        assert e.value.args == (message,)


@pytest.mark.parametrize(
    "value, exc, text",
    [
        (-(2**63) - 1, OverflowError, None),
        (2**64, OverflowError, None),
        ("0", TypeError, "'str' object cannot be interpreted as an integer"),
        (1.0, TypeError, None),
    ],
)
def test_conversion_errors_carry_the_parameter_note(kf, value, exc, text):
    with pytest.raises(exc) as e:
        kf.keyword(value)
    assert e.value.__notes__ == ["while processing 'index'"]
    if text:
        assert e.value.args == (text,)


def test_integer_arguments_accept_index_objects(kf):
    class Index:
        def __index__(self):
            return 1

    assert kf.keyword(Index())["name"] == "B"
    assert kf.keyword(index=np.int64(0))["name"] == "A"
    assert kf.keyword(True)["name"] == "B"


def test_none_for_an_optional_argument_means_absent(kf):
    kf.set_keyword(0, "X", [], None)
    kf.set_keyword(1, "Y", [], options=None)
    assert kf.to_bytes() == b"*X\n*Y\n"


class Cards(collections.abc.Sequence):
    def __init__(self, items):
        self.items = items

    def __getitem__(self, i):
        return self.items[i]

    def __len__(self):
        return len(self.items)


def test_sequences(kf):
    kf.set_keyword(0, "X", Cards([Cards(["1", "2"]), ("3",)]))
    assert kf.to_bytes().startswith(b"*X\n1,2\n3\n")
    with pytest.raises(TypeError) as e:
        kf.set_keyword(0, "X", (c for c in [["1"]]))
    assert e.value.args == ("'generator' object is not an instance of 'Sequence'",)
    assert e.value.__notes__ == ["while processing 'cards'"]
    with pytest.raises(TypeError) as e:
        kf.set_keyword(0, "X", "12")
    assert e.value.__notes__ == ["while processing 'cards'"]


def test_str_that_is_not_utf8_encodable(kf):
    with pytest.raises(UnicodeEncodeError) as e:
        kf.set_keyword(0, "\ud800", [])
    assert e.value.__notes__ == ["while processing 'name'"]


@pytest.mark.skipif(not hasattr(m.KeywordFile, "parse_schema"), reason="columnar read not built")
class TestSchemaArguments:
    def test_bool_accepts_numpy_bool(self, kf):
        got = kf.parse_schema("A", [[("a", "int", 10, 1)]], np.bool_(True))
        assert list(got) == ["a"] and got["a"].dtype == np.int64
        with pytest.raises(TypeError) as e:
            kf.parse_schema("A", [[("a", "int", 10, 1)]], 1)
        assert e.value.args == ("'int' object is not an instance of 'bool'",)
        assert e.value.__notes__ == ["while processing 'repeat'"]

    def test_numpy_bool_before_numpy_api_is_loaded(self, tmp_path):
        # In a fresh interpreter the bool scalar is the first NumPy object the
        # module sees: it must be recognised without the API table loaded.
        path = tmp_path / "a.k"
        path.write_bytes(b"*A\n1\n")
        code = (
            "import numpy as np, _morvik as m\n"
            f"kf = m.parse_keyword_file({str(path)!r})\n"
            "print(list(kf.parse_schema('A', [[('a', 'int', 10, 1)]], np.bool_(False))['a']))\n"
        )
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
        assert out.stdout.strip() == "[1]" or out.stdout.strip() == "[np.int64(1)]"

    def test_tuple_length(self, kf):
        with pytest.raises(TypeError) as e:
            kf.parse_schema("A", [[("a", "int", 10)]])
        assert e.value.args == ("expected tuple of length 4, but got tuple of length 3",)
        assert e.value.__notes__ == ["while processing 'cards'"]
        with pytest.raises(TypeError) as e:
            kf.parse_schema("A", [[["a", "int", 10, 1]]])
        assert e.value.args == ("'list' object is not an instance of 'tuple'",)

    def test_borrow_conflict_with_a_method_that_releases_the_lock(self, tmp_path):
        path = tmp_path / "big.k"
        line = b"       1     0.0     0.0     0.0     0.0     0.0     0.0     0.0\n"
        path.write_bytes(b"*NODE\n" + line * 200_000)
        kf = m.parse_keyword_file(str(path))
        schema = [[(f"f{i}", "float", 8, 1) for i in range(8)], [(f"g{i}", "float", 8, 1) for i in range(8)]]
        seen = []
        done = threading.Event()

        def reader():
            try:
                for _ in range(50):
                    if seen:
                        break
                    kf.parse_schema("NODE", schema, False)
                    kf.parse_schema("NODE", [[("a", "str", 8, 8)]], True)
            finally:
                done.set()

        t = threading.Thread(target=reader)
        t.start()
        while not done.is_set() and not seen:
            try:
                kf.set_keyword(0, "NODE", [])
            except RuntimeError as e:
                seen.append(e.args)
        t.join()
        assert seen == [("Already borrowed",)]
        # the borrow is released afterwards: editing works again
        kf.set_keyword(0, "NODE", [])
        assert kf.dirty


ARRAY_FN = getattr(m, "integrate", None)


@pytest.mark.skipif(ARRAY_FN is None, reason="array functions not built")
class TestArrays:
    def test_array_type_errors(self):
        # The frame's own array conversion (dtype kind and dimensions)
        # behind write_keyword's columns.
        for bad in ([1, 2], np.zeros(2, dtype=bool), np.zeros((2, 2), dtype=np.int64)):
            with pytest.raises(TypeError) as e:
                m.write_keyword("/nonexistent/x.k", "N", {"a": bad})
            assert e.value.args == ("each column must be a numpy array of integers or floats or a list[str]",)
        with pytest.raises(TypeError) as e:
            m.integrate(np.zeros((3, 2)), 0.1)
        assert e.value.args == ("expected a 1-D array of numbers, got a 2-D ndarray",)
        assert e.value.__notes__ == ["while processing 'values'"]

    def test_strided_input_is_copied_and_output_owned(self):
        base = np.arange(20, dtype=np.float64) ** 2
        view = base[::3]
        got = m.integrate(view, 0.5)
        assert np.array_equal(got, m.integrate(np.ascontiguousarray(view), 0.5))
        assert got.flags.writeable and got.flags.c_contiguous and got.flags.owndata is False
        got[0] = 42.0  # owned arrays can be written to
        assert got.base is not None


def test_enum_classes():
    S, C = m.Severity, m.Cmp
    assert repr(S.Warning) == "Severity.Warning" and repr(C.Ge) == "Cmp.Ge"
    assert [int(x) for x in (S.Error, S.Warning, S.Info)] == [0, 1, 2]
    assert S.Warning is S.Warning
    assert C.Eq == 0 and C.Eq != 1 and C.Ne == np.int64(1)
    assert C.Eq == C.Eq and C.Eq != C.Ne
    assert (C.Eq == "Eq") is False and (C.Eq != "Eq") is True
    with pytest.raises(TypeError):
        C.Eq < C.Ne  # noqa: B015
    with pytest.raises(TypeError) as e:
        S()
    assert e.value.args == ("cannot create '_morvik.Severity' instances",)
    assert {S.Info: "x"}[S.Info] == "x"
    assert S.__doc__ == "How serious a violation is."


@pytest.mark.parametrize(
    "change, message",
    [
        ("C.Eq = 5", "cannot set 'Eq' attribute of immutable type '_morvik.Cmp'"),
        ("del S.Info", "cannot delete 'Info' attribute of immutable type '_morvik.Severity'"),
        ("C.__enum_info__ = None", "cannot set '__enum_info__' attribute of immutable type '_morvik.Cmp'"),
        ("C.Lt = C.Gt", "cannot set 'Lt' attribute of immutable type '_morvik.Cmp'"),
        ("S.Extra = 3", "cannot set 'Extra' attribute of immutable type '_morvik.Severity'"),
        ("setattr(C, '__repr__', lambda self: 'x')", "cannot set '__repr__' attribute of immutable type '_morvik.Cmp'"),
        ("class Sub(C): pass", "enum classes cannot be subclassed or made from Python"),
        ("class Sub(C.__mro__[1]): pass", "enum classes cannot be subclassed"),
        ("type(C)('Fake', (), {})", "enum classes cannot be subclassed or made from Python"),
        ("type(C).__call__ = None", "cannot set '__call__' attribute of immutable type '_morvik.EnumType'"),
    ],
)
def test_enum_classes_cannot_be_changed(change, message):
    C, S = m.Cmp, m.Severity
    with pytest.raises(TypeError) as e:
        exec(change)
    assert e.value.args == (message,)
    # nothing changed: members, their order and their reprs are as before
    assert [repr(x) for x in (C.Eq, C.Ne, C.Lt, C.Le, C.Gt, C.Ge)] == [
        "Cmp.Eq", "Cmp.Ne", "Cmp.Lt", "Cmp.Le", "Cmp.Gt", "Cmp.Ge"]
    assert [int(x) for x in (S.Error, S.Warning, S.Info)] == [0, 1, 2]
    assert not hasattr(S, "Extra")


# ------------------------------------------------------------------ sequences whose length lies


class LyingSequence(collections.abc.Sequence):
    """Claims 2**62 items but has only `items`: nothing may trust its length
    for an allocation (that ended in an internal failure)."""

    def __init__(self, *items):
        self.items = items

    def __len__(self):
        return 2**62

    def __getitem__(self, i):
        if isinstance(i, slice):
            raise TypeError("no slices")
        if i < len(self.items):
            return self.items[i]
        raise IndexError(i)


def lying_calls(tmp_path):
    deck = tmp_path / "deck.k"
    deck.write_bytes(b"*KEYWORD\n*NODE\n       1     0.0     0.0     0.0\n*END\n")
    kf = m.parse_keyword_file(str(deck))
    binout = tmp_path / "binout"
    editor = m.BinoutEditor()
    editor.set(["nodout", "metadata", "ids"], np.array([1, 2], dtype=np.int64))
    editor.set(["nodout", "metadata", "legend"], "a         b         ")
    editor.set(["nodout", "d000001", "x"], np.array([1.0, 2.0]))
    editor.write(str(binout))
    b = m.Binout(str(binout))
    w = m.D3plotWriter(np.zeros(12))
    w.add_state(0.0, np.zeros(12))
    w.write(str(tmp_path / "d3plot"))
    d = m.open_d3plot(str(tmp_path / "d3plot"))
    rule = m.Rule.duplicate_ids()
    report = m.parse_deck(str(deck)).validate([rule])
    unpickle, (kind, state) = report.__reduce__()
    pred = m.Predicate.field("a", m.Cmp.Eq, 1)
    return {
        "Rule.only_in": lambda: rule.only_in(LyingSequence("a")),
        "KeywordFile.set_keyword cards": lambda: kf.set_keyword(0, "N", LyingSequence(["1"])),
        "KeywordFile.set_keyword options": lambda: kf.set_keyword(0, "N", [], LyingSequence("A")),
        "KeywordFile.parse_schema": lambda: kf.parse_schema("NODE", LyingSequence([("nid", "int", 8, 1)])),
        "Binout.read names": lambda: b.read("nodout", "x", names=LyingSequence("a")),
        "Binout.read_states names": lambda: b.read_states("nodout", "x", names=LyingSequence("a", "b")),
        "Binout.read_states ids": lambda: b.read_states("nodout", "x", ids=LyingSequence(1)),
        "Binout.read_many": lambda: b.read_many(LyingSequence(["nodout"])),
        "D3plot.block states": lambda: d.block(m.StateBlock.Displacement, LyingSequence(0)),
        "Deck.validate": lambda: m.parse_deck(str(deck)).validate(LyingSequence(rule)),
        "Predicate.all_": lambda: m.Predicate.all_(LyingSequence(pred)),
        "unpickling a Report": lambda: unpickle(kind, (LyingSequence(*report.findings),)),
        "filtfilt": lambda: m.filtfilt(LyingSequence(1.0), [1.0], np.arange(4.0)),
    }


LYING_NAMES = [
    "Rule.only_in", "KeywordFile.set_keyword cards", "KeywordFile.set_keyword options", "KeywordFile.parse_schema",
    "Binout.read names", "Binout.read_states names", "Binout.read_states ids", "Binout.read_many",
    "D3plot.block states", "Deck.validate", "Predicate.all_", "unpickling a Report", "filtfilt",
]


@pytest.mark.parametrize("name", LYING_NAMES)
def test_a_sequence_whose_length_lies_is_a_value_error(tmp_path, name):
    call = lying_calls(tmp_path)[name]
    with pytest.raises(ValueError) as info:
        call()
    assert info.value.args[0].startswith("the sequence has 4611686018427387904 items by its length but no item ")


def test_a_look_alike_class_is_named_with_its_module():
    # Never "'Predicate' object is not an instance of 'Predicate'".
    Predicate = type("Predicate", (), {"__module__": "elsewhere"})
    with pytest.raises(TypeError) as e:
        m.Predicate.not_(Predicate())
    assert e.value.args == ("'elsewhere.Predicate' object is not an instance of 'Predicate'",)
