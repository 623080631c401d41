// Parameters: the expression arithmetic, the cards of the *PARAMETER family,
// and what every place of a small deck sees when the deck is read in the
// solver's order (includes where they stand, locals in their own files).
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "include/include.hpp"
#include "params/expression.hpp"
#include "params/parameters.hpp"

namespace {

using morvik::Number;

std::variant<Number, morvik::ExpressionError> eval(const std::string& text,
                                                   const std::map<std::string, morvik::ParameterValue>& names = {}) {
    return morvik::evaluate_expression(text, [&](std::string_view n) {
        morvik::NameValue v;
        auto it = names.find(std::string(n));
        if (it != names.end()) {
            v.state = morvik::NameValue::State::Value;
            v.value = it->second;
        }
        return v;
    });
}

std::string show(const std::variant<Number, morvik::ExpressionError>& r) {
    if (auto* e = std::get_if<morvik::ExpressionError>(&r)) return "error: " + e->message;
    const Number& n = std::get<Number>(r);
    return n.is_integer ? "int " + std::to_string(n.integer) : "real " + morvik::check::show(n.real);
}

void expect_int(const std::string& text, std::int64_t want, int line) {
    auto r = eval(text);
    const Number* n = std::get_if<Number>(&r);
    if (!n || !n->is_integer || n->integer != want)
        morvik::check::fail(__FILE__, line, text + " gave " + show(r) + ", not int " + std::to_string(want));
}

void expect_real(const std::string& text, double want, int line) {
    auto r = eval(text);
    const Number* n = std::get_if<Number>(&r);
    const bool close = n && !n->is_integer && std::fabs(n->real - want) <= 1e-14 * std::max(1.0, std::fabs(want));
    if (!close) morvik::check::fail(__FILE__, line, text + " gave " + show(r) + ", not real " + morvik::check::show(want));
}

void expect_error(const std::string& text, morvik::ExpressionFailure want, int line) {
    auto r = eval(text);
    const auto* e = std::get_if<morvik::ExpressionError>(&r);
    if (!e || e->failure != want) morvik::check::fail(__FILE__, line, text + " gave " + show(r) + ", not the expected error");
}

}  // namespace

TEST(integers_stay_integers_until_a_real_joins) {
    expect_int("2/5", 0, __LINE__);
    expect_real("2.0/5", 0.4, __LINE__);
    expect_int("7/-2", -3, __LINE__);  // truncated toward zero
    expect_int("-7/2", -3, __LINE__);
    expect_int("2**10", 1024, __LINE__);
    expect_int("2**-1", 0, __LINE__);
    expect_int("(-1)**-3", -1, __LINE__);
    expect_real("2.0**-1", 0.5, __LINE__);
    expect_real("4**0.5", 2.0, __LINE__);
    expect_int("mod(-7, 3)", -1, __LINE__);  // sign of the first value
    expect_real("mod(7.5, 2)", 1.5, __LINE__);
    expect_int("sign(3, -1)", -3, __LINE__);
    expect_real("sign(-2.5, 0)", 2.5, __LINE__);
    expect_int("int(-2.7)", -2, __LINE__);
    expect_int("nint(2.5)", 3, __LINE__);
    expect_int("nint(-2.5)", -3, __LINE__);
    expect_real("aint(-2.7)", -2.0, __LINE__);
    expect_real("anint(2.5)", 3.0, __LINE__);
    expect_real("float(3)/2", 1.5, __LINE__);
    expect_int("max(1, 7, 3)", 7, __LINE__);
    expect_real("min(4, 2.5)", 2.5, __LINE__);
    expect_int("abs(-4)", 4, __LINE__);
}

TEST(precedence_and_signs) {
    expect_int("1+2*3", 7, __LINE__);
    expect_int("(1+2)*3", 9, __LINE__);
    expect_int("-2**2", -4, __LINE__);
    expect_int("2**3**2", 512, __LINE__);  // right to left
    expect_int("10-4-3", 3, __LINE__);      // left to right
    expect_int("100/10/5", 2, __LINE__);
    expect_int("--3", 3, __LINE__);
    expect_int("2*-3", -6, __LINE__);
    expect_real("1.5D2 + 1e-1", 150.1, __LINE__);
    expect_real(".5*2.", 1.0, __LINE__);
    expect_real("  sqrt ( 16 )  ", 4.0, __LINE__);
    expect_real("SIN(0) + Cos(0)", 1.0, __LINE__);
    expect_real("atan2(1, 1)*4", std::acos(-1.0), __LINE__);
    expect_real("ctn(1)", 1.0 / std::tan(1.0), __LINE__);
    expect_real("log10(1000)", 3.0, __LINE__);
}

