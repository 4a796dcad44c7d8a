#pragma once

// OpenSSL's libcrypto reached through a plug-in module: mapping and relocating the library costs about
// as much as starting a whole process, and most commands (listing, planning, help) never hash or
// encrypt. The module hands back a table of libcrypto's own functions; ossl::<name>(...) calls through
// it, loading the module on first use. Types and constants still come from OpenSSL's headers.

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "core/library_table.hpp"

#include <memory>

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

// Loaded from libvesk_crypto.so on first use; api() throws SystemError when the module is missing.
VESK_LIBRARY_TABLE(VESK_CRYPTO_FUNCTIONS)

// Owning handles: each context is freed through the loaded library when its owner goes, on every way out.
// The calls are qualified: argument-dependent lookup would pick the library's own symbol, which is not linked.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { ossl::EVP_CIPHER_CTX_free(p); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* p) const { ossl::EVP_MAC_CTX_free(p); }
};
struct MacFree {
  void operator()(EVP_MAC* p) const { ossl::EVP_MAC_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { ossl::EVP_MD_CTX_free(p); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;
using Mac = std::unique_ptr<EVP_MAC, MacFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

}  // namespace vesk::core::ossl
