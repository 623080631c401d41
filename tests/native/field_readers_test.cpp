// The field readers against a plain reference of the solver's number rules,
// on millions of seeded slots of the widths keyword files use, and the
// kernels of the 8-byte integer slot and of the 16-byte slot reader against
// each other.
#include <locale.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "check.hpp"
#include "parser/fields.hpp"
#include "parser/slot16.hpp"
#include "parser/slot8.hpp"

namespace {

// ---------------------------------------------------------------- reference

std::string_view ref_trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::int64_t> ref_int(std::string_view slot) {
    std::string_view t = ref_trim(slot);
    bool negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return std::nullopt;
    __int128 v = 0;
    for (char c : t) {
        if (!digit(c)) return std::nullopt;
        v = v * 10 + (c - '0');
        if (v > (__int128{1} << 63)) return std::nullopt;
    }
    if (negative) v = -v;
    if (v > INT64_MAX || v < INT64_MIN) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

bool iequals(std::string_view a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

// A plain decimal (or inf / infinity / nan) read by the C library in the C
// locale; its grammar is checked first because strtod also takes hex forms.
std::optional<double> ref_plain(const std::string& s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::string_view rest(s.data() + i, s.size() - i);
    if (!(iequals(rest, "inf") || iequals(rest, "infinity") || iequals(rest, "nan"))) {
        std::size_t mantissa = 0;
        while (i < s.size() && digit(s[i])) ++i, ++mantissa;
        if (i < s.size() && s[i] == '.') {
            ++i;
            while (i < s.size() && digit(s[i])) ++i, ++mantissa;
        }
        if (mantissa == 0) return std::nullopt;
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            std::size_t exponent = 0;
            while (i < s.size() && digit(s[i])) ++i, ++exponent;
            if (exponent == 0) return std::nullopt;
        }
        if (i != s.size()) return std::nullopt;
    }
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return ::strtod_l(s.c_str(), nullptr, c_locale);
}

std::optional<double> ref_float(std::string_view slot) {
    std::string s(ref_trim(slot));
    if (s.empty()) return std::nullopt;
    if (auto v = ref_plain(s)) return v;
    bool changed = false;
    for (char& c : s)
        if (c == 'd' || c == 'D') c = 'E', changed = true;
    if (changed)
        if (auto v = ref_plain(s)) return v;
    for (std::size_t p = 1; p < s.size(); ++p) {
        if ((s[p] == '+' || s[p] == '-') && (digit(s[p - 1]) || s[p - 1] == '.')) {
            s.insert(p, 1, 'E');
            return ref_plain(s);
        }
    }
    return std::nullopt;
}

// Equal as the readers mean it: both absent, or the same bits (any NaN of
// the same sign counts as the same).
bool same(std::optional<double> a, std::optional<double> b) {
    if (!a || !b) return !a && !b;
    if (std::isnan(*a) || std::isnan(*b)) return std::isnan(*a) && std::isnan(*b) && std::signbit(*a) == std::signbit(*b);
    return std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b);
}

std::string show(std::optional<double> v) {
    if (!v) return "none";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", *v);
    return buffer;
}

// ---------------------------------------------------------------- slots

// Slots shaped like the fields of real decks, and their near misses.
class SlotMaker {
public:
    explicit SlotMaker(std::uint64_t seed) : rng_(seed) {}

    std::string slot(std::size_t width) {
        std::string text;
        switch (pick(10)) {
            case 0: text = random_bytes(width); break;
            case 1: text = std::string(width, ' '); break;
            case 2: text = integer(); break;
            default: text = decimal(); break;
        }
        if (pick(4) == 0) text = mutate(text);
        return align(text, width);
    }

private:
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

    std::string random_bytes(std::size_t width) {
        static const char alphabet[] = " 0123456789.+-eEdD\t\r\nx,*";
        std::string s(width, ' ');
        for (char& c : s) c = alphabet[pick(sizeof alphabet - 1)];
        return s;
    }

    std::string integer() {
        std::uint64_t v = rng_() >> pick(64);
        std::string s = std::to_string(v);
        switch (pick(4)) {
            case 0: return "-" + s;
            case 1: return "+" + s;
            default: return s;
        }
    }

