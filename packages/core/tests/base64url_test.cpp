#include "core/base64url.hpp"
#include "core/crypto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vesk::core {
namespace {

std::string encode(const std::string& bytes, size_t piece) {
  std::string out;
  Base64UrlEncoder encoder([&](std::string_view text) { out.append(text); });
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    encoder.update(reinterpret_cast<const uint8_t*>(bytes.data() + at), n);
  }
  encoder.finish();
  return out;
}

std::optional<std::string> decode(std::string_view text, size_t piece) {
  std::string out;
  Base64UrlDecoder decoder([&](const uint8_t* p, size_t n) { out.append(reinterpret_cast<const char*>(p), n); });
  for (size_t at = 0; at < text.size(); at += piece) {
    if (!decoder.update(text.substr(at, std::min(piece, text.size() - at)))) return std::nullopt;
  }
  if (!decoder.finish()) return std::nullopt;
  return out;
}

// The standard alphabet's + and / are the URL-safe - and _; padding stays.
std::string expected_text(const std::string& bytes) {
  std::string b64 = base64_encode(bytes);
  std::replace(b64.begin(), b64.end(), '+', '-');
  std::replace(b64.begin(), b64.end(), '/', '_');
  return b64;
}

TEST(Base64Url, RoundTripsAnyLengthFedInAnyPieces) {
  const auto random = random_bytes(200000);
  const std::string all(random.begin(), random.end());
  for (size_t size : {0, 1, 2, 3, 4, 65535, 65536, 65537, 196608, 200000}) {
    const std::string bytes = all.substr(0, size);
    for (size_t piece : {1, 2, 7, 4096, 200000}) {
      if (size > 70000 && piece < 4096) continue;  // same paths, far slower
      const std::string text = encode(bytes, piece);
      ASSERT_EQ(text, expected_text(bytes)) << size << " in pieces of " << piece;
      ASSERT_EQ(decode(text, piece), bytes) << size << " in pieces of " << piece;
    }
  }
}

TEST(Base64Url, MalformedTextIsRefused) {
  for (const char* bad : {"A", "AB", "ABC", "A===", "AB=C", "AB==AB==", "AB+/", "AB C", "ABCD=", "AB=\n="}) {
    EXPECT_EQ(decode(bad, 1), std::nullopt) << bad;
    EXPECT_EQ(decode(bad, 64), std::nullopt) << bad;
  }
  EXPECT_EQ(decode("", 1), std::string());
  EXPECT_EQ(decode("AB==", 1), std::string("\0", 1));
}

// A sink that fails (a full disk) part way must leave the encoder able to go on without writing past its buffer.
TEST(Base64Url, AFailingSinkLeavesTheEncoderSound) {
  int calls = 0;
  bool failing = true;
  std::string out;
  Base64UrlEncoder encoder([&](std::string_view text) {
    if (failing && ++calls % 2 == 1) throw std::runtime_error("disk full");
    out.append(text);
  });
  const std::string block(3 * 65536, 'x');
  int failures = 0;
  for (int i = 0; i < 6; ++i) {
    try {
      encoder.update(reinterpret_cast<const uint8_t*>(block.data()), block.size());
    } catch (const std::runtime_error&) {
      ++failures;
    }
  }
  EXPECT_GT(failures, 0);
  failing = false;
  EXPECT_NO_THROW(encoder.finish());
  EXPECT_EQ(out.size() % 4, 0u);
}

}  // namespace
}  // namespace vesk::core
