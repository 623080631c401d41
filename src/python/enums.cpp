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
    std::string text = std::string(info->enum_spec->name) + "." + info->enum_spec->members[static_cast<std::size_t>(v)];
    return to_py(text);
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

PyMethodDef enum_methods[] = {
    {"__reduce__", enum_reduce, METH_NOARGS, "Pickling support: a member pickles by its name."},
    {nullptr, nullptr, 0, nullptr},
};

void enum_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
    free_fn(self);
    Py_DECREF(tp);
}

}  // namespace

PyTypeObject* enum_type(EnumSpec& enum_spec, PyTypeObject*& cache) {
    if (cache) return cache;
    auto* info = new EnumInfo{std::string("_morvik.") + enum_spec.name, {}, &enum_spec};  // lives with the type: forever
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(enum_spec.doc)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&enum_dealloc)},
        {Py_tp_repr, reinterpret_cast<void*>(&enum_repr)},
        {Py_tp_hash, reinterpret_cast<void*>(&enum_hash)},
        {Py_tp_richcompare, reinterpret_cast<void*>(&enum_richcompare)},
        {Py_nb_int, reinterpret_cast<void*>(&enum_int)},
        {Py_tp_methods, enum_methods},
        {0, nullptr},
    };
    PyType_Spec type_spec{};
    type_spec.name = info->qualified.c_str();
    type_spec.basicsize = static_cast<int>(sizeof(EnumObject));
    // Members are class attributes set after creation, so the type cannot be
    // marked immutable; it is still final and cannot be instantiated.
    type_spec.flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION;
    type_spec.slots = slots;
    Ref type = Ref::steal(PyType_FromSpec(&type_spec));
    if (!type) return nullptr;
    auto* tp = reinterpret_cast<PyTypeObject*>(type.get());
    Ref cap = Ref::steal(PyCapsule_New(info, "morvik.enum", nullptr));
    if (!cap || PyObject_SetAttrString(type.get(), "__enum_info__", cap.get()) < 0) return nullptr;
    for (std::size_t i = 0; i < enum_spec.members.size(); ++i) {
        PyObject* obj = PyType_GenericAlloc(tp, 0);
        if (!obj) return nullptr;
        reinterpret_cast<EnumObject*>(obj)->value = static_cast<std::int64_t>(i);
        info->members.push_back(Ref::steal(obj));
        if (PyObject_SetAttrString(type.get(), enum_spec.members[i], obj) < 0) return nullptr;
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
