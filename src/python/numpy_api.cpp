#include "python/numpy_api.hpp"

#include <string>

namespace morvik::py {

namespace {

using npy_intp = Py_ssize_t;

// The leading fields of NumPy's array object; this part of the layout has
// been stable across NumPy 1.x and 2.x, which is all we read.
struct ArrayFields {
    PyObject_HEAD
    char* data;
    int nd;
    npy_intp* dimensions;
    npy_intp* strides;
    PyObject* base;
    PyObject* descr;
    int flags;
};

constexpr int kCContiguous = 0x0001;
constexpr int kAligned = 0x0100;
constexpr int kWriteable = 0x0400;
constexpr int kCOrder = 0;
constexpr int kLittleEndian = 1;

// Slots of the API table (NumPy's published indices).
constexpr int kGetNDArrayCVersion = 0;
constexpr int kArrayType = 2;
constexpr int kBoolScalarType = 8;
constexpr int kDescrFromType = 45;
constexpr int kNewCopy = 85;
constexpr int kNewFromDescr = 94;
constexpr int kEquivTypes = 182;
constexpr int kGetEndianness = 210;
constexpr int kGetNDArrayCFeatureVersion = 211;
constexpr int kSetBaseObject = 282;

// NumPy 1.x and 2.x ABI versions whose array layout we read.
constexpr unsigned kAbiV1 = 0x01000009;
constexpr unsigned kAbiV2 = 0x02000000;
constexpr unsigned kMinFeatureVersion = 0x00000010;  // NumPy 1.23

void** api = nullptr;

template <class Fn>
Fn slot(int index) {
    return reinterpret_cast<Fn>(api[index]);
}

PyTypeObject* array_type() { return static_cast<PyTypeObject*>(api[kArrayType]); }

PyObject* descr_from_type(int typenum) { return slot<PyObject* (*)(int)>(kDescrFromType)(typenum); }

bool fail_load(const std::string& detail) {
    std::string msg = "Failed to access NumPy array API capsule";
    if (!detail.empty()) msg += ": " + detail;
    raise(ErrorKind::Internal, msg);
    return false;
}

std::string current_error_text() {
    PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
    PyErr_Fetch(&t, &v, &tb);
    std::string text;
    if (v) {
        Ref s = Ref::steal(PyObject_Str(v));
        if (s) {
            Py_ssize_t n = 0;
            const char* c = PyUnicode_AsUTF8AndSize(s.get(), &n);
            if (c) text.assign(c, static_cast<std::size_t>(n));
        }
    }
    PyErr_Clear();
    Py_XDECREF(t);
    Py_XDECREF(v);
    Py_XDECREF(tb);
    return text;
}

bool load_api() {
    Ref mod = Ref::steal(PyImport_ImportModule("numpy._core._multiarray_umath"));
    if (!mod) {
        PyErr_Clear();
        mod = Ref::steal(PyImport_ImportModule("numpy.core._multiarray_umath"));
    }
    if (!mod) return fail_load(current_error_text());
    Ref capsule = Ref::steal(PyObject_GetAttrString(mod.get(), "_ARRAY_API"));
    if (!capsule) return fail_load(current_error_text());
    if (!PyCapsule_CheckExact(capsule.get())) return fail_load("_ARRAY_API is not a capsule");
    void* table = PyCapsule_GetPointer(capsule.get(), nullptr);
    if (!table) return fail_load(current_error_text());
    void** candidate = static_cast<void**>(table);

    unsigned abi = reinterpret_cast<unsigned (*)()>(candidate[kGetNDArrayCVersion])();
    if (abi != kAbiV1 && abi != kAbiV2) return fail_load("unsupported NumPy ABI version " + std::to_string(abi));
    unsigned feature = reinterpret_cast<unsigned (*)()>(candidate[kGetNDArrayCFeatureVersion])();
    if (feature < kMinFeatureVersion) return fail_load("NumPy C API version too old");
    int endian = reinterpret_cast<int (*)()>(candidate[kGetEndianness])();
    if (endian != kLittleEndian) return fail_load("NumPy reports a byte order other than little-endian");
    api = candidate;
    // The capsule's module stays imported (sys.modules), so the table lives
    // for the life of the process.
    return true;
}

struct OwnedBufferState {};

ClassSpec holder_spec{"_OwnedBuffer", "Owns the memory of an array handed to NumPy.", nullptr, nullptr};
PyTypeObject* holder_type_cache = nullptr;

}  // namespace

bool numpy_ready() {
    if (api) return true;
    return load_api();
}

bool is_numpy_bool(PyObject* obj) {
    if (!api) {
        // Loading NumPy just to reject a non-bool would be wasteful: only a
        // type that calls itself "bool" (NumPy 2) or "bool_" (NumPy 1) can
        // be NumPy's bool scalar.
        const std::string name = type_name(obj);
        if (name != "bool" && name != "bool_") return false;
        if (!numpy_ready()) {
            PyErr_Clear();
            return false;
        }
    }
    return PyObject_TypeCheck(obj, static_cast<PyTypeObject*>(api[kBoolScalarType])) != 0;
}

int is_array(PyObject* obj) {
    if (!api) {
        // No array can exist before NumPy is imported: answer without
        // loading it.
        Ref name = Ref::steal(PyUnicode_FromString("numpy"));
        if (!name) return -1;
        Ref numpy = Ref::steal(PyImport_GetModule(name.get()));
        if (!numpy) return PyErr_Occurred() ? -1 : 0;
        if (!numpy_ready()) return -1;
    }
    return PyObject_TypeCheck(obj, array_type()) ? 1 : 0;
}

int is_array_of(PyObject* obj, int typenum, int ndim) {
    const int array = is_array(obj);
    if (array <= 0) return array;
    auto* fields = reinterpret_cast<ArrayFields*>(obj);
    if (fields->nd != ndim) return 0;
    Ref want = Ref::steal(descr_from_type(typenum));
    if (!want) return -1;
    return slot<unsigned char (*)(PyObject*, PyObject*)>(kEquivTypes)(fields->descr, want.get()) ? 1 : 0;
}

namespace {

// The array's elements in C order: the array itself when C-contiguous and
// aligned, else one copy in index order kept in `keep`.
bool read_in_place(PyObject* obj, ArrayFields*& fields, Ref& keep) {
    if ((fields->flags & (kCContiguous | kAligned)) == (kCContiguous | kAligned)) {
        keep = Ref::borrow(obj);
        return true;
    }
    keep = Ref::steal(slot<PyObject* (*)(PyObject*, int)>(kNewCopy)(obj, kCOrder));
    if (!keep) return false;
    fields = reinterpret_cast<ArrayFields*>(keep.get());
    return true;
}

bool has_dtype(ArrayFields* fields, int typenum, bool& equivalent) {
    Ref want = Ref::steal(descr_from_type(typenum));
    if (!want) return false;
    equivalent = slot<unsigned char (*)(PyObject*, PyObject*)>(kEquivTypes)(fields->descr, want.get()) != 0;
    return true;
}

}  // namespace

bool array_in(PyObject* obj, int typenum, int ndim, const void** data, std::int64_t* shape, Ref& keep) {
    if (!numpy_ready()) return false;
    PyTypeObject* at = array_type();
    if (!PyObject_TypeCheck(obj, at)) {
        raise_not_instance(obj, "ndarray");
        return false;
    }
    auto* fields = reinterpret_cast<ArrayFields*>(obj);
    if (fields->nd != ndim) {
        raise_not_instance(obj, "ndarray");
        return false;
    }
    bool equivalent = false;
    if (!has_dtype(fields, typenum, equivalent)) return false;
    if (!equivalent) {
        raise_not_instance(obj, "ndarray");
        return false;
    }
    if (!read_in_place(obj, fields, keep)) return false;
    *data = fields->data;
    for (int i = 0; i < ndim; ++i) shape[i] = fields->dimensions[i];
    return true;
}

int array_in_any(PyObject* obj, int typenum, const void** data, std::vector<std::int64_t>& shape, Ref& keep) {
    if (!numpy_ready()) return -1;
    if (!PyObject_TypeCheck(obj, array_type())) return 0;
    auto* fields = reinterpret_cast<ArrayFields*>(obj);
    bool equivalent = false;
    if (!has_dtype(fields, typenum, equivalent)) return -1;
    if (!equivalent) return 0;
    if (!read_in_place(obj, fields, keep)) return -1;
    *data = fields->data;
    shape.assign(fields->dimensions, fields->dimensions + fields->nd);
    return 1;
}

using NewFromDescrFn = PyObject* (*)(PyTypeObject*, PyObject*, int, npy_intp*, npy_intp*, void*, int, PyObject*);

PyObject* owned_array_raw(int typenum, std::size_t, int ndim, const std::int64_t* dims, void* data, void* owner,
                          void (*destroy)(void*)) {
    if (!numpy_ready()) {
        destroy(owner);
        return nullptr;
    }
    npy_intp d[8];
    for (int i = 0; i < ndim; ++i) d[i] = static_cast<npy_intp>(dims[i]);
    PyObject* descr = descr_from_type(typenum);
    if (!descr) {
        destroy(owner);
        return nullptr;
    }
    auto new_from_descr = slot<NewFromDescrFn>(kNewFromDescr);
    if (!data) {
        // An empty buffer has no memory to hand over; NumPy allocates its own.
        destroy(owner);
        return new_from_descr(array_type(), descr, ndim, d, nullptr, nullptr, 0, nullptr);
    }
    PyObject* arr = new_from_descr(array_type(), descr, ndim, d, nullptr, data, kCContiguous | kWriteable, nullptr);
    if (!arr) {
        destroy(owner);
        return nullptr;
    }
    PyTypeObject* ht = class_type(holder_spec, holder_type_cache);
    PyObject* holder = ht ? new_instance(ht, owner, destroy) : (destroy(owner), nullptr);
    if (!holder) {
        Py_DECREF(arr);
        return nullptr;
    }
    if (slot<int (*)(PyObject*, PyObject*)>(kSetBaseObject)(arr, holder) < 0) {  // steals holder
        Py_DECREF(arr);
        return nullptr;
    }
    return arr;
}

PyObject* view_array_raw(int typenum, int ndim, const std::int64_t* dims, const void* data, PyObject* owner) {
    return view_array_strided(typenum, ndim, dims, nullptr, data, owner);
}

PyObject* view_array_strided(int typenum, int ndim, const std::int64_t* dims, const std::int64_t* strides,
                             const void* data, PyObject* owner) {
    if (!numpy_ready()) return nullptr;
    npy_intp d[8];
    npy_intp st[8];
    for (int i = 0; i < ndim; ++i) {
        d[i] = static_cast<npy_intp>(dims[i]);
        if (strides) st[i] = static_cast<npy_intp>(strides[i]);
    }
    PyObject* descr = descr_from_type(typenum);
    if (!descr) return nullptr;
    // No writeable flag: NumPy refuses writes, and works out contiguity from
    // the strides itself.
    PyObject* arr = slot<NewFromDescrFn>(kNewFromDescr)(array_type(), descr, ndim, d, strides ? st : nullptr,
                                                        const_cast<void*>(data), strides ? 0 : kCContiguous, nullptr);
    if (!arr) return nullptr;
    Py_INCREF(owner);
    if (slot<int (*)(PyObject*, PyObject*)>(kSetBaseObject)(arr, owner) < 0) {
        Py_DECREF(arr);
        return nullptr;
    }
    return arr;
}

}  // namespace morvik::py
