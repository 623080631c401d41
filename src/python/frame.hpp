// The binding frame: the only place that knows about Python. Everything a
// class or function binding needs is here, so that adding a method is a few
// uniform lines:
//
//   const Params keyword_params{"KeywordFile.keyword", {{"index", "int"}},
//                               "dict[str, object]", "A block as a dict ..."};
//   PyObject* kf_keyword(PyObject* self, PyObject* const* args,
//                        Py_ssize_t nargs, PyObject* kwnames) {
//       std::uint64_t index = 0;
//       return call_method<KeywordFileState>(
//           self, Borrow::Shared, keyword_params, args, nargs, kwnames,
//           [&](Args& a) { return a.get(0, index); },          // convert
//           [&](KeywordFileState& s) -> PyObject* { ... });    // run
//   }
//
// Order of a call: bind and convert every argument (errors carry the note
// "while processing '<param>'"), then take the borrow, then run. Native
// errors (Result errors, Failure, InternalError, bad_alloc) become the mapped
// Python exceptions; nothing leaves a borrow taken or the GIL released.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace morvik::py {

// ---------------------------------------------------------------- references

// An owned strong reference.
class Ref {
public:
    Ref() = default;
    static Ref steal(PyObject* p) { Ref r; r.p_ = p; return r; }
    static Ref borrow(PyObject* p) { Py_XINCREF(p); return steal(p); }
    Ref(const Ref& o) : p_(o.p_) { Py_XINCREF(p_); }
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ref& operator=(Ref o) noexcept { std::swap(p_, o.p_); return *this; }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const { return p_; }
    PyObject* release() { PyObject* p = p_; p_ = nullptr; return p; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// ------------------------------------------------------------------- errors

// The exception class of broken invariants; derives from BaseException so
// that `except Exception` does not swallow it.
PyObject* internal_failure_type();

// Sets the Python exception for a native error; always returns nullptr so
// that `return raise(e);` reads naturally.
PyObject* raise(const Error& e);
PyObject* raise(ErrorKind kind, const std::string& message);

// Maps the C++ exception in flight (inside a catch block) to Python.
PyObject* raise_current_exception();

// Adds a PEP 678 note to the exception currently set.
void add_note_to_current(const std::string& note);

// The type name used in "'{}' object is not an instance of '{}'".
std::string type_name(PyObject* obj);
PyObject* raise_not_instance(PyObject* obj, std::string_view expected);

// ---------------------------------------------------------- argument binding

inline constexpr std::size_t kMaxParams = 32;

// ------------------------------------------------------- argument conversion

bool from_py(PyObject* obj, std::string& out);
bool from_py(PyObject* obj, std::uint64_t& out);
bool from_py(PyObject* obj, std::int64_t& out);
bool from_py(PyObject* obj, std::uint32_t& out);
bool from_py(PyObject* obj, double& out);
bool from_py(PyObject* obj, bool& out);

// A file path: a str, bytes or any os.PathLike (pathlib.Path), as os.fspath
// gives it, in the file system's encoding as os.fsencode makes it (a name
// read from a directory listing comes back to the same bytes, even when it
// is not UTF-8). Anything else fails as os.fspath does.
struct PathArg {
    std::string value;
};
bool from_py(PyObject* obj, PathArg& out);

// Anything that is a collections.abc.Sequence but not a str.
bool check_sequence(PyObject* obj);
bool check_tuple_of(PyObject* obj, Py_ssize_t n);

// Reading a sequence of `n` items (as its len() says): the length is the
// sequence's own word, so room is made up front for at most
// kReserveItems of them and the rest as they come, and an item missing
// before the end it announced is a ValueError ("the sequence has {} items
// by its length but no item {}"), never an allocation of whatever the
// length claims.
inline constexpr std::size_t kReserveItems = std::size_t{1} << 16;
inline std::size_t reserve_hint(Py_ssize_t n) {
    return n <= 0 ? 0 : std::min(static_cast<std::size_t>(n), kReserveItems);
}
Ref sequence_item(PyObject* seq, Py_ssize_t i, Py_ssize_t n);

template <class T>
bool from_py(PyObject* obj, std::vector<T>& out);
template <class... Ts>
bool from_py(PyObject* obj, std::tuple<Ts...>& out);

template <class T>
bool from_py(PyObject* obj, std::vector<T>& out) {
    if (!check_sequence(obj)) return false;
    Py_ssize_t n = PySequence_Size(obj);
    if (n < 0) return false;
    out.clear();
    out.reserve(reserve_hint(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = sequence_item(obj, i, n);
        if (!item) return false;
        T v{};
        if (!from_py(item.get(), v)) return false;
        out.push_back(std::move(v));
    }
    return true;
}

template <class... Ts>
bool from_py(PyObject* obj, std::tuple<Ts...>& out) {
    if (!check_tuple_of(obj, static_cast<Py_ssize_t>(sizeof...(Ts)))) return false;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (from_py(PyTuple_GetItem(obj, static_cast<Py_ssize_t>(I)), std::get<I>(out)) && ...);
    }(std::index_sequence_for<Ts...>{});
}

// One parameter of a callable: its name, its type as the stubs write it,
// and, for an optional parameter, its default as a Python expression.
struct Param {
    const char* name;
    const char* annotation;
    const char* default_value = nullptr;  // nullptr: required
};

// One record per callable: everything Python sees of a function's or
// method's signature lives here once. Binding errors name the callable from
// it, the docstring's signature line is rendered from it, and the stub test
// compares the type stubs with it (`_morvik._signatures()`).
//
// Records are defined at namespace scope beside their binding, so every
// record exists (and is listed) from the moment the module is loaded.
class Params {
public:
    enum class Kind : std::uint8_t { Function, Method, Constructor, Static };

    // `qualname` is "function" or "Class.method"; a constructor passes the
    // class name and Kind::Constructor, a static method "Class.method" and
    // Kind::Static (no receiver). All parameters are
    // positional-or-keyword; the optional ones come last.
    Params(const char* qualname, std::initializer_list<Param> params, const char* returns, const char* doc,
           Kind kind = Kind::Function);
    Params(const Params&) = delete;
    Params& operator=(const Params&) = delete;

    // "keyword($self, /, index)\n--\n\n" then the documentation text.
    const char* docstring() const { return docstring_.c_str(); }
    // The method table entry for the fast-call function `fn`.
    PyMethodDef method_def(PyCFunction fn) const;

    static const std::vector<const Params*>& all();
    // Whether every record was made as declared; else raises, naming the
    // first malformed one (the module's import fails with it).
    static bool check_all();

    std::string qualname;
    std::string name;     // the last component of qualname
    std::string display;  // "KeywordFile.keyword()" as used in binding errors
    Kind kind;
    const char* names[kMaxParams];
    const Param* params() const { return params_.data(); }
    std::size_t count;
    std::size_t required;
    // The first parameter is written "*name": it collects the positional
    // arguments, and every other parameter is keyword-only with a default.
    bool variadic = false;
    const char* returns;

private:
    void fill(const char* doc);
    static bool& unlisted();  // a record could not be listed (out of memory at load)

    std::vector<Param> params_;
    std::string docstring_;
    std::string problem_;  // why the record is malformed, or empty
};

// Bound arguments of one call, borrowed references; an omitted optional or
// an explicit None reads as absent.
class Args {
public:
    Args(const Params& params) : params_(params) {}
    bool bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

    PyObject* raw(std::size_t i) const { return slots_[i]; }
    // None given for a parameter with a default means "absent"; for a
    // required parameter it is an ordinary value, converted like any other.
    bool present(std::size_t i) const {
        return slots_[i] != nullptr && (slots_[i] != Py_None || i < params_.required);
    }

    // Converts parameter i; on failure the exception carries the note
    // "while processing '<name>'". An absent optional leaves `out` alone.
    template <class T>
    bool get(std::size_t i, T& out) const {
        if (!present(i)) return true;
        if (from_py(slots_[i], out)) return true;
        note(i);
        return false;
    }
    template <class T>
    bool get(std::size_t i, std::optional<T>& out) const {
        if (!present(i)) return true;
        T v{};
        if (!from_py(slots_[i], v)) { note(i); return false; }
        out = std::move(v);
        return true;
    }
    void note(std::size_t i) const;

    // The positional arguments of a variadic callable.
    PyObject* const* rest() const { return rest_; }
    std::size_t rest_count() const { return rest_count_; }

private:
    const Params& params_;
    PyObject* slots_[kMaxParams] = {};
    PyObject* const* rest_ = nullptr;
    std::size_t rest_count_ = 0;
};

// --------------------------------------------------------- result conversion

inline PyObject* to_py(bool v) { return PyBool_FromLong(v ? 1 : 0); }
inline PyObject* to_py(std::int64_t v) { return PyLong_FromLongLong(v); }
inline PyObject* to_py(std::uint64_t v) { return PyLong_FromUnsignedLongLong(v); }
inline PyObject* to_py(double v) { return PyFloat_FromDouble(v); }
PyObject* to_py(std::string_view utf8);
inline PyObject* to_py(const std::string& s) { return to_py(std::string_view(s)); }
inline PyObject* to_py(const char* s) { return to_py(std::string_view(s)); }
PyObject* bytes_to_py(std::string_view bytes);
inline PyObject* none() { Py_RETURN_NONE; }

// Declared together so that each may hold the others (a list of pairs, a
// triple holding a list, ...).
template <class T>
PyObject* to_py(const std::vector<T>& items);
template <class A, class B>
PyObject* to_py(const std::pair<A, B>& pair);
template <class... Ts>
PyObject* to_py(const std::tuple<Ts...>& items);

// Pairs and triples become tuples, items converted in order.
template <class... Ts>
PyObject* to_py(const std::tuple<Ts...>& items) {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(sizeof...(Ts))));
    if (!tuple) return nullptr;
    bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto put = [&](Py_ssize_t i, PyObject* v) {
            if (!v) return false;
            PyTuple_SetItem(tuple.get(), i, v);  // steals v
            return true;
        };
        return (put(static_cast<Py_ssize_t>(I), to_py(std::get<I>(items))) && ...);
    }(std::index_sequence_for<Ts...>{});
    return ok ? tuple.release() : nullptr;
}

