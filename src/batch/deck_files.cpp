#include "batch/deck_files.hpp"

#include <memory>
#include <mutex>

#include "include/include.hpp"
#include "platform/bytes.hpp"
#include "platform/hashing.hpp"

namespace morvik {

std::vector<Result<std::vector<std::string>>> deck_file_lists(std::span<const std::string> roots) {
    // Scans by path, kept across roots: the roots of a variant study are
    // small, the files they share large, and each is scanned once.
    std::mutex mutex;
    HashMap<std::string, std::shared_ptr<const ScannedFile>> scanned;
    WalkOptions options;
    options.drop_unreadable = true;
    options.scanner = [&](const std::string& path) -> Result<ScannedFile> {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (auto it = scanned.find(path); it != scanned.end()) return *it->second;
        }
        Result<SourceBytes> source = SourceBytes::open_file(path, FileKinds::RegularOnly);
        if (!source) return std::move(source).error();
        auto f = std::make_shared<ScannedFile>();
        f->byte_count = source->size();
        f->refs = scan_includes_bytes(source->view());
        if (Result<void> intact = source->intact(); !intact) return std::move(intact).error();
        std::lock_guard<std::mutex> lock(mutex);
        return *scanned.try_emplace(path, std::move(f)).first->second;
    };
    std::vector<Result<std::vector<std::string>>> out;
    out.reserve(roots.size());
    for (const std::string& root : roots) {
        Result<std::vector<WalkNode>> walk = include_walk(root, options);
        if (!walk) {
            out.push_back(std::move(walk).error());
            continue;
        }
        std::vector<std::string> paths;
        paths.reserve(walk->size());
        for (WalkNode& node : walk.value()) paths.push_back(std::move(node.path));
        out.push_back(std::move(paths));
    }
    return out;
}

}  // namespace morvik
