// What the native tests need of the atomic writer beyond its interface in
// bytes.hpp: a way to make the content write of a rewrite in place fail part
// way, the one failure that has to be undone rather than prevented (a disk
// that reports an error after its space was reserved, a file system that
// cannot reserve). Nothing else sets it.
#pragma once

#include <cstddef>

namespace morvik::atomic_write_testing {

// From now on, every in-place content write stops with the errno value
// `error` once `after_bytes` bytes are written; an error of 0 turns it off.
void fail_in_place_writes(int error, std::size_t after_bytes = 0);

}  // namespace morvik::atomic_write_testing