template <class A, class B>
PyObject* to_py(const std::pair<A, B>& pair) {
    return to_py(std::tie(pair.first, pair.second));
}

// A new list of n items, item i made by item(i) (a new reference, or
// nullptr with an exception set, which abandons the list).
template <class Fn>
PyObject* list_of(std::size_t n, Fn&& item) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(n)));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* v = item(i);
        if (!v) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), v);  // steals v
    }
    return list.release();
}

template <class T>
PyObject* to_py(const std::vector<T>& items) {
    return list_of(items.size(), [&](std::size_t i) { return to_py(items[i]); });
}

// Sets d[key] = value, stealing `value`; false (exception set) on failure.
bool dict_set(PyObject* dict, const char* key, PyObject* value);
bool dict_set(PyObject* dict, std::string_view key, PyObject* value);

// ------------------------------------------------------------ the GIL

// Releases the interpreter lock for its lifetime; reacquired on every exit
// path, including exceptions. No Python object may be touched meanwhile.
class ReleaseGil {
public:
    ReleaseGil() : state_(PyEval_SaveThread()) {}
    ~ReleaseGil() { PyEval_RestoreThread(state_); }
    ReleaseGil(const ReleaseGil&) = delete;
    ReleaseGil& operator=(const ReleaseGil&) = delete;

private:
    PyThreadState* state_;
};

