#include "python/d3plot/named_arrays.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "python/numpy_api.hpp"
#include "results/d3plot/header.hpp"

namespace morvik::py {

namespace {

// Copies this large run without the GIL: a copy of every state of a large
// family takes long enough to stall other Python threads.
constexpr std::uint64_t kReleaseGilBytes = 1u << 20;

int typenum_of(const d3plot::NamedArray& a, unsigned ws) {
    if (a.values == d3plot::ArrayValues::Real) return ws == 4 ? NumpyType<float>::num : NumpyType<double>::num;
    return ws == 4 ? NumpyType<std::int32_t>::num : NumpyType<std::int64_t>::num;
}

std::vector<std::int64_t> signed_dims(const std::vector<std::uint64_t>& dims) {
    return std::vector<std::int64_t>(dims.begin(), dims.end());
}

// Titles and other text: fixed-width byte strings, as NumPy's "S{width}".
PyObject* text_array(const d3plot::Database& db, const d3plot::NamedArray& a, const d3plot::ArraySelection& sel,
                     std::uint64_t count) {
    const std::uint64_t width = d3plot::value_bytes(a, db.control().word_size);
    Ref bytes = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(count * width)));
    if (!bytes) return nullptr;
    d3plot::copy_array(db, a, sel, PyBytes_AsString(bytes.get()));
    Ref numpy = Ref::steal(PyImport_ImportModule("numpy"));
    if (!numpy) return nullptr;
    const std::string dtype = "S" + std::to_string(width);
    Ref array = Ref::steal(PyObject_CallMethod(numpy.get(), "frombuffer", "Os", bytes.get(), dtype.c_str()));
    if (!array) return nullptr;
    return PyObject_CallMethod(array.get(), "copy", nullptr);
}

}  // namespace

PyObject* named_array(const d3plot::Database& db, const d3plot::NamedArray& a, const d3plot::ArraySelection& sel,
                      PyObject* owner) {
    const unsigned ws = db.control().word_size;
    const std::vector<std::uint64_t> dims = d3plot::selected_shape(a, sel);
    const std::vector<std::int64_t> sdims = signed_dims(dims);
    std::uint64_t count = 1;
    for (std::uint64_t d : dims) count *= d;
    if (a.values == d3plot::ArrayValues::Text) return text_array(db, a, sel, count);

    const int type = typenum_of(a, ws);
    if (auto view = d3plot::array_view(db, a, sel)) {
        return view_array_strided(type, static_cast<int>(sdims.size()), sdims.data(), view->strides.data(),
                                  view->data, owner);
    }
    const std::uint64_t bytes = count * ws;
    std::unique_ptr<char[]> buffer(new char[bytes > 0 ? bytes : 1]);
    if (bytes >= kReleaseGilBytes) {
        without_gil([&] { d3plot::copy_array(db, a, sel, buffer.get()); });
    } else {
        d3plot::copy_array(db, a, sel, buffer.get());
    }
    char* data = buffer.release();
    return owned_array_raw(type, ws, static_cast<int>(sdims.size()), sdims.data(), data, data,
                           [](void* p) { delete[] static_cast<char*>(p); });
}

PyObject* header_dict(const d3plot::Database& db) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const d3plot::HeaderValue& h : d3plot::header_values(db.control(), db.first())) {
        PyObject* value = std::visit(
            [](const auto& v) -> PyObject* {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    // Raw words: text that is not UTF-8 keeps its bytes readable.
                    return PyUnicode_DecodeLatin1(v.data(), static_cast<Py_ssize_t>(v.size()), nullptr);
                } else {
                    return to_py(v);
                }
            },
            h.value);
        if (!dict_set(dict.get(), std::string_view(h.name), value)) return nullptr;
    }
    return dict.release();
}

}  // namespace morvik::py
