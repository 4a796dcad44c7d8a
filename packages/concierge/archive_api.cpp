#include "concierge/archive_module/archive_api.hpp"

#include "core/errors.hpp"
#include "core/module.hpp"

namespace vesk::concierge::la {

const Api& api() {
  static const Api* table = [] {
    const core::Module& module = core::Module::load("vesk_archive");
    const Api* loaded = module.function<vesk_archive_api_fn>(VESK_ARCHIVE_API_SYMBOL)();
    if (!loaded) throw core::SystemError("module " + module.path().string() + " returned no archive functions");
    return loaded;
  }();
  return *table;
}

}  // namespace vesk::concierge::la
