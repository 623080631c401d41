#include "results/lsda/values.hpp"

#include <cstring>

#include "platform/utf8.hpp"
#include "results/lsda/errors.hpp"
#include "results/lsda/fields.hpp"

namespace morvik::lsda {

namespace {

// Calls fn.template operator()<T>() with the C++ type of `type`.
template <class Fn>
decltype(auto) with_type(ElementType type, Fn&& fn) {
    switch (type) {
        case ElementType::I8: return fn.template operator()<std::int8_t>();
        case ElementType::I16: return fn.template operator()<std::int16_t>();
        case ElementType::I32: return fn.template operator()<std::int32_t>();
        case ElementType::I64: return fn.template operator()<std::int64_t>();
        case ElementType::U8: break;
        case ElementType::U16: return fn.template operator()<std::uint16_t>();
        case ElementType::U32: return fn.template operator()<std::uint32_t>();
        case ElementType::U64: return fn.template operator()<std::uint64_t>();
        case ElementType::F32: return fn.template operator()<float>();
        case ElementType::F64: return fn.template operator()<double>();
    }
    return fn.template operator()<std::uint8_t>();
}

}  // namespace

ElementType element_type(std::uint8_t type_code) {
    if (type_code >= 1 && type_code <= 10) return static_cast<ElementType>(type_code - 1);
    return ElementType::U8;
}

std::size_t element_size(ElementType type) {
    return with_type(type, []<class T>() { return sizeof(T); });
}

std::size_t TypedValues::size() const {
    return std::visit([](const auto& v) { return v.size(); }, values);
}

Result<DataSpan> locate(const Container& binout, const DatasetEntry& entry) {
    const LsdaFile& file = binout.files[entry.file];
    const ElementType type = element_type(entry.type_code);
    std::uint64_t bytes = 0;
    const std::uint64_t start = entry.start;
    if (start == DatasetEntry::kNoStart || !checked_mul(entry.count, element_size(type), bytes) ||
        !within(file.size(), start, bytes)) {
        Error error = conversion_error(kDataPastEnd).in_file(file.path);
        return start == DatasetEntry::kNoStart ? std::move(error) : std::move(error).at_byte(start);
    }
    DataSpan span;
    span.data = file.data() + start;
    span.count = entry.count;
    span.type = type;
    span.type_code = entry.type_code;
    span.big_endian = file.big_endian;
    return span;
}

void decode_into(const DataSpan& span, void* out) {
    with_type(span.type, [&]<class T>() {
        const auto n = static_cast<std::size_t>(span.count);
        if (!span.big_endian) {
            // The host is little-endian: the bytes are the values.
            if (n != 0) std::memcpy(out, span.data, n * sizeof(T));
        } else {
            T* values = static_cast<T*>(out);
            for (std::size_t i = 0; i < n; ++i) values[i] = load_element<T>(span.data + i * sizeof(T), true);
        }
    });
}

TypedValues decode(const DataSpan& span) {
    TypedValues out;
    out.type_code = span.type_code;
    with_type(span.type, [&]<class T>() {
        std::vector<T> values(static_cast<std::size_t>(span.count));
        decode_into(span, values.data());
        out.values = std::move(values);
    });
    return out;
}

std::vector<std::string> child_names(const LsdaIndex& index, std::uint32_t dir) {
    std::vector<std::string> names;
    names.reserve(index.children(dir).size());
    for (const auto& child : index.children(dir)) {
        names.push_back(is_valid_utf8(child.name) ? std::string(child.name) : utf8_lossy(child.name));
    }
    return names;
}

Result<DatasetOrListing> read_dataset(const Container& binout, std::span<const std::string> segments) {
    auto node = binout.index.resolve(segments);
    if (!node) return std::move(node).error();
    DatasetOrListing out;
    if (node->is_dir) {
        out.is_listing = true;
        out.names = child_names(binout.index, node->index);
        return out;
    }
    auto span = locate(binout, binout.index.dataset(node->index));
    if (!span) return std::move(span).error();
    out.values = decode(span.value());
    return out;
}

std::uint64_t f64_count(const DataSpan& span) { return span.type_code == kRawBytesCode ? 0 : span.count; }

void to_f64(const DataSpan& span, double* out) {
    const std::uint64_t n = f64_count(span);
    with_type(span.type, [&]<class T>() {
        const unsigned char* p = span.data;
        if (span.big_endian) {
            for (std::uint64_t i = 0; i < n; ++i) out[i] = static_cast<double>(load_element<T>(p + i * sizeof(T), true));
        } else {
            for (std::uint64_t i = 0; i < n; ++i) out[i] = static_cast<double>(load_element<T>(p + i * sizeof(T), false));
        }
    });
}

std::vector<double> to_f64(const DataSpan& span) {
    std::vector<double> out(static_cast<std::size_t>(f64_count(span)));
    to_f64(span, out.data());
    return out;
}

double element_f64(const DataSpan& span, std::uint64_t i) {
    return with_type(span.type, [&]<class T>() {
        return static_cast<double>(load_element<T>(span.data + i * sizeof(T), span.big_endian));
    });
}

std::vector<double> to_f64(const DatasetOrListing& values) {
    const TypedValues* typed = values.dataset();
    if (typed == nullptr || typed->type_code == kRawBytesCode) return {};
    return std::visit(
        [](const auto& v) {
            std::vector<double> out(v.size());
            for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<double>(v[i]);
            return out;
        },
        typed->values);
}

}  // namespace morvik::lsda