TEST(failures_are_reported_never_guessed) {
    using F = morvik::ExpressionFailure;
    expect_error("1/0", F::DivisionByZero, __LINE__);
    expect_error("1.0/0", F::DivisionByZero, __LINE__);
    expect_error("mod(1, 0)", F::DivisionByZero, __LINE__);
    expect_error("0**-1", F::DivisionByZero, __LINE__);
    expect_error("sqrt(-1)", F::NotFinite, __LINE__);
    expect_error("log(0)", F::NotFinite, __LINE__);
    expect_error("asin(2)", F::NotFinite, __LINE__);
    expect_error("1e200*1e200", F::NotFinite, __LINE__);
    expect_error("9223372036854775807+1", F::Overflow, __LINE__);
    expect_error("99999999999999999999", F::Overflow, __LINE__);
    expect_error("2**63", F::Overflow, __LINE__);
    expect_error("int(1e30)", F::Overflow, __LINE__);
    expect_error("x+1", F::UnknownName, __LINE__);
    expect_error("&x", F::UnknownName, __LINE__);
    expect_error("foo(1)", F::UnknownFunction, __LINE__);
    expect_error("atan2(1)", F::Arguments, __LINE__);
    expect_error("max(1)", F::Arguments, __LINE__);
    expect_error("", F::Syntax, __LINE__);
    expect_error("1+", F::Syntax, __LINE__);
    expect_error("(1", F::Syntax, __LINE__);
    expect_error("1 2", F::Syntax, __LINE__);
    expect_error("2^3", F::Syntax, __LINE__);
    expect_error("1.5e", F::Syntax, __LINE__);
    expect_error("&", F::Syntax, __LINE__);
    expect_error(std::string(500, '(') + "1" + std::string(500, ')'), F::Syntax, __LINE__);
    expect_error(std::string(500, '-') + "1", F::Syntax, __LINE__);
}

TEST(names_in_expressions) {
    std::map<std::string, morvik::ParameterValue> names{
        {"t", morvik::ParameterValue::of_real(1.5)},
        {"n", morvik::ParameterValue::of_integer(4)},
        {"min", morvik::ParameterValue::of_integer(10)},
        {"title", morvik::ParameterValue::of_text("x")},
    };
    auto r = eval("&t*n", names);
    CHECK(std::holds_alternative<Number>(r) && std::get<Number>(r).real == 6.0);
    r = eval("n/3", names);  // an integer parameter divides as an integer
    CHECK(std::holds_alternative<Number>(r) && std::get<Number>(r).integer == 1);
    r = eval("&min + min(1, 2)", names);  // &min is a parameter even where min is a function
    CHECK(std::holds_alternative<Number>(r) && std::get<Number>(r).integer == 11);
    r = eval("-&n", names);
    CHECK(std::holds_alternative<Number>(r) && std::get<Number>(r).integer == -4);
    r = eval("&title + 1", names);
    CHECK(std::holds_alternative<morvik::ExpressionError>(r) &&
          std::get<morvik::ExpressionError>(r).failure == morvik::ExpressionFailure::UnusableName);
    CHECK(morvik::expression_names("&a*b + max(c, 1.5e3) + 2d0/&a") == (std::vector<std::string>{"a", "b", "c"}));
}

TEST(random_text_never_breaks_the_evaluator) {
    std::mt19937_64 rng(0x9a7a);
    const std::string alphabet = "0123456789.eEdD+-*/(),& \tabcxyz_sqrtmaxin";
    const std::uint64_t rounds = morvik::check::rounds(20000);
    for (std::uint64_t i = 0; i < rounds; ++i) {
        std::string text(rng() % 40, ' ');
        for (char& c : text) c = alphabet[rng() % alphabet.size()];
        auto r = eval(text, {{"a", morvik::ParameterValue::of_integer(3)}, {"x", morvik::ParameterValue::of_real(0.5)}});
        if (auto* n = std::get_if<Number>(&r)) CHECK(n->is_integer || std::isfinite(n->real));
        (void)morvik::expression_names(text);
    }
}

