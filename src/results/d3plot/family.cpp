#include "results/d3plot/family.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/paths.hpp"

namespace morvik::d3plot {

namespace {

// The member number of `name`: the base name followed by one or more
// decimal digits and nothing else; nullopt when it is not a member or the
// number overflows 64 bits.
std::optional<std::uint64_t> member_number(std::string_view name, std::string_view base) {
    if (name.size() <= base.size() || name.substr(0, base.size()) != base) return std::nullopt;
    std::uint64_t number = 0;
    for (char ch : name.substr(base.size())) {
        if (ch < '0' || ch > '9') return std::nullopt;
        if (__builtin_mul_overflow(number, 10u, &number) ||
            __builtin_add_overflow(number, static_cast<std::uint64_t>(ch - '0'), &number))
            return std::nullopt;
    }
    return number;
}

}  // namespace

std::vector<std::string> find_family_files(const std::string& path) {
    std::vector<std::string> files{path};
    const std::size_t slash = path.rfind('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    // No file name (a root, a trailing separator) or no parent to look in.
    if (name.empty() || name == "." || name == "..") return files;
    const std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string folder = slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash));

    auto listed = paths::list_directory(folder);
    if (!listed) return files;
    std::vector<std::pair<std::uint64_t, std::string>> members;
    for (std::string& entry : listed.value()) {
        if (auto number = member_number(entry, name)) members.emplace_back(*number, std::move(entry));
    }
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    files.reserve(1 + members.size());
    for (auto& member : members) {
        std::string member_path = prefix + member.second;
        // A folder d3plot01 (a run's output kept beside it, say) holds no states.
        if (!paths::is_directory(member_path)) files.push_back(std::move(member_path));
    }
    return files;
}

std::string family_file_name(const std::string& base, std::uint64_t k) {
    if (k == 0) return base;
    std::string digits = std::to_string(k);
    if (k < 10) digits.insert(digits.begin(), '0');
    return base + digits;
}

Result<void> refuse_stale_members(const std::string& base, std::uint64_t members) {
    std::vector<std::string> written;
    for (std::uint64_t k = 0; k < members; ++k) written.push_back(family_file_name(base, k));
    std::string stale;
    const std::vector<std::string> existing = find_family_files(base);
    for (std::size_t k = 1; k < existing.size(); ++k) {
        if (std::find(written.begin(), written.end(), existing[k]) != written.end()) continue;
        if (!stale.empty()) stale += ", ";
        stale += existing[k];
    }
    if (stale.empty()) return {};
    return make_error(ErrorKind::Runtime, "cannot write " + base + ": the family members " + stale +
                                              " beside it would be read as part of it; remove them first");
}

}  // namespace morvik::d3plot
