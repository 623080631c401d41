// NumPy exchange: the array API table loaded at run time from NumPy's
// `_ARRAY_API` capsule (no NumPy headers at build time), array inputs read in
// place when contiguous, and arrays handed back without copying.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "python/frame.hpp"

namespace morvik::py {

// Loads the API table once; on failure sets the internal-failure exception
// ("Failed to access NumPy array API capsule ...") and returns false.
bool numpy_ready();

bool is_numpy_bool(PyObject* obj);


template <class T>
struct NumpyType;
template <> struct NumpyType<double> { static constexpr int num = 12; };
template <> struct NumpyType<float> { static constexpr int num = 11; };
template <> struct NumpyType<std::int64_t> { static constexpr int num = 7; };
template <> struct NumpyType<std::int8_t> { static constexpr int num = 1; };
template <> struct NumpyType<std::uint8_t> { static constexpr int num = 2; };
template <> struct NumpyType<std::int16_t> { static constexpr int num = 3; };
template <> struct NumpyType<std::uint16_t> { static constexpr int num = 4; };
template <> struct NumpyType<std::int32_t> { static constexpr int num = 5; };
template <> struct NumpyType<std::uint32_t> { static constexpr int num = 6; };
template <> struct NumpyType<std::uint64_t> { static constexpr int num = 8; };

// Whether `obj` is a NumPy array (1), with `ndim` dimensions and a dtype
// equivalent to `typenum` for is_array_of; 0 when not, -1 with an exception
// set when NumPy cannot be loaded. A non-array never loads NumPy.
int is_array(PyObject* obj);
int is_array_of(PyObject* obj, int typenum, int ndim);

// The data pointer and shape of `arr` if it still is a C-contiguous, aligned
// array of `typenum` with `ndim` dimensions; runs no Python code.
bool array_layout(PyObject* arr, int typenum, int ndim, const void** data, std::int64_t* shape);

// A NumPy array argument of element type T and exactly Ndim dimensions.
//
// Conversion keeps a reference to the array to read (the caller's own when it
// is C-contiguous and aligned, else a private contiguous copy) but takes no
// data pointer: converting a later argument can run Python code (`__float__`,
// `__index__`, an array subclass's `__array_finalize__`) that resizes,
// reshapes or retypes this array and frees its old memory. `view()` reads the
// pointer and shape when the native work starts, after every argument has
// been converted and while no Python code can run, and checks the layout
// again; an array changed into something else fails with TypeError.
template <class T, int Ndim>
class ArrayIn {
public:
    struct View {
        const T* data = nullptr;
        std::int64_t shape[Ndim] = {};
        std::size_t size() const {
            std::size_t n = 1;
            for (int i = 0; i < Ndim; ++i) n *= static_cast<std::size_t>(shape[i]);
            return n;
        }
    };

    // Call only where no Python code runs between this and the last read of
    // the view (the run step of a binding).
    View view() const {
        View v;
        const void* data = nullptr;
        if (!array_layout(keep_.get(), NumpyType<T>::num, Ndim, &data, v.shape))
            throw Failure(Error{ErrorKind::Type, "an array argument was changed while the arguments were converted"});
        v.data = static_cast<const T*>(data);
        return v;
    }

