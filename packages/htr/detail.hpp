#pragma once

// Helpers shared by the htr sources; not part of the package's interface.

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::htr::detail {

namespace fs = std::filesystem;

// Strip white space, Unicode spaces included, from both ends of UTF-8 text.
std::string trim_text(std::string_view text);

// The last suffix of a file name (".png"), or "" when the name has none; a leading or final dot is no suffix.
std::string name_suffix(const std::string& name);

// Replace the last suffix of the path's file name, or append one when it has none.
fs::path with_suffix(const fs::path& path, const std::string& suffix);

// Stream a file through SHA-256; SystemError when it cannot be read.
std::string sha256_file(const fs::path& path);

}  // namespace vesk::htr::detail
