// The libcrypto plug-in: a table of the library's functions, so that the program itself does not link it.

#include "core/crypto_module/crypto_api.hpp"

VESK_LIBRARY_TABLE_EXPORT(vesk::core::ossl, vesk_crypto_api, VESK_CRYPTO_FUNCTIONS)
