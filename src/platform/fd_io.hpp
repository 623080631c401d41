// Low-level file descriptor helpers shared by the whole-file readers and
// the atomic writer: opening for reading with the checks every reader
// needs, and read/write loops that survive partial transfers and EINTR.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace morvik::fdio {

// Owns one open descriptor and closes it on destruction.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();

    int get() const noexcept { return fd_; }
    int release() noexcept;
    // Closes now and reports the error close gives (NFS reports write
    // errors only here).
    Result<void> close();

private:
    int fd_ = -1;
};

// How the bytes of an opened file are to be read.
enum class SourceKind {
    Regular,  // a regular file of `size` bytes: map it or read it
    Stream,   // a pipe or socket: read until end of file
    Empty,    // size unknown, or a device: treated as an empty file
};

struct ReadableFile {
    Descriptor fd;
    SourceKind kind = SourceKind::Empty;
    std::size_t size = 0;  // for Regular
};

// A path with a NUL byte names no file: the system would read it only up
// to the NUL and reach another file. Such paths fail with EINVAL.
inline bool names_no_file(const std::string& path) {
    return path.find('\0') != std::string::npos;
}

// Opens `path` read-only without blocking on a FIFO that has no writer,
// and classifies it. A directory fails with EISDIR; a size that does not
// fit the address space fails with EFBIG.
Result<ReadableFile> open_readable(const std::string& path);

// The first `max_bytes` bytes of the file at `path` (fewer when it is
// shorter), without waiting: a stream or a device gives nothing, since
// reading one would take bytes meant for another reader or block.
Result<std::string> read_head(const std::string& path, std::size_t max_bytes);

// Reads until end of file, appending to `out`; `hint` is the expected size.
Result<void> read_to_end(int fd, std::size_t hint, std::vector<char>& out);

// Writes all of [data, data + size).
Result<void> write_all(int fd, const char* data, std::size_t size);

// Writes all of [data, data + size) at byte `offset` of the file, leaving
// the descriptor's position where it was.
Result<void> write_all_at(int fd, const char* data, std::uint64_t size, std::uint64_t offset);

// Writes the pieces one after another, as one file's bytes (gathered
// writes: large arrays go to the file without first being copied together).
Result<void> write_all(int fd, std::span<const std::string_view> pieces);

// The bytes a streaming write lets pile up in the page cache before it waits
// for the disk: two windows.
inline constexpr std::size_t kWritebackWindow = std::size_t{64} << 20;

// Writes the pieces as write_all does, for a file that is to be fsynced.
// Each window of a large file is handed to the disk as soon as it is
// written, after waiting for the window before it: copying into the page
// cache and writing to the disk then overlap instead of taking turns (a
// plain write of gigabytes fills the cache first and leaves the whole disk
// write to the fsync), and dirty pages never pile up. The hints change no
// byte and need not be honoured: where the system or the file system has
// none, this is write_all.
Result<void> write_all_streaming(int fd, std::span<const std::string_view> pieces,
                                 std::size_t window = kWritebackWindow);

}  // namespace morvik::fdio