// ---------------------------------------------------------------- decks

namespace {

struct Deck {
    std::string folder;
    std::vector<morvik::WalkNode> nodes;
    std::unique_ptr<morvik::DeckParameters> params;

    std::size_t index(const std::string& name) const {
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].path.size() >= name.size() + 1 &&
                nodes[i].path.compare(nodes[i].path.size() - name.size() - 1, std::string::npos, "/" + name) == 0)
                return i;
        morvik::check::fail(__FILE__, __LINE__, "no file " + name);
        return 0;
    }
    // The block index of the n-th block (0-based) named `keyword` in a file.
    std::uint64_t block(const std::string& file, const std::string& keyword, std::size_t n = 0) const {
        const morvik::KeywordText& t = *nodes[index(file)].text;
        for (std::uint64_t b = 0; b < t.blocks.size(); ++b)
            if (morvik::block_name(t.bytes(), t.blocks[b]) == keyword && n-- == 0) return b;
        morvik::check::fail(__FILE__, __LINE__, "no block " + keyword + " in " + file);
        return 0;
    }
    // What `&name` reads in that block: its text, or "?" with the reason.
    std::string reads(const std::string& file, const std::string& keyword, const std::string& ref, std::size_t n = 0) const {
        const std::size_t f = index(file);
        const std::uint64_t b = block(file, keyword, n);
        if (auto text = params->field_text(f, b, ref)) return *text;
        auto why = params->unresolved(f, b, ref);
        return "? " + (why ? *why : std::string("(no reason)"));
    }
    std::vector<std::string> problems() const {
        std::vector<std::string> out;
        for (const auto& p : params->problems()) {
            std::string path = nodes[p.file].path;
            path = path.substr(path.rfind('/') + 1);
            out.push_back(path + ":" + std::to_string(morvik::line_of(*nodes[p.file].text, p.offset)) + " " + p.message);
        }
        return out;
    }
};

Deck open(const std::map<std::string, std::string>& files, const std::string& root = "main.k") {
    char name[] = "/tmp/morvik-params-XXXXXX";
    Deck d;
    d.folder = ::mkdtemp(name) ? std::string(name) : std::string("/tmp");
    for (const auto& [file, text] : files) std::ofstream(d.folder + "/" + file, std::ios::binary) << text;
    auto walked = morvik::include_deck_walk(d.folder + "/" + root);
    if (!walked) {
        morvik::check::fail(__FILE__, __LINE__, walked.error().message);
        return d;
    }
    d.nodes = std::move(walked).value();
    d.params = std::make_unique<morvik::DeckParameters>(morvik::parameter_source(d.nodes));
    return d;
}

// One *PARAMETER card line of name/value pairs in their 10-column fields.
std::string card(std::initializer_list<std::pair<std::string, std::string>> pairs) {
    std::string line;
    for (const auto& [name, value] : pairs) {
        line += name + std::string(10 - std::min<std::size_t>(10, name.size()), ' ');
        line += std::string(10 - std::min<std::size_t>(10, value.size()), ' ') + value;
    }
    return line + "\n";
}

