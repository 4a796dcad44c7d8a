#pragma once

// URL-safe base64 with padding, streamed both ways so that neither side holds a whole payload.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace vesk::core {

// Encodes bytes as they come; the text goes to the sink in pieces of up to 64 KiB.
class Base64UrlEncoder {
 public:
  using Sink = std::function<void(std::string_view text)>;
  explicit Base64UrlEncoder(Sink out);

  void update(const std::uint8_t* bytes, size_t size);
  // Write the last, padded quantum and whatever is buffered.
  void finish();

 private:
  void emit(const std::uint8_t* three);
  void put(char a, char b, char c, char d);
  void flush();

  Sink out_;
  std::uint8_t carry_[3] = {0, 0, 0};
  size_t carry_n_ = 0;
  std::vector<char> buf_;
  size_t used_ = 0;
};

// Decodes text as it comes (padding required at the end); the bytes go to the sink in pieces of up to 64 KiB.
// update and finish return false on malformed text, after which the decoder must not be used again.
class Base64UrlDecoder {
 public:
  using Sink = std::function<void(const std::uint8_t* bytes, size_t size)>;
  explicit Base64UrlDecoder(Sink out);

  [[nodiscard]] bool update(std::string_view text);
  [[nodiscard]] bool finish();

 private:
  void flush();

  Sink out_;
  std::uint8_t quad_[4] = {0, 0, 0, 0};
  size_t quad_n_ = 0;
  size_t padding_ = 0;
  std::vector<std::uint8_t> buf_;
  size_t used_ = 0;
};

}  // namespace vesk::core
