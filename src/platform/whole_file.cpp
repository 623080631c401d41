#include "platform/bytes.hpp"
#include "platform/fd_io.hpp"

namespace morvik {

Result<std::vector<char>> read_whole_file(const std::string& path) {
    auto opened = fdio::open_readable(path);
    if (!opened) return std::move(opened).error().in_file(path);
    fdio::ReadableFile& file = opened.value();
    std::vector<char> bytes;
    if (file.kind == fdio::SourceKind::Empty) return bytes;
    // A regular file is read to its end rather than to its recorded size:
    // files under /proc report size 0, and a file may grow meanwhile.
    auto read = fdio::read_to_end(file.fd.get(), file.size, bytes);
    if (!read) return std::move(read).error().in_file(path);
    return bytes;
}

}  // namespace morvik
