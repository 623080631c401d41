// Decoding a dataset: its typed values copied out of the map (swapped for
// big-endian files), its values as float64, or single elements read in
// place, all with the data's extent checked against the end of its file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/error.hpp"
#include "results/lsda/container.hpp"

namespace morvik::lsda {

// Element types, in type-code order (code 1 is I8, ..., code 10 is F64).
enum class ElementType : std::uint8_t { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// The element type of a type code: 1 to 10 as listed, anything else (11,
// raw bytes, and unknown codes) unsigned bytes.
ElementType element_type(std::uint8_t type_code);
std::size_t element_size(ElementType type);

inline constexpr std::uint8_t kRawBytesCode = 11;

struct TypedValues {
    std::uint8_t type_code = 0;
    // Alternative i holds ElementType i.
    std::variant<std::vector<std::int8_t>, std::vector<std::int16_t>, std::vector<std::int32_t>,
                 std::vector<std::int64_t>, std::vector<std::uint8_t>, std::vector<std::uint16_t>,
                 std::vector<std::uint32_t>, std::vector<std::uint64_t>, std::vector<float>, std::vector<double>>
        values;

    ElementType type() const { return static_cast<ElementType>(values.index()); }
    std::size_t size() const;
};

// A dataset's bytes in the map, checked to lie inside its file.
struct DataSpan {
    const unsigned char* data = nullptr;
    std::uint64_t count = 0;
    ElementType type = ElementType::U8;
    std::uint8_t type_code = 0;
    bool big_endian = false;
};

// Where the values of `entry` are: after the data record's length, command,
// type code, name-length byte and name. Past the end of the file (or an
// extent that overflows): "Conversion error: symbol data past end of file".
Result<DataSpan> locate(const Container& binout, const DatasetEntry& entry);

TypedValues decode(const DataSpan& span);

// The elements in host byte order into out[0, count * element size).
void decode_into(const DataSpan& span, void* out);

// A dataset's typed values, or a directory's child names (as text, invalid
// UTF-8 replaced), at `segments` from the root.
struct DatasetOrListing {
    bool is_listing = false;
    TypedValues values;               // a dataset's
    std::vector<std::string> names;   // a directory's

    const TypedValues* dataset() const { return is_listing ? nullptr : &values; }
};
Result<DatasetOrListing> read_dataset(const Container& binout, std::span<const std::string> segments);

// Child names of a directory as text (invalid UTF-8 replaced by U+FFFD).
std::vector<std::string> child_names(const LsdaIndex& index, std::uint32_t dir);

// Number of float64 values a dataset converts to: its count, except raw
// bytes (code 11), which are not numbers and give none.
std::uint64_t f64_count(const DataSpan& span);

// Every element converted to float64 (integers to the nearest value),
// written to out[0, f64_count).
void to_f64(const DataSpan& span, double* out);
std::vector<double> to_f64(const DataSpan& span);

// Element i (i < count) as float64.
double element_f64(const DataSpan& span, std::uint64_t i);

// A decoded dataset or listing as float64: a listing and raw bytes give
// nothing.
std::vector<double> to_f64(const DatasetOrListing& values);

}  // namespace morvik::lsda
