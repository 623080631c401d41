#include "platform/mapped_file.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <new>

namespace morvik {

namespace {

// Read-ahead of the whole file pays off for the sizes a deck or result file
// usually has; beyond this the page cache decides on its own, so a huge map
// does not push everything else out of memory at once.
constexpr std::size_t kWillNeedLimit = std::size_t{1} << 30;

}  // namespace

Result<std::shared_ptr<const MappedFile>> MappedFile::map(int fd, std::size_t size) {
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED) return os_error(errno);
    if (size <= kWillNeedLimit) ::madvise(address, size, MADV_WILLNEED);
    MappedFile* raw = new (std::nothrow) MappedFile(address, size);
    if (raw == nullptr) {
        ::munmap(address, size);
        return os_error(ENOMEM);
    }
    return std::shared_ptr<const MappedFile>(raw);
}

MappedFile::~MappedFile() { ::munmap(address_, size_); }

}  // namespace morvik
