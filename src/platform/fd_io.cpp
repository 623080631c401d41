#include "platform/fd_io.hpp"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace morvik::fdio {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

int Descriptor::release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

Result<void> Descriptor::close() {
    int fd = release();
    if (fd < 0) return {};
    // Linux releases the descriptor even when close fails, so it is never
    // retried (a retry could close a descriptor another thread just got).
    if (::close(fd) != 0 && errno != EINTR) return os_error(errno);
    return {};
}

Result<ReadableFile> open_readable(const std::string& path) {
    if (names_no_file(path)) return os_error(EINVAL);
    int raw;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return os_error(errno);
    ReadableFile file;
    file.fd = Descriptor(raw);

    struct stat info;
    if (::fstat(raw, &info) != 0) return file;  // size unknown: empty
    if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
    if (S_ISREG(info.st_mode)) {
        if (info.st_size < 0) return file;
        if (static_cast<std::uintmax_t>(info.st_size) >
            static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max()) ||
            static_cast<std::uintmax_t>(info.st_size) >
                static_cast<std::uintmax_t>(std::numeric_limits<std::size_t>::max())) {
            return os_error(EFBIG);
        }
        file.kind = SourceKind::Regular;
        file.size = static_cast<std::size_t>(info.st_size);
        return file;
    }
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
        // The non-blocking open only served to not wait for a writer; the
        // reads themselves should wait for data.
        int flags = ::fcntl(raw, F_GETFL);
        if (flags >= 0) ::fcntl(raw, F_SETFL, flags & ~O_NONBLOCK);
        file.kind = SourceKind::Stream;
        return file;
    }
    // Devices report no size; reading one (think /dev/zero) may never end.
    return file;
}

Result<std::string> read_head(const std::string& path, std::size_t max_bytes) {
    Result<ReadableFile> opened = open_readable(path);
    if (!opened) return std::move(opened).error();
    std::string out;
    if (opened->kind != SourceKind::Regular) return out;
    out.resize(std::min(max_bytes, opened->size));
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::pread(opened->fd.get(), out.data() + got, out.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(errno);
        if (n == 0) break;  // the file shrank since its size was read
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

Result<void> read_to_end(int fd, std::size_t hint, std::vector<char>& out) {
    const std::size_t start = out.size();
    std::size_t filled = start;
    // One spare byte past the expected size lets the end of file show up
    // without growing the buffer.
    std::size_t capacity = start + (hint > 0 ? hint + 1 : std::size_t{64} * 1024);
    out.resize(capacity);
    for (;;) {
        if (filled == capacity) {
            capacity = capacity + capacity / 2 + 4096;
            out.resize(capacity);
        }
        ssize_t got = ::read(fd, out.data() + filled, capacity - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            out.resize(start);
            return os_error(err);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    out.resize(filled);
    return {};
}

Result<void> write_all(int fd, const char* data, std::size_t size) {
    // Large single writes are split: some systems reject counts past 2 GiB.
    constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
    while (size > 0) {
        std::size_t chunk = size < kMaxChunk ? size : kMaxChunk;
        ssize_t put = ::write(fd, data, chunk);
        if (put < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (put == 0) return os_error(EIO);
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return {};
}

Result<void> write_all_at(int fd, const char* data, std::uint64_t size, std::uint64_t offset) {
    constexpr std::uint64_t kMaxChunk = std::uint64_t{1} << 30;  // as write_all
    while (size > 0) {
        const auto chunk = static_cast<std::size_t>(size < kMaxChunk ? size : kMaxChunk);
        const ssize_t put = ::pwrite(fd, data, chunk, static_cast<off_t>(offset));
        if (put < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (put == 0) return os_error(EIO);
        data += put;
        size -= static_cast<std::uint64_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
    return {};
}

Result<void> write_all(int fd, std::span<const std::string_view> pieces) {
    // At most this many pieces per call (the system's IOV_MAX is 1024) and
    // the same 1 GiB cap per call as a single write.
    constexpr std::size_t kMaxPieces = 512;
    constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
    std::size_t next = 0;      // first piece not wholly written
    std::size_t skip = 0;      // bytes of pieces[next] already written
    while (next < pieces.size()) {
        iovec parts[kMaxPieces];
        int count = 0;
        std::size_t total = 0;
        for (std::size_t i = next; i < pieces.size() && count < static_cast<int>(kMaxPieces) && total < kMaxChunk; ++i) {
            std::size_t from = i == next ? skip : 0;
            std::size_t length = pieces[i].size() - from;
            if (length > kMaxChunk - total) length = kMaxChunk - total;
            if (length == 0) continue;
            parts[count].iov_base = const_cast<char*>(pieces[i].data() + from);
            parts[count].iov_len = length;
            ++count;
            total += length;
        }
        if (count == 0) break;  // only empty pieces left
        ssize_t put = ::writev(fd, parts, count);
        if (put < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (put == 0) return os_error(EIO);
        // Advance past what was written, piece by piece.
        auto done = static_cast<std::size_t>(put);
        while (done > 0 && next < pieces.size()) {
            const std::size_t left = pieces[next].size() - skip;
            if (done < left) {
                skip += done;
                done = 0;
            } else {
                done -= left;
                ++next;
                skip = 0;
            }
        }
        while (next < pieces.size() && pieces[next].size() == skip) {
            ++next;
            skip = 0;
        }
    }
    return {};
}

Result<void> write_all_streaming(int fd, std::span<const std::string_view> pieces, std::size_t window) {
#if defined(__linux__)
    std::size_t total = 0;
    for (std::string_view piece : pieces) total += piece.size();
    if (window == 0 || total < 2 * window) return write_all(fd, pieces);
    std::vector<std::string_view> batch;
    std::size_t filled = 0;
    off_t start = 0;           // of the window being gathered
    off_t previous = -1;       // of the window handed to the disk before it
    bool hints = true;         // false once the file refuses them
    auto flush = [&]() -> Result<void> {
        if (auto written = write_all(fd, batch); !written) return written;
        if (hints && previous >= 0 &&
            ::sync_file_range(fd, previous, static_cast<off_t>(window),
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
            hints = false;
        if (hints && ::sync_file_range(fd, start, static_cast<off_t>(filled), SYNC_FILE_RANGE_WRITE) != 0)
            hints = false;
        previous = start;
        start += static_cast<off_t>(filled);
        batch.clear();
        filled = 0;
        return {};
    };
    for (std::string_view piece : pieces) {
        while (!piece.empty()) {
            const std::size_t take = std::min(piece.size(), window - filled);
            batch.push_back(piece.substr(0, take));
            piece.remove_prefix(take);
            filled += take;
            if (filled == window)
                if (auto flushed = flush(); !flushed) return flushed;
        }
    }
    if (filled > 0) return flush();
    return {};
#else
    (void)window;
    return write_all(fd, pieces);
#endif
}

}  // namespace morvik::fdio
