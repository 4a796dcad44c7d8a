// The libcrypto plug-in: a table of the library's functions, so that the program itself does not link it.

#include "core/crypto_module/crypto_api.hpp"

extern "C" __attribute__((visibility("default"))) const vesk::core::ossl::Api* vesk_crypto_api() {
  static const vesk::core::ossl::Api table{
#define VESK_CRYPTO_ENTRY(name) &::name,
      VESK_CRYPTO_FUNCTIONS(VESK_CRYPTO_ENTRY)
#undef VESK_CRYPTO_ENTRY
  };
  return &table;
}
