// The `durable` parameter of the result writers: its docstring paragraph (a
// macro, so that it joins the literals around it) and what it asks of the
// atomic writer.
#pragma once

#include "platform/bytes.hpp"

#define MORVIK_DURABLE_DOC                                                                              \
    "With `durable` true (the default) the bytes are flushed to the disk before the file takes its\n" \
    "name, so a power loss right after finds the new file or the old one. With `durable=False` they\n" \
    "are left in the page cache, as a plain write leaves them: readers still see the old file or the\n" \
    "new one, and a failed write still leaves the old one, but a power loss soon after may leave the\n" \
    "file short or empty."

namespace morvik::py {

inline Durability durability_of(bool durable) { return durable ? Durability::Flushed : Durability::Cached; }

}  // namespace morvik::py
