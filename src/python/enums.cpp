#include "python/enums.hpp"

#include <string>

namespace morvik::py {
namespace {

struct EnumObject {
    PyObject_HEAD
    std::int64_t value;
};

struct EnumInfo {
    std::string qualified;
    std::vector<Ref> members;
    const EnumSpec* enum_spec;
};

// One record per enum type, found through a capsule in the type's dict so
// that the slots below stay generic.
EnumInfo* info_of(PyTypeObject* type) {
    Ref cap = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__enum_info__"));
    if (!cap) return nullptr;
    return static_cast<EnumInfo*>(PyCapsule_GetPointer(cap.get(), "morvik.enum"));
}

PyObject* enum_repr(PyObject* self) {
    EnumInfo* info = info_of(Py_TYPE(self));
    if (!info) return nullptr;
    auto v = reinterpret_cast<EnumObject*>(self)->value;
    // A slot is called by the interpreter: the string is built guarded, so
    // that a failed allocation raises MemoryError instead of unwinding into C.
    return guarded([&]() -> PyObject* {
        return to_py(std::string(info->enum_spec->name) + "." + info->enum_spec->members[static_cast<std::size_t>(v)]);
    });
}

PyObject* enum_int(PyObject* self) { return PyLong_FromLongLong(reinterpret_cast<EnumObject*>(self)->value); }

Py_hash_t enum_hash(PyObject* self) {
    auto v = reinterpret_cast<EnumObject*>(self)->value;
    return v == -1 ? -2 : static_cast<Py_hash_t>(v);
}

PyObject* enum_richcompare(PyObject* self, PyObject* other, int op) {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    std::int64_t mine = reinterpret_cast<EnumObject*>(self)->value;
    std::int64_t theirs = 0;
    if (Py_TYPE(other) == Py_TYPE(self)) {
        theirs = reinterpret_cast<EnumObject*>(other)->value;
    } else if (PyLong_Check(other) || PyIndex_Check(other)) {
        Ref index = Ref::steal(PyNumber_Index(other));
        if (!index) return nullptr;
        int overflow = 0;
        theirs = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
        if (theirs == -1 && PyErr_Occurred()) return nullptr;
        if (overflow) return to_py(op == Py_NE);
    } else {
        Py_RETURN_NOTIMPLEMENTED;
    }
    return to_py((mine == theirs) == (op == Py_EQ));
}

// Members pickle by name, as getattr(Class, "Member"), so that they come
// back as the same objects.
PyObject* enum_reduce(PyObject* self, PyObject*) {
    EnumInfo* info = info_of(Py_TYPE(self));
    if (!info) return nullptr;
    auto v = reinterpret_cast<EnumObject*>(self)->value;
    Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
    Ref getattr_fn = builtins ? Ref::steal(PyObject_GetAttrString(builtins.get(), "getattr")) : Ref();
    if (!getattr_fn) return nullptr;
    return Py_BuildValue("(O(Os))", getattr_fn.get(), reinterpret_cast<PyObject*>(Py_TYPE(self)),
                         info->enum_spec->members[static_cast<std::size_t>(v)]);
}

void enum_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
    free_fn(self);
    Py_DECREF(tp);
}

// ---- immutability
//
// Enum classes must not change: `Cmp.Eq = 5` or `del Severity.Info` would
// break every comparison and repr. The limited API of 3.11 cannot create a
// type with our own metaclass from a PyType_Spec, nor mark a type immutable after
// its members were added, so each enum class is made by `type.__new__` with
// a small metaclass of ours as its type: the metaclass refuses setting and
// deleting class attributes, calling the class and subclassing it. The slots
// that give members their behaviour live in one shared base class.

// The type's own setattro, used while a class is being filled.
int type_setattr(PyObject* cls, const char* name, PyObject* value) {
    auto set = reinterpret_cast<setattrofunc>(PyType_GetSlot(&PyType_Type, Py_tp_setattro));
    Ref key = Ref::steal(PyUnicode_FromString(name));
    if (!key) return -1;
    return set(cls, key.get(), value);
}

std::string qualified_name(PyObject* cls) {
    Ref name = Ref::steal(PyType_GetName(reinterpret_cast<PyTypeObject*>(cls)));
    Py_ssize_t n = 0;
    const char* s = name ? PyUnicode_AsUTF8AndSize(name.get(), &n) : nullptr;
    if (!s) {
        PyErr_Clear();
        return "_morvik.?";
    }
    return "_morvik." + std::string(s, static_cast<std::size_t>(n));
}

int meta_setattro(PyObject* cls, PyObject* name, PyObject* value) {
    guarded([&]() -> PyObject* {
        return PyErr_Format(PyExc_TypeError, "cannot %s %R attribute of immutable type '%s'",
                            value ? "set" : "delete", name, qualified_name(cls).c_str());
    });
    return -1;
}

PyObject* meta_call(PyObject* cls, PyObject*, PyObject*) {
    return guarded([&]() -> PyObject* {
        return PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", qualified_name(cls).c_str());
    });
}

PyObject* meta_new(PyTypeObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_TypeError, "enum classes cannot be subclassed or made from Python");
    return nullptr;
}

bool creating_enum_class = false;  // set (under the GIL) while we make one

PyObject* base_init_subclass(PyObject*, PyObject*, PyObject*) {
    if (creating_enum_class) Py_RETURN_NONE;
    PyErr_SetString(PyExc_TypeError, "enum classes cannot be subclassed");
    return nullptr;
}

