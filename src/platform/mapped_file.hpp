// A read-only private map of a whole open file, unmapped when the last
// SourceBytes sharing it goes away. This is the only type that maps files:
// every reader of mapped bytes (keyword files, include scans, binout,
// d3plot) goes through it, because of what happens when the file shrinks.
//
// A file that another program (or `open(path, "wb")` in the same process)
// truncates while it is mapped has no pages behind the old end any more;
// touching one raises SIGBUS, which would kill the interpreter. Every live
// map is therefore registered with a process-wide SIGBUS handler. A fault
// inside a registered map is answered by mapping zero-filled memory over the
// map from the faulting page to its end and marking the map truncated: the
// read carries on over zeros and returns. Faults anywhere else go to the
// handler that was installed before ours (or kill the process as usual).
//
// How a reader uses it:
//
//   1. Read the bytes as usual (on any thread, with or without the GIL).
//   2. When the read is done, and before anything read is handed out, call
//      `intact()` (or `SourceBytes::intact()`): if the file shrank meanwhile
//      it returns the OSError "Cannot read {path}: the file shrank while it
//      was open", and the bytes that were read are not to be trusted.
//   3. A truncated map stays truncated: every later `intact()` fails too, so
//      checking after each read is enough; there is no need to check before.
//   4. Memory handed out over the map (a NumPy view of a result block) is
//      read later by code that cannot check: it shows zeros where the file
//      lost its pages, and never faults. Check `intact()` when handing it
//      out; a file truncated afterwards is the holder's affair.
//
// Files below SourceBytes::kReadBelowBytes are read into memory instead of
// mapped, so none of this concerns them.
//
// Shrinking within the last page of a file cannot be noticed this way (the
// kernel shows zeros past the end of a file inside its last page without a
// fault), nor can a file rewritten in place at the same size: a map shows
// the file as it is now. Writers of this process never do either to a file
// that is mapped here (see `detach_file`).
//
// `detach()` turns a map into a private copy of its bytes at the same
// address, so that readers holding pointers into it keep reading the same
// bytes while the file on disk no longer matters. A keyword file with pending
// edits detaches its source, so that it can still be written after the file
// was truncated by whoever saves over it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "platform/error.hpp"

namespace morvik {

class MappedFile {
public:
    // Maps `size` bytes of the open file `fd` (size > 0), read by the path
    // `path` (named in errors). The descriptor may be closed as soon as this
    // returns.
    static Result<std::shared_ptr<const MappedFile>> map(int fd, std::size_t size, std::string path);

    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    const char* data() const noexcept { return static_cast<const char*>(address_); }
    std::size_t size() const noexcept { return size_; }
    const std::string& path() const noexcept { return path_; }

    // Whether a read ran into pages the file no longer has.
    bool truncated() const noexcept;

    // An I/O error naming the file once the map is truncated; else nothing.
    Result<void> intact() const;

    // Replaces the map by a private copy of its bytes at the same address,
    // atomically for readers on other threads. Fails with intact()'s error
    // if the file shrank before the copy was complete.
    Result<void> detach() const;

    // Detaches every live map of the file (device and inode) in this
    // process, before that file is rewritten in place.
    static Result<void> detach_file(dev_t device, ino_t inode);

    struct Slot;  // the registry entry; defined and used in mapped_file.cpp only

private:
    MappedFile(void* address, std::size_t size, std::string path, Slot* slot)
        : address_(address), size_(size), path_(std::move(path)), slot_(slot) {}

    void* address_;
    std::size_t size_;
    std::string path_;
    Slot* slot_;  // this map's entry in the process-wide registry
};

}  // namespace morvik