    PyObject* object() const { return keep_.get(); }
    Ref& keep() { return keep_; }

private:
    Ref keep_;
};

// Conversion: a NumPy array of exactly `ndim` dimensions; `keep` is set to
// the array to read. An int64 argument takes integers of any width, a
// float64 or float32 one integers and floats of any width, in any byte
// order and layout: those are converted in one copy (an unsigned value past
// the int64 range raises OverflowError). Anything else is a TypeError: "'{}'
// object is not an instance of 'ndarray'" for a non-array, "expected a 2-D
// array of integers, got a 1-D ndarray of dtype float32" for an array.
bool array_in(PyObject* obj, int typenum, int ndim, Ref& keep);

// The same for any number of dimensions and without raising for what is not
// such an array: 1 with `keep` set (C order, `typenum`), 0 when `obj` is no
// array of integers or floats (no exception set), -1 on failure.
int numeric_array_in(PyObject* obj, int typenum, Ref& keep);

// The number of dimensions of a NumPy array, its dtype number (NumPy's
// type_num) and its dtype's name as NumPy prints it ("float16", ">f8").
int array_ndim(PyObject* arr);
int dtype_number(PyObject* arr);
std::string dtype_name(PyObject* arr);

// One C-contiguous copy of the array `arr` as `typenum` in the machine's byte
// order, cast as NumPy casts (the caller chose a type that holds the values);
// empty with an exception set on failure.
Ref contiguous_as(PyObject* arr, int typenum);

// A sampled channel: any one-dimensional array of real numbers (integers
// and floats of any width) or anything NumPy reads as one (a list, a
// tuple), converted to contiguous float64 as NumPy converts; float64 input
// that is already contiguous is kept as it is. Anything else fails with
// TypeError "expected a 1-D array of numbers, got ...".
bool float64_channel_in(PyObject* obj, Ref& keep);

// Any number of dimensions: 1 when `obj` is an array of that element type
// (`keep` set to the array to read in C order, as for ArrayIn), 0 when it is
// not (no exception set), -1 on failure (exception set).
int array_in_any(PyObject* obj, int typenum, Ref& keep);

// The data pointer and shape of `arr` if it still is a C-contiguous, aligned
// array of `typenum`; runs no Python code. As ArrayIn::view, call it only
// once every argument has been converted.
bool array_layout_any(PyObject* arr, int typenum, const void** data, std::vector<std::int64_t>& shape);

template <class T, int Ndim>
bool from_py(PyObject* obj, ArrayIn<T, Ndim>& out) {
    return array_in(obj, NumpyType<T>::num, Ndim, out.keep());
}

// A writeable array over a native buffer, without copying: the buffer moves
// into a small holder object that becomes the array's base and frees it.
PyObject* owned_array_raw(int typenum, std::size_t elsize, int ndim, const std::int64_t* dims, void* data,
                          void* owner, void (*destroy)(void*));

template <class T>
PyObject* owned_array(std::vector<T>&& values, std::initializer_list<std::int64_t> dims) {
    auto* holder = new std::vector<T>(std::move(values));
    std::vector<std::int64_t> d(dims);
    return owned_array_raw(NumpyType<T>::num, sizeof(T), static_cast<int>(d.size()), d.data(), holder->data(),
                           holder, [](void* p) { delete static_cast<std::vector<T>*>(p); });
}

// A native buffer of `size` elements left uninitialised, for results that
// are written whole before they are handed out: a huge std::vector would
// first write zeros over every element.
template <class T>
class ArrayBuffer {
public:
    explicit ArrayBuffer(std::size_t size) : data_(new T[size]), size_(size) {}
    T* data() { return data_.get(); }
    std::size_t size() const { return size_; }
    T* release() { return data_.release(); }

private:
    std::unique_ptr<T[]> data_;
    std::size_t size_;
};

template <class T>
PyObject* owned_array(ArrayBuffer<T>&& buffer, std::initializer_list<std::int64_t> dims) {
    std::vector<std::int64_t> d(dims);
    T* data = buffer.release();
    return owned_array_raw(NumpyType<T>::num, sizeof(T), static_cast<int>(d.size()), d.data(), data, data,
                           [](void* p) { delete[] static_cast<T*>(p); });
}

template <class T>
PyObject* owned_array(std::vector<T>&& values) {
    const auto n = static_cast<std::int64_t>(values.size());
    return owned_array(std::move(values), {n});
}

// A read-only array over memory owned by `owner` (a map); `owner` is kept
// alive as the array's base.
PyObject* view_array_raw(int typenum, int ndim, const std::int64_t* dims, const void* data, PyObject* owner);

// The same with explicit byte strides, for views that step through a map
// (a block of every state: one stride per state record).
PyObject* view_array_strided(int typenum, int ndim, const std::int64_t* dims, const std::int64_t* strides,
                             const void* data, PyObject* owner);

template <class T>
PyObject* view_array(const T* data, std::initializer_list<std::int64_t> dims, PyObject* owner) {
    std::vector<std::int64_t> d(dims);
    return view_array_raw(NumpyType<T>::num, static_cast<int>(d.size()), d.data(), data, owner);
}

}  // namespace morvik::py
