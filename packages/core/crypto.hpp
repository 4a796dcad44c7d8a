#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::core {

// A passphrase or other secret text; wiped when destroyed or replaced, never copied by accident.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string value) : value_(std::move(value)) {}
  SecretString(SecretString&& other) noexcept : value_(std::move(other.value_)) { other.value_.clear(); }
  SecretString& operator=(SecretString&& other) noexcept;
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  ~SecretString();

  // Return the secret for the call that needs it.
  const std::string& reveal() const { return value_; }
  bool empty() const { return value_.empty(); }

 private:
  std::string value_;
};

// Wipes a text when the scope ends, however it ends (for a secret an interface takes as a plain string).
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string* text) : text_(text) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit();

 private:
  std::string* text_;
};

// Bytes that hold key material; wiped when destroyed.
class SecureBytes {
 public:
  SecureBytes() = default;
  explicit SecureBytes(size_t size) : data_(size) {}
  SecureBytes(const SecureBytes&) = delete;
  SecureBytes& operator=(const SecureBytes&) = delete;
  SecureBytes(SecureBytes&& other) noexcept;
  SecureBytes& operator=(SecureBytes&& other) noexcept;
  ~SecureBytes();

  uint8_t* data() { return data_.data(); }
  const uint8_t* data() const { return data_.data(); }
  size_t size() const { return data_.size(); }
  bool empty() const { return data_.empty(); }
  // Wipe and empty.
  void clear();

 private:
  std::vector<uint8_t> data_;
};

// Overwrite memory so that a secret does not linger after use.
void wipe(void* data, size_t size);
void wipe(std::string& text);

// Fill a buffer from the operating system's cryptographic random source.
void random_bytes(uint8_t* out, size_t size);
std::vector<uint8_t> random_bytes(size_t size);

// Return a random version-4 UUID in its 36-character lowercase form.
std::string uuid4();

// Incremental SHA-256 for streamed input.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();
  void update(std::string_view bytes);
  // Return the 64-digit lowercase hexadecimal digest.
  std::string hex_digest();

 private:
  void* ctx_ = nullptr;
};

// Return the lowercase hexadecimal SHA-256 of bytes.
std::string sha256_hex(std::string_view bytes);

// Lowercase hexadecimal of bytes.
std::string to_hex(const uint8_t* data, size_t size);

// Standard base64 with padding.
std::string base64_encode(const uint8_t* data, size_t size);
inline std::string base64_encode(std::string_view bytes) {
  return base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
// Decode standard base64 with padding; false on any malformed input.
bool base64_decode(std::string_view text, std::vector<uint8_t>& out);

// Compare two texts in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace vesk::core
