#include "core/data.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"

#include <unistd.h>

#include <vector>

namespace vesk::core {

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

std::filesystem::path installation_root() {
  auto exe_dir = executable_dir();
  std::error_code ec;
  for (auto dir = exe_dir; !dir.empty(); dir = dir.parent_path()) {
    if (std::filesystem::is_regular_file(dir / "CMakeLists.txt", ec) && std::filesystem::is_directory(dir / "packages", ec)) {
      return dir;
    }
    if (dir == dir.parent_path()) break;
  }
  return exe_dir.parent_path();
}

std::optional<std::filesystem::path> find_data_path(std::string_view relative) {
  std::vector<std::filesystem::path> roots;
  if (auto dir = get_env_nonempty("VESK_DATA_DIR")) roots.emplace_back(*dir);
  auto exe_dir = executable_dir();
  roots.push_back(exe_dir / ".." / "share" / "vesk");
  // build/vesk and build/tests/<binary> both sit below the checkout.
  roots.push_back(exe_dir / ".." / "packages");
  roots.push_back(exe_dir / ".." / ".." / "packages");
  for (const auto& root : roots) {
    std::error_code ec;
    auto candidate = (root / std::string(relative)).lexically_normal();
    if (std::filesystem::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::filesystem::path data_path(std::string_view relative) {
  if (auto p = find_data_path(relative)) return *p;
  throw NotFound("data file not found: " + std::string(relative));
}

}  // namespace vesk::core
