// The browser view's files (arena/web/page/), compiled into the program.
#pragma once

#include <string_view>
#include <vector>

namespace flywild::arena {

struct PageFile {
  std::string_view path;   // as requested: "/index.html", "/app.js", ...
  std::string_view bytes;  // the file's content
};

// Every file of the page; built from arena/web/page/ at build time.
const std::vector<PageFile>& pageFiles();

}  // namespace flywild::arena
