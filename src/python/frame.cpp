#include "python/frame.hpp"
#include "python/numpy_api.hpp"

#include <climits>
#include <cstring>
#include <new>

namespace morvik::py {

// ------------------------------------------------------------------- errors

PyObject* internal_failure_type() {
    // Created once per process and never freed: it must outlive every module
    // object that may raise it.
    static PyObject* type = PyErr_NewExceptionWithDoc(
        "_morvik.InternalFailure",
        "A broken internal invariant of the native core. Derives from BaseException so that "
        "ordinary `except Exception` handlers do not hide it.",
        PyExc_BaseException, nullptr);
    return type;
}

static PyObject* exception_for(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Io: return PyExc_OSError;
        case ErrorKind::Parse: return PyExc_RuntimeError;
        case ErrorKind::Range: return PyExc_IndexError;
        case ErrorKind::Overflow: return PyExc_OverflowError;
        case ErrorKind::NotFound: return PyExc_KeyError;
        case ErrorKind::Usage: return PyExc_ValueError;
        case ErrorKind::Type: return PyExc_TypeError;
        case ErrorKind::Runtime: return PyExc_RuntimeError;
        case ErrorKind::Internal: break;
    }
    return internal_failure_type();
}

static Ref text_object(const std::string& text) {
    return Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

PyObject* raise(ErrorKind kind, const std::string& message) {
    PyObject* type = exception_for(kind);
    if (!type) return nullptr;  // the failure type itself could not be made
    Ref text = text_object(message);
    if (!text) return nullptr;
    // One argument, the message, for every kind but operating-system errors.
    Ref args = Ref::steal(PyTuple_Pack(1, text.get()));
    if (!args) return nullptr;
    PyErr_SetObject(type, args.get());
    return nullptr;
}

// An operating-system failure becomes what Python itself raises for that
// errno: OSError(errno, text, filename) picks the subclass
// (FileNotFoundError, PermissionError, IsADirectoryError, ...) and sets
// `errno`, `strerror` (our "{} (os error {})" text) and `filename`.
static PyObject* raise_os_error(const Error& e) {
    Ref code = Ref::steal(PyLong_FromLong(e.os_code));
    Ref text = text_object(e.message);
    if (!code || !text) return nullptr;
    const std::string& path = e.os_path.empty() ? e.where.path : e.os_path;
    Ref filename;
    if (!path.empty()) {
        filename = Ref::steal(PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
        if (!filename) return nullptr;
    }
    Ref args = Ref::steal(filename ? PyTuple_Pack(3, code.get(), text.get(), filename.get())
                                   : PyTuple_Pack(2, code.get(), text.get()));
    if (!args) return nullptr;
    Ref exc = Ref::steal(PyObject_Call(PyExc_OSError, args.get(), nullptr));
    if (!exc) return nullptr;
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
    return nullptr;
}

PyObject* raise(const Error& e) {
    Location rest = e.where;
    if (e.kind == ErrorKind::Io && e.os_code != 0) {
        raise_os_error(e);
        if (e.os_path.empty()) rest.path.clear();  // already the exception's filename
    } else {
        raise(e.kind, e.message);
    }
    if (!rest.empty()) add_note_to_current(rest.describe());
    return nullptr;
}

PyObject* raise_current_exception() {
    try {
        throw;
    } catch (const Failure& f) {
        return raise(f.error());
    } catch (const InternalError& e) {
        return raise(ErrorKind::Internal, e.what());
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        return raise(ErrorKind::Internal, e.what());
    } catch (...) {
        return raise(ErrorKind::Internal, "unknown native exception");
    }
}

void add_note_to_current(const std::string& note) {
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    if (!type) return;
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb && value) PyException_SetTraceback(value, tb);
    if (value) {
        Ref text = Ref::steal(PyUnicode_FromStringAndSize(note.data(), static_cast<Py_ssize_t>(note.size())));
        Ref r = text ? Ref::steal(PyObject_CallMethod(value, "add_note", "O", text.get())) : Ref();
        if (!r) PyErr_Clear();  // keep the original error rather than a failed note
    }
    PyErr_Restore(type, value, tb);
}

std::string type_name(PyObject* obj) {
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(obj)));
    if (!name) {
        PyErr_Clear();
        return "object";
    }
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(name.get(), &n);
    if (!s) {
        PyErr_Clear();
        return "object";
    }
    return std::string(s, static_cast<std::size_t>(n));
}

