/*
 * Answers path queries over one opened lsda container: directory listings, datasets as stored,
 * values as float64, and time series that pair a channel with the "time" dataset beside it. `read`
 * tries several meanings of a path in turn. With a selector it goes straight to read_states.
 * Otherwise it tries the literal dataset, then a branch metadata dataset of that name, then the
 * variable across the branch's states. read_many runs read_dataset on the pool. make_selector
 * builds the selector from keyword arguments, and is_state_name recognises state directories.
 */
#include "results/binout/reader.hpp"

#include <optional>

#include "platform/pool.hpp"
#include "results/lsda/errors.hpp"

namespace morvik::binout {

Result<Reader> Reader::open(std::string_view pattern) {
    auto opened = lsda::open_binout(pattern);
    if (!opened) return std::move(opened).error();
    return Reader(std::move(opened.value()));
}

std::vector<std::string> Reader::files() const {
    std::vector<std::string> out;
    out.reserve(binout_.files.size());
    for (const auto& file : binout_.files) out.push_back(file.path);
    return out;
}

Result<DatasetOrListing> Reader::read_dataset(const Path& path) const {
    return lsda::read_dataset(binout_, path);
}

Result<std::vector<std::string>> Reader::channels(const Path& path) const {
    auto node = binout_.index.resolve(path);
    if (!node) return std::move(node).error();
    // A path that exists but is a dataset lists nothing. A path that does not resolve keeps its
    // resolve error.
    if (!node->is_dir) return std::vector<std::string>{};
    return lsda::child_names(binout_.index, node->index);
}

Result<std::vector<double>> Reader::read_f64(const Path& path) const {
    auto node = binout_.index.resolve(path);
    if (!node) return std::move(node).error();
    if (node->is_dir) return std::vector<double>{};
    auto span = lsda::locate(binout_, binout_.index.dataset(node->index));
    if (!span) return std::move(span).error();
    return lsda::to_f64(span.value());
}

Result<TimeSeries> Reader::read_time_series(const Path& path) const {
    // Rejected before path.back() is used below.
    if (path.empty()) return lsda::path_error("empty path");
    auto values = read_f64(path);
    if (!values) return std::move(values).error();
    TimeSeries out;
    out.values = std::move(values.value());
    out.channel = path.back();
    Path sibling = path;
    // The time comes from the dataset named "time" in the same parent directory as the channel.
    sibling.back() = "time";
    auto time = read_f64(sibling);
    if (time) {
        out.time = std::move(time.value());
    } else {
        // Any failure to read the time, not only absence, gives indices instead: three values get
        // times 0, 1, 2.
        out.time.resize(out.values.size());
        for (std::size_t i = 0; i < out.time.size(); ++i) out.time[i] = static_cast<double>(i);
    }
    return out;
}

namespace {

// The branch a variable path names: every segment but the last, joined.
std::string branch_of(const Path& path) {
    std::string branch;
    // {"elout", "shell", "sig"} gives "elout/shell". A single-segment path gives "".
    for (std::size_t k = 0; k + 1 < path.size(); ++k) branch += (k ? "/" : "") + path[k];
    return branch;
}

}  // namespace

Result<ReadResult> Reader::read(const Path& path, const Selector& selector) const {
    if (selector.kind != Selector::Kind::All) {
        if (path.size() < 2)
            return make_error(ErrorKind::Usage, "read(branch, var, id=/name=...) needs a branch and a variable");
        auto history = read_states(branch_of(path), path.back(), selector);
        if (!history) return std::move(history).error();
        // Id and Name selections give a 1-D result; Ids and Names give a 2-D one.
        return ReadResult::of(std::move(history.value()), selector.one_column());
    }
    auto literal = read_dataset(path);
    if (literal) return ReadResult::of(std::move(literal.value()));
    // Only a path that names nothing stands for a variable across states; a
    // dataset that exists but cannot be read keeps its own error.
    if (path.size() < 2 || literal.error().kind != ErrorKind::NotFound) return std::move(literal).error();
    const std::string branch = branch_of(path);
    const Path branch_segments(path.begin(), path.end() - 1);

    // Users coming from lasso-python read a branch's metadata by name
    // ("ids", "legend", ...), unless the states hold a variable of that name.
    Path meta = branch_segments;
    meta.push_back("metadata");
    meta.push_back(path.back());
    auto meta_node = binout_.index.resolve(meta);
    // Only a dataset under metadata qualifies; a directory of that name falls through to the
    // states.
    if (meta_node && !meta_node->is_dir) {
        bool in_states = false;
        if (auto node = binout_.index.resolve(branch_segments); node && node->is_dir) {
            // Only the first child with a state name is inspected. The loop breaks there whether
            // or not it holds the variable.
            for (const auto& child : binout_.index.children(node->index)) {
                if (!is_state_name(child.name)) continue;
                in_states = child.node.is_dir && binout_.index.find(child.node.index, path.back()) != nullptr;
                break;
            }
        }
        if (!in_states) {
            auto values = read_dataset(meta);
            if (!values) return std::move(values).error();
            return ReadResult::of(std::move(values.value()));
        }
    }
    // Here the selector is All, so every column is read.
    auto history = read_states(branch, path.back(), Selector{});
    if (!history) {
        // A deeper path that names neither a dataset nor a variable of a
        // branch reports its first missing segment, as any missing path.
        if (path.size() > 2 && history.error().kind == ErrorKind::NotFound) return std::move(literal).error();
        return std::move(history).error();
    }
    // A variable with a single entity comes back 1-D, as if selected by one id.
    const bool flat = history->cols == 1;
    return ReadResult::of(std::move(history.value()), flat);
}

Result<std::vector<DatasetOrListing>> Reader::read_many(const std::vector<Path>& paths) const {
    // One slot per path, so each task writes only its own index and no locking is needed.
    std::vector<std::optional<Result<DatasetOrListing>>> results(paths.size());
    pool::for_each_index(paths.size(), [&](std::size_t i) { results[i].emplace(read_dataset(paths[i])); });
    std::vector<DatasetOrListing> out;
    out.reserve(paths.size());
    for (auto& result : results) {
        // All reads have finished before this check runs; later successes are discarded with the
        // first error.
        if (!result->ok()) return std::move(*result).error();
        out.push_back(std::move(*result).value());
    }
    return out;
}

Result<Selector> make_selector(std::optional<std::int64_t> id, std::optional<std::vector<std::int64_t>> ids,
                               std::optional<std::string> name, std::optional<std::vector<std::string>> names) {
    const int given = int{id.has_value()} + int{ids.has_value()} + int{name.has_value()} + int{names.has_value()};
    // With none given, the selector stays Kind::All.
    if (given > 1) return make_error(ErrorKind::Usage, "pass only one of id, ids, name, names");
    Selector selector;
    if (id) {
        selector.kind = Selector::Kind::Id;
        selector.ids = {*id};
    } else if (ids) {
        selector.kind = Selector::Kind::Ids;
        selector.ids = std::move(*ids);
    } else if (name) {
        selector.kind = Selector::Kind::Name;
        selector.names = {std::move(*name)};
    } else if (names) {
        selector.kind = Selector::Kind::Names;
        selector.names = std::move(*names);
    }
    return selector;
}

bool is_state_name(std::string_view name) {
    // "d" alone, and names with any non-digit after the 'd' (including a sign), are rejected. "d1"
    // and "d000001" are both state names.
    if (name.size() < 2 || name[0] != 'd') return false;
    for (std::size_t i = 1; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

}  // namespace morvik::binout
