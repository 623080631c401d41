// Binding pieces shared by the signal and injury functions: the result
// channel (a float64 array filled natively and handed to NumPy as is) and
// the 32-bit unsigned count that filter orders are given as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "python/frame.hpp"
#include "python/numpy_api.hpp"

namespace morvik::py {

// An unsigned integer argument that must also fit 32 bits: negative or past
// 64 bits fail as any unsigned argument does; between 2^32 and 2^64 it is
// OverflowError "out of range integral type conversion attempted".
struct U32Arg {
    std::uint32_t value = 0;
};
bool from_py(PyObject* obj, U32Arg& out);

// A new float64 channel of n samples. The buffer is not zero-filled (every
// sample is written by the producer) and moves into the NumPy array without
// a copy.
class ChannelOut {
public:
    explicit ChannelOut(std::size_t n) : data_(n ? new double[n] : nullptr), n_(n) {}

    std::span<double> span() { return {data_.get(), n_}; }

    // The owned array; the buffer belongs to it from here on.
    PyObject* to_array();

private:
    std::unique_ptr<double[]> data_;
    std::size_t n_;
};

// A channel argument (float64_channel_in); read like any ArrayIn.
struct Channel : ArrayIn<double, 1> {};

inline bool from_py(PyObject* obj, Channel& out) { return float64_channel_in(obj, out.keep()); }

// The samples, read when the native work starts (see ArrayIn::view).
inline std::span<const double> span_of(const Channel& c) {
    Channel::View v = c.view();
    return {v.data, v.size()};
}

}  // namespace morvik::py
