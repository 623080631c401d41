// The checks that look at one block at a time (a keyword that must not
// appear, a field value that is forbidden, a field condition that must hold)
// and at include statements.
#include <string>

#include "include/include.hpp"
#include "model/fields.hpp"
#include "model/names.hpp"
#include "platform/fd_io.hpp"
#include "platform/paths.hpp"
#include "validate/checks.hpp"
#include "validate/include_lines.hpp"

namespace morvik {

namespace {

// Calls fn(file, block) for every block whose canonical base is `base`, in
// the deck's file order and block order.
template <class Fn>
void for_each_block_of(const DeckModel& deck, const std::string& base, Fn&& fn) {
    for (std::size_t f = 0; f < deck.file_count(); ++f) {
        const KeywordText& text = deck.file(f);
        const std::string_view bytes = text.bytes();
        for (std::size_t b = 0; b < text.blocks.size(); ++b)
            if (canonical_name_is(block_name_bytes(bytes, text.blocks[b]), base)) fn(f, b);
    }
}

RuleValue as_rule_value(FieldValue v) {
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (auto* x = std::get_if<double>(&v)) return *x;
    if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
    return std::string();  // a missing text reads as the empty text
}

// The typed value of a field of a block's first record (the deck's
// registered schema first, else the built-in one), or nothing when the
// block has no field of that name.
std::optional<RuleValue> block_field(const DeckModel& deck, std::size_t file, std::size_t block, std::string_view name) {
    std::optional<FieldLocation> at = find_field(deck, file, block, name);
    if (!at) return std::nullopt;
    return as_rule_value(keyword_field_value(deck, *at));
}

Finding block_finding(const DeckModel& deck, const RuleCheck& check, const std::string& base, std::size_t file,
                      std::size_t block, std::string message) {
    Finding f;
    f.rule = check.name();
    f.keyword = base;
    f.file = deck.file(file).path;
    f.line = deck.block_line(file, block);
    f.message = std::move(message);
    f.severity = check.default_severity();
    return f;
}

}  // namespace

std::vector<Finding> check_keyword_forbidden(const DeckModel& deck, const RuleCheck& check) {
    const std::string base = canonical_name(check.keyword);
    std::vector<Finding> out;
    for_each_block_of(deck, base, [&](std::size_t f, std::size_t b) {
        out.push_back(block_finding(deck, check, base, f, b, "keyword *" + base + " is not allowed here"));
    });
    return out;
}

std::vector<Finding> check_field_forbidden_values(const DeckModel& deck, const RuleCheck& check) {
    const std::string base = canonical_name(check.keyword);
    std::vector<Finding> out;
    for_each_block_of(deck, base, [&](std::size_t f, std::size_t b) {
        std::optional<RuleValue> v = block_field(deck, f, b, check.field);
        if (!v) return;
        for (const RuleValue& forbidden : check.values) {
            if (!compare_values(*v, Cmp::Eq, forbidden)) continue;
            out.push_back(block_finding(deck, check, base, f, b, check.field + " = " + display_value(*v) + " is forbidden"));
            return;
        }
    });
    return out;
}

std::vector<Finding> check_field_required(const DeckModel& deck, const RuleCheck& check) {
    const std::string base = canonical_name(check.keyword);
    std::vector<Finding> out;
    if (!check.require) return out;
    const Predicate& require = *check.require;
    for_each_block_of(deck, base, [&](std::size_t f, std::size_t b) {
        const Predicate::FieldReader read = [&](std::string_view name) { return block_field(deck, f, b, name); };
        if (check.when && !check.when->evaluate(read)) return;
        if (require.evaluate(read)) return;
        std::string message = "requires " + require.display();
        if (check.when) message += " when " + check.when->display();
        if (require.node() == Predicate::Node::Field)
            if (std::optional<RuleValue> got = read(require.field_name())) message += ", got " + display_value(*got);
        out.push_back(block_finding(deck, check, base, f, b, std::move(message)));
    });
    return out;
}

std::vector<Finding> check_include_missing(const DeckModel& deck, const RuleCheck& check) {
    std::vector<Finding> out;
    IncludeLines lines(deck);
    for (std::size_t i = 0; i < deck.includes.size(); ++i) {
        const DeckInclude& inc = deck.includes[i];
        // *INCLUDE_PATH statements name folders to search, not files: a
        // folder that is not there leaves its includes unresolved, and those
        // are reported themselves.
        if (!names_a_file(inc.statement.kind)) continue;
        const std::string& path = inc.statement.resolved;
        std::string message;
        if (!path_exists(path)) {
            message = "include '" + inc.statement.name + "' resolves to a missing file: " + path;
            const std::string dir = paths::parent_dir(deck.file(inc.file).path);
            if (std::optional<std::string> beside = windows_name_beside(inc.statement.name, dir))
                message += "; a file named '" + *beside +
                           "' sits beside the including file: the name is a Windows path, and '\\' separates no "
                           "folders here";
        } else if (inc.statement.not_keyword_file) {
            // *INCLUDE_BINARY names a binary file by design; it is not read
            // (its definitions are not checked), but nothing is wrong with it.
            if (inc.statement.kind == IncludeKind::IncludeBinary) continue;
            message = "include '" + inc.statement.name + "' is not a keyword file";
        } else {
            // Present but unreadable (a folder, no permission): the deck went
            // on without it, so whatever it defines is missing as surely.
            Result<fdio::ReadableFile> opened = fdio::open_readable(path);
            if (opened) continue;
            message = "include '" + inc.statement.name + "' resolves to a file that cannot be read: " + path + ": " +
                      opened.error().message;
        }
        Finding f;
        f.rule = check.name();
        f.keyword = "INCLUDE";
        f.file = deck.file(inc.file).path;
        f.line = lines.line_of(i);
        f.message = std::move(message);
        f.severity = check.default_severity();
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace morvik
