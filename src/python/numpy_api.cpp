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

// The leading fields of a dtype; type_num has kept its place in NumPy 2.
struct DescrFields {
    PyObject_HEAD
    PyTypeObject* typeobj;
    char kind;
    char type;
    char byteorder;
    char flags;
    int type_num;
};

constexpr int kCContiguous = 0x0001;
constexpr int kForceCast = 0x0010;
constexpr int kEnsureArray = 0x0040;
constexpr int kAligned = 0x0100;
constexpr int kWriteable = 0x0400;
constexpr int kCOrder = 0;
constexpr int kLittleEndian = 1;

// Slots of the API table (NumPy's published indices).
constexpr int kGetNDArrayCVersion = 0;
constexpr int kArrayType = 2;
constexpr int kBoolScalarType = 8;
constexpr int kDescrFromType = 45;
constexpr int kFromAny = 69;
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

// Whether an array's dtype is the built-in type `typenum`. The built-in
// descriptors are singletons, so asking NumPy runs no Python code.
bool equivalent(PyObject* descr, int typenum) {
    PyObject* want = descr_from_type(typenum);
    if (!want) {
        PyErr_Clear();
        return false;
    }
    const bool same = slot<unsigned char (*)(PyObject*, PyObject*)>(kEquivTypes)(descr, want) != 0;
    Py_DECREF(want);
    return same;
}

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

// The array to read in C order: the array itself when C-contiguous and
// aligned, else one copy in index order. No data pointer is taken here.
bool keep_for_reading(PyObject* obj, Ref& keep) {
    auto* fields = reinterpret_cast<ArrayFields*>(obj);
    if ((fields->flags & (kCContiguous | kAligned)) == (kCContiguous | kAligned)) {
        keep = Ref::borrow(obj);
        return true;
    }
    keep = Ref::steal(slot<PyObject* (*)(PyObject*, int)>(kNewCopy)(obj, kCOrder));
    return static_cast<bool>(keep);
}

}  // namespace

namespace {

using FromAnyFn = PyObject* (*)(PyObject*, PyObject*, int, int, int, PyObject*);

constexpr int kInt64 = NumpyType<std::int64_t>::num;
constexpr int kUInt64 = NumpyType<std::uint64_t>::num;

char dtype_kind(PyObject* arr) {
    return reinterpret_cast<DescrFields*>(reinterpret_cast<ArrayFields*>(arr)->descr)->kind;
}

// Whether an array of dtype kind `kind` converts to `typenum` without
// losing what its values mean: integers of any width to int64 (unsigned
// 64-bit values are checked), integers and floats of any width to float64
// or float32. Bools, complex numbers, text and objects do not.
bool converts_to(char kind, int typenum) {
    const bool integer = kind == 'i' || kind == 'u';
    if (typenum == kInt64) return integer;
    if (typenum == NumpyType<double>::num || typenum == NumpyType<float>::num) return integer || kind == 'f';
    return false;
}

std::string dtype_text(PyObject* descr) {
    Ref text = Ref::steal(PyObject_Str(descr));
    Py_ssize_t n = 0;
    const char* s = text ? PyUnicode_AsUTF8AndSize(text.get(), &n) : nullptr;
    if (!s) {
        PyErr_Clear();
        return "?";
    }
    return std::string(s, static_cast<std::size_t>(n));
}

// "a 2-D array of integers", "an array of numbers".
std::string wanted_array(int typenum, int ndim) {
    std::string out = ndim > 0 ? "a " + std::to_string(ndim) + "-D array" : "an array";
    return out + (typenum == kInt64 ? " of integers" : " of numbers");
}

bool refuse_array(PyObject* arr, int typenum, int ndim) {
    auto* fields = reinterpret_cast<ArrayFields*>(arr);
    const std::string got = "a " + std::to_string(fields->nd) + "-D " + type_name(arr) + " of dtype " +
                            dtype_text(fields->descr);
    PyErr_SetString(PyExc_TypeError, ("expected " + wanted_array(typenum, ndim) + ", got " + got).c_str());
    return false;
}

// One copy of `arr` as C-contiguous, aligned `typenum` in the machine's byte
// order, the values cast as NumPy casts them.
Ref cast_copy(PyObject* arr, int typenum) {
    PyObject* want = descr_from_type(typenum);  // stolen by FromAny
    if (!want) return Ref();
    return Ref::steal(slot<FromAnyFn>(kFromAny)(arr, want, 0, 0, kCContiguous | kAligned | kForceCast | kEnsureArray,
                                                nullptr));
}

// `arr` converted for a `typenum` argument; an unsigned 64-bit value past
// the int64 range is an OverflowError rather than a negative number.
bool convert_numeric(PyObject* arr, int typenum, Ref& keep) {
    if (typenum == kInt64 && dtype_kind(arr) == 'u' &&
        reinterpret_cast<DescrFields*>(reinterpret_cast<ArrayFields*>(arr)->descr)->type_num != kInt64) {
        Ref wide = cast_copy(arr, kUInt64);
        if (!wide) return false;
        auto* fields = reinterpret_cast<ArrayFields*>(wide.get());
        std::size_t n = 1;
        for (int i = 0; i < fields->nd; ++i) n *= static_cast<std::size_t>(fields->dimensions[i]);
        const auto* values = reinterpret_cast<const std::uint64_t*>(fields->data);
        for (std::size_t i = 0; i < n; ++i) {
            if (values[i] > static_cast<std::uint64_t>(INT64_MAX)) {
                PyErr_SetString(PyExc_OverflowError,
                                (std::to_string(values[i]) + " does not fit a 64-bit signed integer").c_str());
                return false;
            }
        }
    }
    keep = cast_copy(arr, typenum);
    return static_cast<bool>(keep);
}

}  // namespace

