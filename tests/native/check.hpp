// A small test harness for the native tests: TEST(name) { ... } registers a
// case, CHECK(cond) and CHECK_EQ(a, b) record a failure with its place and
// go on, so one run shows every disagreement (up to a limit per case). Each
// topic is one executable; ctest runs them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace morvik::check {

struct Case {
    const char* name;
    std::function<void()> body;
};

std::vector<Case>& cases();
// Records a failure of the running case; false once the case has reported
// too many to be worth reading.
bool fail(const char* file, int line, const std::string& what);

struct Register {
    Register(const char* name, std::function<void()> body) { cases().push_back({name, std::move(body)}); }
};

template <class T>
std::string show(const T& v) {
    std::ostringstream out;
    out.precision(17);
    out << v;
    return out.str();
}
inline std::string show(const std::string& v) { return "\"" + v + "\""; }
template <class T>
std::string show(const std::optional<T>& v) {
    return v ? show(*v) : std::string("none");
}
template <class T>
std::string show(const std::vector<T>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + show(v[i]);
    return out + "]";
}

// A value scaled down under sanitizers, where every access is checked and
// runs several times slower: seeded loops keep their shape, with fewer rounds.
std::uint64_t rounds(std::uint64_t normal);

}  // namespace morvik::check

#define MORVIK_CHECK_CAT2(a, b) a##b
#define MORVIK_CHECK_CAT(a, b) MORVIK_CHECK_CAT2(a, b)
#define TEST(name)                                                                              \
    static void name();                                                                         \
    static ::morvik::check::Register MORVIK_CHECK_CAT(register_, name){#name, &name};           \
    static void name()

#define CHECK(cond)                                                                             \
    do {                                                                                        \
        if (!(cond)) ::morvik::check::fail(__FILE__, __LINE__, "CHECK(" #cond ")");             \
    } while (false)

#define CHECK_EQ(a, b)                                                                          \
    do {                                                                                        \
        const auto& check_a_ = (a);                                                             \
        const auto& check_b_ = (b);                                                             \
        if (!(check_a_ == check_b_))                                                            \
            ::morvik::check::fail(__FILE__, __LINE__,                                           \
                                  "CHECK_EQ(" #a ", " #b "): " + ::morvik::check::show(check_a_) + \
                                      " != " + ::morvik::check::show(check_b_));                \
    } while (false)

// CHECK_EQ with a description of the input, for seeded loops.
#define CHECK_EQ_FOR(a, b, input)                                                               \
    do {                                                                                        \
        const auto& check_a_ = (a);                                                             \
        const auto& check_b_ = (b);                                                             \
        if (!(check_a_ == check_b_))                                                            \
            ::morvik::check::fail(__FILE__, __LINE__,                                           \
                                  "CHECK_EQ(" #a ", " #b ") for " + std::string(input) + ": " + \
                                      ::morvik::check::show(check_a_) + " != " +                \
                                      ::morvik::check::show(check_b_));                         \
    } while (false)
