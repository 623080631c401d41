// Workspace: one cache of parsed files shared by many decks. The native
// work runs with the interpreter lock released: on a Dask worker a held lock
// would stall the worker's own threads (its heartbeats among them) for as
// long as a batch validates.
#include <optional>

#include "batch/workspace_cache.hpp"
#include "platform/pool.hpp"
#include "python/deck/deck.hpp"
#include "python/registry.hpp"
#include "python/validate/validate_types.hpp"

namespace morvik::py {
namespace {

struct WorkspaceState {
    std::shared_ptr<WorkspaceCache> cache;
    std::optional<std::size_t> jobs;  // none: every core
    static PyTypeObject* py_type();
};

const char kWorkspaceDoc[] =
    "An in-process batch context: parse and validate many decks that share `*INCLUDE`s against one shared cache, "
    "so common files (mesh, materials) are read, parsed, and indexed **once** no matter how many decks include "
    "them.\n\n"
    "    import morvik\n"
    "    ws = morvik.Workspace()\n"
    "    decks = ws.parse_decks([\"variant_a/main.k\", \"variant_b/main.k\"])\n"
    "    reports = ws.validate_decks(decks, [morvik.Rule.references_resolve(), morvik.Rule.duplicate_ids()])\n"
    "    print(ws.stats())\n\n"
    "The decks handed back are ordinary `Deck`s \u2014 validate or navigate them individually too; a deck from a "
    "workspace reuses the shared indices whether you call `validate_decks` or its own `.validate(...)`.";

const Params constructor_params{"Workspace", {{"jobs", "int | None", "None"}}, "Workspace", kWorkspaceDoc,
                                Params::Kind::Constructor};
const Params parse_deck_params{
    "Workspace.parse_deck", {{"path", "_Path"}}, "Deck",
    "Parse one deck (root + all includes), reusing any file this workspace has already read. Returns a navigable "
    "`Deck`."};
const Params parse_decks_params{
    "Workspace.parse_decks", {{"paths", "Sequence[_Path]"}}, "list[Deck]",
    "Parse several decks in one batch, sharing all file work across them. Returns a list of `Deck`s in input order; "
    "raises `RuntimeError` naming the first root that fails to parse."};
const Params validate_decks_params{
    "Workspace.validate_decks", {{"decks", "Sequence[Deck]"}, {"rules", "Sequence[Rule]"}}, "list[Report]",
    "Validate several decks in parallel against the shared cache. Returns one `Report` per deck, in order. Warms the "
    "shared definition index first, then runs `rules` over every deck concurrently \u2014 a shared file's id and "
    "connectivity indices are built once, not per deck."};
const Params stats_params{
    "Workspace.stats", {}, "dict[str, int]",
    "Cache stats as a dict: `files_parsed` / `files_reused` (disk reads vs. cache hits) and `def_indices_built` / "
    "`ref_indices_built` (distinct files whose definition / connectivity index was extracted \u2014 a shared file "
    "counts once)."};

// Work of one workspace call, kept to the workspace's share of the pool.
template <class F>
auto within(const WorkspaceState& s, F&& fn) -> decltype(fn()) {
    std::optional<pool::WidthScope> width;
    if (s.jobs) width.emplace(*s.jobs);
    return fn();
}

PyObject* wrap_deck(std::shared_ptr<DeckModel> model) {
    auto state = std::make_unique<DeckState>();
    state->model = std::move(model);
    return wrap(std::move(state));
}

PyObject* construct(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    std::optional<std::int64_t> jobs;
    return call_constructor(
        constructor_params, args, kwargs, [&](Args& a) { return a.get(0, jobs); },
        [&]() -> PyObject* {
            if (jobs && *jobs < 1) return raise(ErrorKind::Usage, "jobs must be at least 1, not " + std::to_string(*jobs));
            auto state = std::make_unique<WorkspaceState>();
            state->cache = std::make_shared<WorkspaceCache>();
            if (jobs) state->jobs = static_cast<std::size_t>(*jobs);
            return wrap(std::move(state));
        });
}

PyObject* parse_deck(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PathArg path;
    return call_method<WorkspaceState>(
        self, Borrow::Shared, parse_deck_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, path); },
        [&](WorkspaceState& s) -> PyObject* {
            Result<std::shared_ptr<DeckModel>> opened =
                without_gil([&] { return within(s, [&] { return s.cache->open(path.value); }); });
            if (!opened) return raise(opened.error());
            return wrap_deck(std::move(opened).value());
        });
}

