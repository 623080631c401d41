#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/bytes.hpp"
#include "platform/fd_io.hpp"
#include "platform/pool.hpp"

namespace morvik {

namespace {

// Maps memory under the pages wholly inside [begin, end) before a read
// fills them: one call that faults in a run of pages costs less than the
// read taking a fault at every page. Only a hint: where the system has no
// such call, the read takes the faults.
void populate(char* begin, char* end) {
#if defined(__linux__)
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it, which costs nothing
#endif
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) & ~(page - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)begin;
    (void)end;
#endif
}

// Fills `out` with the first out.size() bytes of the file: 0 on success,
// else the errno of the first failure (EIO when the file ended early).
int read_pieces(int fd, OwnedBytes& out, std::size_t piece_bytes) {
    std::atomic<int> failure{0};
    pool::for_each_range(out.size(), std::max<std::size_t>(piece_bytes, 1), [&](std::size_t begin, std::size_t end) {
        populate(out.data() + begin, out.data() + end);
        while (begin < end && failure.load(std::memory_order_relaxed) == 0) {
            const ssize_t got = ::pread(fd, out.data() + begin, end - begin, static_cast<off_t>(begin));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                int expected = 0;
                failure.compare_exchange_strong(expected, got < 0 ? errno : EIO);
                return;
            }
            begin += static_cast<std::size_t>(got);
        }
    });
    return failure.load();
}

}  // namespace

Result<OwnedBytes> read_whole_file(const std::string& path, std::size_t piece_bytes) {
    auto opened = fdio::open_readable(path);
    if (!opened) return std::move(opened).error().in_file(path);
    fdio::ReadableFile& file = opened.value();
    if (file.kind == fdio::SourceKind::Empty) return OwnedBytes();
    if (file.kind == fdio::SourceKind::Regular && file.size > 0) {
        OwnedBytes bytes(file.size);
        const int failure = read_pieces(file.fd.get(), bytes, piece_bytes);
        if (failure != 0 && failure != EIO) return os_error(failure).in_file(path);
        // A file that grew or shrank meanwhile is read again from the start,
        // to its end, as any other file is.
        char probe;
        if (failure == 0 && ::pread(file.fd.get(), &probe, 1, static_cast<off_t>(file.size)) == 0) return bytes;
    }
    // A regular file is read to its end rather than to its recorded size:
    // files under /proc report size 0, and a file may grow meanwhile.
    std::vector<char> read_bytes;
    auto read = fdio::read_to_end(file.fd.get(), file.size, read_bytes);
    if (!read) return std::move(read).error().in_file(path);
    OwnedBytes bytes(read_bytes.size());
    if (!read_bytes.empty()) std::memcpy(bytes.data(), read_bytes.data(), read_bytes.size());
    return bytes;
}

}  // namespace morvik