template <class F>
auto without_gil(F&& fn) -> decltype(fn()) {
    ReleaseGil release;
    return fn();
}

// ------------------------------------------------------------ class objects

enum class Borrow { Shared, Exclusive };

// Layout of every instance of our classes: the object header, the borrow
// flag and the owned native state.
struct InstanceBase {
    PyObject_HEAD
    std::atomic<std::int64_t> borrow;
    void* state;
    void (*destroy)(void*);
};

// Borrow guard: shared increments the counter unless it is -1 ("Already
// mutably borrowed"); exclusive swaps 0 -> -1 ("Already borrowed").
class BorrowGuard {
public:
    BorrowGuard(InstanceBase* inst, Borrow kind);
    ~BorrowGuard();
    bool ok() const { return ok_; }

private:
    InstanceBase* inst_;
    Borrow kind_;
    bool ok_ = false;
};

// One registered class. Each binding file defines one `ClassSpec` and gets
// its type object from `class_type()`.
struct ClassSpec {
    const char* name;  // without module, e.g. "KeywordFile"
    const char* doc;
    PyMethodDef* methods;     // null-terminated, or nullptr
    PyGetSetDef* getsets;     // null-terminated, or nullptr
    reprfunc repr = nullptr;
    newfunc constructor = nullptr;  // nullptr: "cannot create '_morvik.X' instances"
    PyType_Slot* extra_slots = nullptr;  // zero-terminated, or nullptr
};