bool contains(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(cards_of_every_layout) {
    Deck d = open({{"main.k",
                    "*KEYWORD\n"
                    "*PARAMETER\n"
                    "$ four pairs in fixed columns, then a free-format line\n"
                    "R t1      " "       1.5" "I n1      " "         3" "R  t2     " "     2.5d0" "C name    " "      hood\n"
                    "i n2,-7,r t3,1.5-3\n"
                    "*PARAMETER_EXPRESSION\n"
                    "R e1      max(&t1, 2.0) * &n1\n"
                    "I e2,mod(&n1, 2) + 10\n"
                    "*SECTION_SHELL\n"}});
    const std::string k = "SECTION_SHELL";
    CHECK_EQ(d.reads("main.k", k, "&t1"), std::string("1.5"));
    CHECK_EQ(d.reads("main.k", k, "&n1"), std::string("3"));
    CHECK_EQ(d.reads("main.k", k, "&t2"), std::string("2.5"));
    CHECK_EQ(d.reads("main.k", k, "&name"), std::string("hood"));
    CHECK_EQ(d.reads("main.k", k, "&n2"), std::string("-7"));
    CHECK_EQ(d.reads("main.k", k, "&t3"), std::string("0.0015"));
    CHECK_EQ(d.reads("main.k", k, "&e1"), std::string("6"));
    CHECK_EQ(d.reads("main.k", k, "&e2"), std::string("11"));
    CHECK_EQ(d.reads("main.k", k, " -&n1  "), std::string("-3"));
    CHECK(d.problems().empty());

    Deck l = open({{"main.k",
                    "*KEYWORD LONG=Y\n"
                    "*PARAMETER\n"
                    "R a_longer_name_here" "12.5                " "I n                 " "                   4\n"
                    "*PARAMETER_EXPRESSION\n"
                    "R twice             " "2*&a_longer_name_here\n"
                    "*PART\n"}});
    CHECK_EQ(l.reads("main.k", "PART", "&a_longer_name_here"), std::string("12.5"));
    CHECK_EQ(l.reads("main.k", "PART", "&n"), std::string("4"));
    CHECK_EQ(l.reads("main.k", "PART", "&twice"), std::string("25"));
}

TEST(includes_are_read_where_they_stand) {
    // The deck's file order is main, a, b, c (breadth first); the solver
    // reads main, a, c, b: b sees what c defines, and main sees it after the
    // *INCLUDE of a but not before.
    Deck d = open({{"main.k", "*PART\n*INCLUDE\na.k\n*SECTION_SHELL\n*INCLUDE\nb.k\n"},
                   {"a.k", "*INCLUDE\nc.k\n"},
                   {"b.k", "*PART\n"},
                   {"c.k", "*PARAMETER\n" + card({{"R x", "2.5"}}) + ""}});
    CHECK_EQ(d.reads("b.k", "PART", "&x"), std::string("2.5"));
    CHECK_EQ(d.reads("main.k", "SECTION_SHELL", "&x"), std::string("2.5"));
    CHECK(d.reads("main.k", "PART", "&x").find("used before its definition at") != std::string::npos);
}

TEST(locals_are_seen_in_their_file_and_below_only) {
    Deck d = open({{"main.k",
                    "*PARAMETER\n" + card({{"R g", "1.0"}}) + "*INCLUDE\na.k\n*PART\n*INCLUDE\nb.k\n"},
                   {"a.k", "*PARAMETER_LOCAL\n" + card({{"R loc", "5.0"}}) + "*PART\n*INCLUDE\na2.k\n"},
                   {"a2.k", "*PART\n"},
                   {"b.k", "*PART\n"}});
    CHECK_EQ(d.reads("a.k", "PART", "&loc"), std::string("5"));
    CHECK_EQ(d.reads("a2.k", "PART", "&loc"), std::string("5"));  // included by the local's file
    CHECK_EQ(d.reads("a2.k", "PART", "&g"), std::string("1"));
    CHECK(d.reads("main.k", "PART", "&loc").find("is local to") != std::string::npos);  // the parent, after
    CHECK(d.reads("b.k", "PART", "&loc").find("is local to") != std::string::npos);     // a sibling
    CHECK(d.problems().empty());

    // Two siblings with locals of one name do not collide.
    Deck s = open({{"main.k", "*INCLUDE\na.k\n*INCLUDE\nb.k\n"},
                   {"a.k", "*PARAMETER_LOCAL\n" + card({{"R s", "1.0"}}) + "*PART\n"},
                   {"b.k", "*PARAMETER_LOCAL\n" + card({{"R s", "2.0"}}) + "*PART\n"}});
    CHECK_EQ(s.reads("a.k", "PART", "&s"), std::string("1"));
    CHECK_EQ(s.reads("b.k", "PART", "&s"), std::string("2"));
    CHECK(s.problems().empty());
}

TEST(duplicates_under_each_flag) {
    auto deck = [](const std::string& flag) {
        std::string main = "*KEYWORD\n";
        if (!flag.empty()) main += "*PARAMETER_DUPLICATION\n" + flag + "\n";
        main += "*PARAMETER\n" + card({{"R x", "1.0"}}) + "*INCLUDE\nb.k\n*PART\n";
        return open({{"main.k", main}, {"b.k", "*PARAMETER\n" + card({{"R x", "2.0"}}) + "*PART\n"}});
    };
    struct Case {
        std::string flag, value, problem;
    };
    for (const Case& c : {Case{"", "1", "already defined at"}, Case{"         1", "1", "this definition is ignored"},
                          Case{"2", "2", "replaces its definition at"}, Case{"3", "1", "already defined at"},
                          Case{"4", "2", ""}, Case{"5", "1", "(*PARAMETER_DUPLICATION 5)"}}) {
        Deck d = deck(c.flag);
        CHECK_EQ_FOR(d.reads("main.k", "PART", "&x"), c.value, "flag " + c.flag);
        CHECK_EQ_FOR(d.reads("b.k", "PART", "&x"), c.value, "flag " + c.flag);
        const auto problems = d.problems();
        CHECK_EQ_FOR(problems.size(), std::size_t(c.problem.empty() ? 0 : 1), "flag " + c.flag);
        if (!c.problem.empty()) CHECK_EQ_FOR(contains(problems, "b.k:2 parameter 'x' " ), true, "flag " + c.flag);
        if (!c.problem.empty()) CHECK_EQ_FOR(contains(problems, c.problem), true, "flag " + c.flag);
    }
    Deck bad = deck("7");
    CHECK(contains(bad.problems(), "main.k:3 *PARAMETER_DUPLICATION flag '7' is not one of 1 to 5"));

    // A local of a name in sight is a duplicate too; _MUTABLE lets a name be redefined.
    Deck m = open({{"main.k", "*PARAMETER_MUTABLE\n" + card({{"R x", "1.0"}}) + "*PARAMETER\n" + card({{"R x", "3.0"}}) + "*INCLUDE\nb.k\n*PART\n"},
                   {"b.k", "*PARAMETER_LOCAL\n" + card({{"R x", "9.0"}}) + "*PART\n"}});
    CHECK_EQ(m.reads("main.k", "PART", "&x"), std::string("3"));
    CHECK_EQ(m.reads("b.k", "PART", "&x"), std::string("3"));
    CHECK_EQ(m.problems().size(), std::size_t(1));
    CHECK(contains(m.problems(), "b.k:2 parameter 'x' is already defined at"));
}

TEST(a_file_read_twice_defines_again) {
    Deck d = open({{"main.k", "*INCLUDE\np.k\n*INCLUDE\np.k\n*PART\n"},
                   {"p.k", "*PARAMETER\n" + card({{"I n", "4"}}) + "*PART\n"}});
    CHECK_EQ(d.nodes.size(), std::size_t(2));
    CHECK_EQ(d.reads("p.k", "PART", "&n"), std::string("4"));
    const auto problems = d.problems();
    CHECK_EQ(problems.size(), std::size_t(1));  // once, however often the file is read
    CHECK(contains(problems, "p.k:2 parameter 'n' is already defined at"));
    std::size_t refused = 0;
    for (const auto& r : d.params->records()) refused += r.outcome == morvik::ParameterOutcome::Refused;
    CHECK_EQ(refused, std::size_t(1));
}

// Definitions that each wait for the next, closed into one long circle: every
// one that waits gets the circle from itself round, its middle elided; a
// plain chain of them is no cycle. Both explained in one pass over them.
TEST(long_cycles_of_definitions_are_shown_from_each_member) {
    for (bool closed : {true, false}) {
        std::string deck = "*PARAMETER_EXPRESSION\n";
        const int n = 40;
        for (int i = 0; i < n; ++i) {
            const std::string next = i + 1 < n ? "p" + std::to_string(i + 1) : (closed ? "p0" : "nowhere");
            deck += "R p" + std::to_string(i) + std::string(7 - std::to_string(i).size(), ' ') + "&" + next + "+1\n";
        }
        Deck d = open({{"main.k", deck}});
        const auto p = d.problems();
        if (closed) {
            CHECK(contains(p, "main.k:2 parameter 'p0' cannot be evaluated: cyclic definition p0 -> p1 -> p2 -> p3 -> "
                              "p4 -> p5 -> p6 -> p7 -> ... -> p36 -> p37 -> p38 -> p39 -> p0 (40 definitions)"));
            CHECK(contains(p, "main.k:12 parameter 'p10' cannot be evaluated: cyclic definition p10 -> p11 -> p12 -> "
                              "p13 -> p14 -> p15 -> p16 -> p17 -> ... -> p6 -> p7 -> p8 -> p9 -> p10 (40 definitions)"));
        } else {
            CHECK(contains(p, "main.k:2 parameter 'p0' cannot be evaluated: parameter 'p1' is used before its definition at"));
            CHECK(!contains(p, "cyclic"));
        }
    }
}

TEST(definitions_that_cannot_be_evaluated) {
    Deck d = open({{"main.k",
                    "*PARAMETER_EXPRESSION\n"
                    "R a       &b + 1\n"
                    "R b       2*&a\n"
                    "R c       &later\n"
                    "R d       1/0\n"
                    "R e       &d + 1\n"
                    "C f       1+1\n"
                    "*PARAMETER\n"
                    "R later   4.0\n"
                    "X bad     1\n"
                    "I         5\n"
                    "I text    abc\n"
                    "R nothing\n"
                    "*PART\n"}});
    const auto p = d.problems();
    CHECK(contains(p, "main.k:2 parameter 'a' cannot be evaluated: cyclic definition a -> b -> a"));
    CHECK(contains(p, "main.k:3 parameter 'b' cannot be evaluated: parameter 'a' has no value"));
    CHECK(contains(p, "main.k:4 parameter 'c' cannot be evaluated: parameter 'later' is used before its definition at"));
    CHECK(contains(p, "main.k:5 parameter 'd' cannot be evaluated: division by zero"));
    CHECK(contains(p, "main.k:6 parameter 'e' cannot be evaluated: parameter 'd' has no value"));
    CHECK(contains(p, "main.k:7 parameter 'f' cannot be evaluated: a character parameter cannot take an expression"));
    CHECK(contains(p, "main.k:10 'X bad' does not start with a type letter R, I or C"));
    CHECK(contains(p, "main.k:11 a parameter of type I has no name"));
    CHECK(contains(p, "main.k:12 parameter 'text' cannot be evaluated: 'abc' is not an integer"));
    CHECK(contains(p, "main.k:13 parameter 'nothing' cannot be evaluated: it has no value"));
    CHECK_EQ(p.size(), std::size_t(10));
    CHECK(d.reads("main.k", "PART", "&d").find("has no value: its definition at") != std::string::npos);
    CHECK_EQ(d.reads("main.k", "PART", "&later"), std::string("4"));
}

TEST(references_that_do_not_resolve_say_why) {
    Deck d = open({{"main.k", "*PARAMETER\n" + card({{"R Thick", "1.0"}}) + "" + card({{"C label", "abc"}}) + "*PART\n"}});
    CHECK(d.reads("main.k", "PART", "&thick").find("differs in case") != std::string::npos);
    CHECK(d.reads("main.k", "PART", "&nope").find("parameter 'nope' is not defined") != std::string::npos);
    CHECK(d.reads("main.k", "PART", "-&label").find("cannot be switched") != std::string::npos);
    CHECK_EQ(d.reads("main.k", "PART", "&label"), std::string("abc"));
    CHECK(!d.params->unresolved(0, 0, "12.5"));  // no reference, nothing to say
    CHECK(!d.params->field_text(0, 0, "&"));
}

TEST(a_chain_of_includes_deeper_than_the_stack_is_read_in_order) {
    // Each file defines its own parameter, includes the next, then uses the
    // parameter of the file it includes: a deck whose include chain is as
    // deep as it has files, far beyond what one stack frame per file allows.
    const std::size_t n = morvik::check::rounds(200'000);  // frames are larger under the sanitizers
    std::vector<morvik::KeywordText> texts;
    texts.reserve(n);
    morvik::ParameterSource source;
    source.includes.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::string body = "*PARAMETER\n" + card({{"I p" + std::to_string(i), std::to_string(i)}});
        if (i + 1 < n) {
            body += "*INCLUDE\nf" + std::to_string(i + 1) + ".k\n";
            source.includes[i].push_back(morvik::IncludeSite{1, i + 1});
        }
        body += "*PART\n";
        std::vector<char> bytes(body.begin(), body.end());
        texts.push_back(morvik::keyword_text_from_source(morvik::SourceBytes::owned(std::move(bytes)),
                                                         "f" + std::to_string(i) + ".k"));
        source.files.push_back(&texts.back());
    }
    const morvik::DeckParameters params(source);
    for (std::size_t i : {std::size_t{0}, n / 2, n - 2}) {
        const auto text = params.field_text(i, 2, "&p" + std::to_string(i + 1));
        CHECK_EQ(text.value_or("none"), std::to_string(i + 1));
    }
    // The first file's parameter is seen at the end of the chain.
    CHECK_EQ(params.field_text(n - 1, 1, "&p0").value_or("none"), std::string("0"));
}