PyObject* parse_decks(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::vector<PathArg> paths;
    return call_method<WorkspaceState>(
        self, Borrow::Shared, parse_decks_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, paths); },
        [&](WorkspaceState& s) -> PyObject* {
            // Every root is tried (each walk shares its levels out on the
            // pool), so the files of the roots that parse stay cached even
            // when another root fails.
            std::vector<Result<std::shared_ptr<DeckModel>>> opened = without_gil([&] {
                return within(s, [&] {
                    std::vector<Result<std::shared_ptr<DeckModel>>> out;
                    out.reserve(paths.size());
                    for (const PathArg& p : paths) out.push_back(s.cache->open(p.value));
                    return out;
                });
            });
            for (std::size_t i = 0; i < opened.size(); ++i) {
                if (opened[i]) continue;
                Error e = opened[i].error();
                e.message = paths[i].value + ": " + e.message;
                return raise(ErrorKind::Runtime, e.message);
            }
            return list_of(opened.size(), [&](std::size_t i) { return wrap_deck(std::move(opened[i]).value()); });
        });
}

PyObject* validate_decks(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::vector<PyObject*> deck_objects;
    std::vector<Ref> held;  // the items, alive until the call ends
    std::vector<Rule> rules;
    return call_method<WorkspaceState>(
        self, Borrow::Shared, validate_decks_params, args, nargs, kwnames,
        [&](Args& a) {
            PyObject* decks = a.raw(0);
            if (!check_sequence(decks)) {
                a.note(0);
                return false;
            }
            const Py_ssize_t n = PySequence_Size(decks);
            if (n < 0) return false;
            held.clear();
            for (Py_ssize_t i = 0; i < n; ++i) {
                Ref item = sequence_item(decks, i, n);
                if (!item) return false;
                if (!PyObject_TypeCheck(item.get(), DeckState::py_type())) {
                    raise_not_instance(item.get(), "Deck");
                    a.note(0);
                    return false;
                }
                deck_objects.push_back(item.get());
                held.push_back(std::move(item));
            }
            if (rules_from_py(a.raw(1), rules)) return true;
            a.note(1);
            return false;
        },
        [&](WorkspaceState& s) -> PyObject* {
            // Every deck borrowed shared for the whole call, in order: one
            // under exclusive use ends the call before any work starts.
            std::vector<std::unique_ptr<BorrowGuard>> guards;
            std::vector<const DeckModel*> models;
            for (PyObject* d : deck_objects) {
                guards.push_back(std::make_unique<BorrowGuard>(reinterpret_cast<InstanceBase*>(d), Borrow::Shared));
                if (!guards.back()->ok()) return nullptr;
                models.push_back(state_of<DeckState>(d)->model.get());
            }
            Result<std::vector<std::vector<Finding>>> found =
                without_gil([&] { return within(s, [&] { return morvik::validate_decks(*s.cache, models, rules); }); });
            if (!found) return raise(found.error());
            return list_of(found->size(), [&](std::size_t i) { return wrap_report(std::move((*found)[i])); });
        });
}

PyObject* stats(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_method_noparams<WorkspaceState>(self, Borrow::Shared, stats_params, args, nargs, kwnames,
                                                [&](WorkspaceState& s) -> PyObject* {
        const WorkspaceStats st = s.cache->stats();
        Ref dict = Ref::steal(PyDict_New());
        if (!dict) return nullptr;
        if (!dict_set(dict.get(), "files_parsed", to_py(st.files_parsed)) ||
            !dict_set(dict.get(), "files_reused", to_py(st.files_reused)) ||
            !dict_set(dict.get(), "def_indices_built", to_py(st.def_indices_built)) ||
            !dict_set(dict.get(), "ref_indices_built", to_py(st.ref_indices_built)))
            return nullptr;
        return dict.release();
    });
}

PyObject* repr(PyObject* self) {
    return call_noargs<WorkspaceState>(self, Borrow::Shared, [](WorkspaceState& s) {
        const WorkspaceStats st = s.cache->stats();
        return to_py("Workspace(" + std::to_string(st.files_parsed) + " files read, " + std::to_string(st.files_reused) +
                     " reuses)");
    });
}

PyMethodDef methods[] = {
    parse_deck_params.method_def(MORVIK_FASTCALL(parse_deck)),
    parse_decks_params.method_def(MORVIK_FASTCALL(parse_decks)),
    validate_decks_params.method_def(MORVIK_FASTCALL(validate_decks)),
    stats_params.method_def(MORVIK_FASTCALL(stats)),
    {nullptr, nullptr, 0, nullptr},
};

ClassSpec class_spec{"Workspace", constructor_params.docstring(), methods, nullptr, repr, construct};
PyTypeObject* type_cache = nullptr;

PyTypeObject* WorkspaceState::py_type() { return class_type(class_spec, type_cache); }

}  // namespace

PyTypeObject* workspace_type() { return WorkspaceState::py_type(); }

}  // namespace morvik::py
