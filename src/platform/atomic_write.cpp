// The one file writer: every file the project writes goes through here.
//
// A target is normally replaced through a temporary file in its folder: the
// temporary file is made private (0600), given the target's owner, group and
// mode, then written, flushed as asked and renamed over the target, so that
// readers see the old file or the new one and a failure leaves the old one.
//
// Some targets cannot be replaced without changing what they are: a file
// with other hard links (they would stop sharing it), a file whose owner or
// group the replacement could not take (a group-writable file of another
// user, another user's file in a sticky folder), a writable file in a
// folder that takes no new files. Those are rewritten where they stand, as a
// plain write would, but safely:
//
//   1. Before a byte changes, the space for the new content is reserved
//      (fallocate) and checked against the file size limit, so that a full
//      disk or RLIMIT_FSIZE fails first.
//   2. The old content is kept, in memory when small, else in a temporary
//      file (in the target's folder, else the system's temporary folder);
//      where neither can be had, the write is refused before it starts.
//   3. Any failure of the content write puts the old content back.
//
// A target the caller may not write (a 0444 file, by the caller's effective
// ids) is refused with the error a plain open for writing gives.
#include "platform/atomic_write.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2, P_tmpdir
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>

#include "platform/bytes.hpp"
#include "platform/fd_io.hpp"
#include "platform/hashing.hpp"
#include "platform/mapped_file.hpp"
#include "platform/paths.hpp"

namespace morvik {

namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit for ELOOP

// Old content up to this size is kept in memory while its file is rewritten
// in place; larger content is copied to a temporary file. Tests lower it.
constexpr std::uint64_t kBackupInMemory = std::uint64_t{64} << 20;
std::atomic<std::uint64_t> backup_in_memory{kBackupInMemory};

std::atomic<int> fault_error{0};
std::atomic<std::size_t> fault_after{0};
std::atomic<std::size_t> fault_skip{0};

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

std::uint64_t total_size(std::span<const std::string_view> pieces) {
    std::uint64_t n = 0;
    for (std::string_view piece : pieces) n += piece.size();
    return n;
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

// Creates `.<name>.XXXXXX.tmp` in `folder` with `mode` (through the umask
// and any default ACL, as for any new file). `failure` is the errno of the
// last attempt when none succeeds.
Result<fdio::Descriptor> create_temp(const std::string& folder, std::string_view name, mode_t mode,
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
        int fd = ::open(temp_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0) return fdio::Descriptor(fd);
        if (errno != EEXIST && errno != EINTR) {
            failure = errno;
            return os_error(errno);
        }
    }
    failure = EEXIST;
    return os_error(EEXIST);
}

// A private file without a name (gone with its descriptor) in `folder`:
// O_TMPFILE where the file system has it, else a named file removed at once.
Result<fdio::Descriptor> create_scratch(const std::string& folder) {
#if defined(O_TMPFILE)
    int raw;
    do {
        raw = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (raw < 0 && errno == EINTR);
    if (raw >= 0) return fdio::Descriptor(raw);
#endif
    std::string path;
    int failure = 0;
    auto created = create_temp(folder, "morvik-backup", 0600, path, failure);
    if (!created) return created;
    ::unlink(path.c_str());
    return created;
}

// RLIMIT_FSIZE, checked before a byte is written: a write past it fails
// part way (and would raise SIGXFSZ).
Result<void> within_size_limit(std::uint64_t size) {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur)
        return os_error(EFBIG);
    return {};
}

// Reserves the blocks of the first `size` bytes of `fd` without changing its
// size, so that running out of space fails here and not half way through a
// rewrite. A file system that cannot reserve (no fallocate) is no error: the
// kept old content covers it.
Result<void> reserve(int fd, std::uint64_t size) {
#if defined(__linux__)
    if (size == 0) return {};
    for (;;) {
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return {};
        if (errno == EINTR) continue;
        if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return {};
        return os_error(errno);
    }
#else
    (void)fd;
    (void)size;
    return {};
#endif
}

// Copies the first `size` bytes of `from` to the start of `to`: in the
// kernel where it can (a clone on file systems that share blocks), else
// through a buffer.
Result<void> copy_bytes(int from, int to, std::uint64_t size) {
    std::uint64_t done = 0;
#if defined(__linux__)
    while (done < size) {
        off_t in = static_cast<off_t>(done), out = static_cast<off_t>(done);
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, std::uint64_t{1} << 30));
        const ssize_t got = ::copy_file_range(from, &in, to, &out, chunk, 0);
        if (got > 0) {
            done += static_cast<std::uint64_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) return os_error(EIO);  // the file is shorter than it was
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return os_error(errno);
        break;  // no kernel copy between these two: copy by hand from here
    }
