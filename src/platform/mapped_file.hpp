// A read-only private map of a whole open file, unmapped when the last
// SourceBytes sharing it goes away.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/error.hpp"

namespace morvik {

class MappedFile {
public:
    // Maps `size` bytes of the open file `fd` (size > 0). The descriptor may
    // be closed as soon as this returns.
    static Result<std::shared_ptr<const MappedFile>> map(int fd, std::size_t size);

    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    const char* data() const noexcept { return static_cast<const char*>(address_); }
    std::size_t size() const noexcept { return size_; }

private:
    MappedFile(void* address, std::size_t size) : address_(address), size_(size) {}

    void* address_;
    std::size_t size_;
};

}  // namespace morvik
