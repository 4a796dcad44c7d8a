/*
 * Wipes secrets from memory, draws random bytes, hashes, converts to hex and base64, and compares
 * texts. The secret-holding types route their destructors and move assignments through wipe, so
 * old contents are overwritten before their storage is given up. uuid4 is built from random_bytes
 * and to_hex, and sha256_hex runs one Sha256 from start to digest. A failing random source or
 * digest setup throws SystemError, while base64_decode reports bad input by returning false.
 */
#include "core/crypto.hpp"

#include "core/crypto_module/crypto_api.hpp"
#include "core/errors.hpp"

#include <string.h>
#include <sys/random.h>

#include <cerrno>

namespace vesk::core {

// The vector's buffer changes owner without a copy, so the emptied source has nothing left to
// wipe.
SecureBytes::SecureBytes(SecureBytes&& other) noexcept : data_(std::move(other.data_)) {}

// The old bytes are wiped first because the vector's move assignment would release them as they
// are. The self check keeps clear from destroying the very value being moved.
SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::move(other.data_);
  }
  return *this;
}

SecureBytes::~SecureBytes() { clear(); }

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    wipe(value_);
    value_ = std::move(other.value_);
    // A moved-from string has unspecified contents, so it is emptied explicitly.
    other.value_.clear();
  }
  return *this;
}

SecretString::~SecretString() { wipe(value_); }

// A null pointer means nothing to wipe; otherwise the string must outlive this object.
WipeOnExit::~WipeOnExit() {
  if (text_) wipe(*text_);
}

void SecureBytes::clear() {
  // Wiping comes first: after data_.clear() the size is 0 and the wipe would cover nothing.
  if (!data_.empty()) wipe(data_.data(), data_.size());
  data_.clear();
}

// explicit_bzero is never optimised away, like OPENSSL_cleanse, and needs no crypto library.
void wipe(void* data, size_t size) { ::explicit_bzero(data, size); }

void wipe(std::string& text) {
  if (!text.empty()) ::explicit_bzero(text.data(), text.size());
  text.clear();
}

// getrandom may deliver fewer bytes than asked, so the loop goes on from done. An interrupted call
// is retried; on another error it throws, and the buffer may be partly filled.
void random_bytes(uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw SystemError("the random source failed");
    }
    done += static_cast<size_t>(n);
  }
}

std::vector<uint8_t> random_bytes(size_t size) {
  std::vector<uint8_t> out(size);
  random_bytes(out.data(), size);
  return out;
}

std::string uuid4() {
  uint8_t b[16];
  random_bytes(b, sizeof b);
  // The high half of byte 6 becomes version 4 (0xab turns into 0x4b), and the top two bits of byte
  // 8 become the variant 10 (0xff turns into 0xbf).
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  std::string hex = to_hex(b, sizeof b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

Sha256::Sha256() {
  // Owned until set up, so a failure frees it (a throwing constructor runs no destructor).
  ossl::MdCtx ctx(ossl::EVP_MD_CTX_new());
  if (!ctx || ossl::EVP_DigestInit_ex(ctx.get(), ossl::EVP_sha256(), nullptr) != 1) {
    throw SystemError("SHA-256 is not available");
  }
  ctx_ = ctx.release();
}

Sha256::~Sha256() { ossl::EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(std::string_view bytes) {
  ossl::EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

// Finalising ends the hash and nothing here starts it again, so call this once, after the last
// update.
std::string Sha256::hex_digest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ossl::EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &len);
  return to_hex(md, len);
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hex_digest();
}

std::string to_hex(const uint8_t* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0x0f]);
  }
  return out;
}

std::string base64_encode(const uint8_t* data, size_t size) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for sizes 0 and 1.
  for (; i + 2 < size; i += 3) {
    uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  // One or two bytes remain, with zero bits standing in for the absent ones: a lone 0xff becomes
  // "/w==".
  if (i < size) {
    uint32_t v = uint32_t(data[i]) << 16;
    if (i + 1 < size) v |= uint32_t(data[i + 1]) << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < size ? alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

bool base64_decode(std::string_view text, std::vector<uint8_t>& out) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Empty text decodes to no bytes and returns true. After a false return, out may hold the bytes
  // decoded before the bad group.
  out.clear();
  if (text.size() % 4 != 0) return false;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int a = value(text[i]), b = value(text[i + 1]);
    if (a < 0 || b < 0) return false;
    char c3 = text[i + 2], c4 = text[i + 3];
    if (last && c3 == '=' && c4 == '=') {
      // The unused low bits must be zero, so that one byte has one accepted spelling: "/w=="
      // passes, since w is 48, but "/x==" fails, since 49 & 0x0f is 1.
      if (b & 0x0f) return false;
      out.push_back(static_cast<uint8_t>((a << 2) | (b >> 4)));
      break;
    }
    int c = value(c3);
    if (c < 0) return false;
    if (last && c4 == '=') {
      if (c & 0x03) return false;
      out.push_back(static_cast<uint8_t>((a << 2) | (b >> 4)));
      out.push_back(static_cast<uint8_t>(((b & 0x0f) << 4) | (c >> 2)));
      break;
    }
    int d = value(c4);
    if (d < 0) return false;
    out.push_back(static_cast<uint8_t>((a << 2) | (b >> 4)));
    out.push_back(static_cast<uint8_t>(((b & 0x0f) << 4) | (c >> 2)));
    out.push_back(static_cast<uint8_t>(((c & 0x03) << 6) | d));
  }
  return true;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Walk the longer text in full so that the time depends on lengths only, never on content.
  size_t n = a.size() > b.size() ? a.size() : b.size();
  // Unequal lengths must count by themselves: past its end a text reads as 0, so "a" and "a" plus
  // a zero byte would otherwise match.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

}  // namespace vesk::core
