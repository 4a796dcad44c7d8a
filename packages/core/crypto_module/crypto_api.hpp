#pragma once

// OpenSSL's libcrypto reached through a plug-in module: mapping and relocating the library costs about
// as much as starting a whole process, and most commands (listing, planning, help) never hash or
// encrypt. The module hands back a table of libcrypto's own functions; ossl::<name>(...) calls through
// it, loading the module on first use. Types and constants still come from OpenSSL's headers.

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <utility>

// Every libcrypto function the kit calls.
#define VESK_CRYPTO_FUNCTIONS(X) \
  X(EVP_CIPHER_CTX_ctrl) \
  X(EVP_CIPHER_CTX_free) \
  X(EVP_CIPHER_CTX_new) \
  X(EVP_DecryptFinal_ex) \
  X(EVP_DecryptInit_ex) \
  X(EVP_DecryptUpdate) \
  X(EVP_DigestFinal_ex) \
  X(EVP_DigestInit_ex) \
  X(EVP_DigestUpdate) \
  X(EVP_EncryptFinal_ex) \
  X(EVP_EncryptInit_ex) \
  X(EVP_EncryptUpdate) \
  X(EVP_MAC_CTX_free) \
  X(EVP_MAC_CTX_new) \
  X(EVP_MAC_fetch) \
  X(EVP_MAC_final) \
  X(EVP_MAC_free) \
  X(EVP_MAC_init) \
  X(EVP_MAC_update) \
  X(EVP_MD_CTX_free) \
  X(EVP_MD_CTX_new) \
  X(EVP_aes_128_cbc) \
  X(EVP_aes_256_gcm) \
  X(EVP_sha256) \
  X(OSSL_PARAM_construct_end) \
  X(OSSL_PARAM_construct_utf8_string)

#define VESK_CRYPTO_API_SYMBOL "vesk_crypto_api"

namespace vesk::core::ossl {

struct Api {
#define VESK_CRYPTO_SLOT(name) decltype(&::name) name;
  VESK_CRYPTO_FUNCTIONS(VESK_CRYPTO_SLOT)
#undef VESK_CRYPTO_SLOT
};

// The table, loaded from libvesk_crypto.so on first use; throws SystemError when the module is missing.
const Api& api();

// Same names as the library's, called qualified (ossl::EVP_sha256()) so that argument-dependent lookup
// cannot pick the library's own symbol.
#define VESK_CRYPTO_FORWARD(name)                   \
  template <class... Args>                          \
  inline auto name(Args&&... args) {                \
    return api().name(std::forward<Args>(args)...); \
  }
VESK_CRYPTO_FUNCTIONS(VESK_CRYPTO_FORWARD)
#undef VESK_CRYPTO_FORWARD

}  // namespace vesk::core::ossl

extern "C" {
// Exported by the module: the function table, or nullptr.
using vesk_crypto_api_fn = const vesk::core::ossl::Api* (*)();
}
