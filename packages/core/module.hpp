#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vesk::core {

// A plug-in module of the kit (a shared object built beside the program) loaded on first use, so
// that heavy libraries are paid for only by the commands that need them. Modules live in
// lib/vesk/ under the installation prefix, or in the build folder's lib/vesk/ beside build/vesk.
class Module {
 public:
  // Load lib/vesk/lib<name>.so once per process; later calls return the same module. Throws
  // SystemError naming the module when it is missing or cannot be loaded.
  static const Module& load(std::string_view name);

  // Return the address of an exported symbol; throws SystemError when the module lacks it.
  void* symbol(const char* symbol_name) const;

  template <class Fn>
  Fn function(const char* symbol_name) const {
    return reinterpret_cast<Fn>(symbol(symbol_name));
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  Module(void* handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::filesystem::path path_;
};

// Return the file of module <name> (lib/vesk/lib<name>.so), or an empty path when it is not installed.
std::filesystem::path module_file(std::string_view name);

}  // namespace vesk::core
