// The files of many decks, found without parsing them: what a scheduler
// needs to send decks that share a mesh to the same worker.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace morvik {

// For each root, in order, the paths of the files its deck would read (the
// include walk's breadth-first order, root first, files that cannot be read
// left out), or the error that keeps the root from being walked. A file
// reached by several roots is read and scanned for include statements once.
std::vector<Result<std::vector<std::string>>> deck_file_lists(std::span<const std::string> roots);

}  // namespace morvik
