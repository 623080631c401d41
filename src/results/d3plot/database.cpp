#include "results/d3plot/database.hpp"

#include "results/d3plot/family.hpp"
#include "results/d3plot/geometry.hpp"

namespace morvik::d3plot {

Result<std::unique_ptr<Database>> Database::open(const std::string& path) {
    std::vector<std::string> paths = find_family_files(path);
    std::vector<SourceBytes> bytes;
    bytes.reserve(paths.size());
    for (const std::string& member : paths) {
        auto mapped = SourceBytes::open_file(member);
        // The system's error as it is (a missing base is FileNotFoundError,
        // a folder IsADirectoryError), naming the member.
        if (!mapped) return std::move(mapped).error().in_file(member);
        bytes.push_back(std::move(mapped.value()));
    }
    auto db = from_bytes(std::move(paths), std::move(bytes));
    if (db)
        if (Result<void> r = db.value()->intact(); !r) return std::move(r).error();
    return db;
}

std::span<const double> Database::initial_coordinates() const {
    std::call_once(initial_once_, [this] {
        auto xyz = d3plot::initial_coordinates(control(), first());
        // Checked when the family was opened; the first file does not change.
        if (!xyz) throw InternalError("initial coordinates no longer fit the first file");
        initial_ = std::move(xyz.value());
    });
    return initial_;
}

Result<void> Database::intact() const {
    for (const SourceBytes& b : bytes_)
        if (Result<void> r = b.intact(); !r) return r;
    return {};
}

Result<std::unique_ptr<Database>> Database::from_bytes(std::vector<std::string> paths,
                                                       std::vector<SourceBytes> bytes) {
    if (bytes.empty() || paths.size() != bytes.size()) throw InternalError("a d3plot family needs its base file");
    std::unique_ptr<Database> db(new Database());
    db->paths_ = std::move(paths);
    db->bytes_ = std::move(bytes);
    db->views_.reserve(db->bytes_.size());
    for (const SourceBytes& b : db->bytes_) db->views_.push_back(FileView{b.data(), b.size()});

    auto index = index_family(db->views_);
    if (!index) return std::move(index).error().in_file(db->paths_.front());
    db->index_ = std::move(index.value());
    const ControlBlock& c = db->index_.control;

    // A corrupt part count must not turn into billions of generated part
    // ids: a database describes fewer parts than its first file has words.
    const std::uint64_t first_words = db->views_.front().size / c.word_size;
    if (c.nmmat > first_words) {
        return corrupt_control_error(std::to_string(c.nmmat) + " parts in a first file of " +
                                     std::to_string(first_words) + " words")
            .in_file(db->paths_.front());
    }

    if (!initial_coordinates_fit(c, db->views_.front()))
        return float_block_out_of_range_error().in_file(db->paths_.front()).at_byte(c.geometry_start_byte());
    db->arrays_ = NamedArrays::build(c, db->views_.front());
    return db;
}

}  // namespace morvik::d3plot
