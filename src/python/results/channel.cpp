#include "python/results/channel.hpp"

namespace morvik::py {

bool from_py(PyObject* obj, U32Arg& out) {
    std::uint64_t v = 0;
    if (!from_py(obj, v)) return false;
    if (v > UINT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return false;
    }
    out.value = static_cast<std::uint32_t>(v);
    return true;
}

PyObject* ChannelOut::to_array() {
    const std::int64_t dims[1] = {static_cast<std::int64_t>(n_)};
    double* data = data_.release();
    return owned_array_raw(NumpyType<double>::num, sizeof(double), 1, dims, data, data,
                           [](void* p) { delete[] static_cast<double*>(p); });
}

}  // namespace morvik::py
