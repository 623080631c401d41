// Text quoted for an error message as a Python string literal shows it
// ('a,b', 'NODE\n*END'), so that a refused line break, tab or quote is
// visible rather than breaking the message.
#pragma once

#include <string>
#include <string_view>

namespace morvik {

inline std::string quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\'': out += "\\'"; break;
            case '\\': out += "\\\\"; break;
            default: out += c;
        }
    }
    return out + "'";
}

}  // namespace morvik
