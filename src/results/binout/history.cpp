// A variable across the state directories of a branch, as a [states,
// columns] matrix or as chosen columns.
//
// Every state is looked up and checked in state order first, so that the
// error a broken file gives does not depend on thread timing; the values are
// then converted on the worker pool straight from the maps into the one
// result buffer (no per-state arrays).
#include <algorithm>
#include <limits>

#include "platform/hashing.hpp"
#include "platform/pool.hpp"
#include "results/lsda/errors.hpp"
#include "results/lsda/fields.hpp"

#include "results/binout/reader.hpp"

namespace morvik::binout {

namespace {

struct State {
    std::string_view name;
    lsda::NodeRef node;
};

Result<std::vector<State>> state_dirs(const lsda::LsdaIndex& index, const std::string& branch) {
    auto node = index.resolve(branch_path(branch));
    std::vector<State> states;
    // A branch that is not there has no state directories either: one
    // message for both.
    if (node && node->is_dir) {
        for (const auto& child : index.children(node->index))
            if (is_state_name(child.name)) states.push_back({child.name, child.node});
    }
    if (states.empty()) return lsda::missing_error("no state directories under " + branch);
    return states;
}

// The variable's values in one state, or the error reading them gives.
// A directory of that name converts to no values.
Result<std::optional<lsda::DataSpan>> variable_in(const lsda::Container& binout, const State& state,
                                                  const std::string& var) {
    const lsda::NodeRef* node = state.node.is_dir ? binout.index.find(state.node.index, var) : nullptr;
    if (node == nullptr) return lsda::missing_error(var);
    if (node->is_dir) return std::optional<lsda::DataSpan>{};
    auto span = lsda::locate(binout, binout.index.dataset(node->index));
    if (!span) return std::move(span).error();
    return std::optional<lsda::DataSpan>{span.value()};
}

// The state's time: the first value of its `time`; 0.0 when it has none.
double state_time(const lsda::Container& binout, const State& state) {
    const lsda::NodeRef* node = state.node.is_dir ? binout.index.find(state.node.index, "time") : nullptr;
    if (node == nullptr || node->is_dir) return 0.0;
    auto span = lsda::locate(binout, binout.index.dataset(node->index));
    if (!span || lsda::f64_count(span.value()) == 0) return 0.0;
    return lsda::element_f64(span.value(), 0);
}

Error shape_error(const std::string& branch, const std::string& var, std::string_view state, std::uint64_t n,
                  std::uint64_t cols) {
    return make_error(ErrorKind::Usage, "cannot stack '" + branch + "/" + var + "' into a matrix: state " +
                                            std::string(state) + " holds " + std::to_string(n) +
                                            " values, the first state " + std::to_string(cols));
}

// Room for rows * cols doubles, or an error when that cannot be addressed.
Result<std::size_t> matrix_size(std::uint64_t rows, std::uint64_t cols) {
    std::uint64_t n = 0, bytes = 0;
    if (!lsda::checked_mul(rows, cols, n) || !lsda::checked_mul(n, sizeof(double), bytes) ||
        bytes > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()))
        return make_error(ErrorKind::Overflow, "a matrix of " + std::to_string(rows) + " x " + std::to_string(cols) +
                                                   " values does not fit in memory");
    return static_cast<std::size_t>(n);
}

// Rows per pool task: enough values that a task outweighs its hand-off.
std::size_t grain_rows(std::uint64_t cols) {
    constexpr std::uint64_t kValuesPerTask = 1 << 16;
    return static_cast<std::size_t>(std::max<std::uint64_t>(1, kValuesPerTask / std::max<std::uint64_t>(cols, 1)));
}

std::string selected_label(const Selector& selector, std::size_t j) {
    if (selector.kind == Selector::Kind::Id || selector.kind == Selector::Kind::Ids)
        return "id " + std::to_string(selector.ids[j]);
    return "name " + selector.names[j];
}

// Positions of the selected columns, in the order given (duplicates kept).
Result<std::vector<std::uint64_t>> select_columns(const Reader& reader, const std::string& branch,
                                                  const Selector& selector) {
    std::vector<std::uint64_t> positions;
    auto not_found = [&](std::size_t j) {
        return make_error(ErrorKind::NotFound, selected_label(selector, j) + " not found in '" + branch + "'");
    };
    // A branch without the metadata to select by says so, rather than
    // naming the dataset it lacks.
    auto lacks = [&](const Error& e, const char* what, const char* dataset) {
        if (e.kind != ErrorKind::NotFound) return e;
        return make_error(ErrorKind::NotFound, "'" + branch + "' has no " + what + " to select from (no metadata/" +
                                                   dataset + ")");
    };
    auto ids = reader.ids(branch);
    if (selector.kind == Selector::Kind::Id || selector.kind == Selector::Kind::Ids) {
        if (!ids) return lacks(ids.error(), "ids", "ids");
        const std::vector<std::int64_t>& have = ids.value();
        positions.reserve(selector.ids.size());
        if (selector.ids.size() <= 8) {
            for (std::size_t j = 0; j < selector.ids.size(); ++j) {
                auto it = std::find(have.begin(), have.end(), selector.ids[j]);
                if (it == have.end()) return not_found(j);
                positions.push_back(static_cast<std::uint64_t>(it - have.begin()));
            }
        } else {
            // Many ids: one pass to index the first position of every id.
            HashMap<std::int64_t, std::uint64_t> first;
            first.reserve(have.size());
            for (std::size_t i = have.size(); i-- > 0;) first[have[i]] = i;
            for (std::size_t j = 0; j < selector.ids.size(); ++j) {
                auto it = first.find(selector.ids[j]);
                if (it == first.end()) return not_found(j);
                positions.push_back(it->second);
            }
        }
        return positions;
    }
    auto legend = reader.legend(branch);
    if (!legend) return lacks(legend.error(), "names", "legend");
    const std::vector<std::string>& names = legend.value();
    const std::uint64_t id_count = ids ? ids->size() : 0;
    for (std::size_t j = 0; j < selector.names.size(); ++j) {
        auto it = std::find(names.begin(), names.end(), selector.names[j]);
        if (it == names.end()) return not_found(j);
        const auto p = static_cast<std::uint64_t>(it - names.begin());
        // A legend may hold more slots than the branch has ids; such a name
        // names no column.
        if (p >= id_count)
            return make_error(ErrorKind::NotFound, selected_label(selector, j) + " has no column in '" + branch +
                                                       "' (" + std::to_string(id_count) + " ids)");
        positions.push_back(p);
    }
    return positions;
}

Result<History> read_all_columns(const Reader& reader, const std::string& branch, const std::string& var,
                                 const std::vector<State>& states) {
    const lsda::Container& binout = reader.container();
    std::vector<std::optional<lsda::DataSpan>> spans;
    spans.reserve(states.size());
    for (const State& state : states) {
        auto span = variable_in(binout, state, var);
        if (!span) return std::move(span).error();
        spans.push_back(span.value());
    }
    auto count = [](const std::optional<lsda::DataSpan>& s) { return s ? lsda::f64_count(*s) : 0; };
    History out;
    out.rows = states.size();
    out.cols = count(spans[0]);
    // Every state must hold the same number of values: equal totals alone
    // would let rows of different lengths shift into each other.
    for (std::size_t t = 1; t < spans.size(); ++t)
        if (count(spans[t]) != out.cols) return shape_error(branch, var, states[t].name, count(spans[t]), out.cols);
    auto size = matrix_size(out.rows, out.cols);
    if (!size) return std::move(size).error();
    out.values.resize(size.value());
    out.time.resize(states.size());
    pool::for_each_range(states.size(), grain_rows(out.cols), [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            if (spans[t]) lsda::to_f64(*spans[t], out.values.data() + t * out.cols);
            out.time[t] = state_time(binout, states[t]);
        }
    });
    if (auto ids = reader.ids(branch)) out.ids = std::move(ids.value());
    return out;
}

