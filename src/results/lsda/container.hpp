// A whole binout: the base file and its continuation files, mapped, and the
// one index merged from all their symbol tables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "results/lsda/index.hpp"
#include "results/lsda/lsda_file.hpp"

namespace morvik::lsda {

struct Container {
    std::vector<LsdaFile> files;  // in file-list order; DatasetEntry::file indexes it
    LsdaIndex index;

    // Whether every file still has the bytes that were read: a file that
    // another program shrank while it was mapped reads as zeros past its new
    // end, and this names it (an OSError). Readers check after reading and
    // before handing anything out.
    Result<void> intact() const;
};

// The files of a binout: the path itself when it exists (wildcard
// characters in an existing name are plain characters), else every file the
// wildcard pattern matches (folders passed over); each followed by its
// continuation files name%001, name%002, ... up to the first missing one,
// without duplicates, in path order. Fails with "File not found" when
// nothing matches and "Invalid path: Pattern syntax error ..." for a
// malformed pattern.
Result<std::vector<std::string>> find_files(std::string_view pattern);

// The names name%001 ... that exist (and are no folders), in order, up to
// the first missing one.
std::vector<std::string> continuation_files(const std::string& base);

// find_files, then maps every file and reads every symbol-table chain into
// one index. Nothing stays mapped on failure.
Result<Container> open_binout(std::string_view pattern);

// Reads the symbol-table chain of files[file] into `builder` (exposed for
// the corruption tests; open_binout is the way in).
Result<void> read_symbol_tables(const LsdaFile& file, std::uint32_t file_number, IndexBuilder& builder);

}  // namespace morvik::lsda