#endif
    std::vector<char> buffer(std::size_t{1} << 20);
    while (done < size) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, buffer.size()));
        const ssize_t got = ::pread(from, buffer.data(), chunk, static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (got == 0) return os_error(EIO);
        if (auto put = fdio::write_all_at(to, buffer.data(), static_cast<std::uint64_t>(got), done); !put) return put;
        done += static_cast<std::uint64_t>(got);
    }
    return {};
}

// The old content of a file being rewritten in place, kept until the new
// content is complete.
class Backup {
public:
    // Keeps the first `size` bytes of `fd`: in memory when small, else in a
    // scratch file in `folder` or the system's temporary folder. Fails when
    // the content can be kept nowhere; the file must then not be touched.
    static Result<Backup> take(int fd, std::uint64_t size, const std::string& folder) {
        Backup b;
        b.size_ = size;
        if (size <= backup_in_memory.load(std::memory_order_relaxed)) {
            b.memory_.resize(static_cast<std::size_t>(size));
            std::uint64_t done = 0;
            while (done < size) {
                const ssize_t got = ::pread(fd, b.memory_.data() + done, static_cast<std::size_t>(size - done),
                                            static_cast<off_t>(done));
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) return os_error(errno);
                if (got == 0) return os_error(EIO);
                done += static_cast<std::uint64_t>(got);
            }
            return b;
        }
        Error last = os_error(ENOSPC);
        for (const std::string& place : {folder, std::string(P_tmpdir)}) {
            auto scratch = create_scratch(place);
            if (!scratch) {
                last = std::move(scratch).error();
                continue;
            }
            if (auto copied = copy_bytes(fd, scratch->get(), size); !copied) {
                last = std::move(copied).error();
                continue;
            }
            b.file_ = std::move(scratch.value());
            return b;
        }
        return last;
    }

    // Writes the kept content back over `fd` and cuts it to its old size.
    Result<void> restore(int fd) const {
        Result<void> put = file_.get() >= 0 ? copy_bytes(file_.get(), fd, size_)
                                            : fdio::write_all_at(fd, memory_.data(), size_, 0);
        if (!put) return put;
        if (::ftruncate(fd, static_cast<off_t>(size_)) != 0) return os_error(errno);
        return {};
    }

private:
    std::uint64_t size_ = 0;
    std::string memory_;
    fdio::Descriptor file_;
};

// A regular file to be rewritten where it stands, prepared so that the
// rewrite either completes or leaves the old content.
struct InPlace {
    fdio::Descriptor fd;
    std::uint64_t new_size = 0;
    Backup backup;
    dev_t device = 0;
    ino_t inode = 0;
    bool written = false;  // the new content went in: undo must restore
};