Result<History> read_selected_columns(const Reader& reader, const std::string& branch, const std::string& var,
                                      const std::vector<State>& states, const Selector& selector) {
    const lsda::Container& binout = reader.container();
    auto selected = select_columns(reader, branch, selector);
    if (!selected) return std::move(selected).error();
    const std::vector<std::uint64_t>& positions = selected.value();
    std::vector<lsda::DataSpan> spans;
    spans.reserve(states.size());
    for (const State& state : states) {
        auto span = variable_in(binout, state, var);
        if (!span) return std::move(span).error();
        if (!span.value()) return lsda::conversion_error("expected a dataset, got a directory");
        const lsda::DataSpan& s = *span.value();
        for (std::size_t j = 0; j < positions.size(); ++j) {
            if (positions[j] >= lsda::f64_count(s))
                return make_error(ErrorKind::NotFound, selected_label(selector, j) + " has no column in '" + branch +
                                                           "/" + std::string(state.name) + "/" + var + "' (" +
                                                           std::to_string(lsda::f64_count(s)) + " values)");
        }
        spans.push_back(s);
    }
    History out;
    out.rows = states.size();
    out.cols = positions.size();
    auto size = matrix_size(out.rows, out.cols);
    if (!size) return std::move(size).error();
    out.values.resize(size.value());
    out.time.resize(states.size());
    const std::size_t k = positions.size();
    pool::for_each_range(states.size(), grain_rows(k), [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            for (std::size_t j = 0; j < k; ++j) out.values[t * k + j] = lsda::element_f64(spans[t], positions[j]);
            out.time[t] = state_time(binout, states[t]);
        }
    });
    auto ids = reader.ids(branch);
    out.ids.assign(k, 0);
    if (ids) {
        for (std::size_t j = 0; j < k; ++j)
            if (positions[j] < ids->size()) out.ids[j] = (*ids)[positions[j]];
    }
    return out;
}

}  // namespace

Result<History> Reader::read_states(const std::string& branch, const std::string& var,
                                    const Selector& selector) const {
    auto states = state_dirs(binout_.index, branch);
    if (!states) return std::move(states).error();
    if (selector.kind == Selector::Kind::All) return read_all_columns(*this, branch, var, states.value());
    return read_selected_columns(*this, branch, var, states.value(), selector);
}

}  // namespace morvik::binout
