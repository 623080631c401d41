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
    // float64 and float32 are read as they are (converted to float32 once,
    // when the builder keeps them); any other integer or float array, or one
    // in the other byte order, is first copied as float64.
    int got = array_in_any(obj, NumpyType<double>::num, out.keep);
    out.f64 = got == 1;
    if (got == 0) got = array_in_any(obj, NumpyType<float>::num, out.keep);
    if (got == 0) {
        got = numeric_array_in(obj, NumpyType<double>::num, out.keep);
        out.f64 = true;
    }
    if (got < 0) return false;
    if (got == 0) {
        PyErr_SetString(PyExc_TypeError, ("expected a numpy array of integers or floats, got " +
                                          (is_array(obj) == 1 ? "an array of dtype " + dtype_name(obj)
                                                              : "'" + type_name(obj) + "'"))
                                             .c_str());
        return false;
    }
    return true;
}

d3plot::Reals RealArray::reals() {
    const void* data = nullptr;
    const int type = f64 ? NumpyType<double>::num : NumpyType<float>::num;
    if (!array_layout_any(keep.get(), type, &data, shape))
        throw Failure(make_error(ErrorKind::Type, "an array argument was changed while the arguments were converted"));
    std::size_t count = 1;
    for (std::int64_t d : shape) count *= static_cast<std::size_t>(d);
    return d3plot::Reals{data, count, f64};
}

bool from_py(PyObject* obj, Int32Rows& out) {
    // Any integer dtype, byte order and layout (the frame's conversion).
    ArrayIn<std::int64_t, 2> conn;
    if (!py::from_py(obj, conn)) return false;
    const auto v = conn.view();  // copied at once, before any other Python code runs
    out.columns = static_cast<std::uint64_t>(v.shape[1]);
    out.values.resize(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (!fits_32_bits(v.data[i])) return false;
        out.values[i] = static_cast<std::int32_t>(v.data[i]);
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
    // Read where they lie (one cast for other widths or byte orders), never
    // through a list of Python ints: id arrays run to millions of values.
    ArrayIn<std::int64_t, 1> values;
    if (!py::from_py(obj, values)) return false;
    const auto v = values.view();
    out.assign(v.data, v.data + v.size());
    return true;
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
