#include "playbook/detail.hpp"

#include "core/errors.hpp"

#include <system_error>

namespace vesk::playbook::detail {

void make_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw core::SystemError("cannot create folder " + dir.string() + ": " + ec.message());
}

}  // namespace vesk::playbook::detail
