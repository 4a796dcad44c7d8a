/*
 * Finds shared objects in one of two folders relative to the running executable, opens them with
 * dlopen and hands out their symbols. Loaded modules sit in one process-wide map behind a mutex
 * that stays locked during dlopen, so threads asking for the same name at once open it once. A
 * failed load throws before the map is touched, so a later call tries again.
 */
#include "core/module.hpp"

#include "core/data.hpp"
#include "core/errors.hpp"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

namespace vesk::core {

std::filesystem::path module_file(std::string_view name) {
  const std::string file = "lib" + std::string(name) + ".so";
  auto exe_dir = executable_dir();
  // Installed: <prefix>/bin/vesk and <prefix>/lib/vesk/; build tree: build/vesk, build/tests/* and build/lib/vesk/.
  for (const auto& dir : {exe_dir / ".." / "lib" / "vesk", exe_dir / "lib" / "vesk"}) {
    std::error_code ec;
    auto candidate = (dir / file).lexically_normal();
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

const Module& Module::load(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<Module>, std::less<>> loaded;
  std::lock_guard lock(mutex);
  if (auto it = loaded.find(name); it != loaded.end()) return *it->second;
  auto path = module_file(name);
  if (path.empty()) throw SystemError("module not found: lib" + std::string(name) + ".so (is the kit fully installed?)");
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw SystemError("cannot load module " + path.string() + ": " + ::dlerror());
  // The map holds pointers and no entry is erased here, so references returned earlier stay valid
  // as it grows.
  auto& slot = loaded[std::string(name)];
  slot.reset(new Module(handle, path));
  return *slot;
}

void* Module::symbol(const char* symbol_name) const {
  void* p = ::dlsym(handle_, symbol_name);
  if (!p) throw SystemError("module " + path_.string() + " lacks " + symbol_name);
  return p;
}

}  // namespace vesk::core
