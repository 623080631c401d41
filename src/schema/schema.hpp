// The field-schema model shared by every columnar feature: user schemas built
// from Python tuples and the built-in library's schemas are the same type.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/error.hpp"

namespace morvik {

enum class FieldKind : std::uint8_t { Int, Float, Str };

// The kinds an id can refer to, in their fixed numbering order.
enum class EntityKind : std::uint8_t {
    Node, Element, Part, Material, ThermalMaterial, Section, Eos, Hourglass,
    Curve, Box, Coord, Vector, NodeSet, PartSet, SegmentSet, ShellSet,
    SolidSet, BeamSet, DiscreteSet, Sensor, Transform, Define,
};
inline constexpr int kEntityKindCount = 22;

// What a field's value refers to: nothing, one kind, or any of several kinds.
// `kinds` is a bit set over EntityKind; none is 0.
struct RefTarget {
    std::uint32_t kinds = 0;

    bool is_none() const { return kinds == 0; }
    bool is_single() const { return kinds != 0 && (kinds & (kinds - 1)) == 0; }
    bool accepts(EntityKind k) const { return (kinds >> static_cast<unsigned>(k)) & 1u; }
    static RefTarget one(EntityKind k) { return RefTarget{1u << static_cast<unsigned>(k)}; }
};

struct FieldSpec {
    std::string name;
    FieldKind kind = FieldKind::Int;
    std::uint64_t width = 0;
    std::uint64_t count = 1;  // never 0
    RefTarget reference;
};

struct KeywordSchema {
    std::string keyword;
    std::vector<std::vector<FieldSpec>> cards;
    bool repeat = false;
};

struct Column {
    FieldKind kind = FieldKind::Int;
    std::uint64_t count = 1;
    std::vector<std::int64_t> ints;     // kind Int
    std::vector<double> floats;         // kind Float
    std::vector<std::string> texts;     // kind Str
};

// One (field name, column) pair per FieldSpec, in card order then field order.
struct ColumnTable {
    std::vector<std::pair<std::string, Column>> columns;
};

}  // namespace morvik
