#include "vault/vault.hpp"

#include "core/crypto_module/crypto_api.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

#include <argon2.h>

#include <cmath>
#include <memory>

namespace vesk::vault {

namespace {

const char* const BAD_ENVELOPE = "wrong passphrase or corrupted envelope";

// Costs read from a file are outside input: anything beyond these is refused rather than
// allowed to exhaust memory or run for minutes.
constexpr long long MAX_KDF_M = 1LL << 20;        // 1 GiB in KiB
constexpr long long MAX_KDF_T = 64;
constexpr long long MAX_KDF_WORK = 4LL << 20;     // memory times passes, in KiB
constexpr long long MAX_KDF_P = 64;

constexpr size_t TAG_LEN = 16;

struct Costs {
  long long m = KDF_M, t = KDF_T, p = KDF_P;
};

// Convert a cost the way a loosely typed reader would: integers, integral numbers, or digit strings.
long long cost_value(const core::Json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 1e15) throw core::CryptoError(BAD_ENVELOPE);
    return static_cast<long long>(d);
  }
  if (v.is_string()) {
    std::string s(core::trim(v.get<std::string>()));
    if (s.empty() || s.size() > 15) throw core::CryptoError(BAD_ENVELOPE);
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size()) throw core::CryptoError(BAD_ENVELOPE);
    for (size_t j = i; j < s.size(); ++j)
      if (s[j] < '0' || s[j] > '9') throw core::CryptoError(BAD_ENVELOPE);
    return std::stoll(s);
  }
  throw core::CryptoError(BAD_ENVELOPE);
}

Costs costs_from(const core::Json& envelope) {
  Costs c;
  if (!envelope.contains("kdf_params")) return c;
  const auto& params = envelope["kdf_params"];
  if (params.is_null() || (params.is_object() && params.empty()) || (params.is_string() && params.empty()) ||
      (params.is_array() && params.empty())) {
    return c;
  }
  if (!params.is_object()) throw core::CryptoError(BAD_ENVELOPE);
  for (const char* k : {"m", "t", "p"})
    if (!params.contains(k)) throw core::CryptoError(BAD_ENVELOPE);
  c.m = cost_value(params["m"]);
  c.t = cost_value(params["t"]);
  c.p = cost_value(params["p"]);
  return c;
}

std::vector<uint8_t> decode_member(const core::Json& envelope, const char* name) {
  if (!envelope.contains(name) || !envelope[name].is_string()) throw core::CryptoError(BAD_ENVELOPE);
  std::vector<uint8_t> out;
  if (!core::base64_decode(envelope[name].get<std::string>(), out)) throw core::CryptoError(BAD_ENVELOPE);
  return out;
}

std::string aad_of(const core::Json& envelope) {
  if (!envelope.contains("aad") || !envelope["aad"].is_string()) throw core::CryptoError(BAD_ENVELOPE);
  return envelope["aad"].get<std::string>();
}