bool array_in(PyObject* obj, int typenum, int ndim, Ref& keep) {
    if (!numpy_ready()) return false;
    PyTypeObject* at = array_type();
    if (!PyObject_TypeCheck(obj, at)) {
        raise_not_instance(obj, "ndarray");
        return false;
    }
    auto* fields = reinterpret_cast<ArrayFields*>(obj);
    if (fields->nd != ndim) return refuse_array(obj, typenum, ndim);
    if (equivalent(fields->descr, typenum)) return keep_for_reading(obj, keep);
    if (!converts_to(dtype_kind(obj), typenum)) return refuse_array(obj, typenum, ndim);
    return convert_numeric(obj, typenum, keep);
}

int numeric_array_in(PyObject* obj, int typenum, Ref& keep) {
    if (!numpy_ready()) return -1;
    if (!PyObject_TypeCheck(obj, array_type())) return 0;
    if (equivalent(reinterpret_cast<ArrayFields*>(obj)->descr, typenum)) return keep_for_reading(obj, keep) ? 1 : -1;
    if (!converts_to(dtype_kind(obj), typenum)) return 0;
    return convert_numeric(obj, typenum, keep) ? 1 : -1;
}

std::string dtype_name(PyObject* arr) { return dtype_text(reinterpret_cast<ArrayFields*>(arr)->descr); }

int array_ndim(PyObject* arr) { return reinterpret_cast<ArrayFields*>(arr)->nd; }

int dtype_number(PyObject* arr) {
    return reinterpret_cast<DescrFields*>(reinterpret_cast<ArrayFields*>(arr)->descr)->type_num;
}

Ref contiguous_as(PyObject* arr, int typenum) { return cast_copy(arr, typenum); }

bool array_layout(PyObject* arr, int typenum, int ndim, const void** data, std::int64_t* shape) {
    if (!api || !arr || !PyObject_TypeCheck(arr, array_type())) return false;
    auto* fields = reinterpret_cast<ArrayFields*>(arr);
    if (fields->nd != ndim || !equivalent(fields->descr, typenum)) return false;
    if ((fields->flags & (kCContiguous | kAligned)) != (kCContiguous | kAligned)) return false;
    *data = fields->data;
    for (int i = 0; i < ndim; ++i) shape[i] = fields->dimensions[i];
    return true;
}

namespace {

// Integers of every width, floats of every width (half to long double),
// and objects (converted item by item with float(), as NumPy does). Not
// bool, complex, text, bytes, dates or records.
bool real_dtype(int type_num) {
    constexpr int kBool = 0, kLongDouble = 13, kObject = 17, kHalf = 23;
    return (type_num > kBool && type_num <= kLongDouble) || type_num == kObject || type_num == kHalf;
}

bool refuse_channel(const std::string& got) {
    PyErr_SetString(PyExc_TypeError, ("expected a 1-D array of numbers, got " + got).c_str());
    return false;
}

std::string a_or_an(const std::string& word) {
    // By sound: "an ndarray", "a list".
    const bool vowel = word == "ndarray" ||
                       (!word.empty() && std::string_view("aeiouAEIOU").find(word[0]) != std::string_view::npos);
    return (vowel ? "an " : "a ") + word;
}

// What NumPy itself would take as an array: a sequence other than text, or
// an object offering the array or buffer interface.
bool array_like(PyObject* obj) {
    if (PyUnicode_Check(obj) || PyBytes_Check(obj) || PyByteArray_Check(obj)) return false;
    if (PyObject_CheckBuffer(obj) || PyObject_HasAttrString(obj, "__array__") ||
        PyObject_HasAttrString(obj, "__array_interface__"))
        return true;
    if (check_sequence(obj)) return true;
    PyErr_Clear();
    return false;
}

}  // namespace

