// What the native tests need of the atomic writer beyond its interface in
// bytes.hpp: a way to make the content write of a rewrite in place fail part
// way, the one failure that has to be undone rather than prevented (a disk
// that reports an error after its space was reserved, a file system that
// cannot reserve), and a way to keep small old contents in a temporary file
// as large ones are. Nothing else sets them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvik::atomic_write_testing {

// From now on, in-place content writes after the first `skip` stop with the
// errno value `error` once `after_bytes` bytes are written; an error of 0
// turns it off.
void fail_in_place_writes(int error, std::size_t after_bytes = 0, std::size_t skip = 0);

// Old contents above this many bytes are kept in a temporary file during an
// in-place rewrite, smaller ones in memory; the default is 64 MiB.
void keep_in_memory_up_to(std::uint64_t bytes);

}  // namespace morvik::atomic_write_testing
