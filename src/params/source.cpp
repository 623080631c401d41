// Which file of the deck each include statement reads.
#include <algorithm>
#include <cstring>

#include "params/parameters.hpp"
#include "platform/paths.hpp"

namespace morvik {

namespace {

// The walk tells files apart by path and composed offsets.
std::string file_key(std::string_view path, const TransformOffsets& offsets) {
    std::string key = path_component_form(path);
    key.push_back('\0');
    key.append(reinterpret_cast<const char*>(&offsets), sizeof offsets);
    return key;
}

}  // namespace

ParameterSource parameter_source(const std::vector<const KeywordText*>& files,
                                 const std::vector<std::string>& paths,
                                 const std::vector<TransformOffsets>& file_offsets,
                                 const std::vector<IncludeStatement>& statements) {
    ParameterSource source;
    source.files = files;
    source.includes.resize(files.size());
    HashMap<std::string, std::size_t> by_key;
    for (std::size_t i = 0; i < paths.size() && i < file_offsets.size(); ++i)
        by_key.try_emplace(file_key(paths[i], file_offsets[i]), i);
    for (const IncludeStatement& s : statements) {
        if (s.file >= files.size() || !names_a_file(s.kind)) continue;
        IncludeSite site{s.block, std::nullopt};
        // As the walk did: a file that does not exist is read nowhere, a
        // path that cannot be canonicalised is taken as resolved.
        if (path_exists(s.resolved)) {
            Result<std::string> canonical = paths::canonicalize(s.resolved);
            const std::string path = canonical ? std::move(canonical).value() : s.resolved;
            auto it = by_key.find(file_key(path, compose(file_offsets[s.file], s.offsets)));
            if (it != by_key.end()) site.file = it->second;
        }
        source.includes[s.file].push_back(site);
    }
    for (auto& sites : source.includes)
        std::stable_sort(sites.begin(), sites.end(),
                         [](const IncludeSite& a, const IncludeSite& b) { return a.block < b.block; });
    return source;
}

ParameterSource parameter_source(const std::vector<WalkNode>& nodes) {
    std::vector<const KeywordText*> files;
    std::vector<std::string> paths;
    std::vector<TransformOffsets> offsets;
    std::vector<IncludeStatement> statements;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const WalkNode& node = nodes[i];
        files.push_back(node.text.get());
        paths.push_back(node.path);
        offsets.push_back(node.offsets);
        if (!node.text) continue;
        std::vector<IncludeRef> refs = scan_includes_blocks(*node.text);
        const std::string dir = paths::parent_dir(node.path);
        const SearchDirs dirs = extend_search_dirs(node.search_dirs, refs, dir);
        for (const IncludeRef& ref : refs) {
            if (!names_a_file(ref.kind)) continue;
            statements.push_back(IncludeStatement{i, ref.block, ref.kind, resolve_include(ref, dir, dirs), ref.offsets});
        }
    }
    return parameter_source(files, paths, offsets, statements);
}

}  // namespace morvik
