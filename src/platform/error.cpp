#include "platform/error.hpp"
#include "platform/assert.hpp"

#include <cstring>

namespace morvik {

namespace {

// strerror_r comes in two flavours (GNU returns the text, XSI fills the
// buffer and returns a status); overloads pick whichever the C library has.
[[maybe_unused]] const char* describe(char* result, const char*) { return result; }
[[maybe_unused]] const char* describe(int status, const char* buffer) {
    return status == 0 ? buffer : nullptr;
}

}  // namespace

Error os_error(int errno_value) {
    char buffer[256];
    buffer[0] = '\0';
    const char* text = describe(strerror_r(errno_value, buffer, sizeof buffer), buffer);
    std::string message;
    if (text != nullptr && text[0] != '\0') {
        message = text;
    } else {
        message = "Unknown error " + std::to_string(errno_value);
    }
    message += " (os error ";
    message += std::to_string(errno_value);
    message += ')';
    Error e = make_error(ErrorKind::Io, std::move(message));
    e.os_code = errno_value;
    return e;
}

std::string Location::describe() const {
    std::string out;
    auto add = [&](const char* label, const std::string& value) {
        out += out.empty() ? "" : ", ";
        out += label;
        out += value;
    };
    if (!path.empty()) add("in ", path);
    if (block) add("block ", std::to_string(*block));
    if (state) add("state ", std::to_string(*state));
    if (line) add("line ", std::to_string(*line));
    if (byte_offset) add("byte ", std::to_string(*byte_offset));
    return out;
}

namespace detail {

void assertion_failed(const char* condition, const char* what, const char* file, int line) {
    throw InternalError(std::string(what) + " (" + condition + " failed at " + file + ":" + std::to_string(line) + ")");
}

}  // namespace detail

}  // namespace morvik
