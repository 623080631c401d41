// Hash maps keyed with a per-process seed from the OS random source, so that
// crafted keyword names cannot force worst-case collisions. Iteration order
// of these maps is never relied upon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

namespace morvik {

std::uint64_t process_hash_seed();

std::uint64_t hash_bytes(const void* data, std::size_t len, std::uint64_t seed);

inline std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

template <class K, class = void>
struct SeededHash;

template <class K>
struct SeededHash<K, std::enable_if_t<std::is_integral_v<K> || std::is_enum_v<K>>> {
    std::size_t operator()(K k) const noexcept {
        return static_cast<std::size_t>(mix64(static_cast<std::uint64_t>(k) ^ process_hash_seed()));
    }
};

template <>
struct SeededHash<std::string> {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return static_cast<std::size_t>(hash_bytes(s.data(), s.size(), process_hash_seed()));
    }
};

template <>
struct SeededHash<std::string_view> : SeededHash<std::string> {};

template <class K, class V>
using HashMap = std::unordered_map<K, V, SeededHash<K>, std::equal_to<>>;

template <class K>
using HashSet = std::unordered_set<K, SeededHash<K>, std::equal_to<>>;

}  // namespace morvik