Result<InPlace> prepare_in_place(const std::string& path, std::uint64_t new_size) {
    int raw;
    do {
        raw = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return os_error(errno);
    InPlace p;
    p.fd = fdio::Descriptor(raw);
    p.new_size = new_size;
    struct stat info;
    if (::fstat(raw, &info) != 0) return os_error(errno);
    p.device = info.st_dev;
    p.inode = info.st_ino;
    if (auto limit = within_size_limit(new_size); !limit) return std::move(limit).error();
    if (auto reserved = reserve(raw, new_size); !reserved) return std::move(reserved).error();
    auto backup = Backup::take(raw, static_cast<std::uint64_t>(info.st_size), paths::parent_dir(path));
    if (!backup) return std::move(backup).error();
    p.backup = std::move(backup.value());
    return p;
}

// A file's bytes, streamed to the disk as they are written when they are to
// be flushed anyway; otherwise left in the page cache as a plain write does.
Result<void> write_content(int fd, std::span<const std::string_view> bytes, Durability durability) {
    return durability == Durability::Flushed ? fdio::write_all_streaming(fd, bytes) : fdio::write_all(fd, bytes);
}

// write_content, cut short by the test fault when one is set.
Result<void> write_in_place_content(int fd, std::span<const std::string_view> bytes, Durability durability) {
    const int fault = fault_error.load(std::memory_order_relaxed);
    if (fault == 0) return write_content(fd, bytes, durability);
    std::size_t skip = fault_skip.load(std::memory_order_relaxed);
    if (skip > 0) {
        fault_skip.store(skip - 1, std::memory_order_relaxed);
        return write_content(fd, bytes, durability);
    }
    std::size_t left = fault_after.load(std::memory_order_relaxed);
    std::vector<std::string_view> cut;
    for (std::string_view piece : bytes) {
        if (left == 0) break;
        cut.push_back(piece.substr(0, std::min(left, piece.size())));
        left -= cut.back().size();
    }
    if (auto written = fdio::write_all(fd, cut); !written) return written;
    return os_error(fault);
}

// Puts the old content back after a failed or undone rewrite; `error`, the
// failure that caused it, is returned, telling when the old content could
// not be put back either.
Error undo_in_place(InPlace& p, Durability durability, Error error) {
    Result<void> restored = p.backup.restore(p.fd.get());
    if (restored && durability == Durability::Flushed && ::fsync(p.fd.get()) != 0 && errno != EINVAL)
        restored = os_error(errno);
    if (!restored)
        error.message += "; the old content could not be put back: " + restored.error().message;
    p.written = false;
    return error;
}

// The rewrite itself. Maps of this file in this process are detached first:
// they keep the bytes they were made with instead of seeing the new ones
// (or faulting where the file got shorter). Written first and cut after, so
// the file is never shorter than its new content meanwhile.
Result<void> write_in_place(InPlace& p, std::span<const std::string_view> bytes, Durability durability) {
    if (auto detached = MappedFile::detach_file(p.device, p.inode); !detached) return detached;
    p.written = true;
    Result<void> r = ::lseek(p.fd.get(), 0, SEEK_SET) == 0 ? Result<void>{} : Result<void>{os_error(errno)};
    if (r) r = write_in_place_content(p.fd.get(), bytes, durability);
    if (r && ::ftruncate(p.fd.get(), static_cast<off_t>(p.new_size)) != 0) r = os_error(errno);
    if (r && durability == Durability::Flushed && ::fsync(p.fd.get()) != 0 && errno != EINVAL) r = os_error(errno);
    if (!r) return undo_in_place(p, durability, std::move(r).error());
    return {};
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

// Gives a new temporary file the target's owner, group and permission bits
// before any content goes in. False when the owner or group cannot be had
// (another user's file, a group the caller is not in): replacing would then
// hand the file to the caller, so it is rewritten in place instead.
Result<bool> take_over_identity(int fd, const struct stat& target) {
    if (::fchown(fd, target.st_uid, target.st_gid) != 0) {
        struct stat own;
        if (::fstat(fd, &own) != 0) return os_error(errno);
        // Some file systems refuse every chown; that is fine when the new
        // file is the target's already.
        if (own.st_uid != target.st_uid || own.st_gid != target.st_gid) return false;
    }
    if (::fchmod(fd, target.st_mode & 07777) != 0) return os_error(errno);
    return true;
}

// A file to be written: staged in a temporary file to be renamed over
// `target` (direct No), or prepared for a rewrite where it stands (InPlace),
// or a node written as it is (Node). Direct writes happen only when
// committed: in a set of files they wait until every other file is staged.
struct Staged {
    enum class Direct : std::uint8_t { No, InPlace, Node };
    std::string target;
    std::string temp;
    std::string folder;
    Direct direct = Direct::No;
    Durability durability = Durability::Flushed;
    bool replaces = false;  // a regular file stood at the target when staged
    std::span<const std::string_view> bytes;  // for a direct write
    std::optional<InPlace> in_place;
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

Result<void> commit(Staged& staged) {
    if (staged.direct == Staged::Direct::InPlace) return write_in_place(*staged.in_place, staged.bytes, staged.durability);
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

// Closes what a committed file still holds open; a close that reports an
// error (NFS reports write errors only then) fails the write.
Result<void> finish(Staged& staged) {
    if (!staged.in_place) return {};
    Result<void> closed = staged.in_place->fd.close();
    staged.in_place.reset();
    return closed;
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
    staged.bytes = bytes;
    if (target.exists && !S_ISREG(target.info.st_mode)) {
        staged.direct = Staged::Direct::Node;
        return staged;
    }
    // A file the caller may not write is not replaced behind its back: the
    // error is the one opening it for writing gives.
    if (target.exists && ::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) return os_error(errno);
    auto in_place = [&]() -> Result<Staged> {
        auto prepared = prepare_in_place(target.path, total_size(bytes));
        if (!prepared) return std::move(prepared).error();
        staged.in_place = std::move(prepared.value());
        staged.direct = Staged::Direct::InPlace;
        return std::move(staged);
    };
    // Replacing a file with other hard links would split it from them.
    if (target.exists && target.info.st_nlink > 1) return in_place();

    staged.replaces = target.exists;
    staged.folder = paths::parent_dir(target.path);
    int failure = 0;
    // A new file gets the mode any new file gets; the replacement of an
    // existing one starts private and takes the target's mode before its
    // first byte, so a 0600 file's new content is never readable by others.
    auto created = create_temp(staged.folder, name, target.exists ? 0600 : 0666, staged.temp, failure);
    if (!created) {
        staged.temp.clear();
        // A folder that takes no new files may still hold a writable target.
        if (target.exists && folder_refuses_new_files(failure)) return in_place();
        return std::move(created).error();
    }
    fdio::Descriptor fd = std::move(created.value());

    auto fail = [&](Error error) -> Result<Staged> {
        fd = fdio::Descriptor();
        discard(staged);
        return error;
    };

    if (target.exists) {
        auto taken = take_over_identity(fd.get(), target.info);
        if (!taken) return fail(std::move(taken).error());
        if (!taken.value()) {
            fd = fdio::Descriptor();
            discard(staged);
            staged.temp.clear();
            staged.replaces = false;
            return in_place();
        }
        drop_clean_cache(target.path, target.info);
    }
    if (auto written = write_content(fd.get(), bytes, durability); !written) return fail(std::move(written).error());
    if (durability == Durability::Flushed && ::fsync(fd.get()) != 0 && errno != EINVAL) return fail(os_error(errno));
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
    if (moved) moved = finish(staged.value());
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
    // Puts back every file rewritten in place so far and drops the
    // replacements not yet renamed: on a failure, only renames already made
    // stay (they rarely fail, and come last).
    auto roll_back = [&](std::size_t failed, Error error) -> Result<void> {
        for (std::size_t k = 0; k < staged.size(); ++k) {
            if (k == failed) continue;
            if (staged[k].in_place && staged[k].in_place->written)
                error = undo_in_place(*staged[k].in_place, durability, std::move(error));
            if (staged[k].direct == Staged::Direct::No && k > failed) discard(staged[k]);
        }
        return std::move(error).in_file(files[failed].path);
    };
    // Direct writes first: one that fails still finds every other target
    // untouched (or put back), and the renames come last.
    for (std::size_t i = 0; i < staged.size(); ++i) {
        if (staged[i].direct == Staged::Direct::No) continue;
        if (Result<void> written = commit(staged[i]); !written) {
            for (const Staged& s : staged) discard(s);
            return roll_back(i, std::move(written).error());
        }
    }
    for (std::size_t i = 0; i < staged.size(); ++i) {
        if (staged[i].direct != Staged::Direct::No) continue;
        if (Result<void> moved = commit(staged[i]); !moved) return roll_back(i, std::move(moved).error());
    }
    for (std::size_t i = 0; i < staged.size(); ++i)
        if (Result<void> closed = finish(staged[i]); !closed) return std::move(closed).error().in_file(files[i].path);
    return {};
}

namespace atomic_write_testing {

void fail_in_place_writes(int error, std::size_t after_bytes, std::size_t skip) {
    fault_after.store(after_bytes, std::memory_order_relaxed);
    fault_skip.store(skip, std::memory_order_relaxed);
    fault_error.store(error, std::memory_order_relaxed);
}

void keep_in_memory_up_to(std::uint64_t bytes) { backup_in_memory.store(bytes, std::memory_order_relaxed); }

}  // namespace atomic_write_testing

}  // namespace morvik
