#include "platform/pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

namespace morvik::pool {

namespace {

// One running parallel loop. It lives on its caller's stack: the caller
// does not return before every helper that joined has left, and it takes
// its unclaimed queue entries back first, so no one can reach it afterwards.
struct Loop {
    const std::function<void(std::size_t)>* body = nullptr;
    std::size_t n = 0;
    // The next index to hand out. Indices are claimed one at a time, which
    // keeps the cost of a short loop to a few atomic operations.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;  // written once, by whoever set `failed`
    // Helpers currently inside the loop; guarded by the pool mutex.
    std::size_t active = 0;
    // The loop whose iteration started this one (null at top level).
    const Loop* parent = nullptr;
};

// The loop whose iteration the current thread is running, so that a nested
// loop knows its parent.
thread_local const Loop* current_loop = nullptr;

void run_claims(Loop& loop) {
    const Loop* saved = current_loop;
    current_loop = &loop;
    for (;;) {
        std::size_t i = loop.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= loop.n) break;
        try {
            (*loop.body)(i);
        } catch (...) {
            if (!loop.failed.exchange(true, std::memory_order_acq_rel)) {
                loop.error = std::current_exception();
            }
            // Iterations not yet started are skipped; the started ones
            // finish before the caller sees the error.
            loop.next.store(loop.n, std::memory_order_relaxed);
        }
    }
    current_loop = saved;
}

bool descends_from(const Loop* loop, const Loop* ancestor) {
    for (const Loop* p = loop->parent; p != nullptr; p = p->parent) {
        if (p == ancestor) return true;
    }
    return false;
}

class Pool {
public:
    explicit Pool(std::size_t workers) {
        // Workers take no signals: they belong to the thread the
        // interpreter runs its handlers on. Faults are the exception: they
        // go to the thread that caused them, and blocked they kill the
        // process outright, without the handler that turns a read of a
        // shrunk mapped file into an error (mapped_file.hpp).
        sigset_t all, saved;
        sigfillset(&all);
        for (int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL}) sigdelset(&all, fault);
        pthread_sigmask(SIG_SETMASK, &all, &saved);
        try {
            for (; workers_ < workers; ++workers_) {
                std::thread([this] { work(); }).detach();
            }
        } catch (const std::exception&) {
            // Fewer threads than processors still works; none at all runs
            // every loop on its caller.
        }
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }

    std::size_t workers() const { return workers_; }

    void run(Loop& loop) {
        std::size_t helpers = std::min(workers_, loop.n - 1);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            try {
                for (std::size_t i = 0; i < helpers; ++i) queue_.push_back(&loop);
            } catch (const std::bad_alloc&) {
                // Out of memory for queue entries: run the loop alone.
                std::erase(queue_, &loop);
                helpers = 0;
            }
            if (helpers > 0 && waiting_callers_ > 0) callers_cv_.notify_all();
        }
        for (std::size_t i = 0; i < helpers; ++i) workers_cv_.notify_one();

        run_claims(loop);

        std::unique_lock<std::mutex> lock(mutex_);
        // Entries no helper took: nothing is left to claim in them.
        std::erase(queue_, &loop);
        while (loop.active > 0) {
            // While helpers finish, run work nested inside this loop. Only
            // descendants: a waiting thread that picked up unrelated work
            // could block on a lock it holds itself (a build-once cache
            // filled on the pool while other tasks wait for it).
            auto it = std::find_if(queue_.begin(), queue_.end(),
                                   [&](const Loop* q) { return descends_from(q, &loop); });
            if (it != queue_.end()) {
                Loop* nested = *it;
                queue_.erase(it);
                help(nested, lock);
                continue;
            }
            ++waiting_callers_;
            callers_cv_.wait(lock);
            --waiting_callers_;
        }
    }

private:
    // Called and returns with the lock held.
    void help(Loop* loop, std::unique_lock<std::mutex>& lock) {
        ++loop->active;
        lock.unlock();
        run_claims(*loop);
        lock.lock();
        if (--loop->active == 0 && waiting_callers_ > 0) callers_cv_.notify_all();
    }

    [[noreturn]] void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            workers_cv_.wait(lock, [this] { return !queue_.empty(); });
            Loop* loop = queue_.front();
            queue_.pop_front();
            help(loop, lock);
        }
    }

    std::mutex mutex_;
    std::condition_variable workers_cv_;  // idle workers: the queue got work
    std::condition_variable callers_cv_;  // waiting callers: work or a helper left
    std::deque<Loop*> queue_;             // one entry per helper a loop asked for
    std::size_t waiting_callers_ = 0;
    std::size_t workers_ = 0;
};

// The processors this process may run on: a process confined to fewer than
// the machine has (taskset, a container's CPU set, os.sched_setaffinity)
// gets a pool of that size, not threads that take turns on the same core.
std::size_t hardware_threads() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int n = CPU_COUNT(&allowed);
        if (n > 0) return static_cast<std::size_t>(n);
    }
    // A machine of more processors than the set can name: all of them.
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// The pool is created on first use and never destroyed: its threads sleep
// on a condition variable when idle and simply vanish with the process, so
// interpreter shutdown never waits for them. A forked child starts with no
// worker threads, so it gets a fresh pool on its own first use.
std::atomic<Pool*> the_pool{nullptr};
std::mutex creation_mutex;

void forget_pool_in_child() {
    the_pool.store(nullptr, std::memory_order_relaxed);
    new (&creation_mutex) std::mutex();
}

Pool& instance() {
    Pool* pool = the_pool.load(std::memory_order_acquire);
    if (pool != nullptr) return *pool;
    std::lock_guard<std::mutex> lock(creation_mutex);
    pool = the_pool.load(std::memory_order_acquire);
    if (pool == nullptr) {
        static const bool registered = [] {
            pthread_atfork(nullptr, nullptr, forget_pool_in_child);
            return true;
        }();
        (void)registered;
        pool = new Pool(hardware_threads() - 1);
        the_pool.store(pool, std::memory_order_release);
    }
    return *pool;
}

// Set by SerialScope on the thread it lives on.
thread_local bool serial = false;

}  // namespace

SerialScope::SerialScope() : saved_(serial) { serial = true; }
SerialScope::~SerialScope() { serial = saved_; }

std::size_t concurrency() { return hardware_threads(); }

void for_each_index(std::size_t n, const std::function<void(std::size_t)>& body) {
    if (n == 0) return;
    if (n == 1) {
        body(0);
        return;
    }
    if (serial) {
        for (std::size_t i = 0; i < n; ++i) body(i);
        return;
    }
    Pool& pool = instance();
    if (pool.workers() == 0) {
        for (std::size_t i = 0; i < n; ++i) body(i);
        return;
    }
    Loop loop;
    loop.body = &body;
    loop.n = n;
    loop.parent = current_loop;
    pool.run(loop);
    if (loop.failed.load(std::memory_order_acquire)) std::rethrow_exception(loop.error);
}

void for_each_range(std::size_t n, std::size_t grain,
                    const std::function<void(std::size_t, std::size_t)>& body) {
    if (n == 0) return;
    if (grain == 0) grain = 1;
    const std::size_t chunks = n / grain + (n % grain != 0 ? 1 : 0);
    if (chunks == 1) {
        body(0, n);
        return;
    }
    for_each_index(chunks, [&](std::size_t c) {
        const std::size_t begin = c * grain;
        body(begin, std::min(n, begin + grain));
    });
}

}  // namespace morvik::pool