bool float64_channel_in(PyObject* obj, Ref& keep) {
    if (!numpy_ready()) return false;
    auto from_any = slot<FromAnyFn>(kFromAny);
    Ref arr;
    if (PyObject_TypeCheck(obj, array_type())) {
        arr = Ref::borrow(obj);
    } else {
        if (!array_like(obj)) return refuse_channel("'" + type_name(obj) + "'");
        arr = Ref::steal(from_any(obj, nullptr, 0, 0, 0, nullptr));  // NumPy infers the dtype
        if (!arr) return false;
    }
    auto* fields = reinterpret_cast<ArrayFields*>(arr.get());
    if (fields->nd != 1)
        return refuse_channel("a " + std::to_string(fields->nd) + "-D " + type_name(obj));
    if (!real_dtype(reinterpret_cast<DescrFields*>(fields->descr)->type_num))
        return refuse_channel(a_or_an(type_name(obj)) + " of dtype " + dtype_text(fields->descr));
    if (equivalent(fields->descr, NumpyType<double>::num) &&
        (fields->flags & (kCContiguous | kAligned)) == (kCContiguous | kAligned)) {
        keep = std::move(arr);
        return true;
    }
    // One conversion to contiguous float64, as np.ascontiguousarray(x, float) would do.
    PyObject* want = descr_from_type(NumpyType<double>::num);
    if (!want) return false;
    keep = Ref::steal(from_any(arr.get(), want, 1, 1, kCContiguous | kAligned | kForceCast | kEnsureArray, nullptr));
    return static_cast<bool>(keep);
}

int array_in_any(PyObject* obj, int typenum, Ref& keep) {
    if (!numpy_ready()) return -1;
    if (!PyObject_TypeCheck(obj, array_type())) return 0;
    if (!equivalent(reinterpret_cast<ArrayFields*>(obj)->descr, typenum)) return 0;
    return keep_for_reading(obj, keep) ? 1 : -1;
}

bool array_layout_any(PyObject* arr, int typenum, const void** data, std::vector<std::int64_t>& shape) {
    if (!api || !arr || !PyObject_TypeCheck(arr, array_type())) return false;
    auto* fields = reinterpret_cast<ArrayFields*>(arr);
    if (!equivalent(fields->descr, typenum)) return false;
    if ((fields->flags & (kCContiguous | kAligned)) != (kCContiguous | kAligned)) return false;
    *data = fields->data;
    shape.assign(fields->dimensions, fields->dimensions + fields->nd);
    return true;
}

using NewFromDescrFn = PyObject* (*)(PyTypeObject*, PyObject*, int, npy_intp*, npy_intp*, void*, int, PyObject*);

// The builders copy the dimensions into fixed buffers; every caller passes a
// shape of a few axes, so more is a broken caller, refused before the copy.
namespace {

constexpr int kMaxBuiltDims = 8;

bool dims_fit(int ndim) {
    if (ndim >= 0 && ndim <= kMaxBuiltDims) return true;
    raise(ErrorKind::Internal, "an array of " + std::to_string(ndim) + " dimensions; the builders take 0 to " +
                                   std::to_string(kMaxBuiltDims));
    return false;
}

}  // namespace

PyObject* owned_array_raw(int typenum, std::size_t, int ndim, const std::int64_t* dims, void* data, void* owner,
                          void (*destroy)(void*)) {
    if (!dims_fit(ndim) || !numpy_ready()) {
        destroy(owner);
        return nullptr;
    }
    npy_intp d[kMaxBuiltDims];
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
    if (!dims_fit(ndim) || !numpy_ready()) return nullptr;
    npy_intp d[kMaxBuiltDims];
    npy_intp st[kMaxBuiltDims];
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
