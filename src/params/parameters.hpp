// A deck's parameters as the solver resolves them.
//
// The solver reads a deck as one stream: the root file from its first line,
// and each *INCLUDE where it stands, the included file read in full (with
// its own includes, depth first) before the next line of the including file.
// That is a different order from the deck's file list (breadth first).
// Parameters come to exist in that stream:
//   - a *PARAMETER, *PARAMETER_EXPRESSION or *PARAMETER_TYPE definition is
//     seen from the point where it is read onward; an expression sees only
//     what was defined before it (earlier lines of its own block included);
//   - a global definition is seen by everything read after it: the rest of
//     its file, the files included after it, the including files after the
//     *INCLUDE, and their later includes;
//   - a _LOCAL definition is seen by the rest of its own file and the files
//     that file includes, and by nothing once its file has been read (not
//     by the including file, not by the next sibling). A local definition
//     hides a global one of the same name while it is seen;
//   - a definition of a name that is already seen is a duplicate, handled
//     by the *PARAMETER_DUPLICATION flag in force (DFLAG, default 1):
//       1 the solver warns and keeps the earlier definition,
//       2 warns and takes the new one,
//       3 stops with an error (the new one is not taken),
//       4 takes the new one silently, 5 keeps the earlier one silently;
//     a definition made _MUTABLE is replaced by later ones without a word.
//     A *PARAMETER_DUPLICATION applies from where it is read onward.
//   - names are compared exactly (case counts), as the solver does.
// A file included twice is read twice, so its definitions are made again
// (duplicates, as above). The deck holds such a file once; its fields read
// the parameters seen at its first reading.
//
// Nothing is guessed: a reference with no definition in sight, a definition
// that cannot be evaluated, and a duplicate the solver would refuse are
// reported as problems with their file and line, and such a field reads as
// its text would without parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file/keyword_text.hpp"
#include "include/include.hpp"
#include "params/cards.hpp"
#include "params/value.hpp"
#include "platform/hashing.hpp"

namespace morvik {

// ---- the deck as the parameters need it

// An include statement that names a file, and the file of the deck that is
// read there (none when no file is read: it is missing, unreadable, or one
// of the including files).
struct IncludeSite {
    std::uint64_t block = 0;
    std::optional<std::size_t> file;
};

struct ParameterSource {
    std::vector<const KeywordText*> files;           // the deck's files, root first
    std::vector<std::vector<IncludeSite>> includes;  // per file, in block order
};

// One include statement of a deck, as the include walk resolved it.
struct IncludeStatement {
    std::size_t file = 0;       // the file holding it
    std::uint64_t block = 0;    // its block in that file
    IncludeKind kind = IncludeKind::Include;
    std::string resolved;       // the path it resolved to
    TransformOffsets offsets;   // its own *INCLUDE_TRANSFORM offsets
};

// Which deck file each statement reads: the one whose path and composed
// offsets (the including file's composed with the statement's) are those the
// walk gave it. `paths` and `file_offsets` are per deck file.
ParameterSource parameter_source(const std::vector<const KeywordText*>& files,
                                 const std::vector<std::string>& paths,
                                 const std::vector<TransformOffsets>& file_offsets,
                                 const std::vector<IncludeStatement>& statements);

// The same from the nodes of a deck walk (include_deck_walk), resolving
// each file's include statements again as the walk did.
ParameterSource parameter_source(const std::vector<WalkNode>& nodes);

// ---- what resolution finds

enum class ParameterOutcome : std::uint8_t {
    Defined,  // took effect with a value
    Failed,   // took effect, but has no value (its definition cannot be evaluated or read)
    Refused,  // a duplicate the solver does not take, or no name or type it accepts
};

// One definition as read (once per reading of its file).
struct ParameterRecord {
    std::string name;
    ParameterType type = ParameterType::Real;
    std::optional<ParameterValue> value;  // Defined only
    std::string written;                  // the value or expression as written
    ParameterKeyword keyword;
    std::string id_kind;                  // *PARAMETER_TYPE's kind of id
    std::size_t file = 0;
    std::uint64_t block = 0;
    std::uint64_t offset = 0;  // the card line's first byte
    ParameterOutcome outcome = ParameterOutcome::Defined;
    bool reread = false;       // made by a second reading of its file
};

enum class ProblemLevel : std::uint8_t { Error = 0, Warning = 1, Info = 2 };

// Something the solver would stop at or warn about, or that keeps a value
// from being known.
struct ParameterProblem {
    std::size_t file = 0;
    std::uint64_t block = 0;
    std::uint64_t offset = 0;  // the line's first byte (for line numbers)
    std::string name;          // the parameter concerned, if any
    std::string message;
    ProblemLevel level = ProblemLevel::Error;
};

// What a name means at one place of the deck.
struct ParameterLookup {
    enum class State : std::uint8_t { Value, NoValue, Undefined } state = State::Undefined;
    const ParameterRecord* record = nullptr;  // Value, NoValue: the definition seen
    std::string why;                          // NoValue, Undefined: the problem's message
};

class DeckParameters {
public:
    // Reads every parameter definition of the deck in the solver's order.
    explicit DeckParameters(const ParameterSource& source);