PyObject* raise_not_instance(PyObject* obj, std::string_view expected) {
    std::string actual = type_name(obj);
    if (actual == expected) {
        // Another class of the same name (a look-alike, a reloaded module):
        // "'Predicate' object is not an instance of 'Predicate'" would say
        // nothing, so the actual class is named with its module.
        Ref module = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__module__"));
        Py_ssize_t n = 0;
        const char* m = module && PyUnicode_Check(module.get()) ? PyUnicode_AsUTF8AndSize(module.get(), &n) : nullptr;
        if (m) actual = std::string(m, static_cast<std::size_t>(n)) + "." + actual;
        PyErr_Clear();
    }
    std::string msg = "'" + actual + "' object is not an instance of '" + std::string(expected) + "'";
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    return nullptr;
}

// ---------------------------------------------------------- argument binding

static std::vector<const Params*>& records() {
    static std::vector<const Params*> list;
    return list;
}

const std::vector<const Params*>& Params::all() { return records(); }

Params::Params(const char* qual, std::initializer_list<Param> list, const char* returns_annotation, const char* doc,
               Kind callable_kind)
    : qualname(qual), kind(callable_kind), names{}, count(list.size()), required(0),
      returns(returns_annotation), params_(list) {
    // Records are made while the module's library is loaded, where an
    // exception would end the process: a malformed record is kept with its
    // problem instead, and importing the module raises it.
    try {
        fill(doc);
    } catch (const std::exception& e) {
        problem_ = qualname + ": " + e.what();
        count = 0;
    }
    try {
        records().push_back(this);
    } catch (...) {
        unlisted() = true;
    }
}

void Params::fill(const char* doc) {
    if (count > kMaxParams) throw InternalError("too many parameters for the binding frame");
    const std::size_t dot = qualname.rfind('.');
    name = dot == std::string::npos ? qualname : qualname.substr(dot + 1);
    if (kind == Kind::Function && dot != std::string::npos) kind = Kind::Method;
    display = qualname + "()";

    // CPython's text signature: "$self, /" marks the receiver of a method.
    std::string sig = name + "(";
    if (kind == Kind::Method) sig += count > 0 ? "$self, /, " : "$self";
    for (std::size_t i = 0; i < count; ++i) {
        const Param& p = params_[i];
        names[i] = p.name;
        if (p.name[0] == '*') {
            if (i != 0) throw InternalError("only the first parameter may collect positional arguments in " + qualname);
            variadic = true;
        } else if (variadic && p.default_value == nullptr) {
            throw InternalError("a keyword-only parameter without a default in " + qualname);
        } else if (p.default_value == nullptr) {
            if (required != i) throw InternalError("a required parameter follows an optional one in " + qualname);
            ++required;
        }
        if (i > 0) sig += ", ";
        sig += p.name;
        if (p.default_value != nullptr) {
            sig += "=";
            sig += p.default_value;
        }
    }
    sig += ")";
    docstring_ = sig + "\n--\n\n" + doc;
}

bool& Params::unlisted() {
    static bool lost = false;
    return lost;
}

bool Params::check_all() {
    if (unlisted()) {
        PyErr_NoMemory();
        return false;
    }
    for (const Params* p : records()) {
        if (!p->problem_.empty()) {
            raise(ErrorKind::Internal, "malformed binding record " + p->problem_);
            return false;
        }
    }
    return true;
}

