// The process-wide worker pool: one set of threads, sized to the logical
// processors the process may run on, shared by every parallel loop in the
// module.
//
// Fork-join only: a loop returns when all of its iterations have run. A thread
// that waits for its iterations runs queued work meanwhile, but only work
// nested inside its own loop (unrelated work could keep it busy long after
// its loop finished), so a task may start a nested loop without deadlocking
// the pool.
// The first exception thrown by an iteration is rethrown on the caller once
// every iteration has finished (Failure, InternalError, bad_alloc, ...).
// Tasks must never touch Python objects.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace morvik::pool {

// Number of worker threads plus the caller (>= 1): the processors the
// process may run on.
std::size_t concurrency();

// Runs body(i) for every i in [0, n). Iterations may run in any order and on
// any thread, including the calling one.
void for_each_index(std::size_t n, const std::function<void(std::size_t)>& body);

// While one lives, every loop this thread starts (and every loop nested in
// those) runs all its iterations on this thread, in index order: the way a
// test compares a parallel result with the one-thread result.
class SerialScope {
public:
    SerialScope();
    ~SerialScope();
    SerialScope(const SerialScope&) = delete;
    SerialScope& operator=(const SerialScope&) = delete;

private:
    bool saved_;
};

// Results of fn(i) for i in [0, n), in index order.
template <class T, class F>
std::vector<T> map_indices(std::size_t n, F&& fn) {
    std::vector<T> out(n);
    for_each_index(n, [&](std::size_t i) { out[i] = fn(i); });
    return out;
}

// Splits [0, n) into consecutive ranges of at most `grain` items and runs
// body(begin, end) for each; ranges are handed out in order.
void for_each_range(std::size_t n, std::size_t grain,
                    const std::function<void(std::size_t, std::size_t)>& body);

// Results of fn(items[i]) for every item of a chunk list, in input order.
template <class T, class Item, class F>
std::vector<T> map_items(const std::vector<Item>& items, F&& fn) {
    std::vector<T> out(items.size());
    for_each_index(items.size(), [&](std::size_t i) { out[i] = fn(items[i]); });
    return out;
}

}  // namespace morvik::pool
