// Replacing a file's whole content so that readers never see part of it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace flywild {

// Writes text to "<path>.partial" and renames that over path: path holds
// either its old content or all of text, never a part. False, with error
// naming the file, when it cannot be written or moved.
bool replaceFile(const std::filesystem::path& path, std::string_view text, std::string& error);

}  // namespace flywild
