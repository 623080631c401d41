#include "platform/bytes.hpp"
#include "platform/fd_io.hpp"
#include "platform/mapped_file.hpp"

namespace morvik {

SourceBytes SourceBytes::owned(std::vector<char> bytes) {
    return shared(std::make_shared<const std::vector<char>>(std::move(bytes)));
}

SourceBytes SourceBytes::shared(std::shared_ptr<const std::vector<char>> bytes) {
    SourceBytes out;
    if (bytes) {
        out.data_ = bytes->data();
        out.size_ = bytes->size();
        out.buffer_ = std::move(bytes);
    }
    return out;
}

Result<SourceBytes> SourceBytes::open_file(const std::string& path, FileKinds kinds) {
    auto opened = fdio::open_readable(path);
    if (!opened) return std::move(opened).error().in_file(path);
    fdio::ReadableFile& file = opened.value();
    if (kinds == FileKinds::RegularOnly && file.kind != fdio::SourceKind::Regular)
        return make_error(ErrorKind::Io, "not a regular file").in_file(path);

    switch (file.kind) {
        case fdio::SourceKind::Empty:
            return SourceBytes();
        case fdio::SourceKind::Stream: {
            // A pipe cannot be mapped; its bytes are read once and owned.
            std::vector<char> bytes;
            auto read = fdio::read_to_end(file.fd.get(), 0, bytes);
            if (!read) return std::move(read).error().in_file(path);
            return owned(std::move(bytes));
        }
        case fdio::SourceKind::Regular:
            break;
    }
    if (file.size == 0) return SourceBytes();
    if (file.size < kReadBelowBytes) {
        std::vector<char> bytes;
        auto read = fdio::read_to_end(file.fd.get(), file.size, bytes);
        if (!read) return std::move(read).error().in_file(path);
        return owned(std::move(bytes));
    }

    auto mapped = MappedFile::map(file.fd.get(), file.size, path);
    if (!mapped) return std::move(mapped).error().in_file(path);
    // The map keeps the file's pages reachable; the descriptor is not needed.
    (void)file.fd.close();
    SourceBytes out;
    out.map_ = std::move(mapped.value());
    out.data_ = out.map_->data();
    out.size_ = out.map_->size();
    return out;
}

Result<void> SourceBytes::intact() const {
    if (!map_) return {};
    return map_->intact();
}

Result<void> SourceBytes::detach() const {
    if (!map_) return {};
    return map_->detach();
}

}  // namespace morvik