PyTypeObject* make_metaclass() {
    static PyTypeObject* cached = nullptr;
    if (cached) return cached;
    PyType_Slot slots[] = {
        {Py_tp_setattro, reinterpret_cast<void*>(&meta_setattro)},
        {Py_tp_call, reinterpret_cast<void*>(&meta_call)},
        {Py_tp_new, reinterpret_cast<void*>(&meta_new)},
        {Py_tp_doc, const_cast<char*>("The type of morvik's enum classes: their members are fixed.")},
        {0, nullptr},
    };
    PyType_Spec type_spec{};
    type_spec.name = "_morvik.EnumType";
    type_spec.basicsize = 0;  // that of `type`
    type_spec.flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
    type_spec.slots = slots;
    Ref bases = Ref::steal(PyTuple_Pack(1, reinterpret_cast<PyObject*>(&PyType_Type)));
    if (!bases) return nullptr;
    cached = reinterpret_cast<PyTypeObject*>(PyType_FromSpecWithBases(&type_spec, bases.get()));
    return cached;
}

PyMethodDef base_methods[] = {
    {"__init_subclass__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&base_init_subclass)),
     METH_VARARGS | METH_KEYWORDS | METH_CLASS, nullptr},
    {"__reduce__", enum_reduce, METH_NOARGS, "Pickling support: a member pickles by its name."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* make_base() {
    static PyTypeObject* cached = nullptr;
    if (cached) return cached;
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>("Members of morvik's enum classes.")},
        {Py_tp_dealloc, reinterpret_cast<void*>(&enum_dealloc)},
        {Py_tp_repr, reinterpret_cast<void*>(&enum_repr)},
        {Py_tp_hash, reinterpret_cast<void*>(&enum_hash)},
        {Py_tp_richcompare, reinterpret_cast<void*>(&enum_richcompare)},
        {Py_nb_int, reinterpret_cast<void*>(&enum_int)},
        {Py_tp_methods, base_methods},
        {0, nullptr},
    };
    PyType_Spec type_spec{};
    type_spec.name = "_morvik.Enum";
    type_spec.basicsize = static_cast<int>(sizeof(EnumObject));
    type_spec.flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_IMMUTABLETYPE |
                 Py_TPFLAGS_DISALLOW_INSTANTIATION;
    type_spec.slots = slots;
    cached = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&type_spec));
    return cached;
}

// type.__new__(EnumType, name, (Enum,), namespace): a class of the shared
// base whose type is our metaclass.
Ref make_enum_class(const EnumSpec& enum_spec) {
    PyTypeObject* meta = make_metaclass();
    PyTypeObject* base = meta ? make_base() : nullptr;
    if (!base) return {};
    Ref ns = Ref::steal(PyDict_New());
    if (!ns) return {};
    if (!dict_set(ns.get(), "__module__", to_py("_morvik")) || !dict_set(ns.get(), "__qualname__", to_py(enum_spec.name)) ||
        !dict_set(ns.get(), "__doc__", to_py(enum_spec.doc)) || !dict_set(ns.get(), "__slots__", PyTuple_New(0)))
        return {};
    Ref args = Ref::steal(Py_BuildValue("(s(O)O)", enum_spec.name, reinterpret_cast<PyObject*>(base), ns.get()));
    if (!args) return {};
    auto type_new = reinterpret_cast<newfunc>(PyType_GetSlot(&PyType_Type, Py_tp_new));
    creating_enum_class = true;
    Ref cls = Ref::steal(type_new(meta, args.get(), nullptr));
    creating_enum_class = false;
    return cls;
}

}  // namespace

PyTypeObject* enum_type(EnumSpec& enum_spec, PyTypeObject*& cache) {
    if (cache) return cache;
    auto* info = new EnumInfo{std::string("_morvik.") + enum_spec.name, {}, &enum_spec};  // lives with the type: forever
    Ref type = make_enum_class(enum_spec);
    if (!type) return nullptr;
    auto* tp = reinterpret_cast<PyTypeObject*>(type.get());
    Ref cap = Ref::steal(PyCapsule_New(info, "morvik.enum", nullptr));
    if (!cap || type_setattr(type.get(), "__enum_info__", cap.get()) < 0) return nullptr;
    for (std::size_t i = 0; i < enum_spec.members.size(); ++i) {
        PyObject* obj = PyType_GenericAlloc(tp, 0);
        if (!obj) return nullptr;
        reinterpret_cast<EnumObject*>(obj)->value = static_cast<std::int64_t>(i);
        info->members.push_back(Ref::steal(obj));
        if (type_setattr(type.get(), enum_spec.members[i], obj) < 0) return nullptr;
    }
    cache = tp;
    type.release();
    return cache;
}

PyObject* enum_member(PyTypeObject* type, std::size_t index) {
    EnumInfo* info = info_of(type);
    if (!info) return nullptr;
    if (index >= info->members.size()) return raise(ErrorKind::Internal, "enum member index out of range");
    return Ref(info->members[index]).release();
}

bool enum_index(PyObject* obj, PyTypeObject* type, std::size_t& index) {
    if (Py_TYPE(obj) != type) {
        Ref name = Ref::steal(PyType_GetName(type));
        Py_ssize_t n = 0;
        const char* s = name ? PyUnicode_AsUTF8AndSize(name.get(), &n) : nullptr;
        raise_not_instance(obj, s ? std::string_view(s, static_cast<std::size_t>(n)) : "enum");
        return false;
    }
    index = static_cast<std::size_t>(reinterpret_cast<EnumObject*>(obj)->value);
    return true;
}

}  // namespace morvik::py
