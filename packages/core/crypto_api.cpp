#include "core/crypto_module/crypto_api.hpp"

namespace vesk::core::ossl {

VESK_LIBRARY_TABLE_LOADER("vesk_crypto", VESK_CRYPTO_API_SYMBOL)

}  // namespace vesk::core::ossl
