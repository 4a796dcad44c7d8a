#pragma once

#include <filesystem>

// Helpers shared by the package's files; not part of its interface.
namespace vesk::playbook::detail {

// Create a folder and its parents; a failure is a SystemError naming the folder.
void make_folder(const std::filesystem::path& dir);

}  // namespace vesk::playbook::detail