    std::string decimal() {
        // Magnitudes from tiny to huge, values from real meshes to junk.
        const double mantissa = std::uniform_real_distribution<double>(-1.0, 1.0)(rng_);
        const int exponent = static_cast<int>(pick(41)) - 20;
        double v = mantissa * std::pow(10.0, exponent);
        if (pick(20) == 0) v = static_cast<double>(static_cast<std::int64_t>(v * 1000)) / 1000;
        char buffer[64];
        const int precision = static_cast<int>(pick(17));
        static const char* formats[] = {"%.*f", "%.*e", "%.*E", "%.*g", "%.*G"};
        std::snprintf(buffer, sizeof buffer, formats[pick(5)], precision, v);
        return buffer;
    }

    std::string mutate(std::string s) {
        if (s.empty()) return s;
        switch (pick(7)) {
            case 0:  // the Fortran exponent letter
                for (char& c : s)
                    if (c == 'e' || c == 'E') c = pick(2) ? 'D' : 'd';
                return s;
            case 1: {  // an exponent without its letter: 1.5-3
                std::size_t e = s.find_first_of("eE");
                if (e != std::string::npos) s.erase(e, 1);
                return s;
            }
            case 2: s.insert(pick(s.size() + 1), 1, " \tx.-+"[pick(6)]); return s;
            case 3: s.erase(pick(s.size()), 1); return s;
            case 4: return s + (pick(2) ? "\r" : "\n");
            case 5: return "\t" + s;
            default: s[pick(s.size())] = "0123456789"[pick(10)]; return s;
        }
    }

    std::string align(const std::string& text, std::size_t width) {
        std::string s = text.size() > width ? text.substr(0, width) : text;
        const std::size_t pad = width - s.size();
        switch (pick(4)) {
            case 0: return s + std::string(pad, ' ');                                 // left
            case 1: return std::string(pad / 2, ' ') + s + std::string(pad - pad / 2, ' ');
            default: return std::string(pad, ' ') + s;                                // right, the usual
        }
    }

    std::mt19937_64 rng_;
};

constexpr std::size_t kWidths[] = {7, 8, 10, 16, 20};

}  // namespace

TEST(integer_fields_agree_with_the_reference) {
    for (std::size_t width : kWidths) {
        SlotMaker maker(0x5eed0000 + width);
        const std::uint64_t n = morvik::check::rounds(1'000'000);
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::string s = maker.slot(width);
            CHECK_EQ_FOR(morvik::parse_int_field(s), ref_int(s), "'" + s + "'");
        }
    }
}

TEST(float_fields_agree_with_the_reference) {
    for (std::size_t width : kWidths) {
        SlotMaker maker(0xf10a0000 + width);
        const std::uint64_t n = morvik::check::rounds(1'000'000);
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::string s = maker.slot(width);
            const std::optional<double> got = morvik::parse_float_field(s);
            const std::optional<double> want = ref_float(s);
            if (!same(got, want))
                morvik::check::fail(__FILE__, __LINE__, "'" + s + "': " + show(got) + " != " + show(want));
        }
    }
}

TEST(slot16_kernels_agree) {
    SlotMaker maker(0x16161616);
    const std::uint64_t n = morvik::check::rounds(2'000'000);
    std::uint64_t accepted = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::string s = maker.slot(16);
        double scalar = 0.0;
        const bool scalar_ok = morvik::slot16::read_scalar(s.data(), scalar);
        accepted += scalar_ok;
        // Whatever the scalar kernel accepts must be the exact value.
        if (scalar_ok && !same(scalar, ref_float(s)))
            morvik::check::fail(__FILE__, __LINE__, "'" + s + "': scalar " + show(scalar) + " != " + show(ref_float(s)));
#if defined(__SSE2__)
        double fast = 0.0;
        const bool fast_ok = morvik::slot16::read_sse2(s.data(), fast);
        if (fast_ok != scalar_ok || (fast_ok && !same(fast, scalar)))
            morvik::check::fail(__FILE__, __LINE__, "'" + s + "': sse2 " + (fast_ok ? show(fast) : "none") +
                                                        " != scalar " + (scalar_ok ? show(scalar) : "none"));
        // The same slot as a trimmed text, right-aligned by each kernel.
        std::string_view t = ref_trim(s);
        if (!t.empty()) {
            double a = 0.0, b = 0.0;
            const bool a_ok = morvik::slot16::read_text_scalar(t.data(), t.size(), a);
            const bool b_ok = morvik::slot16::read_text_sse2(t.data(), t.size(), b);
            if (a_ok != b_ok || (a_ok && !same(a, b)))
                morvik::check::fail(__FILE__, __LINE__, "text '" + std::string(t) + "' kernels disagree");
        }
#endif
    }
    // The generator must exercise the fast shape, not only its refusals.
    CHECK(accepted > n / 4);
}

