#include "python/d3plot/arrays.hpp"

#include <limits>
#include <string>

#include "python/numpy_api.hpp"

namespace morvik::py {

namespace {

bool fits_32_bits(std::int64_t v) {
    if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()) return true;
    PyErr_SetString(PyExc_OverflowError, (std::to_string(v) + " does not fit a 32-bit integer").c_str());
    return false;
}

}  // namespace

bool from_py(PyObject* obj, RealArray& out) {
    const void* data = nullptr;
    int got = array_in_any(obj, NumpyType<double>::num, &data, out.shape, out.keep);
    bool f64 = got == 1;
    if (got == 0) got = array_in_any(obj, NumpyType<float>::num, &data, out.shape, out.keep);
    if (got < 0) return false;
    if (got == 0) {
        PyErr_SetString(PyExc_TypeError, "expected a float32 or float64 numpy array");
        return false;
    }
    std::size_t count = 1;
    for (std::int64_t d : out.shape) count *= static_cast<std::size_t>(d);
    out.reals = d3plot::Reals{data, count, f64};
    return true;
}

bool from_py(PyObject* obj, Int32Rows& out) {
    ArrayIn<std::int64_t, 2> conn;
    if (!py::from_py(obj, conn)) return false;
    out.columns = static_cast<std::uint64_t>(conn.shape[1]);
    out.values.resize(conn.size());
    for (std::size_t i = 0; i < conn.size(); ++i) {
        if (!fits_32_bits(conn.data[i])) return false;
        out.values[i] = static_cast<std::int32_t>(conn.data[i]);
    }
    return true;
}

bool integers_from_py(PyObject* obj, std::vector<std::int64_t>& out) {
    const int array = is_array(obj);
    if (array < 0) return false;
    if (array == 0) return py::from_py(obj, out);
    Ref dtype = Ref::steal(PyObject_GetAttrString(obj, "dtype"));
    Ref kind = dtype ? Ref::steal(PyObject_GetAttrString(dtype.get(), "kind")) : Ref();
    Ref ndim = Ref::steal(PyObject_GetAttrString(obj, "ndim"));
    if (!kind || !ndim) return false;
    const bool integer = PyUnicode_CompareWithASCIIString(kind.get(), "i") == 0 ||
                         PyUnicode_CompareWithASCIIString(kind.get(), "u") == 0;
    if (!integer || PyLong_AsLong(ndim.get()) != 1) {
        raise_not_instance(obj, "Sequence");
        return false;
    }
    Ref items = Ref::steal(PyObject_CallMethod(obj, "tolist", nullptr));
    return items && py::from_py(items.get(), out);
}

bool from_py(PyObject* obj, Int32List& out) {
    std::vector<std::int64_t> wide;
    if (!integers_from_py(obj, wide)) return false;
    out.values.resize(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        if (!fits_32_bits(wide[i])) return false;
        out.values[i] = static_cast<std::int32_t>(wide[i]);
    }
    return true;
}

}  // namespace morvik::py
