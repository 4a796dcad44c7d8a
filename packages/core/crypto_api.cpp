#include "core/crypto_module/crypto_api.hpp"

#include "core/errors.hpp"
#include "core/module.hpp"

namespace vesk::core::ossl {

const Api& api() {
  static const Api* table = [] {
    const Module& module = Module::load("vesk_crypto");
    const Api* loaded = module.function<vesk_crypto_api_fn>(VESK_CRYPTO_API_SYMBOL)();
    if (!loaded) throw SystemError("module " + module.path().string() + " returned no crypto functions");
    return loaded;
  }();
  return *table;
}

}  // namespace vesk::core::ossl
