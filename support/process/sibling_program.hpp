// Finding another program of the same build or installation as the running
// one.
#pragma once

#include <filesystem>

namespace flywild {

// The program `name` that belongs with this one: installed, it sits beside
// this program (PREFIX/bin/NAME); in the build tree it is at
// `buildTreePlace`, relative to this program's folder. The build tree's
// place when neither exists (so that an error names where it was looked
// for); just `name`, to be looked up in PATH, when this program's own path
// is unknown.
std::filesystem::path siblingProgram(const std::filesystem::path& name,
                                     const std::filesystem::path& buildTreePlace);

}  // namespace flywild
