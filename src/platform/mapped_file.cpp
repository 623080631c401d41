#include "platform/mapped_file.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

namespace morvik {

// One registered map. Slots are never freed: the signal handler walks the
// list of all slots without taking a lock, so a slot must stay readable for
// the life of the process; a slot whose map is gone is reused.
struct MappedFile::Slot {
    // [begin, end) is the mapped range, both 0 while the slot is free.
    // Writers (under the registry mutex) make `version` odd while they change
    // the range; the handler takes a range only when it read the same even
    // version before and after it. Reading begin and end alone could pair the
    // begin of a map just gone with the end of the next one in the slot, and
    // zero-fill memory that belongs to neither.
    std::atomic<std::uint32_t> version{0};
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> truncated{false};
    Slot* next_all = nullptr;  // set before the slot is published, then fixed

    // Guarded by the registry mutex.
    dev_t device = 0;
    ino_t inode = 0;
    bool backed_by_file = false;  // false once detached
    Slot* next_free = nullptr;
};

namespace {

using Slot = MappedFile::Slot;

// Constant-initialised, so the handler can read them at any time.
std::atomic<Slot*> all_slots{nullptr};
std::atomic<std::uintptr_t> page_size{4096};
struct sigaction previous_action;  // written once, before ours is installed

// Read-ahead of the whole file pays off for the sizes a deck or result file
// usually has; beyond this the page cache decides on its own, so a huge map
// does not push everything else out of memory at once.
constexpr std::size_t kWillNeedLimit = std::size_t{1} << 30;

std::mutex& registry_mutex() {
    static std::mutex* m = new std::mutex;  // never destroyed: maps may outlive statics
    return *m;
}

Slot* free_slots = nullptr;  // guarded by the registry mutex

// Publishes or withdraws a slot's range; under the registry mutex.
void set_range(Slot& s, std::uintptr_t begin, std::uintptr_t end) {
    const std::uint32_t v = s.version.load(std::memory_order_relaxed);
    s.version.store(v + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    s.begin.store(begin, std::memory_order_relaxed);
    s.end.store(end, std::memory_order_relaxed);
    s.version.store(v + 2, std::memory_order_release);
}

std::size_t mapped_length(std::size_t size) {
    const std::uintptr_t page = page_size.load(std::memory_order_relaxed);
    return static_cast<std::size_t>((size + page - 1) & ~(page - 1));
}

// Hands a fault that is not ours to whoever handled SIGBUS before us. With
// no handler before us the process dies of SIGBUS, as it would have without
// us: the default action is restored and the signal taken again (a fault by
// returning and faulting anew, a sent signal by sending it again).
void forward(int sig, siginfo_t* info, void* context) {
    const struct sigaction& prev = previous_action;
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction) prev.sa_sigaction(sig, info, context);
        return;
    }
    if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
        return;
    }
    ::signal(sig, SIG_DFL);
    if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

void on_sigbus(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    // si_code > 0: raised by the kernel for a fault, not sent by kill().
    if (info != nullptr && info->si_code > 0) {
        const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
        for (Slot* s = all_slots.load(std::memory_order_acquire); s != nullptr; s = s->next_all) {
            // A slot being changed is skipped: its map is brand new or going
            // away, so no read of it can be faulting.
            const std::uint32_t version = s->version.load(std::memory_order_acquire);
            if (version & 1u) continue;
            const std::uintptr_t begin = s->begin.load(std::memory_order_relaxed);
            const std::uintptr_t end = s->end.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (s->version.load(std::memory_order_relaxed) != version) continue;
            if (addr < begin || addr >= end) continue;
            // Marked before the zeros appear: a reader on another thread that
            // reads them (without faulting) and then checks intact() must
            // find the map truncated.
            s->truncated.store(true, std::memory_order_seq_cst);
            // The file ends before the faulting page, so every later page of
            // the map is gone too: one map of zeros covers them all.
            const std::uintptr_t page = addr & ~(page_size.load(std::memory_order_relaxed) - 1);
            void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (zeros == MAP_FAILED) break;
            errno = saved_errno;
            return;
        }
    }
    errno = saved_errno;
    forward(sig, info, context);
}

// Installed once, when the first map is made. A handler installed later by
// someone else replaces ours (and should hand our faults on to us); ours is
// never installed on top of it again, since it may already hand its faults
// to us and the two would pass a fault back and forth.
void install_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        if (page > 0) page_size.store(static_cast<std::uintptr_t>(page), std::memory_order_relaxed);
        struct sigaction ours;
        std::memset(&ours, 0, sizeof ours);
        ours.sa_sigaction = &on_sigbus;
        ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&ours.sa_mask);
        ::sigaction(SIGBUS, nullptr, &previous_action);
        ::sigaction(SIGBUS, &ours, nullptr);
    });
}

