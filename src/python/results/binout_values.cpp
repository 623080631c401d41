#include "python/results/binout_values.hpp"

#include <limits>
#include <type_traits>

#include "platform/utf8.hpp"
#include "python/numpy_api.hpp"

namespace morvik::py {

PyObject* typed_to_py(lsda::TypedValues&& values) {
    return std::visit([](auto&& v) { return owned_array(std::move(v)); }, std::move(values.values));
}

PyObject* dataset_to_py(lsda::DatasetOrListing&& values) {
    if (values.is_listing) return to_py(values.names);
    if (binout::is_text(values)) return to_py(decode_text(binout::text_bytes(values)));
    return typed_to_py(std::move(values.values));
}

PyObject* f64_array(std::vector<double>&& values, std::uint64_t rows, std::uint64_t cols, bool flat) {
    if (flat) return owned_array(std::move(values), {static_cast<std::int64_t>(rows)});
    return owned_array(std::move(values), {static_cast<std::int64_t>(rows), static_cast<std::int64_t>(cols)});
}

PyObject* i64_array(std::vector<std::int64_t>&& values) { return owned_array(std::move(values)); }

namespace {

// 1 when `obj` is a 1-D array of element type T (its values appended),
// 0 when it is not, -1 on error.
template <class T>
int ids_from_array(PyObject* obj, std::vector<std::int64_t>& out) {
    const int match = is_array_of(obj, NumpyType<T>::num, 1);
    if (match <= 0) return match;
    ArrayIn<T, 1> array;
    if (!from_py(obj, array)) return -1;
    const auto v = array.view();  // read at once, before any other Python code runs
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        if constexpr (std::is_same_v<T, std::uint64_t>) {
            if (v.data[i] > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C long");
                return -1;
            }
        }
        out.push_back(static_cast<std::int64_t>(v.data[i]));
    }
    return 1;
}

}  // namespace

bool from_py(PyObject* obj, IdList& out) {
    const int array = is_array(obj);
    if (array < 0) return false;
    if (array == 0) return from_py(obj, out.values);
    out.values.clear();
    int found = 0;
    // The first integer dtype that matches reads the array.
    ((found = ids_from_array<std::int64_t>(obj, out.values)) != 0 ||
     (found = ids_from_array<std::int32_t>(obj, out.values)) != 0 ||
     (found = ids_from_array<std::int16_t>(obj, out.values)) != 0 ||
     (found = ids_from_array<std::int8_t>(obj, out.values)) != 0 ||
     (found = ids_from_array<std::uint64_t>(obj, out.values)) != 0 ||
     (found = ids_from_array<std::uint32_t>(obj, out.values)) != 0 ||
     (found = ids_from_array<std::uint16_t>(obj, out.values)) != 0 ||
     (found = ids_from_array<std::uint8_t>(obj, out.values)) != 0);
    if (found != 0) return found > 0;
    PyErr_SetString(PyExc_TypeError, "expected a sequence of int or a 1-D integer numpy array");
    return false;
}

}  // namespace morvik::py
