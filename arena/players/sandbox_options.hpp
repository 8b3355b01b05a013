// The sandbox's options on a command line, shared by the arena and the
// tournament, and the arena words that ask for the same sandbox.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "arena/players/sandbox.hpp"

namespace flywild::arena {

// Adds --sandbox and --no-sandbox (help says whether on is the default, as
// options.enabled is when called), the limits and --bubblewrap, each
// writing into options, which must outlive the parse.
void addSandboxOptions(CLI::App& app, SandboxOptions& options);

// The names of the options addSandboxOptions adds.
const std::vector<std::string>& sandboxOptionNames();

// The arena's words for options: "--no-sandbox", or "--sandbox" and each
// limit, the bubblewrap program and each hidden folder.
std::vector<std::string> sandboxArguments(const SandboxOptions& options);

}  // namespace flywild::arena