PyMethodDef Params::method_def(PyCFunction fn) const {
    const int flags = METH_FASTCALL | METH_KEYWORDS | (kind == Kind::Static ? METH_STATIC : 0);
    return {name.c_str(), fn, flags, docstring()};
}

static PyObject* type_error(const std::string& msg) {
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    return nullptr;
}

// CPython's way of listing names: 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
static std::string join_names(const std::vector<const char*>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            if (names.size() == 2) out += " and ";
            else if (i + 1 == names.size()) out += ", and ";
            else out += ", ";
        }
        out += "'";
        out += names[i];
        out += "'";
    }
    return out;
}

bool Args::bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::size_t n = static_cast<std::size_t>(nargs);
    if (params_.variadic) {
        // All positional arguments go to the collecting parameter; a keyword
        // of its bare name is unexpected, as in Python.
        rest_ = args;
        rest_count_ = n;
        n = 0;
    } else if (n > params_.count) {
        const char* verb = n == 1 ? "was" : "were";
        std::string msg = params_.display + " takes ";
        if (params_.required != params_.count)
            msg += "from " + std::to_string(params_.required) + " to " + std::to_string(params_.count);
        else
            msg += std::to_string(params_.count);
        msg += " positional arguments but " + std::to_string(n) + " " + verb + " given";
        type_error(msg);
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) slots_[i] = args[i];
    if (kwnames) {
        Py_ssize_t nk = PyTuple_Size(kwnames);
        for (Py_ssize_t k = 0; k < nk; ++k) {
            PyObject* key = PyTuple_GetItem(kwnames, k);
            // Compared as Python text: a keyword need not be encodable to
            // UTF-8 (a lone surrogate), and it is then simply unexpected.
            std::size_t found = params_.count;
            for (std::size_t i = 0; i < params_.count; ++i)
                if (PyUnicode_CompareWithASCIIString(key, params_.names[i]) == 0) { found = i; break; }
            if (found == params_.count) {
                PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", params_.display.c_str(), key);
                return false;
            }
            if (slots_[found]) {
                type_error(params_.display + " got multiple values for argument '" + params_.names[found] + "'");
                return false;
            }
            slots_[found] = args[nargs + k];
        }
    }
    std::vector<const char*> missing;
    for (std::size_t i = 0; i < params_.required; ++i)
        if (!slots_[i]) missing.push_back(params_.names[i]);
    if (!missing.empty()) {
        type_error(params_.display + " missing " + std::to_string(missing.size()) + " required positional " +
                   (missing.size() == 1 ? "argument" : "arguments") + ": " + join_names(missing));
        return false;
    }
    return true;
}

bool flatten_call(PyObject* args, PyObject* kwargs, FlatCall& out) {
    out.nargs = args ? PyTuple_Size(args) : 0;
    if (out.nargs < 0) return false;
    for (Py_ssize_t i = 0; i < out.nargs; ++i) {
        out.held.push_back(Ref::borrow(PyTuple_GetItem(args, i)));
        out.args.push_back(out.held.back().get());
    }
    if (kwargs && PyDict_Size(kwargs) > 0) {
        out.kwnames = Ref::steal(PyTuple_New(PyDict_Size(kwargs)));
        if (!out.kwnames) return false;
        PyObject *key = nullptr, *value = nullptr;
        Py_ssize_t pos = 0, k = 0;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            Py_INCREF(key);
            PyTuple_SetItem(out.kwnames.get(), k++, key);  // steals the new reference
            out.held.push_back(Ref::borrow(value));
            out.args.push_back(out.held.back().get());
        }
    }
    return true;
}

void Args::note(std::size_t i) const {
    add_note_to_current(std::string("while processing '") + params_.names[i] + "'");
}

// ------------------------------------------------------- argument conversion

bool from_py(PyObject* obj, std::string& out) {
    if (!PyUnicode_Check(obj)) {
        raise_not_instance(obj, "str");
        return false;
    }
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(obj, &n);  // fails for lone surrogates
    if (!s) return false;
    out.assign(s, static_cast<std::size_t>(n));
    return true;
}

