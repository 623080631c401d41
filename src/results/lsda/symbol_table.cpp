// Reading the symbol tables of every file into one index.
//
// A table is a start record (command 5) followed by directory records
// (command 2) and variable records (command 4) and closed by any other
// record, whose offset field points to the next table of the same file.
// Every field is checked against the end of the file before it is read: a
// binout cut short by a killed run must fail cleanly, not read past its map.
#include <limits>

#include "platform/hashing.hpp"
#include "results/lsda/container.hpp"
#include "results/lsda/errors.hpp"
#include "results/lsda/fields.hpp"

namespace morvik::lsda {

namespace {

class TableReader {
public:
    TableReader(const LsdaFile& file) : file_(file) {}

    // The unsigned field of `width` bytes at `at`.
    Result<std::uint64_t> field(std::uint64_t at, unsigned width) const {
        if (!valid_width(width)) return bad_width_error();
        if (!within(file_.size(), at, width)) return conversion_error(kReadPastEnd);
        return load_uint(file_.data() + at, width, file_.big_endian);
    }

    Result<unsigned> command(std::uint64_t at) const {
        if (!within(file_.size(), at, 1)) return conversion_error(kReadPastEnd);
        return file_.data()[at];
    }

private:
    const LsdaFile& file_;
};

Error entry_error(std::string_view reason, std::uint64_t payload_size) {
    std::string text = "corrupt binout symbol-table entry: ";
    text += reason;
    text += " (";
    text += std::to_string(payload_size);
    text += "-byte record)";
    return conversion_error(text);
}

// A variable record's payload: name, type code, data-record offset, count.
Result<void> add_variable(const LsdaFile& file, std::string_view payload, std::uint32_t file_number,
                          IndexBuilder& builder) {
    const std::uint64_t n = payload.size();
    const std::uint64_t fixed = std::uint64_t{file.type_width} + file.offset_width + file.length_width;
    if (n < fixed) return entry_error("record shorter than its fixed fields", n);
    const std::uint64_t name_length = n - fixed;
    const auto* p = reinterpret_cast<const unsigned char*>(payload.data());
    if (name_length >= n) return entry_error("missing type byte", n);
    const std::uint64_t offset_at = name_length + file.type_width;
    if (!valid_width(file.offset_width) || !within(n, offset_at, file.offset_width))
        return entry_error("truncated offset field", n);
    const std::uint64_t count_at = offset_at + file.offset_width;
    if (!valid_width(file.length_width) || !within(n, count_at, file.length_width))
        return entry_error("truncated length field", n);
    DatasetEntry entry;
    entry.type_code = p[name_length];
    const std::uint64_t record = load_uint(p + offset_at, file.offset_width, file.big_endian);
    entry.count = load_uint(p + count_at, file.length_width, file.big_endian);
    const std::uint64_t prefix = std::uint64_t{file.length_width} + file.command_width + file.type_width + 1;
    if (!checked_add(record, prefix, entry.start) || !checked_add(entry.start, name_length, entry.start))
        entry.start = DatasetEntry::kNoStart;
    entry.file = file_number;
    builder.add_dataset(payload.substr(0, name_length), entry);
    return {};
}

}  // namespace

Result<void> read_symbol_tables(const LsdaFile& file, std::uint32_t file_number, IndexBuilder& builder) {
    const TableReader reader(file);
    const std::uint64_t size = file.size();
    const std::uint64_t header = std::uint64_t{file.length_width} + file.command_width;  // of every record
    // Every failure names the file and the record it was reading.
    auto fail = [&](Error error, std::uint64_t at) -> Result<void> {
        return std::move(error).in_file(file.path).at_byte(at);
    };

    // The first table's offset is the payload of the record at offset 8.
    if (size < kHeaderSize + header) return fail(conversion_error(kSeekOutOfRange), kHeaderSize);
    auto first = reader.field(kHeaderSize + header, file.offset_width);
    if (!first) return fail(std::move(first).error(), kHeaderSize);
    std::uint64_t table = first.value();

    // Table offsets already read: a chain that leads back ends there.
    HashSet<std::uint64_t> seen;
    while (table != 0) {
        if (table > size) return fail(conversion_error(kSeekOutOfRange), table);
        if (!seen.insert(table).second) break;
        if (auto length = reader.field(table, file.length_width); !length) return fail(std::move(length).error(), table);
        auto start = reader.command(table + file.length_width);
        if (!start) return fail(std::move(start).error(), table);
        if (start.value() != 5) break;

        std::uint64_t pos = table + header;  // the start record has no payload of its own
        for (;;) {
            auto length = reader.field(pos, file.length_width);
            if (!length) return fail(std::move(length).error(), pos);
            auto command = reader.command(pos + file.length_width);
            if (!command) return fail(std::move(command).error(), pos);
            const std::uint64_t record = length.value();
            if (record < header) {
                return fail(conversion_error("corrupt binout symbol table: record length " + std::to_string(record) +
                                             " is smaller than its " + std::to_string(header) + "-byte header"),
                            pos);
            }
            if (!within(size, pos, record)) return fail(conversion_error(kReadPastEnd), pos);
            const std::string_view payload(reinterpret_cast<const char*>(file.data() + pos + header),
                                           static_cast<std::size_t>(record - header));
            if (command.value() == 2) {
                builder.change_directory(payload);
            } else if (command.value() == 4) {
                if (auto added = add_variable(file, payload, file_number, builder); !added)
                    return fail(std::move(added).error(), pos);
            } else {
                auto next = reader.field(pos + header, file.offset_width);
                if (!next) return fail(std::move(next).error(), pos);
                table = next.value();
                break;
            }
            pos += record;
        }
    }
    return {};
}

Result<Container> open_binout(std::string_view pattern) {
    auto paths = find_files(pattern);
    if (!paths) return std::move(paths).error();
    if (paths->size() > std::numeric_limits<std::uint32_t>::max()) throw Failure(conversion_error("too many files"));
    Container container;
    container.files.reserve(paths->size());
    for (const std::string& path : paths.value()) {
        auto file = open_lsda_file(path);
        if (!file) return std::move(file).error();
        container.files.push_back(std::move(file.value()));
    }
    IndexBuilder builder;
    for (std::size_t i = 0; i < container.files.size(); ++i) {
        auto read = read_symbol_tables(container.files[i], static_cast<std::uint32_t>(i), builder);
        if (!read) return std::move(read).error();
    }
    container.index = std::move(builder).freeze();
    if (Result<void> r = container.intact(); !r) return std::move(r).error();
    return container;
}

Result<void> Container::intact() const {
    for (const LsdaFile& file : files)
        if (Result<void> r = file.bytes.intact(); !r) return r;
    return {};
}

}  // namespace morvik::lsda
