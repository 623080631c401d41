// The one error type of the native core. Every failure that reaches the
// Python boundary is an Error: a kind (which decides the exception class),
// a message shown to the user verbatim, and, where the failing code knows
// it, the place in the input it was reading (added to the exception as a
// note, so the message itself stays exactly as documented).
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace morvik {

// Kinds are domains of failure, not exception classes; the binding maps each
// to the exception users of that operation expect. Input problems are never
// Internal: that kind means the core itself is broken.
enum class ErrorKind : std::uint8_t {
    Io,        // the operating system refused a file operation (OSError; its subclass from os_code)
    Parse,     // a file's bytes break its format (RuntimeError)
    Range,     // an index outside what exists (IndexError)
    Overflow,  // a number outside what its native type holds (OverflowError)
    NotFound,  // a name, path or id that names nothing (KeyError)
    Usage,     // an argument value the call cannot work with (ValueError)
    Type,      // an argument of a type the call does not take (TypeError)
    Runtime,   // valid input that cannot be carried through, e.g. an unresolvable root (RuntimeError)
    Internal,  // a broken invariant of the core (InternalFailure)
};

// Where in the input a failure happened; every part is optional.
struct Location {
    std::string path;
    std::optional<std::uint64_t> byte_offset;
    std::optional<std::uint64_t> line;   // 1-based, in the file as read
    std::optional<std::uint64_t> block;  // 0-based block index of a keyword file
    std::optional<std::uint64_t> state;  // 0-based state of a result database

    bool empty() const noexcept {
        return path.empty() && !byte_offset && !line && !block && !state;
    }
    // "in model.k, line 12, byte 340"; empty when nothing is known.
    std::string describe() const;
};

struct Error {
    ErrorKind kind = ErrorKind::Internal;
    std::string message;
    int os_code = 0;      // errno of an Io error raised by the operating system, else 0
    std::string os_path;  // the path the system failed on, when it is not where.path
    Location where;

    // Fluent setters, so that a place is added where it is known:
    //   return os_error(errno).in_file(path);
    Error&& in_file(std::string path) && { where.path = std::move(path); return std::move(*this); }
    Error&& on_path(std::string path) && { os_path = std::move(path); return std::move(*this); }
    Error&& at_byte(std::uint64_t offset) && { where.byte_offset = offset; return std::move(*this); }
    Error&& at_line(std::uint64_t line) && { where.line = line; return std::move(*this); }
    Error&& in_block(std::uint64_t block) && { where.block = block; return std::move(*this); }
    Error&& in_state(std::uint64_t state) && { where.state = state; return std::move(*this); }
};

inline Error make_error(ErrorKind kind, std::string message) {
    Error e;
    e.kind = kind;
    e.message = std::move(message);
    return e;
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
    Error err_;
    bool failed_ = false;
};

}  // namespace morvik