Slot* take_slot() {
    if (free_slots != nullptr) {
        Slot* s = free_slots;
        free_slots = s->next_free;
        s->next_free = nullptr;
        return s;
    }
    Slot* s = new (std::nothrow) Slot;
    if (s == nullptr) return nullptr;
    s->next_all = all_slots.load(std::memory_order_relaxed);
    all_slots.store(s, std::memory_order_release);  // new slots are pushed under the mutex
    return s;
}

// Copies the slot's range into anonymous memory and moves that over the
// range in one step: a reader on another thread sees the same bytes before
// and after. A fault during the copy zero-fills and marks the slot.
Result<void> detach_slot(Slot& s) {
    if (!s.backed_by_file) return {};
    const std::uintptr_t begin = s.begin.load(std::memory_order_relaxed);
    const std::size_t length = s.end.load(std::memory_order_relaxed) - begin;
    void* target = reinterpret_cast<void*>(begin);
    void* copy = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (copy == MAP_FAILED) return os_error(errno);
    std::memcpy(copy, target, length);
    ::mprotect(copy, length, PROT_READ);
    if (::mremap(copy, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, target) == MAP_FAILED) {
        const int err = errno;
        ::munmap(copy, length);
        return os_error(err);
    }
    s.backed_by_file = false;
    return {};
}

}  // namespace

Result<std::shared_ptr<const MappedFile>> MappedFile::map(int fd, std::size_t size, std::string path) {
    install_handler();
    struct stat info;
    if (::fstat(fd, &info) != 0) return os_error(errno);
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED) return os_error(errno);
    if (size <= kWillNeedLimit) ::madvise(address, size, MADV_WILLNEED);

    Slot* slot;
    {
        std::lock_guard<std::mutex> lock(registry_mutex());
        slot = take_slot();
        if (slot != nullptr) {
            slot->device = info.st_dev;
            slot->inode = info.st_ino;
            slot->backed_by_file = true;
            slot->truncated.store(false, std::memory_order_relaxed);
            const auto begin = reinterpret_cast<std::uintptr_t>(address);
            set_range(*slot, begin, begin + mapped_length(size));
        }
    }
    MappedFile* raw = slot ? new (std::nothrow) MappedFile(address, size, std::move(path), slot) : nullptr;
    if (raw == nullptr) {
        if (slot != nullptr) {
            std::lock_guard<std::mutex> lock(registry_mutex());
            set_range(*slot, 0, 0);
            slot->next_free = free_slots;
            free_slots = slot;
        }
        ::munmap(address, size);
        return os_error(ENOMEM);
    }
    return std::shared_ptr<const MappedFile>(raw);
}

MappedFile::~MappedFile() {
    {
        // Unregistered before the range is unmapped, so the handler never
        // claims a range that something else may map next.
        std::lock_guard<std::mutex> lock(registry_mutex());
        set_range(*slot_, 0, 0);
        slot_->backed_by_file = false;
        slot_->next_free = free_slots;
        free_slots = slot_;
    }
    ::munmap(address_, size_);
}

bool MappedFile::truncated() const noexcept { return slot_->truncated.load(std::memory_order_acquire); }

Result<void> MappedFile::intact() const {
    if (!truncated()) return {};
    return Error{ErrorKind::Io, "Cannot read " + path_ + ": the file shrank while it was open"};
}

Result<void> MappedFile::detach() const {
    {
        std::lock_guard<std::mutex> lock(registry_mutex());
        if (auto r = detach_slot(*slot_); !r) return r;
    }
    return intact();
}

Result<void> MappedFile::detach_file(dev_t device, ino_t inode) {
    std::lock_guard<std::mutex> lock(registry_mutex());
    for (Slot* s = all_slots.load(std::memory_order_acquire); s != nullptr; s = s->next_all) {
        if (!s->backed_by_file || s->device != device || s->inode != inode) continue;
        if (auto r = detach_slot(*s); !r) return r;
    }
    return {};
}

}  // namespace morvik