TEST(slot16_exact_cases) {
    struct Case {
        const char* slot;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"     -804.318945", -804.318945},
        {" 6.000000238E-01", 6.000000238E-01},
        {"            -0.0", -0.0},
        {"9007199254740992", 9007199254740992.0},  // 2^53: still exact
        {"9007199254740993", std::nullopt},        // beyond 2^53: the general reader decides
        {"       1.0E+22  ", std::nullopt},        // the exponent must close the slot
        {"      1.5E+22E+00", std::nullopt},
        {"  +12.5         ", std::nullopt},        // left-aligned: not this shape
        {"         +12.500", 12.5},
        {"       1.2.3    ", std::nullopt},
        {"                ", std::nullopt},
        {"          -     ", std::nullopt},
        {"   1 2          ", std::nullopt},
        {"        1234.567", 1234.567},                // the point at byte 12
        {"           -.5e3", std::nullopt},
        {"            -.25", -0.25},
        {"    +12345678901", 12345678901.0},
        {"0000000000000000", 0.0},
        {"         -0.0000", -0.0},
        {"  12345678.12345", 12345678.12345},
        {"-.00000000000001", -1e-14},
        {"1.00000000000000", 1.0},
        {"     1.5E+03    ", std::nullopt},
        {"      -1.5e-003 ", std::nullopt},
        {"       -1.5D-03 ", std::nullopt},             // the general reader's form, not this one
        {"  -1.5000000E-03", -1.5e-3},
        {"       7.25E+000", std::nullopt},
        {"   \t     -804.25", std::nullopt},
        {"     -804.31-945", std::nullopt},
    };
    for (const Case& c : cases) {
        double scalar = 0.0;
        const bool ok = morvik::slot16::read_scalar(c.slot, scalar);
        CHECK_EQ_FOR(ok, c.value.has_value(), c.slot);
        if (ok && c.value) CHECK(same(scalar, c.value));
#if defined(__SSE2__)
        double fast = 0.0;
        const bool fast_ok = morvik::slot16::read_sse2(c.slot, fast);
        CHECK_EQ_FOR(fast_ok, c.value.has_value(), c.slot);
        if (fast_ok && c.value) CHECK(same(fast, c.value));
#endif
    }
}

namespace {

// What every 8-byte kernel must answer for a slot: the reference integer
// when the slot has the kernel's shape (blanks, an optional sign, digits to
// its end), no answer otherwise.
std::optional<std::int64_t> slot8_expected(std::string_view s) {
    std::size_t i = 0;
    while (i < 8 && s[i] == ' ') ++i;
    if (i < 8 && (s[i] == '-' || s[i] == '+')) ++i;
    if (i == 8) return std::nullopt;
    for (std::size_t k = i; k < 8; ++k)
        if (!digit(s[k])) return std::nullopt;
    return ref_int(s);
}

std::optional<std::int64_t> slot8_answer(bool ok, std::int64_t v) { return ok ? std::optional<std::int64_t>(v) : std::nullopt; }

}  // namespace