// Creates the heap type on first use (final, not subclassable).
PyTypeObject* class_type(ClassSpec& class_spec, PyTypeObject*& cache);

// A new instance owning `state`, freed with `destroy` when collected.
PyObject* new_instance(PyTypeObject* type, void* state, void (*destroy)(void*));

template <class State>
State* state_of(PyObject* self) {
    return static_cast<State*>(reinterpret_cast<InstanceBase*>(self)->state);
}

// Wraps a state into an instance of its class; State must declare
//   static PyTypeObject* py_type();
template <class State>
void destroy_state(void* p) { delete static_cast<State*>(p); }

template <class State>
PyObject* wrap(std::unique_ptr<State> state) {
    PyTypeObject* type = State::py_type();
    if (!type) return nullptr;
    return new_instance(type, state.release(), &destroy_state<State>);  // frees it on failure
}

// Read-only property: the setter raises "property has no setter" /
// "property has no deleter".
int readonly_setter(PyObject* self, PyObject* value, void* closure);

// ------------------------------------------------------------ call wrappers

// Runs `run()` and maps native C++ exceptions to Python.
template <class Run>
PyObject* guarded(Run&& run) {
    try {
        return run();
    } catch (...) {
        return raise_current_exception();
    }
}

template <class Convert, class Run>
PyObject* call_function(const Params& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                        Convert&& convert, Run&& run) {
    // Binding builds its messages in C++ strings, so it runs guarded too:
    // nothing native may unwind into the interpreter.
    return guarded([&]() -> PyObject* {
        Args a(params);
        if (!a.bind(args, nargs, kwnames)) return nullptr;
        if (!convert(a)) return nullptr;
        return run();
    });
}

// The arguments of a tuple-and-dict call (a class's tp_new) laid out as a
// fast call: positional items, then keyword values, with their names in
// `kwnames`. Holds references to everything for the call's duration.
struct FlatCall {
    std::vector<Ref> held;
    std::vector<PyObject*> args;
    Ref kwnames;
    Py_ssize_t nargs = 0;
};
bool flatten_call(PyObject* args, PyObject* kwargs, FlatCall& out);

// A constructor (tp_new): binds like any callable, then runs.
template <class Convert, class Run>
PyObject* call_constructor(const Params& params, PyObject* args, PyObject* kwargs, Convert&& convert, Run&& run) {
    return guarded([&]() -> PyObject* {
        FlatCall flat;
        if (!flatten_call(args, kwargs, flat)) return nullptr;
        Args a(params);
        if (!a.bind(flat.args.data(), flat.nargs, flat.kwnames.get())) return nullptr;
        if (!convert(a)) return nullptr;
        return run();
    });
}

template <class State, class Convert, class Run>
PyObject* call_method(PyObject* self, Borrow borrow, const Params& params, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames, Convert&& convert, Run&& run) {
    return guarded([&]() -> PyObject* {
        Args a(params);
        if (!a.bind(args, nargs, kwnames)) return nullptr;
        if (!convert(a)) return nullptr;
        BorrowGuard guard(reinterpret_cast<InstanceBase*>(self), borrow);
        if (!guard.ok()) return nullptr;
        return run(*state_of<State>(self));
    });
}

// Methods without parameters bind their call like any other, so that a
// stray argument reads "Class.f() takes 0 positional arguments but 1 was given".
template <class State, class Run>
PyObject* call_method_noparams(PyObject* self, Borrow borrow, const Params& params, PyObject* const* args,
                               Py_ssize_t nargs, PyObject* kwnames, Run&& run) {
    return call_method<State>(self, borrow, params, args, nargs, kwnames, [](Args&) { return true; },
                              std::forward<Run>(run));
}

// Properties (and slots such as repr) have no arguments to bind.
template <class State, class Run>
PyObject* call_noargs(PyObject* self, Borrow borrow, Run&& run) {
    return guarded([&]() -> PyObject* {
        BorrowGuard guard(reinterpret_cast<InstanceBase*>(self), borrow);
        if (!guard.ok()) return nullptr;
        return run(*state_of<State>(self));
    });
}

// A Result's value converted by `conv`, or its error raised.
template <class T, class Conv>
PyObject* result_to_py(Result<T>&& r, Conv&& conv) {
    if (!r.ok()) return raise(r.error());
    return conv(std::move(r).value());
}

#define MORVIK_FASTCALL(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn))

}  // namespace morvik::py
