// The field-schema model shared by every columnar feature: user schemas built
// from Python tuples and the built-in library's schemas are the same type.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/error.hpp"

namespace morvik {

enum class FieldKind : std::uint8_t { Int, Float, Str };

// The kinds an id can refer to, in their fixed numbering order.
//
// Elements are numbered per class, as the solver numbers them (solid 7 and
// shell 7 are two elements): the class kinds are what element keywords
// define and what a field naming one class refers to. Element is any
// element: the union of the classes, for fields that do not say which. The
// incompressible-flow solver's parts, sections and materials are numbered
// apart from the structure's (*ICFD_PART 1 beside *PART 1).
enum class EntityKind : std::uint8_t {
    Node, Element, Part, Material, ThermalMaterial, Section, Eos, Hourglass,
    Curve, Box, Coord, Vector, NodeSet, PartSet, SegmentSet, ShellSet,
    SolidSet, BeamSet, DiscreteSet, Sensor, Transform, Define,
    IcfdPart, IcfdSection, IcfdMaterial,
    SolidElement, ShellElement, ThickShellElement, BeamElement, DiscreteElement, SphElement, OtherElement,
};
inline constexpr int kEntityKindCount = 32;

// One element class (not Element, the union of them).
constexpr bool is_element_class(EntityKind k) {
    return k >= EntityKind::SolidElement && k <= EntityKind::OtherElement;
}
// Element or one of its classes: numbered with the element offset, read
// from the element lines.
constexpr bool is_element_kind(EntityKind k) { return k == EntityKind::Element || is_element_class(k); }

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

// Allocator for numeric columns. Growing a vector with resize(n) leaves the
// new elements uninitialised instead of zero-filling them: the bulk read
// sizes a column once to its final length and then writes every slot from
// the worker threads, so a zero fill would be a wasted serial pass that also
// takes every page fault on the calling thread. Copies and push_back still
// initialise as usual.
template <class T>
struct ColumnAllocator {
    using value_type = T;

    ColumnAllocator() noexcept = default;
    template <class U>
    ColumnAllocator(const ColumnAllocator<U>&) noexcept {}

    T* allocate(std::size_t n);
    void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const ColumnAllocator<U>&) const noexcept { return true; }
};

// Asks the kernel to back a large fresh allocation with huge pages, which
// cuts the page faults of filling a multi-megabyte column by a factor of
// hundreds. A hint only; does nothing where unsupported.
void advise_huge_pages(void* p, std::size_t bytes) noexcept;

template <class T>
T* ColumnAllocator<T>::allocate(std::size_t n) {
    T* p = std::allocator<T>().allocate(n);
    advise_huge_pages(p, n * sizeof(T));
    return p;
}

template <class T>
using ColumnVector = std::vector<T, ColumnAllocator<T>>;

struct Column {
    FieldKind kind = FieldKind::Int;
    std::uint64_t count = 1;
    ColumnVector<std::int64_t> ints;  // kind Int
    ColumnVector<double> floats;      // kind Float
    std::vector<std::string> texts;   // kind Str

    // Number of values held (records x count).
    std::size_t size() const {
        switch (kind) {
            case FieldKind::Int: return ints.size();
            case FieldKind::Float: return floats.size();
            case FieldKind::Str: return texts.size();
        }
        return 0;
    }
};

// One (field name, column) pair per FieldSpec, in card order then field order.
struct ColumnTable {
    std::vector<std::pair<std::string, Column>> columns;
};

// One field of a schema as given from Python: (name, type text, width, count).
struct FieldTuple {
    std::string name;
    std::string type;
    std::uint64_t width = 0;
    std::uint64_t count = 1;
};

// Checks the type texts ("int", "float", "str" exactly) and stores a count of
// 0 as 1. Fails with a value error naming the first unknown type text.
Result<KeywordSchema> build_schema(std::string keyword, const std::vector<std::vector<FieldTuple>>& cards,
                                   bool repeat);

}  // namespace morvik
