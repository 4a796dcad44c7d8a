#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vesk::core {

// The folder holding the running executable.
std::filesystem::path executable_dir();

// The kit's installation root: the checkout root (the folder whose CMakeLists.txt and packages/
// lie above the executable) when run from a build tree, else the install prefix (the executable's parent folder).
std::filesystem::path installation_root();

// Find a data file shipped with the program, named relative to the packages folder
// ("capability/manifests/find.json"): VESK_DATA_DIR, else the installed layout
// <prefix>/share/vesk beside the executable, else the checkout layout (build/vesk -> packages/).
std::optional<std::filesystem::path> find_data_path(std::string_view relative);

// As find_data_path, but throw NotFound naming the file when it is missing.
std::filesystem::path data_path(std::string_view relative);

}  // namespace vesk::core
