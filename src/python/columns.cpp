#include "python/columns.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "python/numpy_api.hpp"

namespace morvik::py {

namespace {

// Moves a column's buffer into the array it becomes.
template <class T>
PyObject* column_array(ColumnVector<T>&& values, std::uint64_t count) {
    // Only reachable with no records (a count this large never fits in
    // memory), where NumPy would misread the shape as negative.
    if (count > static_cast<std::uint64_t>(INT64_MAX)) {
        PyErr_SetString(PyExc_ValueError, "array is too big: field count exceeds the largest array dimension");
        return nullptr;
    }
    const auto per_record = static_cast<std::int64_t>(count);
    const auto records = static_cast<std::int64_t>(values.size() / count);
    const std::int64_t dims[2] = {records, per_record};
    auto* holder = new ColumnVector<T>(std::move(values));
    return owned_array_raw(NumpyType<T>::num, sizeof(T), count == 1 ? 1 : 2, dims, holder->data(), holder,
                           [](void* p) { delete static_cast<ColumnVector<T>*>(p); });
}

PyObject* text_list(const std::string* texts, std::size_t n) {
    return list_of(n, [&](std::size_t i) { return to_py(texts[i]); });
}

PyObject* text_column(const std::vector<std::string>& texts, std::uint64_t count) {
    if (count == 1) return text_list(texts.data(), texts.size());
    return list_of(texts.size() / count, [&](std::size_t r) {
        return text_list(texts.data() + r * count, static_cast<std::size_t>(count));
    });
}

PyObject* column_to_py(Column&& col) {
    const std::uint64_t count = col.count == 0 ? 1 : col.count;
    switch (col.kind) {
        case FieldKind::Int: return column_array(std::move(col.ints), count);
        case FieldKind::Float: return column_array(std::move(col.floats), count);
        case FieldKind::Str: return text_column(col.texts, count);
    }
    return nullptr;
}

}  // namespace

PyObject* columns_to_dict(ColumnTable&& table) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (auto& [name, col] : table.columns) {
        if (!dict_set(dict.get(), std::string_view(name), column_to_py(std::move(col)))) return nullptr;
    }
    return dict.release();
}

Result<KeywordSchema> schema_from_cards(std::string keyword, SchemaCards&& cards, bool repeat) {
    std::vector<std::vector<FieldTuple>> fields;
    fields.reserve(cards.size());
    for (auto& card : cards) {
        std::vector<FieldTuple>& out = fields.emplace_back();
        out.reserve(card.size());
        for (auto& [name, type, width, count] : card) out.push_back(FieldTuple{std::move(name), std::move(type), width, count});
    }
    return build_schema(std::move(keyword), fields, repeat);
}

}  // namespace morvik::py