bool from_py(PyObject* obj, PathArg& out) {
    Ref path = Ref::steal(PyOS_FSPath(obj));
    if (!path) return false;
    Ref bytes = PyBytes_Check(path.get()) ? path : Ref::steal(PyUnicode_EncodeFSDefault(path.get()));
    if (!bytes) return false;
    char* data = nullptr;
    Py_ssize_t n = 0;
    if (PyBytes_AsStringAndSize(bytes.get(), &data, &n) < 0) return false;
    out.value.assign(data, static_cast<std::size_t>(n));
    return true;
}

bool from_py(PyObject* obj, std::uint64_t& out) {
    Ref index = Ref::steal(PyNumber_Index(obj));
    if (!index) return false;
    unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = v;
    return true;
}

bool from_py(PyObject* obj, std::int64_t& out) {
    Ref index = Ref::steal(PyNumber_Index(obj));
    if (!index) return false;
    long long v = PyLong_AsLongLong(index.get());
    if (v == -1 && PyErr_Occurred()) return false;
    out = v;
    return true;
}

bool from_py(PyObject* obj, std::uint32_t& out) {
    std::uint64_t v = 0;
    if (!from_py(obj, v)) return false;
    if (v > UINT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C unsigned int");
        return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool from_py(PyObject* obj, double& out) {
    double v = PyFloat_AsDouble(obj);
    if (v == -1.0 && PyErr_Occurred()) return false;
    out = v;
    return true;
}

// NumPy bool scalars count as bool (numpy_api.cpp).

bool from_py(PyObject* obj, bool& out) {
    if (PyBool_Check(obj)) {
        out = obj == Py_True;
        return true;
    }
    if (is_numpy_bool(obj)) {
        int t = PyObject_IsTrue(obj);
        if (t < 0) return false;
        out = t != 0;
        return true;
    }
    raise_not_instance(obj, "bool");
    return false;
}

Ref sequence_item(PyObject* seq, Py_ssize_t i, Py_ssize_t n) {
    Ref item = Ref::steal(PySequence_GetItem(seq, i));
    if (!item && PyErr_ExceptionMatches(PyExc_IndexError)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_ValueError, ("the sequence has " + std::to_string(n) + " items by its length but no item " +
                                           std::to_string(i))
                                              .c_str());
    }
    return item;
}

bool check_sequence(PyObject* obj) {
    if (PyList_Check(obj) || PyTuple_Check(obj)) return true;
    if (PyUnicode_Check(obj)) {
        PyErr_SetString(PyExc_TypeError, "a 'str' is not accepted as a sequence of items");
        return false;
    }
    // Looked up once and kept; a failed look-up is retried next time (and
    // leaves its exception set for this call).
    static PyObject* sequence_abc = nullptr;
    if (!sequence_abc) {
        Ref mod = Ref::steal(PyImport_ImportModule("collections.abc"));
        if (!mod) return false;
        sequence_abc = PyObject_GetAttrString(mod.get(), "Sequence");
        if (!sequence_abc) return false;
    }
    int r = PyObject_IsInstance(obj, sequence_abc);
    if (r < 0) return false;
    if (r == 0) {
        raise_not_instance(obj, "Sequence");
        return false;
    }
    return true;
}

bool check_tuple_of(PyObject* obj, Py_ssize_t n) {
    if (!PyTuple_Check(obj)) {
        raise_not_instance(obj, "tuple");
        return false;
    }
    Py_ssize_t got = PyTuple_Size(obj);
    if (got != n) {
        std::string msg = "expected tuple of length " + std::to_string(n) + ", but got tuple of length " + std::to_string(got);
        PyErr_SetString(PyExc_TypeError, msg.c_str());
        return false;
    }
    return true;
}

// --------------------------------------------------------- result conversion

PyObject* to_py(std::string_view utf8) {
    return PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace");
}

PyObject* bytes_to_py(std::string_view bytes) {
    return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

bool dict_set(PyObject* dict, std::string_view key, PyObject* value) {
    Ref v = Ref::steal(value);
    if (!v) return false;
    Ref k = Ref::steal(to_py(key));
    if (!k) return false;
    return PyDict_SetItem(dict, k.get(), v.get()) == 0;
}

bool dict_set(PyObject* dict, const char* key, PyObject* value) {
    return dict_set(dict, std::string_view(key), value);
}

// ------------------------------------------------------------ class objects

BorrowGuard::BorrowGuard(InstanceBase* inst, Borrow kind) : inst_(inst), kind_(kind) {
    if (kind == Borrow::Shared) {
        std::int64_t v = inst->borrow.load(std::memory_order_acquire);
        for (;;) {
            if (v == -1) {
                PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
                return;
            }
            if (inst->borrow.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel)) break;
        }
    } else {
        std::int64_t expected = 0;
        if (!inst->borrow.compare_exchange_strong(expected, -1, std::memory_order_acq_rel)) {
            PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
            return;
        }
    }
    ok_ = true;
}

BorrowGuard::~BorrowGuard() {
    if (!ok_) return;
    if (kind_ == Borrow::Shared) inst_->borrow.fetch_sub(1, std::memory_order_acq_rel);
    else inst_->borrow.store(0, std::memory_order_release);
}

static void instance_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    auto* inst = reinterpret_cast<InstanceBase*>(self);
    if (inst->destroy && inst->state) inst->destroy(inst->state);
    inst->state = nullptr;
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
    free_fn(self);
    Py_DECREF(tp);
}

