#include "platform/error.hpp"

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
    return Error{ErrorKind::Io, std::move(message)};
}

}  // namespace morvik