    // Whether the deck defines no parameter at all (its fields then never
    // need a look-up; a reference still reports as undefined).
    bool no_definitions() const { return records_.empty(); }

    // Every definition made, in reading order.
    const std::vector<ParameterRecord>& records() const { return records_; }
    // Problems of definitions (never of uses), in reading order.
    const std::vector<ParameterProblem>& problems() const { return problems_; }

    // `name` as seen by block `block` of file `file`.
    ParameterLookup lookup(std::size_t file, std::uint64_t block, std::string_view name) const;

    // The text a field's bytes read as: the value of the parameter they
    // refer to (sign switched for -&name), when they hold a reference that
    // resolves; none otherwise.
    std::optional<std::string> field_text(std::size_t file, std::uint64_t block, std::string_view field_bytes) const;

    // Why a field holding a reference does not resolve there; none when it
    // resolves or holds no reference.
    std::optional<std::string> unresolved(std::size_t file, std::uint64_t block, std::string_view field_bytes) const;

    // The definitions seen by block `block` of file `file`, by name.
    std::vector<const ParameterRecord*> visible(std::size_t file, std::uint64_t block) const;

    // The file of each deck file index, for messages ("defined at {path}:{line}").
    const std::vector<const KeywordText*>& files() const { return files_; }

private:
    struct Binding {
        std::uint64_t from = 0;                 // reading time it is seen from
        std::uint64_t until = ~std::uint64_t{0};  // and up to (excluded)
        std::size_t record = 0;
        bool local = false;
    };
    struct Segment {
        std::uint64_t block = 0;  // first block of the stretch
        std::uint64_t time = 0;   // reading time during the stretch
    };

    friend class ParameterReader;

    std::optional<std::uint64_t> time_at(std::size_t file, std::uint64_t block) const;
    const Binding* binding_at(std::string_view name, std::uint64_t time) const;
    ParameterLookup lookup_at(std::string_view name, std::uint64_t time, bool explain) const;
    std::string explain_undefined(std::string_view name, std::uint64_t time) const;
    std::string place(std::size_t file, std::uint64_t offset) const;

    std::vector<const KeywordText*> files_;
    std::vector<ParameterRecord> records_;
    std::vector<std::uint64_t> record_time_;  // per record: when it was read
    std::vector<ParameterProblem> problems_;
    HashMap<std::string, std::vector<Binding>> bindings_;
    std::vector<std::vector<Segment>> segments_;  // per file, its first reading
    // Records by name, and by name in upper case (explanations only).
    HashMap<std::string, std::vector<std::size_t>> by_name_;
    HashMap<std::string, std::vector<std::size_t>> by_upper_name_;
};

}  // namespace morvik
