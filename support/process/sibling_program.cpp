/*
 * Locates a companion program from the folder of the running executable, which it reads from
 * /proc/self/exe.
 */
#include "support/process/sibling_program.hpp"

#include <unistd.h>

namespace flywild {

namespace fs = std::filesystem;

namespace {

bool executable(const fs::path& file) {
  std::error_code error;
  // Folders pass the X_OK check too, hence the test for a regular file.
  return fs::is_regular_file(file, error) && ::access(file.c_str(), X_OK) == 0;
}

}  // namespace

fs::path siblingProgram(const fs::path& name, const fs::path& buildTreePlace) {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return name;
  const fs::path folder = self.parent_path();
  fs::path installed = folder / name;
  fs::path built = (folder / buildTreePlace).lexically_normal();
  // Both or neither being executable leaves the build tree's place.
  if (!executable(built) && executable(installed)) return installed;
  return built;
}

}  // namespace flywild
