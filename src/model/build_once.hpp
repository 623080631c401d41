// A value computed on first use and then only read. The first caller builds
// it (possibly on the worker pool) while concurrent callers wait; afterwards
// every read is one atomic load. A build that throws leaves the cell empty,
// so the next caller tries again.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace morvik {

template <class T>
class BuildOnce {
public:
    BuildOnce() = default;
    BuildOnce(const BuildOnce&) = delete;
    BuildOnce& operator=(const BuildOnce&) = delete;

    // The value, built by `build()` (returning T) if it is not there yet.
    template <class Build>
    const T& get(Build&& build) const {
        if (const T* v = ready_.load(std::memory_order_acquire)) return *v;
        std::call_once(once_, [&] {
            value_ = std::make_unique<T>(build());
            ready_.store(value_.get(), std::memory_order_release);
        });
        return *value_;
    }

    // Whether the value has been built (a caller that is about to release
    // the interpreter lock for the build can skip that when it is).
    bool ready() const { return ready_.load(std::memory_order_acquire) != nullptr; }

private:
    mutable std::once_flag once_;
    mutable std::unique_ptr<T> value_;
    mutable std::atomic<const T*> ready_{nullptr};
};

}  // namespace morvik
