// The one error type of the native core. Every failure that reaches the
// Python boundary is an Error: a kind (which decides the exception class)
// and a message that is shown to the user verbatim.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace morvik {

enum class ErrorKind : std::uint8_t {
    NotFound,     // KeyError
    Index,        // IndexError
    Value,        // ValueError
    Type,         // TypeError
    Runtime,      // RuntimeError
    MissingFile,  // FileNotFoundError
    Io,           // OSError
    Overflow,     // OverflowError
    Internal,     // internal-failure exception (derives from BaseException)
};

struct Error {
    ErrorKind kind;
    std::string message;
};

inline Error make_error(ErrorKind kind, std::string message) {
    return Error{kind, std::move(message)};
}

// "{description} (os error {code})", the text of every operating-system failure.
Error os_error(int errno_value);

// A broken invariant. Thrown (never returned) so that it can cross the worker
// pool and any depth of calls; the binding turns it into the internal failure.
class InternalError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Failures carried as exceptions through code that cannot return a Result,
// such as pool tasks; the pool rethrows them on the calling thread and the
// binding maps them like a returned Error.
class Failure : public std::exception {
public:
    explicit Failure(Error e) : error_(std::move(e)) {}
    const Error& error() const noexcept { return error_; }
    const char* what() const noexcept override { return error_.message.c_str(); }

private:
    Error error_;
};

// A value or an Error. Small on purpose: just what the core needs.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& operator*() & { return std::get<0>(v_); }

    const Error& error() const& { return std::get<1>(v_); }
    Error&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Error> v_;
};

struct Unit {};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : err_(std::move(error)), failed_(true) {}

    bool ok() const noexcept { return !failed_; }
    explicit operator bool() const noexcept { return ok(); }
    const Error& error() const& { return err_; }
    Error&& error() && { return std::move(err_); }

private:
    Error err_{ErrorKind::Internal, {}};
    bool failed_ = false;
};

}  // namespace morvik
