// A branch's metadata: entity ids, the packed legend of entity names and the
// title, read from B/metadata.
#include <cmath>
#include <limits>
#include <type_traits>

#include "platform/utf8.hpp"
#include "results/binout/reader.hpp"

namespace morvik::binout {

namespace {

// Truncation toward zero; NaN gives 0 and values past the range saturate.
std::int64_t truncate_to_i64(double v) {
    // NaN is tested first because every comparison with NaN is false and it would otherwise reach
    // the cast. 2^63 is exact as a double, so 1e19 saturates to the maximum, -3.7 truncates to -3,
    // and -2^63 itself converts exactly.
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

template <class T>
std::int64_t to_i64(T v) {
    // float and long double widen to double here, so they saturate and truncate by the same rules.
    if constexpr (std::is_floating_point_v<T>) {
        return truncate_to_i64(static_cast<double>(v));
    } else if constexpr (std::is_unsigned_v<T>) {
        // Integers are taken as they are, not through float64, so ids past
        // 2^53 stay exact.
        constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        // Unsigned values above the int64 maximum saturate to it instead of wrapping to negative
        // numbers.
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(v) > max ? max : static_cast<std::uint64_t>(v));
    } else {
        return static_cast<std::int64_t>(v);
    }
}

// Appends "metadata" and the dataset name to the branch segments, so ("elout/shell", "ids") gives
// {"elout", "shell", "metadata", "ids"}.
Path metadata_path(const std::string& branch, const char* name) {
    Path path = branch_path(branch);
    path.push_back("metadata");
    path.push_back(name);
    return path;
}

// The branch's text dataset `name` as bytes.
Result<std::string> text_of(const Reader& reader, const std::string& branch, const char* name) {
    // A failed read passes its error on unchanged, so a missing dataset stays NotFound for the
    // caller.
    auto values = reader.read_dataset(metadata_path(branch, name));
    if (!values) return std::move(values).error();
    return text_bytes(values.value());
}

}  // namespace

// Splits at every '/', keeping empty segments: "elout/shell" gives {"elout", "shell"}, "" gives
// {""}, and "a//b" gives {"a", "", "b"}.
Path branch_path(const std::string& branch) {
    Path out;
    std::size_t from = 0;
    while (true) {
        const std::size_t slash = branch.find('/', from);
        out.push_back(branch.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos) return out;
        from = slash + 1;
    }
}

bool is_text(const DatasetOrListing& values) {
    const lsda::TypedValues* typed = values.dataset();
    return typed != nullptr && typed->type_code == 1;
}

std::string text_bytes(const DatasetOrListing& values) {
    const lsda::TypedValues* typed = values.dataset();
    // A listing or raw bytes gives an empty string rather than an error.
    if (typed == nullptr || typed->type_code == lsda::kRawBytesCode) return {};
    return std::visit(
        [](const auto& v) {
            std::string out(v.size(), '\0');
            // Modulo 256, not clamped: int8 text stores "ü" (C3 BC) as -61, -68.
            for (std::size_t i = 0; i < v.size(); ++i)
                out[i] = static_cast<char>(static_cast<std::uint8_t>(static_cast<std::uint64_t>(to_i64(v[i])) & 0xFF));
            return out;
        },
        typed->values);
}

Result<std::vector<std::int64_t>> Reader::ids(const std::string& branch) const {
    auto values = read_dataset(metadata_path(branch, "ids"));
    if (!values) return std::move(values).error();
    const lsda::TypedValues* typed = values->dataset();
    // A listing or raw-byte dataset gives no ids rather than an error. Any other type is converted
    // per value through to_i64, so float ids are truncated.
    if (typed == nullptr || typed->type_code == lsda::kRawBytesCode) return std::vector<std::int64_t>{};
    return std::visit(
        [](const auto& v) {
            std::vector<std::int64_t> out(v.size());
            for (std::size_t i = 0; i < v.size(); ++i) out[i] = to_i64(v[i]);
            return out;
        },
        typed->values);
}

Result<std::vector<std::string>> Reader::legend(const std::string& branch) const {
    // The number of ids fixes the slot width; unreadable ids give no names.
    std::uint64_t n = 0;
    // The id count comes from the located span's size without decoding the ids. A missing ids
    // path, a directory or a failed locate leaves n at 0.
    if (auto node = binout_.index.resolve(metadata_path(branch, "ids")); node && !node->is_dir) {
        if (auto span = lsda::locate(binout_, binout_.index.dataset(node->index))) n = lsda::f64_count(span.value());
    }
    auto bytes = text_of(*this, branch, "legend");
    if (!bytes) return std::move(bytes).error();
    const std::string& text = bytes.value();
    std::vector<std::string> names;
    // No ids, or an empty legend, gives no names and no error.
    if (n == 0 || text.empty()) return names;
    // Slots are text.size() / n bytes wide, rounded down and at least 1. With 3 ids, 240 bytes
    // give three 80-byte names, and 241 bytes give a fourth, 1-byte name. With fewer bytes than
    // ids, every byte is its own name.
    const std::size_t width = std::max<std::size_t>(text.size() / n, 1);
    names.reserve((text.size() + width - 1) / width);
    for (std::size_t at = 0; at < text.size(); at += width) {
        // Each slot is decoded on its own, so a multibyte character cut by a slot boundary becomes
        // lossy in both slots.
        const std::string name = utf8_lossy(std::string_view(text).substr(at, width));
        names.emplace_back(trim_unicode_whitespace(name));
    }
    return names;
}

Result<std::string> Reader::title(const std::string& branch) const {
    auto bytes = text_of(*this, branch, "title");
    if (!bytes) return std::move(bytes).error();
    // Invalid UTF-8 is replaced, not rejected, before the surrounding whitespace is trimmed.
    const std::string text = utf8_lossy(bytes.value());
    return std::string(trim_unicode_whitespace(text));
}

}  // namespace morvik::binout
