// The binout reader: path queries over an opened binout, and time histories
// assembled from the per-state directories a result branch holds
// (B/metadata/{ids,legend,title} and B/d000001, B/d000002, ... each holding
// one value per entity of every variable plus a `time` scalar).
//
// Immutable once opened: any number of threads may query one reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "results/lsda/values.hpp"

namespace morvik::binout {

using lsda::DatasetOrListing;
using Path = std::vector<std::string>;

// Which columns of a branch to read: by entity id or by legend name, one
// (a 1-D result) or several (a 2-D result).
struct Selector {
    enum class Kind { All, Id, Ids, Name, Names };
    Kind kind = Kind::All;
    std::vector<std::int64_t> ids;    // for Id (one) and Ids
    std::vector<std::string> names;   // for Name (one) and Names

    bool one_column() const { return kind == Kind::Id || kind == Kind::Name; }
};

// The selector of the keyword arguments given; more than one is
// ValueError "pass only one of id, ids, name, names".
Result<Selector> make_selector(std::optional<std::int64_t> id, std::optional<std::vector<std::int64_t>> ids,
                               std::optional<std::string> name, std::optional<std::vector<std::string>> names);

// A variable across all states of a branch: values row-major [rows, cols].
struct History {
    std::vector<double> time;          // one per state
    std::vector<double> values;        // rows * cols
    std::uint64_t rows = 0;            // states
    std::uint64_t cols = 0;            // columns (entities)
    std::vector<std::int64_t> ids;     // the entity id of each column (may be empty)
};

struct TimeSeries {
    std::vector<double> time;
    std::vector<double> values;
    std::string channel;
};

// What `read` gives: a dataset or listing as stored, or a history whose
// values are 1-D (`flat`) or 2-D.
struct ReadResult {
    std::optional<DatasetOrListing> dataset;  // set for a dataset or listing
    History history;                          // otherwise
    bool flat = false;  // for a history: values are [rows], not [rows, cols]

    static ReadResult of(DatasetOrListing values) {
        ReadResult r;
        r.dataset.emplace(std::move(values));
        return r;
    }
    static ReadResult of(History history, bool flat) {
        ReadResult r;
        r.history = std::move(history);
        r.flat = flat;
        return r;
    }
};

class Reader {
public:
    static Result<Reader> open(std::string_view pattern);
    explicit Reader(lsda::Container container) : binout_(std::move(container)) {}

    const lsda::Container& container() const { return binout_; }
    std::vector<std::string> files() const;

    // Child names of the directory at `path` (the root when empty); a
    // dataset gives none.
    Result<std::vector<std::string>> channels(const Path& path) const;

    // The dataset or listing at `path`; with a selector, or when a path of
    // two or more segments names nothing, the variable (its last segment)
    // across all states of the branch the rest names.
    Result<ReadResult> read(const Path& path, const Selector& selector) const;

    Result<DatasetOrListing> read_dataset(const Path& path) const;
    Result<std::vector<double>> read_f64(const Path& path) const;
    Result<TimeSeries> read_time_series(const Path& path) const;
    Result<History> read_states(const std::string& branch, const std::string& var, const Selector& selector) const;

    Result<std::vector<std::int64_t>> ids(const std::string& branch) const;
    Result<std::vector<std::string>> legend(const std::string& branch) const;
    Result<std::string> title(const std::string& branch) const;

    // Every path read on the worker pool; the first failure in path order
    // is the result.
    Result<std::vector<DatasetOrListing>> read_many(const std::vector<Path>& paths) const;

private:
    lsda::Container binout_;
};

// Text bytes of a dataset: every value taken modulo 256 (int8 text of
// bytes 0x80 and above is negative), floats first truncated toward zero.
std::string text_bytes(const DatasetOrListing& values);

// Whether a child of a branch is a state directory: "d" and ASCII digits.
bool is_state_name(std::string_view name);

// A branch is a directory holding state directories, at the top level
// ("nodout") or deeper ("elout/shell"): its segments, split at '/'.
Path branch_path(const std::string& branch);

// Whether a dataset holds text: the solver writes titles, legends, dates,
// revisions and type names as signed 8-bit values (type code 1), and no
// numbers in that type.
bool is_text(const DatasetOrListing& values);

}  // namespace morvik::binout
