// Reading a deck's parameters in the solver's order.
//
// One walk reads the deck as the solver does (include statements followed
// where they stand, depth first). A counter, the reading time, goes up by
// one for every definition made and at the end of every file. Each
// definition becomes a binding of its name, seen from the time it is made
// until it is replaced (a global taken over by a duplicate) or its file has
// been read (a local). A look-up of a name at a time takes the innermost
// local binding seen then (the latest made), else the global one. Each deck
// file keeps, per stretch of its blocks, the time of its first reading, so
// a field's look-up is a binary search for its block's stretch, then the
// name's bindings.
#include "params/parameters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <variant>

#include "params/expression.hpp"
#include "parser/ascii.hpp"
#include "parser/cards.hpp"
#include "parser/fields.hpp"

namespace morvik {

namespace {

// Re-readings of files included more than once are followed until this many
// definitions and include statements have been read again; a deck past it
// (a tree that includes the same files over and over) keeps the first
// reading of every file and reports the cut.
constexpr std::uint64_t kRereadBudget = 2'000'000;

// A parameter block of a file, read once however often the file is read.
struct ParameterBlock {
    ParameterKeyword keyword;
    std::vector<ParameterCard> cards;
    DuplicationCard duplication;
};

// What reading a file meets, in block order.
struct Event {
    std::uint64_t block = 0;
    bool is_include = false;
    std::size_t index = 0;  // into the file's parameter blocks, or its include sites
};

struct PreparedFile {
    std::vector<ParameterBlock> blocks;
    std::vector<Event> events;
};

PreparedFile prepare(const KeywordText* text, const std::vector<IncludeSite>& includes) {
    PreparedFile out;
    std::vector<Event> params;
    if (text) {
        const std::string_view bytes = text->bytes();
        for (std::size_t b = 0; b < text->blocks.size(); ++b) {
            const BlockSpan& span = text->blocks[b];
            std::optional<ParameterKeyword> kw = classify_parameter_keyword(block_name_bytes(bytes, span));
            if (!kw) continue;
            ParameterBlock pb;
            pb.keyword = *kw;
            if (kw->kind == ParameterKeywordKind::Duplication) {
                pb.duplication = read_duplication_card(bytes, span);
            } else {
                pb.cards = read_parameter_cards(bytes, span, kw->kind);
            }
            params.push_back(Event{b, false, out.blocks.size()});
            out.blocks.push_back(std::move(pb));
        }
    }
    out.events.reserve(params.size() + includes.size());
    std::size_t p = 0;
    for (std::size_t i = 0; i < includes.size(); ++i) {
        while (p < params.size() && params[p].block < includes[i].block) out.events.push_back(params[p++]);
        out.events.push_back(Event{includes[i].block, true, i});
    }
    while (p < params.size()) out.events.push_back(params[p++]);
    return out;
}

std::optional<ParameterValue> negated(const ParameterValue& v) {
    switch (v.type) {
        case ParameterType::Integer:
            if (v.integer == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
            return ParameterValue::of_integer(-v.integer);
        case ParameterType::Real: return ParameterValue::of_real(-v.real);
        case ParameterType::Character: return std::nullopt;
    }
    return std::nullopt;
}

// A real stored into an integer the way the solver stores it: truncated
// toward zero; none when it does not fit.
std::optional<std::int64_t> truncated(double v) {
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

// Text read as a value of `type` the way a field of that type reads it.
std::optional<ParameterValue> value_from_text(std::string_view text, ParameterType type) {
    switch (type) {
        case ParameterType::Integer: {
            if (std::optional<std::int64_t> i = parse_int_field(text)) return ParameterValue::of_integer(*i);
            std::optional<double> x = parse_float_field(text);
            if (!x || !std::isfinite(*x)) return std::nullopt;
            std::optional<std::int64_t> i = truncated(*x);
            if (!i) return std::nullopt;
            return ParameterValue::of_integer(*i);
        }
        case ParameterType::Real: {
            std::optional<double> x = parse_float_field(text);
            if (!x || !std::isfinite(*x)) return std::nullopt;
            return ParameterValue::of_real(*x);
        }
        case ParameterType::Character: return ParameterValue::of_text(std::string(text));
    }
    return std::nullopt;
}

std::optional<ParameterValue> converted(const ParameterValue& v, ParameterType type) {
    if (v.type == type) return v;
    if (type == ParameterType::Character) return ParameterValue::of_text(field_text_of(v));
    if (v.type == ParameterType::Character) return value_from_text(v.text, type);
    if (type == ParameterType::Real) return ParameterValue::of_real(static_cast<double>(v.integer));
    std::optional<std::int64_t> i = truncated(v.real);
    if (!i) return std::nullopt;
    return ParameterValue::of_integer(*i);
}

std::string quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

}  // namespace

std::string DeckParameters::place(std::size_t file, std::uint64_t offset) const {
    if (file >= files_.size() || !files_[file]) return "?";
    return files_[file]->path + ":" + std::to_string(line_of(*files_[file], offset));
}

// ---------------------------------------------------------------- the reading

class ParameterReader {
public:
    ParameterReader(DeckParameters& out, const ParameterSource& source) : out_(out), source_(source) {
        const std::size_t n = source.files.size();
        prepared_.resize(n);
        in_stack_.assign(n, false);
        read_once_.assign(n, false);
        out_.segments_.resize(n);
    }

    void run() {
        if (source_.files.empty()) return;
        read(0);
        for (std::size_t i = 0; i < out_.records_.size(); ++i) {
            out_.by_name_[out_.records_[i].name].push_back(i);
            out_.by_upper_name_[ascii_upper_copy(out_.records_[i].name)].push_back(i);
        }
        explain_failures();
    }

private:
    using Binding = DeckParameters::Binding;

    // The locals made while reading one file: (name, index in its bindings).
    struct Scope {
        std::vector<std::pair<std::string, std::size_t>> locals;
    };
    // A definition that failed on a name it did not see: explained once the
    // whole deck has been read (the name may be defined later, or in a cycle).
    struct Waiting {
        std::size_t problem = 0;
        std::size_t record = 0;
        std::string name;
    };
    struct Failure {
        std::string message;
        std::string waiting_for;  // a name not seen when it was needed
    };

    DeckParameters& out_;
    const ParameterSource& source_;
    std::vector<std::optional<PreparedFile>> prepared_;
    std::vector<bool> in_stack_;
    std::vector<bool> read_once_;
    std::vector<Scope> scopes_;
    std::uint64_t time_ = 0;
    int dflag_ = 1;
    std::uint64_t reread_budget_ = kRereadBudget;
    bool budget_reported_ = false;
    HashSet<std::string> reported_;  // problems already reported, by place and text
    std::vector<Waiting> waiting_;

    const PreparedFile& prepared(std::size_t f) {
        if (!prepared_[f]) {
            static const std::vector<IncludeSite> none;
            prepared_[f] = prepare(source_.files[f], f < source_.includes.size() ? source_.includes[f] : none);
        }
        return *prepared_[f];
    }

    // Reads file `root` and, where their statements stand, the files it
    // includes, depth first. The files being read are a stack of frames
    // rather than of calls: an include chain may be as deep as the deck has
    // files.
    void read(std::size_t root) {
        struct Frame {
            std::size_t file;
            bool first;                           // the file's first reading
            std::size_t next = 0;                 // its next event
            std::optional<std::uint64_t> resume;  // an include being read: the block after it
        };
        std::vector<Frame> stack;
        auto enter = [&](std::size_t f) {
            const bool first = !read_once_[f];
            read_once_[f] = true;
            in_stack_[f] = true;
            scopes_.emplace_back();
            if (first) out_.segments_[f].push_back({0, time_});
            stack.push_back(Frame{f, first});
        };
        enter(root);
        while (!stack.empty()) {
            Frame& top = stack.back();
            const std::size_t f = top.file;
            if (top.resume) {
                if (top.first) out_.segments_[f].push_back({*top.resume, time_});
                top.resume.reset();
            }
            const PreparedFile& file = prepared(f);
            bool done = top.next >= file.events.size();
            if (!done && !top.first) {
                if (reread_budget_ == 0) {
                    report_budget(f, file.events[top.next].block);
                    done = true;
                } else {
                    --reread_budget_;
                }
            }
            if (done) {
                // The file's locals are seen no more.
                ++time_;
                for (const auto& [name, at] : scopes_.back().locals) {
                    Binding& b = out_.bindings_[name][at];
                    if (b.until > time_) b.until = time_;
                }
                scopes_.pop_back();
                in_stack_[f] = false;
                stack.pop_back();
                continue;
            }
            const Event& ev = file.events[top.next++];
            if (ev.is_include) {
                const std::optional<std::size_t> child = source_.includes[f][ev.index].file;
                // An include of a file being read (a cycle) is not followed,
                // as the deck's walk does not follow it.
                if (child && *child < in_stack_.size() && !in_stack_[*child]) {
                    top.resume = ev.block + 1;
                    enter(*child);  // `top` is not used past this point
                    continue;
                }
            } else {
                read_block(f, ev.block, file.blocks[ev.index], !top.first);
            }
            if (top.first) out_.segments_[f].push_back({ev.block + 1, time_});
        }
    }

    void report_budget(std::size_t f, std::uint64_t block) {
        if (budget_reported_) return;
        budget_reported_ = true;
        const KeywordText* t = source_.files[f];
        ParameterProblem p;
        p.file = f;
        p.block = block;
        p.offset = t && block < t->blocks.size() ? t->blocks[block].keyword_line_start : 0;
        p.message = "files are included again so often that their later readings are not followed; "
                    "parameters are those of each file's first reading";
        p.level = ProblemLevel::Warning;
        out_.problems_.push_back(std::move(p));
    }

    // Reports a problem of a definition, once however often its file is read.
    bool problem(std::size_t file, std::uint64_t block, std::uint64_t offset, const std::string& name,
                 std::string message, ProblemLevel level) {
        std::string key = std::to_string(file) + ":" + std::to_string(offset) + ":" + name + ":" + message;
        if (!reported_.insert(std::move(key)).second) return false;
        out_.problems_.push_back(ParameterProblem{file, block, offset, name, std::move(message), level});
        return true;
    }
    bool problem(const ParameterRecord& r, std::string message, ProblemLevel level) {
        return problem(r.file, r.block, r.offset, r.name, std::move(message), level);
    }

    void read_block(std::size_t f, std::uint64_t block, const ParameterBlock& pb, bool reread) {
        if (pb.keyword.kind == ParameterKeywordKind::Duplication) {
            read_duplication(f, block, pb.duplication);
            return;
        }
        for (const ParameterCard& card : pb.cards) define(f, block, pb.keyword, card, reread);
    }

    void read_duplication(std::size_t f, std::uint64_t block, const DuplicationCard& card) {
        if (card.text.empty()) {
            dflag_ = 1;
            return;
        }
        std::optional<std::int64_t> v = parse_int_field(card.text);
        if (v && *v >= 1 && *v <= 5) {
            dflag_ = static_cast<int>(*v);
            return;
        }
        problem(f, block, card.line_start, {},
                "*PARAMETER_DUPLICATION flag '" + std::string(card.text) + "' is not one of 1 to 5; flag " +
                    std::to_string(dflag_) + " stays in force",
                ProblemLevel::Error);
    }

    // What `name` means now. Why a name is undefined is explained once the
    // whole deck has been read (it may be defined later).
    ParameterLookup look(std::string_view name) const { return out_.lookup_at(name, time_, false); }

    // The value a *PARAMETER or *PARAMETER_TYPE card gives, or why none.
    std::variant<ParameterValue, Failure> plain_value(std::string_view text, ParameterType type) const {
        if (text.empty()) return Failure{"it has no value", {}};
        if (std::optional<ParameterReference> ref = parameter_reference(text)) {
            ParameterLookup l = look(ref->name);
            if (l.state == ParameterLookup::State::Undefined)
                return Failure{"parameter " + quoted(ref->name) + " is not defined", std::string(ref->name)};
            if (l.state == ParameterLookup::State::NoValue) return Failure{l.why, {}};
            std::optional<ParameterValue> v = *l.record->value;
            if (ref->negated) v = negated(*v);
            if (v) v = converted(*v, type);
            if (!v) return Failure{"it cannot take the value of " + std::string(text), {}};
            return *v;
        }
        std::optional<ParameterValue> v = value_from_text(text, type);
        if (!v) return Failure{quoted(text) + " is not " + (type == ParameterType::Integer ? "an integer" : "a number"), {}};
        return *v;
    }

    std::variant<ParameterValue, Failure> expression_value(std::string_view text, ParameterType type) const {
        if (type == ParameterType::Character) return Failure{"a character parameter cannot take an expression", {}};
        if (text.empty()) return Failure{"it has no expression", {}};
        NameLookup lookup = [&](std::string_view name) {
            NameValue nv;
            ParameterLookup l = look(name);
            switch (l.state) {
                case ParameterLookup::State::Value:
                    nv.state = NameValue::State::Value;
                    nv.value = *l.record->value;
                    break;
                case ParameterLookup::State::NoValue:
                    nv.state = NameValue::State::Unusable;
                    nv.why = "has no value";
                    break;
                case ParameterLookup::State::Undefined: nv.state = NameValue::State::Unknown; break;
            }
            return nv;
        };
        std::variant<Number, ExpressionError> r = evaluate_expression(text, lookup);
        if (auto* e = std::get_if<ExpressionError>(&r))
            return Failure{e->message, e->failure == ExpressionFailure::UnknownName ? e->name : std::string()};
        const Number& n = std::get<Number>(r);
        if (type == ParameterType::Real) return ParameterValue::of_real(n.as_real());
        if (n.is_integer) return ParameterValue::of_integer(n.integer);
        std::optional<std::int64_t> i = truncated(n.real);
        if (!i) return Failure{"the value is out of the integer range", {}};
        return ParameterValue::of_integer(*i);
    }

    void define(std::size_t f, std::uint64_t block, const ParameterKeyword& kw, const ParameterCard& card, bool reread) {
        ParameterRecord r;
        r.file = f;
        r.block = block;
        r.offset = card.line_start;
        r.keyword = kw;
        r.written = std::string(card.value);
        r.id_kind = std::string(card.id_kind);
        r.reread = reread;

        const std::optional<ParameterType> type = parameter_type_of(card.name.front());
        r.name = std::string(trim_field(card.name.substr(1)));
        if (!type) {
            r.name = std::string(card.name);
            r.outcome = ParameterOutcome::Refused;
            problem(r, quoted(card.name) + " does not start with a type letter R, I or C", ProblemLevel::Error);
            add_record(std::move(r));
            return;
        }
        r.type = *type;
        if (r.name.empty()) {
            r.outcome = ParameterOutcome::Refused;
            problem(r, "a parameter of type " + std::string(parameter_type_letter(*type)) + " has no name",
                    ProblemLevel::Error);
            add_record(std::move(r));
            return;
        }

        // A second definition of a name in sight: the duplication flag in
        // force decides, unless the first one was made _MUTABLE.
        const Binding* seen = out_.binding_at(r.name, time_);
        if (seen) {
            const ParameterRecord& before = out_.records_[seen->record];
            auto where = [&] { return out_.place(before.file, before.offset); };
            const std::string name = quoted(r.name);
            bool replaces = before.keyword.mutable_;
            if (!replaces) {
                switch (dflag_) {
                    case 2:
                        problem(r, "parameter " + name + " replaces its definition at " + where(), ProblemLevel::Warning);
                        replaces = true;
                        break;
                    case 3: problem(r, "parameter " + name + " is already defined at " + where(), ProblemLevel::Error); break;
                    case 4: replaces = true; break;
                    case 5:
                        problem(r, "parameter " + name + " is already defined at " + where() +
                                       "; this definition is ignored (*PARAMETER_DUPLICATION 5)",
                                ProblemLevel::Info);
                        break;
                    default:
                        problem(r, "parameter " + name + " is already defined at " + where() + "; this definition is ignored",
                                ProblemLevel::Warning);
                        break;
                }
            }
            if (!replaces) {
                r.outcome = ParameterOutcome::Refused;
                add_record(std::move(r));
                return;
            }
        }

        std::variant<ParameterValue, Failure> v = kw.kind == ParameterKeywordKind::Expression
                                                      ? expression_value(card.value, r.type)
                                                      : plain_value(card.value, r.type);
        if (auto* failed = std::get_if<Failure>(&v)) {
            r.outcome = ParameterOutcome::Failed;
            const std::size_t at = out_.problems_.size();
            if (problem(r, "parameter " + quoted(r.name) + " cannot be evaluated: " + failed->message,
                        ProblemLevel::Error) &&
                !failed->waiting_for.empty())
                waiting_.push_back(Waiting{at, out_.records_.size(), failed->waiting_for});
        } else {
            r.value = std::get<ParameterValue>(std::move(v));
        }
        bind(std::move(r), seen);
    }

    void add_record(ParameterRecord r) {
        out_.records_.push_back(std::move(r));
        out_.record_time_.push_back(time_);
    }

    // Makes the definition's binding. When it replaces the one seen so far:
    // a global takes over from the global seen until now, a local from a
    // local made earlier in this same file's reading. A local that is only
    // hidden (an outer file's) stays for what is read after this file.
    void bind(ParameterRecord r, const Binding* seen) {
        const bool local = r.keyword.local;
        const std::string name = r.name;
        const std::uint64_t now = time_;
        ++time_;
        const std::size_t index = out_.records_.size();
        out_.records_.push_back(std::move(r));
        out_.record_time_.push_back(time_);
        std::vector<Binding>& list = out_.bindings_[name];
        if (seen) {
            for (auto b = list.rbegin(); b != list.rend(); ++b) {
                if (b->from > now || now >= b->until) continue;
                if (!local && !b->local) {
                    b->until = time_;
                    break;
                }
                if (local && b->local && &*b == seen && made_in_this_file(name, list, seen)) {
                    b->until = time_;
                    break;
                }
            }
        }
        list.push_back(Binding{time_, ~std::uint64_t{0}, index, local});
        if (local) scopes_.back().locals.emplace_back(name, list.size() - 1);
    }

    bool made_in_this_file(const std::string& name, const std::vector<Binding>& list, const Binding* b) const {
        for (const auto& [n, at] : scopes_.back().locals)
            if (n == name && &list[at] == b) return true;
        return false;
    }

    // A definition that failed on a name it did not see: the name may be
    // defined later (used before its definition), possibly in a cycle of
    // definitions that each wait for another.
    void explain_failures() {
        if (waiting_.empty()) return;
        const Cycles cycles = find_cycles();
        for (const Waiting& w : waiting_) {
            const ParameterRecord& r = out_.records_[w.record];
            const std::uint64_t t = out_.record_time_[w.record];
            std::string why = out_.explain_undefined(w.name, t);
            if (std::optional<std::string> cycle = cycles.text(out_.records_, w.record))
                why = "cyclic definition " + *cycle;
            out_.problems_[w.problem].message = "parameter " + quoted(r.name) + " cannot be evaluated: " + why;
        }
    }

    // The first definition of `name` made after time t that took effect.
    const ParameterRecord* later_definition(std::string_view name, std::uint64_t t) const {
        auto it = out_.by_name_.find(name);
        if (it == out_.by_name_.end()) return nullptr;
        for (std::size_t i : it->second)
            if (out_.record_time_[i] > t && out_.records_[i].outcome != ParameterOutcome::Refused)
                return &out_.records_[i];
        return nullptr;
    }

    // The failed definitions that wait on each other in a circle. Each
    // failed definition depends, for every name it uses, on the definition
    // of that name it sees, or when it sees none on the first one made after
    // it (the one it waited for); a cycle of such dependencies cannot be
    // given values by reordering. One depth-first pass with colours over the
    // failed definitions finds them, each definition visited once: a
    // dependency on a definition still on the pass's path (grey) closes a
    // cycle, and a definition is on a cycle when some dependency from its
    // subtree reaches back to it or above it. Each such definition keeps the
    // deepest-reaching one; the names round the cycle are read back from the
    // search tree by jump pointers, so explaining every failure stays linear
    // (searching a cycle from every waiting definition again took cubic time
    // on decks of thousands).
    struct Cycles {
        // The search tree: parent, depth and a jump pointer (skew-binary
        // jumps) per record.
        std::vector<std::size_t> parent, depth, jump;
        // Per record on a cycle: the dependency (from, to) that closes it,
        // `from` in its subtree and `to` on the path above it (or itself).
        static constexpr std::size_t kNone = ~std::size_t{0};
        std::vector<std::pair<std::size_t, std::size_t>> closing;

        void enter(std::size_t node, std::optional<std::size_t> up) {
            if (!up) {
                parent[node] = jump[node] = node;
                depth[node] = 0;
                return;
            }
            const std::size_t p = *up, j = jump[p];
            const bool merge = depth[p] - depth[j] == depth[j] - depth[jump[j]];
            parent[node] = p;
            depth[node] = depth[p] + 1;
            jump[node] = merge ? jump[j] : p;
        }

        std::size_t ancestor(std::size_t node, std::size_t at_depth) const {
            while (depth[node] > at_depth) node = depth[jump[node]] >= at_depth ? jump[node] : parent[node];
            return node;
        }

        // "a -> b -> a" from `record` round its cycle; a long cycle shows its
        // first and last few names and how many definitions it has.
        std::optional<std::string> text(const std::vector<ParameterRecord>& records, std::size_t record) const {
            if (record >= closing.size() || closing[record].first == kNone) return std::nullopt;
            // Named variables, not a structured binding: the lambda below
            // captures `from`, which Clang before 16 refuses for bindings.
            const std::size_t from = closing[record].first, to = closing[record].second;
            const std::size_t top = depth[to], length = depth[from] - top + 1;
            const std::size_t offset = depth[record] - top;
            auto name = [&](std::size_t k) -> const std::string& {
                return records[ancestor(from, top + (offset + k) % length)].name;
            };
            constexpr std::size_t kShown = 8;
            std::string out;
            auto add = [&](std::size_t k) {
                if (!out.empty()) out += " -> ";
                out += name(k);
            };
            if (length <= 2 * kShown) {
                for (std::size_t k = 0; k <= length; ++k) add(k);
                return out;
            }
            for (std::size_t k = 0; k < kShown; ++k) add(k);
            out += " -> ...";
            for (std::size_t k = length - kShown / 2; k <= length; ++k) add(k);
            out += " (" + std::to_string(length) + " definitions)";
            return out;
        }
    };

    // The failed definition that `record` depends on through `name`, if any.
    std::optional<std::size_t> dependency(std::size_t record, const std::string& name) const {
        const std::uint64_t t = out_.record_time_[record];
        std::size_t target;
        if (const Binding* b = out_.binding_at(name, t)) {
            target = b->record;
        } else if (const ParameterRecord* later = later_definition(name, t)) {
            target = static_cast<std::size_t>(later - out_.records_.data());
        } else {
            return std::nullopt;
        }
        if (out_.records_[target].outcome != ParameterOutcome::Failed) return std::nullopt;
        return target;
    }

    std::vector<std::string> uses(const ParameterRecord& d) const {
        if (d.keyword.kind == ParameterKeywordKind::Expression) return expression_names(d.written);
        std::vector<std::string> out;
        if (std::optional<ParameterReference> ref = parameter_reference(d.written)) out.emplace_back(ref->name);
        return out;
    }

    Cycles find_cycles() const {
        const std::size_t n = out_.records_.size();
        Cycles found;
        found.parent.assign(n, 0);
        found.depth.assign(n, 0);
        found.jump.assign(n, 0);
        found.closing.assign(n, {Cycles::kNone, Cycles::kNone});
        enum class Colour : std::uint8_t { White, Grey, Black };
        std::vector<Colour> colour(n, Colour::White);
        struct Frame {
            std::size_t record;
            std::vector<std::size_t> next;  // its dependencies
            std::size_t done = 0;
            // The dependency from this subtree that reaches highest up the
            // path (lowest depth), if any.
            std::pair<std::size_t, std::size_t> reach{Cycles::kNone, Cycles::kNone};
        };
        std::vector<Frame> path;
        auto higher = [&](std::pair<std::size_t, std::size_t> a, std::pair<std::size_t, std::size_t> b) {
            if (b.first == Cycles::kNone) return a;
            if (a.first == Cycles::kNone || found.depth[b.second] < found.depth[a.second]) return b;
            return a;
        };
        auto push = [&](std::size_t record) {
            colour[record] = Colour::Grey;
            found.enter(record, path.empty() ? std::nullopt : std::optional<std::size_t>(path.back().record));
            Frame f{record, {}, 0, {Cycles::kNone, Cycles::kNone}};
            for (const std::string& name : uses(out_.records_[record]))
                if (std::optional<std::size_t> d = dependency(record, name)) f.next.push_back(*d);
            path.push_back(std::move(f));
        };
        for (std::size_t root = 0; root < n; ++root) {
            if (colour[root] != Colour::White || out_.records_[root].outcome != ParameterOutcome::Failed) continue;
            push(root);
            while (!path.empty()) {
                Frame& top = path.back();
                if (top.done < top.next.size()) {
                    const std::size_t d = top.next[top.done++];
                    if (colour[d] == Colour::White) {
                        push(d);
                    } else if (colour[d] == Colour::Grey) {
                        top.reach = higher(top.reach, {top.record, d});
                    }
                    continue;
                }
                // A dependency from here or below that reaches this record or
                // above it puts this record on that cycle.
                const std::size_t record = top.record;
                const auto reach = top.reach;
                colour[record] = Colour::Black;
                if (reach.first != Cycles::kNone && found.depth[reach.second] <= found.depth[record])
                    found.closing[record] = reach;
                path.pop_back();
                if (!path.empty() && reach.first != Cycles::kNone && found.depth[reach.second] < found.depth[record])
                    path.back().reach = higher(path.back().reach, reach);
            }
        }
        return found;
    }
};

DeckParameters::DeckParameters(const ParameterSource& source) : files_(source.files) {
    ParameterReader(*this, source).run();
}

// ---------------------------------------------------------------- look-ups

std::optional<std::uint64_t> DeckParameters::time_at(std::size_t file, std::uint64_t block) const {
    if (file >= segments_.size() || segments_[file].empty()) return std::nullopt;
    const auto& s = segments_[file];
    auto it = std::upper_bound(s.begin(), s.end(), block, [](std::uint64_t b, const Segment& seg) { return b < seg.block; });
    if (it == s.begin()) return std::nullopt;
    return std::prev(it)->time;
}

const DeckParameters::Binding* DeckParameters::binding_at(std::string_view name, std::uint64_t time) const {
    auto it = bindings_.find(name);
    if (it == bindings_.end()) return nullptr;
    const auto& list = it->second;
    // Bindings are made in time order; the innermost local seen is the
    // latest one made, and a global counts only when no local is seen.
    auto end = std::upper_bound(list.begin(), list.end(), time, [](std::uint64_t t, const Binding& b) { return t < b.from; });
    const Binding* global = nullptr;
    for (auto b = end; b != list.begin();) {
        --b;
        if (time >= b->until) continue;
        if (b->local) return &*b;
        if (!global) global = &*b;
    }
    return global;
}

ParameterLookup DeckParameters::lookup_at(std::string_view name, std::uint64_t time, bool explain) const {
    ParameterLookup l;
    const Binding* b = binding_at(name, time);
    if (!b) {
        l.state = ParameterLookup::State::Undefined;
        if (explain) l.why = explain_undefined(name, time);
        return l;
    }
    l.record = &records_[b->record];
    if (l.record->value) {
        l.state = ParameterLookup::State::Value;
    } else {
        l.state = ParameterLookup::State::NoValue;
        l.why = "parameter " + quoted(name) + " has no value: its definition at " +
                place(l.record->file, l.record->offset) + " cannot be evaluated";
    }
    return l;
}

std::string DeckParameters::explain_undefined(std::string_view name, std::uint64_t time) const {
    static const std::vector<std::size_t> none;
    auto same = by_name_.find(name);
    const std::vector<std::size_t>& named = same == by_name_.end() ? none : same->second;
    // Defined later in the reading: used too early.
    for (std::size_t i : named) {
        const ParameterRecord& r = records_[i];
        if (record_time_[i] > time && r.outcome != ParameterOutcome::Refused)
            return "parameter " + quoted(name) + " is used before its definition at " + place(r.file, r.offset);
    }
    // Defined as a local of a file whose reading is over, or does not include this one.
    for (std::size_t i : named) {
        const ParameterRecord& r = records_[i];
        if (r.keyword.local && r.outcome != ParameterOutcome::Refused)
            return "parameter " + quoted(name) + " is local to " +
                   (r.file < files_.size() && files_[r.file] ? files_[r.file]->path : std::string("?")) +
                   " and not seen here";
    }
    auto folded = by_upper_name_.find(ascii_upper_copy(name));
    if (folded != by_upper_name_.end()) {
        for (std::size_t i : folded->second) {
            const ParameterRecord& r = records_[i];
            if (r.outcome != ParameterOutcome::Refused && r.name != name)
                return "parameter " + quoted(name) + " is not defined (" + quoted(r.name) + ", defined at " +
                       place(r.file, r.offset) + ", differs in case)";
        }
    }
    return "parameter " + quoted(name) + " is not defined";
}

ParameterLookup DeckParameters::lookup(std::size_t file, std::uint64_t block, std::string_view name) const {
    std::optional<std::uint64_t> t = time_at(file, block);
    if (!t) {
        ParameterLookup l;
        l.why = "parameter " + quoted(name) + " is not defined: the file is never read";
        return l;
    }
    return lookup_at(name, *t, true);
}

std::optional<std::string> DeckParameters::field_text(std::size_t file, std::uint64_t block,
                                                      std::string_view field_bytes) const {
    if (records_.empty()) return std::nullopt;
    std::optional<ParameterReference> ref = parameter_reference(field_bytes);
    if (!ref) return std::nullopt;
    std::optional<std::uint64_t> t = time_at(file, block);
    if (!t) return std::nullopt;
    const Binding* b = binding_at(ref->name, *t);
    if (!b) return std::nullopt;
    const ParameterRecord& r = records_[b->record];
    if (!r.value) return std::nullopt;
    if (!ref->negated) return field_text_of(*r.value);
    std::optional<ParameterValue> v = negated(*r.value);
    if (!v) return std::nullopt;
    return field_text_of(*v);
}

std::optional<std::string> DeckParameters::unresolved(std::size_t file, std::uint64_t block,
                                                      std::string_view field_bytes) const {
    std::optional<ParameterReference> ref = parameter_reference(field_bytes);
    if (!ref) return std::nullopt;
    ParameterLookup l = lookup(file, block, ref->name);
    if (l.state != ParameterLookup::State::Value) return l.why;
    if (ref->negated && !negated(*l.record->value))
        return "the sign of parameter " + quoted(ref->name) + " cannot be switched (" +
               (l.record->value->type == ParameterType::Character ? std::string("a character parameter")
                                                                   : std::string("out of range")) +
               ")";
    return std::nullopt;
}

std::vector<const ParameterRecord*> DeckParameters::visible(std::size_t file, std::uint64_t block) const {
    std::vector<const ParameterRecord*> out;
    std::optional<std::uint64_t> t = time_at(file, block);
    if (!t) return out;
    for (const auto& entry : bindings_)
        if (const Binding* b = binding_at(entry.first, *t)) out.push_back(&records_[b->record]);
    std::sort(out.begin(), out.end(), [](const ParameterRecord* a, const ParameterRecord* b) { return a->name < b->name; });
    return out;
}

}  // namespace morvik
