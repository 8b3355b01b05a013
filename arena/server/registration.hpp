// The registration rules: what a valid first line is, and how a name that is
// already taken is made unique.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace flywild::arena {

// The name a registration line asks for: the line must be "NAME " followed
// by 1 to maxNameBytes printable ASCII bytes (space to tilde). Absent for
// any other line.
std::optional<std::string> registrationName(std::string_view line);

// wanted if it is free, else the first of "wanted#2", "wanted#3", ... that is.
std::string uniqueName(const std::string& wanted,
                       const std::function<bool(const std::string&)>& taken);

}  // namespace flywild::arena