std::vector<uint8_t> gcm_seal(const core::SecureBytes& key, const std::vector<uint8_t>& nonce, std::string_view aad,
                              std::string_view plaintext) {
  core::ossl::CipherCtx c(core::ossl::EVP_CIPHER_CTX_new());
  std::vector<uint8_t> out(plaintext.size() + TAG_LEN);
  int len = 0;
  bool ok = c.get() && core::ossl::EVP_EncryptInit_ex(c.get(), core::ossl::EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            core::ossl::EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
            core::ossl::EVP_EncryptInit_ex(c.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
            core::ossl::EVP_EncryptUpdate(c.get(), nullptr, &len, reinterpret_cast<const uint8_t*>(aad.data()),
                              static_cast<int>(aad.size())) == 1 &&
            core::ossl::EVP_EncryptUpdate(c.get(), out.data(), &len, reinterpret_cast<const uint8_t*>(plaintext.data()),
                              static_cast<int>(plaintext.size())) == 1;
  int tail = 0;
  ok = ok && core::ossl::EVP_EncryptFinal_ex(c.get(), out.data() + len, &tail) == 1 &&
       core::ossl::EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, TAG_LEN, out.data() + plaintext.size()) == 1;
  if (!ok) throw core::CryptoError("encryption failed");
  return out;
}

// Return the plaintext, or nothing when the tag does not verify.
std::optional<std::string> gcm_open(const core::SecureBytes& key, const std::vector<uint8_t>& nonce,
                                    std::string_view aad, const std::vector<uint8_t>& sealed) {
  if (sealed.size() < TAG_LEN || nonce.empty() || nonce.size() > 128 || key.size() != KEY_LEN) return std::nullopt;
  core::ossl::CipherCtx c(core::ossl::EVP_CIPHER_CTX_new());
  size_t ct_len = sealed.size() - TAG_LEN;
  std::string plain(ct_len, '\0');
  int len = 0;
  std::vector<uint8_t> tag(sealed.end() - TAG_LEN, sealed.end());
  bool ok = c.get() && core::ossl::EVP_DecryptInit_ex(c.get(), core::ossl::EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            core::ossl::EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
            core::ossl::EVP_DecryptInit_ex(c.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
            core::ossl::EVP_DecryptUpdate(c.get(), nullptr, &len, reinterpret_cast<const uint8_t*>(aad.data()),
                              static_cast<int>(aad.size())) == 1 &&
            core::ossl::EVP_DecryptUpdate(c.get(), reinterpret_cast<uint8_t*>(plain.data()), &len, sealed.data(),
                              static_cast<int>(ct_len)) == 1 &&
            core::ossl::EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, TAG_LEN, tag.data()) == 1;
  int tail = 0;
  ok = ok && core::ossl::EVP_DecryptFinal_ex(c.get(), reinterpret_cast<uint8_t*>(plain.data()) + len, &tail) == 1;
  if (!ok) {
    core::wipe(plain);
    return std::nullopt;
  }
  return plain;
}

core::Json parse_plaintext(std::string& plain, const char* message) {
  core::Json out;
  bool ok = core::is_valid_utf8(plain);
  if (ok) {
    try {
      out = core::parse_json(plain);
    } catch (const core::InvalidValue&) {
      ok = false;
    }
  }
  core::wipe(plain);
  if (!ok) throw core::CryptoError(message);
  return out;
}

}  // namespace

core::SecureBytes derive_key(std::string_view passphrase, const std::vector<uint8_t>& salt, long long m, long long t,
                             long long p) {
  if (t < 1 || p < 1 || p > MAX_KDF_P || m < 8 * p || m > MAX_KDF_M || t > MAX_KDF_T || m * t > MAX_KDF_WORK ||
      salt.size() < ARGON2_MIN_SALT_LENGTH) {
    throw core::CryptoError(BAD_ENVELOPE);
  }
  core::SecureBytes key(KEY_LEN);
  int rc = argon2id_hash_raw(static_cast<uint32_t>(t), static_cast<uint32_t>(m), static_cast<uint32_t>(p),
                             passphrase.data(), passphrase.size(), salt.data(), salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK) throw core::CryptoError(BAD_ENVELOPE);
  return key;
}

core::Json encrypt_envelope(const core::Json& secrets_map, std::string_view passphrase,
                            const std::string& project_id) {
  std::vector<uint8_t> salt = core::random_bytes(SALT_LEN);
  std::vector<uint8_t> nonce = core::random_bytes(NONCE_LEN);
  core::SecureBytes key = derive_key(passphrase, salt);
  std::string plain = core::canonical_json(secrets_map);
  std::vector<uint8_t> sealed = gcm_seal(key, nonce, project_id, plain);
  core::wipe(plain);

  core::Json env = core::Json::object();
  env["v"] = 1;
  env["kdf"] = "argon2id";
  env["kdf_params"] = core::Json{{"m", KDF_M}, {"t", KDF_T}, {"p", KDF_P}};
  env["salt"] = core::base64_encode(salt.data(), salt.size());
  env["alg"] = "AES-256-GCM";
  env["nonce"] = core::base64_encode(nonce.data(), nonce.size());
  env["aad"] = project_id;
  env["ct"] = core::base64_encode(sealed.data(), sealed.size());
  env["created"] = core::utc_now_iso();
  return env;
}

core::Json decrypt_envelope(const core::Json& envelope, std::string_view passphrase) {
  if (!envelope.is_object()) throw core::CryptoError(BAD_ENVELOPE);
  Costs costs = costs_from(envelope);
  std::vector<uint8_t> salt = decode_member(envelope, "salt");
  std::vector<uint8_t> nonce = decode_member(envelope, "nonce");
  std::vector<uint8_t> sealed = decode_member(envelope, "ct");
  std::string aad = aad_of(envelope);
  core::SecureBytes key = derive_key(passphrase, salt, costs.m, costs.t, costs.p);
  auto plain = gcm_open(key, nonce, aad, sealed);
  if (!plain) throw core::CryptoError(BAD_ENVELOPE);
  return parse_plaintext(*plain, BAD_ENVELOPE);
}

}  // namespace vesk::vault
