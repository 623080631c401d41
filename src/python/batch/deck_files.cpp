// _deck_files: the files of many decks at once, for morvik.batch to group
// roots that share files before it sends them to a cluster.
#include "batch/deck_files.hpp"
#include "python/deck/deck.hpp"
#include "python/registry.hpp"

namespace morvik::py {
namespace {

const Params deck_files_params{
    "_deck_files", {{"paths", "Sequence[_Path]"}}, "list[list[str] | str]",
    "For each root, the paths of the files its deck reads (root first), or the text of the error that keeps it "
    "from being read; files shared by several roots are scanned once."};

PyObject* deck_files(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::vector<PathArg> paths;
    return call_function(
        deck_files_params, args, nargs, kwnames, [&](Args& a) { return a.get(0, paths); },
        [&]() -> PyObject* {
            std::vector<std::string> roots;
            roots.reserve(paths.size());
            for (PathArg& p : paths) roots.push_back(std::move(p.value));
            std::vector<Result<std::vector<std::string>>> lists = without_gil([&] { return deck_file_lists(roots); });
            return list_of(lists.size(), [&](std::size_t i) -> PyObject* {
                if (!lists[i]) return to_py(lists[i].error().message);
                const std::vector<std::string>& files = lists[i].value();
                return list_of(files.size(), [&](std::size_t k) { return path_to_py(files[k]); });
            });
        });
}

}  // namespace

PyMethodDef deck_files_def = deck_files_params.method_def(MORVIK_FASTCALL(deck_files));

}  // namespace morvik::py
