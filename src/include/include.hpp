// Include statements and the walk over a deck's tree of files.
//
// A deck is a root keyword file plus everything it pulls in through the
// *INCLUDE family, recursively. The walk visits the files level by level
// (breadth first), reads and scans each level on the worker pool, and builds
// the flat list of files that every deck-level feature iterates over. Two
// per-file scanners feed it: a byte scanner that only looks at keyword lines
// (the include tree) and a block scanner over an opened KeywordText that also
// reads the *INCLUDE_TRANSFORM id offsets (the deck).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file/keyword_text.hpp"
#include "platform/error.hpp"

namespace morvik {

enum class IncludeKind : std::uint8_t {
    Include = 0,
    IncludePath = 1,          // adds a search folder, never a file
    IncludePathRelative = 2,  // adds a folder relative to the including file
    IncludeTransform = 3,
    IncludeAutoZzfree = 4,
    IncludeBinary = 5,
    IncludeCompensated = 6,
    IncludeStampedPart = 7,
};

// "Include", "IncludePath", ... as shown by IncludeNode.kind.
std::string_view include_kind_name(IncludeKind kind);

inline bool names_a_file(IncludeKind kind) {
    return kind != IncludeKind::IncludePath && kind != IncludeKind::IncludePathRelative;
}

// The eight *INCLUDE_TRANSFORM id offsets. Composition along an include
// chain is element-wise wrapping addition.
struct TransformOffsets {
    std::int64_t idnoff = 0;  // nodes
    std::int64_t ideoff = 0;  // elements
    std::int64_t idpoff = 0;  // parts
    std::int64_t idmoff = 0;  // materials
    std::int64_t idsoff = 0;  // sets
    std::int64_t idfoff = 0;  // functions and curves
    std::int64_t iddoff = 0;  // other definitions
    std::int64_t idroff = 0;  // remaining ids

    bool operator==(const TransformOffsets&) const = default;
    bool is_zero() const { return *this == TransformOffsets{}; }
};

TransformOffsets compose(const TransformOffsets& outer, const TransformOffsets& inner);

// One include statement of a file.
struct IncludeRef {
    std::string name;  // file (or folder, kinds 1 and 2) as written, raw bytes
    IncludeKind kind = IncludeKind::Include;
    TransformOffsets offsets;
    std::string resolved;  // filled by the walk through resolve_include
    std::uint64_t block = 0;  // block scanner: the block holding the statement
    // The walk found a file there whose bytes are no keyword text (a d3plot,
    // a binary *INCLUDE_BINARY file): it is not read and places no file.
    bool not_keyword_file = false;
};

// The folders includes are searched in, in order. Lists are shared, never
// copied: every file inherits its parent's list as it is, and a file with
// path statements of its own makes a new list that refers to the inherited
// one and holds only its additions. So a root naming thousands of folders
// and including thousands of files keeps one list, not one per file.
class SearchDirs {
public:
    SearchDirs() = default;
    SearchDirs(const SearchDirs&) = default;
    SearchDirs(SearchDirs&&) noexcept = default;
    // The list given up goes through the destructor below.
    SearchDirs& operator=(SearchDirs other) noexcept {
        std::swap(last_, other.last_);
        return *this;
    }
    // Frees a chain of lists without recursion (one link per file that
    // added folders, so as deep as the includes nest).
    ~SearchDirs();

    // This list followed by `more` (this one shared, not copied).
    SearchDirs with(std::vector<std::string> more) const;

    // The folders in order, until `fn(folder)` returns true; whether it did.
    template <class F>
    bool find(F&& fn) const {
        std::vector<const Link*> chain;
        for (const Link* l = last_.get(); l != nullptr; l = l->before.get()) chain.push_back(l);
        for (auto l = chain.rbegin(); l != chain.rend(); ++l)
            for (const std::string& dir : (*l)->dirs)
                if (fn(dir)) return true;
        return false;
    }

    // A copy of the folders, in order.
    std::vector<std::string> list() const;