PyTypeObject* class_type(ClassSpec& class_spec, PyTypeObject*& cache) {
    if (cache) return cache;
    std::vector<PyType_Slot> slots;
    slots.push_back({Py_tp_doc, const_cast<char*>(class_spec.doc)});
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(&instance_dealloc)});
    if (class_spec.methods) slots.push_back({Py_tp_methods, class_spec.methods});
    if (class_spec.getsets) slots.push_back({Py_tp_getset, class_spec.getsets});
    if (class_spec.repr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(class_spec.repr)});
    if (class_spec.constructor) slots.push_back({Py_tp_new, reinterpret_cast<void*>(class_spec.constructor)});
    for (PyType_Slot* s = class_spec.extra_slots; s && s->slot; ++s) slots.push_back(*s);
    slots.push_back({0, nullptr});

    // The qualified name lives as long as the type (forever).
    std::string* qualified = new std::string(std::string("_morvik.") + class_spec.name);
    PyType_Spec type_spec{};
    type_spec.name = qualified->c_str();
    type_spec.basicsize = static_cast<int>(sizeof(InstanceBase));
    type_spec.itemsize = 0;
    // No BASETYPE flag: the classes are final.
    type_spec.flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE |
                      (class_spec.constructor ? 0 : Py_TPFLAGS_DISALLOW_INSTANTIATION);
    type_spec.slots = slots.data();
    PyObject* type = PyType_FromSpec(&type_spec);
    if (!type) return nullptr;
    cache = reinterpret_cast<PyTypeObject*>(type);
    return cache;
}

PyObject* new_instance(PyTypeObject* type, void* state, void (*destroy)(void*)) {
    PyObject* obj = PyType_GenericAlloc(type, 0);
    if (!obj) {
        destroy(state);
        return nullptr;
    }
    auto* inst = reinterpret_cast<InstanceBase*>(obj);
    new (&inst->borrow) std::atomic<std::int64_t>(0);
    inst->state = state;
    inst->destroy = destroy;
    return obj;
}

int readonly_setter(PyObject*, PyObject* value, void*) {
    PyErr_SetString(PyExc_AttributeError, value ? "property has no setter" : "property has no deleter");
    return -1;
}

}  // namespace morvik::py