TEST(slot8_kernels_agree) {
    // Slots from the generator of every width's tests, and right-aligned ids
    // with their near misses (the shape of element lines), side by side in
    // pairs so that the pair kernels see every mix of accepted and refused.
    SlotMaker maker(0x88888888);
    std::mt19937_64 rng(0x8a8a);
    auto id_slot = [&]() {
        std::string digits = std::to_string(rng() % 100000000 >> (rng() % 27));
        switch (rng() % 6) {
            case 0: digits = "-" + digits; break;
            case 1: digits = "+" + digits; break;
            default: break;
        }
        std::string s = std::string(digits.size() < 8 ? 8 - digits.size() : 0, ' ') + digits.substr(0, 8);
        if (rng() % 5 == 0) s[rng() % 8] = " -+0123456789.\t,x"[rng() % 17];
        return s;
    };
    const std::uint64_t n = morvik::check::rounds(2'000'000);
    std::uint64_t accepted = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::string a = rng() % 3 == 0 ? maker.slot(8) : id_slot();
        const std::string b = rng() % 3 == 0 ? maker.slot(8) : id_slot();
        const std::string pair = a + b;
        const std::optional<std::int64_t> want_a = slot8_expected(a), want_b = slot8_expected(b);
        accepted += want_a.has_value();
        std::int64_t v = 0;
        bool ok = morvik::slot8::read_scalar(a.data(), v);
        CHECK_EQ_FOR(slot8_answer(ok, v), want_a, "scalar '" + a + "'");
        ok = morvik::slot8::read_swar(a.data(), v);
        CHECK_EQ_FOR(slot8_answer(ok, v), want_a, "swar '" + a + "'");
        const bool both = want_a && want_b;
        std::int64_t x = 0, y = 0;
        ok = morvik::slot8::read_pair_scalar(pair.data(), x, y);
        CHECK_EQ_FOR(ok, both, "pair scalar '" + pair + "'");
        if (ok && both) CHECK(x == *want_a && y == *want_b);
#if defined(__SSE2__)
        x = y = 0;
        ok = morvik::slot8::read_pair_sse2(pair.data(), x, y);
        CHECK_EQ_FOR(ok, both, "pair sse2 '" + pair + "'");
        if (ok && both) CHECK_EQ_FOR(std::make_pair(x, y) == std::make_pair(*want_a, *want_b), true, "pair sse2 '" + pair + "'");
#endif
    }
    // The generator must exercise the accepted shape, not only refusals.
    CHECK(accepted > n / 3);
}

TEST(slot8_exact_cases) {
    struct Case {
        const char* slot;
        std::optional<std::int64_t> value;
    };
    const Case cases[] = {
        {"      42", 42},           {"99999999", 99999999},     {"-9999999", -9999999},
        {"       0", 0},            {"      -0", 0},            {"      +7", 7},
        {"        ", std::nullopt}, {"       -", std::nullopt}, {"     1 2", std::nullopt},
        {"42      ", std::nullopt}, {"   --42 ", std::nullopt}, {"  - 42  ", std::nullopt},
        {"  -+4242", std::nullopt}, {"\t     42", std::nullopt}, {"    4.0 ", std::nullopt},
        {"    1e3 ", std::nullopt}, {" 1234567", 1234567},     {"-1234567", -1234567},
    };
    for (const Case& c : cases) {
        const std::string slot(c.slot, 8);
        std::int64_t v = 0;
        bool ok = morvik::slot8::read_scalar(slot.data(), v);
        CHECK_EQ_FOR(slot8_answer(ok, v), c.value, slot);
        ok = morvik::slot8::read_swar(slot.data(), v);
        CHECK_EQ_FOR(slot8_answer(ok, v), c.value, slot);
        // Beside an accepted slot on either side, in both pair kernels.
        for (const std::string& pair : {slot + "      -5", "      -5" + slot}) {
            const bool first = pair.compare(0, 8, slot) == 0;
            std::int64_t x = 0, y = 0;
            ok = morvik::slot8::read_pair_scalar(pair.data(), x, y);
            CHECK_EQ_FOR(ok, c.value.has_value(), pair);
            if (ok) CHECK((first ? x : y) == *c.value && (first ? y : x) == -5);
#if defined(__SSE2__)
            x = y = 0;
            ok = morvik::slot8::read_pair_sse2(pair.data(), x, y);
            CHECK_EQ_FOR(ok, c.value.has_value(), pair);
            if (ok) CHECK((first ? x : y) == *c.value && (first ? y : x) == -5);
#endif
        }
    }
}