    // The same for two lists that share everything (a file's list and its
    // children's when they add no folders): what a walk may key a file's
    // resolution by.
    const void* identity() const { return last_.get(); }

private:
    struct Link {
        std::shared_ptr<const Link> before;
        std::vector<std::string> dirs;
    };
    std::shared_ptr<const Link> last_;
};

// One file of the walk. Index 0 is the root; the list is breadth-first.
struct WalkNode {
    std::optional<std::size_t> parent;
    std::string path;  // canonical where that succeeded, else as resolved
    std::optional<IncludeKind> kind;
    TransformOffsets offsets;  // composed from the root down
    SearchDirs search_dirs;    // inherited from the parent (its list plus its own path statements)
    std::vector<std::size_t> children;
    std::uint64_t byte_count = 0;
    std::shared_ptr<KeywordText> text;  // deck walk only
    std::vector<IncludeRef> includes;   // this file's statements, in order, file names resolved
};

// ---- recognition and reading (recognise.cpp) ----

// Classifies a keyword line (from its '*', with or without the line end).
// nullopt when the line is not an include statement. A format flag at the
// end of the line ('+', '%', or a separate '-') is no part of the name:
// "*INCLUDE_TRANSFORM +" and "*INCLUDE_TRANSFORM+" are *INCLUDE_TRANSFORM.
std::optional<IncludeKind> classify_include_line(std::string_view line);

// Reads the file name from the card lines starting at `from`, within
// `bytes`: comment lines before the name are skipped, a trailing '+'
// continues the name on the next line, an empty line or the end stops.
// nullopt when nothing but white space was found. The name keeps its bytes
// as written (no re-encoding), so files whose names are not UTF-8 are found.
std::optional<std::string> read_include_name(std::string_view bytes, std::size_t from);

// ---- per-file scanners ----

// When the byte scanner splits a file across the pool. Tests lower both to
// cut tiny files into chunks of a few bytes.
struct ByteScanOptions {
    std::size_t parallel_from = std::size_t{8} << 20;  // smaller files are scanned in one piece
    std::size_t parts = 0;                             // chunks to cut; 0: one per pool thread
};

// Byte scanner: every include statement of a file, names read to the end
// of the file, offsets zero. Large files are cut into chunks at line starts
// and scanned on the pool; the result equals a sequential scan.
std::vector<IncludeRef> scan_includes_bytes(std::string_view bytes, const ByteScanOptions& options = {});

// The sequential scan of [begin, end) (positions in `bytes`); names may be
// read past `end`. `begin` must be 0 or just after a line feed.
void scan_includes_range(std::string_view bytes, std::size_t begin, std::size_t end,
                         std::vector<IncludeRef>& out);

// The chunk starts the parallel scan uses for `size` bytes over `parts`
// workers: 0 followed by each cut point that survives.
std::vector<std::size_t> include_scan_cuts(std::string_view bytes, std::size_t parts);

// Block scanner: include statements from the blocks of an opened file, names
// read within each block's body, *INCLUDE_TRANSFORM offsets from its cards.
std::vector<IncludeRef> scan_includes_blocks(const KeywordText& text);

// ---- resolution (resolve.cpp) ----

// The folders this file's own includes are searched in: the inherited list
// followed by one folder per *INCLUDE_PATH / *INCLUDE_PATH_RELATIVE
// statement of the file, in statement order.
SearchDirs extend_search_dirs(const SearchDirs& inherited, const std::vector<IncludeRef>& refs,
                              std::string_view file_dir);

// Absolute names as they are; else the including file's folder if the file
// exists there; else the first search folder holding it; else the including
// file's folder (a path that does not exist).
std::string resolve_include(const IncludeRef& ref, std::string_view file_dir, const SearchDirs& search_dirs);

// True when metadata of the path can be read (following symbolic links).
bool path_exists(const std::string& path);

// For an include name written with Windows separators ("C:\models\mesh.k",
// "..\mesh\mesh.k") that does not resolve: the last component of the name
// ("mesh.k") when a file of that name sits in `file_dir`, the folder of the
// including file. None for any other name. Names are resolved as the solver
// on Linux resolves them, a backslash being part of a name there; this only says
// which file the writer most likely meant.
std::optional<std::string> windows_name_beside(std::string_view name, std::string_view file_dir);

// ---- the walk (walk.cpp) ----

// What a scanner reports for one file.
struct ScannedFile {
    std::uint64_t byte_count = 0;
    std::shared_ptr<KeywordText> text;
    std::vector<IncludeRef> refs;
};

// Reads one file and lists its include statements. An Error means the file
// could not be read; `drop_unreadable` decides whether that ends the walk.
using IncludeScanner = std::function<Result<ScannedFile>(const std::string& path)>;

// The most file placements a walk makes: a file counts once for every
// distinct set of *INCLUDE_TRANSFORM offsets it is reached with, so files
// that each include the next several times with other offsets multiply (ten
// files including the next four times place 349,525). The solver would place
// them all; past this many the walk stops with "the include tree places more
// than 1000000 files (a file counts once for every distinct set of
// *INCLUDE_TRANSFORM offsets it is included with)" before memory runs out.
inline constexpr std::size_t kMaxFilePlacements = 1'000'000;

struct WalkOptions {
    IncludeScanner scanner;
    // Deck walk: unreadable files vanish from the list. Tree walk: the first
    // unreadable file (in walk order) ends the walk with its error.
    bool drop_unreadable = false;
    // Tests lower it to cross the limit with a few files.
    std::size_t max_placements = kMaxFilePlacements;
};

// A path reduced to its components (empty and "." ones dropped), so that two
// spellings of one path give one text: the form the walk tells files apart by.
std::string path_component_form(std::string_view path);

// The breadth-first walk from `root_path`. Fails with "Cannot resolve root
// path {}: {}" (an I/O error with the system's errno) when the root cannot
// be canonicalised, with not_a_keyword_file of `root_path` when the root's
// bytes are no keyword text, and as above past kMaxFilePlacements. An
// include whose file is no keyword text is marked on its statement and
// places no file. Each file is read and its includes resolved once per
// list of search folders, however many times it is placed.
Result<std::vector<WalkNode>> include_walk(const std::string& root_path, const WalkOptions& options);

// The tree walk: byte scanner over memory maps released after each scan.
// A file that exists but cannot be opened fails with an I/O error,
// "Cannot open file {}: {}".
Result<std::vector<WalkNode>> include_tree_walk(const std::string& root_path);

// Opens one file of a deck; the default opens and splits it from disk.
using KeywordTextOpener = std::function<Result<std::shared_ptr<KeywordText>>(const std::string& path)>;

// The deck walk: block scanner over KeywordTexts kept in the nodes.
Result<std::vector<WalkNode>> include_deck_walk(const std::string& root_path, const KeywordTextOpener& opener = {});

}  // namespace morvik
