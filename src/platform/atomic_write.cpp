#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>

#include "platform/bytes.hpp"
#include "platform/fd_io.hpp"
#include "platform/hashing.hpp"
#include "platform/mapped_file.hpp"
#include "platform/paths.hpp"

namespace morvik {

namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit for ELOOP

struct Target {
    std::string path;  // the real file to replace, after following links
    bool exists = false;
    struct stat info {};
};

// Follows the chain of symbolic links from `path` to the file that would be
// written, even when the last link points to a name that does not exist yet.
Result<Target> resolve_target(const std::string& path) {
    Target target;
    target.path = path;
    for (int hop = 0;; ++hop) {
        struct stat info;
        if (::lstat(target.path.c_str(), &info) != 0) {
            if (errno == ENOENT) return target;
            return os_error(errno);
        }
        if (!S_ISLNK(info.st_mode)) {
            // stat rather than lstat info: a trailing-slash path may name a
            // directory through a link.
            if (::stat(target.path.c_str(), &target.info) != 0) return os_error(errno);
            target.exists = true;
            return target;
        }
        if (hop == kMaxLinkHops) return os_error(ELOOP);
        std::string link(PATH_MAX, '\0');
        ssize_t len;
        for (;;) {
            len = ::readlink(target.path.c_str(), link.data(), link.size());
            if (len < 0) return os_error(errno);
            if (static_cast<std::size_t>(len) < link.size()) break;
            link.resize(link.size() * 2);
        }
        link.resize(static_cast<std::size_t>(len));
        target.path = paths::join(paths::parent_dir(target.path), link);
    }
}

std::string_view base_name(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A fresh suffix for a temporary name; collisions are retried anyway.
std::string random_suffix() {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t parts[3] = {
        counter.fetch_add(1, std::memory_order_relaxed),
        static_cast<std::uint64_t>(::getpid()),
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
    };
    std::uint64_t h = hash_bytes(parts, sizeof parts, process_hash_seed());
    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string out(6, 'x');
    for (char& c : out) {
        c = kAlphabet[h % 62];
        h /= 62;
    }
    return out;
}

// Creates `.<name>.XXXXXX.tmp` next to the target. The mode 0666 goes
// through the umask (and any default ACL) exactly as for a new file.
Result<fdio::Descriptor> create_temp(const std::string& folder, std::string_view name,
                                     std::string& temp_path, int& failure) {
    // Leave room for the decoration within the 255-byte name limit.
    if (name.size() > 200) name = name.substr(0, 200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_path = folder;
        if (temp_path.empty() || temp_path.back() != '/') temp_path += '/';
        temp_path += '.';
        temp_path += name;
        temp_path += '.';
        temp_path += random_suffix();
        temp_path += ".tmp";
        int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                        0666);
        if (fd >= 0) return fdio::Descriptor(fd);
        if (errno != EEXIST && errno != EINTR) {
            failure = errno;
            return os_error(errno);
        }
    }
    failure = EEXIST;
    return os_error(EEXIST);
}

// Something that is neither a regular file nor a directory (a FIFO, a
// device): replacing it would remove the node, so it is written in place.
// The open does not wait: a FIFO without a reader fails at once (ENXIO)
// instead of blocking until one comes, and a device that waits for a
// carrier does not block either. The writes then wait as usual.
Result<void> write_to_node(const std::string& path, std::span<const std::string_view> bytes) {
    int raw;
    do {
        raw = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return os_error(errno);
    fdio::Descriptor fd(raw);
    const int flags = ::fcntl(raw, F_GETFL);
    if (flags < 0 || ::fcntl(raw, F_SETFL, flags & ~O_NONBLOCK) != 0) return os_error(errno);
    auto written = fdio::write_all(fd.get(), bytes);
    if (!written) return written;
    return fd.close();
}

// A file's bytes, streamed to the disk as they are written when they are to
// be flushed anyway; otherwise left in the page cache as a plain write does.
Result<void> write_content(int fd, std::span<const std::string_view> bytes, Durability durability) {
    return durability == Durability::Flushed ? fdio::write_all_streaming(fd, bytes) : fdio::write_all(fd, bytes);
}

// A regular file rewritten where it is: its hard links keep sharing it, and
// a folder that takes no new files does not matter. Not atomic, so only used
// where replacing cannot work or would break links. Maps of this file in
// this process are detached first: they keep the bytes they were made with
// instead of seeing the new ones (or faulting where the file got shorter).
Result<void> write_in_place(const std::string& path, std::span<const std::string_view> bytes,
                            Durability durability) {
    int raw;
    do {
        raw = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return os_error(errno);
    fdio::Descriptor fd(raw);
    struct stat info;
    if (::fstat(raw, &info) != 0) return os_error(errno);
    if (auto detached = MappedFile::detach_file(info.st_dev, info.st_ino); !detached) return detached;
    // Written first and cut after, so the file is never shorter than its
    // new content meanwhile.
    if (auto written = write_content(fd.get(), bytes, durability); !written) return written;
    off_t length = 0;
    for (std::string_view piece : bytes) length += static_cast<off_t>(piece.size());
    if (::ftruncate(raw, length) != 0) return os_error(errno);
    if (durability == Durability::Flushed && ::fsync(raw) != 0 && errno != EINVAL) return os_error(errno);
    return fd.close();
}

// A large file about to be replaced gives back its cached pages before the
// new bytes are written, when none of them is dirty: the new bytes then go
// into memory just freed instead of memory the system must find (on a
// virtual machine, memory it may have to ask the host for again, which can
// make a write of gigabytes several times slower), and the cache never
// holds both files at once. A dirty page would first be written to the disk,
// only to be deleted with the file, so then nothing is dropped. Readers lose
// nothing: pages a map uses are never dropped, and any other page is read
// again from the old file if it is asked for. Only a hint: where the system
// cannot tell dirty pages (cachestat, Linux 6.5), nothing is dropped.
void drop_clean_cache(const std::string& path, const struct stat& info) {
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
    constexpr off_t kLargeFile = off_t{64} << 20;
    if (info.st_size < kLargeFile) return;
    constexpr long kCachestat = 451;  // its number on x86-64 and AArch64 alike
    struct Range {
        std::uint64_t offset, length;  // length 0: to the end of the file
    } range{0, 0};
    struct Stat {
        std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
    } stat{};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return;
    if (::syscall(kCachestat, fd, &range, &stat, 0) == 0 && stat.dirty == 0 && stat.writeback == 0 && stat.cached > 0)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
#else
    (void)path;
    (void)info;
#endif
}

bool folder_refuses_new_files(int err) { return err == EACCES || err == EPERM || err == EROFS; }

void sync_folder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A replacement written but not yet in place: the bytes sit in `temp`, to be
// renamed over `target`. A target that cannot be replaced is written where
// it stands instead (`direct`), and only when committed: that write cannot
// be undone, so in a set of files it waits until every other file is staged.
struct Staged {
    enum class Direct : std::uint8_t { No, InPlace, Node };
    std::string target;
    std::string temp;
    std::string folder;
    Direct direct = Direct::No;
    Durability durability = Durability::Flushed;
    bool replaces = false;  // a regular file stood at the target when staged
    std::span<const std::string_view> bytes;  // for a direct write
};

void discard(const Staged& staged) {
    if (!staged.temp.empty()) ::unlink(staged.temp.c_str());
}

// Puts a cached replacement in place by trading names with the old file,
// then removes the old file from under the temporary name. A rename over an
// existing file would do the same for readers, but ext4 (auto_da_alloc)
// writes the whole new file out to the disk before such a rename returns:
// the disk write a cached write exists to avoid. False where the exchange
// cannot be made (no such file system support, the target gone); the
// caller then renames.
bool exchange_into_place(const Staged& staged) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
    if (::renameat2(AT_FDCWD, staged.temp.c_str(), AT_FDCWD, staged.target.c_str(), RENAME_EXCHANGE) != 0) return false;
    struct stat info;
    if (::lstat(staged.temp.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        ::unlink(staged.temp.c_str());
        return true;
    }
    // Something else took the target's place since it was staged (a folder,
    // a link): trade back, and let the rename meet it as it would have.
    ::renameat2(AT_FDCWD, staged.temp.c_str(), AT_FDCWD, staged.target.c_str(), RENAME_EXCHANGE);
    return false;
#else
    (void)staged;
    return false;
#endif
}

Result<void> commit(const Staged& staged) {
    if (staged.direct == Staged::Direct::InPlace) return write_in_place(staged.target, staged.bytes, staged.durability);
    if (staged.direct == Staged::Direct::Node) return write_to_node(staged.target, staged.bytes);
    if (staged.durability == Durability::Cached && staged.replaces && exchange_into_place(staged)) return {};
    if (::rename(staged.temp.c_str(), staged.target.c_str()) != 0) {
        const int err = errno;
        discard(staged);
        return os_error(err);
    }
    if (staged.durability == Durability::Flushed) sync_folder(staged.folder);
    return {};
}

Result<Staged> stage_file(const std::string& path, std::span<const std::string_view> bytes,
                          Durability durability) {
    if (path.empty()) return os_error(ENOENT);
    if (fdio::names_no_file(path)) return os_error(EINVAL);
    auto resolved = resolve_target(path);
    if (!resolved) return std::move(resolved).error();
    const Target& target = resolved.value();

    const std::string_view name = base_name(target.path);
    if (target.exists && S_ISDIR(target.info.st_mode)) return os_error(EISDIR);
    if (name.empty() || name == "." || name == "..") return os_error(EISDIR);
    Staged staged;
    staged.target = target.path;
    staged.durability = durability;
    auto direct = [&](Staged::Direct how) -> Result<Staged> {
        staged.direct = how;
        staged.bytes = bytes;
        return staged;
    };
    if (target.exists && !S_ISREG(target.info.st_mode)) return direct(Staged::Direct::Node);
    // Replacing a file with other hard links would split it from them.
    if (target.exists && target.info.st_nlink > 1) return direct(Staged::Direct::InPlace);

    staged.replaces = target.exists;
    if (target.exists) drop_clean_cache(target.path, target.info);
    staged.folder = paths::parent_dir(target.path);
    int failure = 0;
    auto created = create_temp(staged.folder, name, staged.temp, failure);
    if (!created) {
        staged.temp.clear();
        // A folder that takes no new files may still hold a writable target.
        if (target.exists && folder_refuses_new_files(failure) && ::access(target.path.c_str(), W_OK) == 0)
            return direct(Staged::Direct::InPlace);
        return std::move(created).error();
    }
    fdio::Descriptor fd = std::move(created.value());

    auto fail = [&](Error error) -> Result<Staged> {
        fd = fdio::Descriptor();
        discard(staged);
        return error;
    };

    if (auto written = write_content(fd.get(), bytes, durability); !written) {
        return fail(std::move(written).error());
    }
    if (durability == Durability::Flushed && ::fsync(fd.get()) != 0 && errno != EINVAL) return fail(os_error(errno));
    if (target.exists) {
        // The replacement keeps the old file's owner where allowed and its
        // permission bits; set-id bits only when the owner is unchanged.
        const bool same_owner = ::fchown(fd.get(), target.info.st_uid, target.info.st_gid) == 0 ||
                                target.info.st_uid == ::geteuid();
        ::fchmod(fd.get(), target.info.st_mode & (same_owner ? 07777 : 0777));
    }
    if (auto closed = fd.close(); !closed) return fail(std::move(closed).error());
    return staged;
}

}  // namespace

Result<void> write_file_atomic(const std::string& path, std::string_view bytes, Durability durability) {
    return write_file_atomic(path, std::span<const std::string_view>(&bytes, 1), durability);
}

Result<void> write_file_atomic(const std::string& path, std::span<const std::string_view> pieces,
                               Durability durability) {
    auto staged = stage_file(path, pieces, durability);
    if (!staged) return std::move(staged).error().in_file(path);
    Result<void> moved = commit(staged.value());
    if (!moved) return std::move(moved).error().in_file(path);
    return moved;
}

Result<void> write_files_atomic(std::span<const FileWrite> files, Durability durability) {
    std::vector<Staged> staged;
    staged.reserve(files.size());
    for (const FileWrite& file : files) {
        auto one = stage_file(file.path, std::span<const std::string_view>(&file.bytes, 1), durability);
        if (!one) {
            for (const Staged& s : staged) discard(s);
            return std::move(one).error().in_file(file.path);
        }
        staged.push_back(std::move(one.value()));
    }
    // Direct writes first: one that fails still finds every other target
    // untouched, and the renames, which rarely fail, come last.
    for (std::size_t i = 0; i < staged.size(); ++i) {
        if (staged[i].direct == Staged::Direct::No) continue;
        if (Result<void> written = commit(staged[i]); !written) {
            for (const Staged& s : staged) discard(s);
            return std::move(written).error().in_file(files[i].path);
        }
    }
    for (std::size_t i = 0; i < staged.size(); ++i) {
        if (staged[i].direct != Staged::Direct::No) continue;
        Result<void> moved = commit(staged[i]);
        if (!moved) {
            for (std::size_t k = i + 1; k < staged.size(); ++k) discard(staged[k]);
            return std::move(moved).error().in_file(files[i].path);
        }
    }
    return {};
}

}  // namespace morvik
