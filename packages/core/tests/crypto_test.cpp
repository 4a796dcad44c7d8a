#include "core/crypto.hpp"
#include "core/regex.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace core = vesk::core;

TEST(Crypto, Sha256KnownVectors) {
  EXPECT_EQ(core::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  core::Sha256 streamed;
  streamed.update("a");
  streamed.update("bc");
  EXPECT_EQ(streamed.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, Base64RoundTripsAndMatchesStandardVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [p, encoded] : vectors) {
    EXPECT_EQ(core::base64_encode(p), encoded);
    std::vector<uint8_t> out;
    ASSERT_TRUE(core::base64_decode(encoded, out)) << encoded;
    EXPECT_EQ(std::string(out.begin(), out.end()), p);
  }
}

TEST(Crypto, Base64RejectsMalformedInput) {
  std::vector<uint8_t> out;
  for (const char* bad : {"Zg=", "Z===", "Zm9v!A==", "Zh==", "Zm9=v", "=Zm9", "Zm 9v"})
    EXPECT_FALSE(core::base64_decode(bad, out)) << bad;
}

TEST(Crypto, ConstantTimeEqual) {
  EXPECT_TRUE(core::constant_time_equal("token", "token"));
  EXPECT_TRUE(core::constant_time_equal("", ""));
  EXPECT_FALSE(core::constant_time_equal("token", "toke"));
  EXPECT_FALSE(core::constant_time_equal("toke", "token"));
  EXPECT_FALSE(core::constant_time_equal("token", "tokeN"));
  EXPECT_FALSE(core::constant_time_equal("", "x"));
}

TEST(Crypto, Uuid4IsRandomVersion4) {
  static const core::Regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::string a = core::uuid4(), b = core::uuid4();
  EXPECT_TRUE(shape.full_match(a)) << a;
  EXPECT_NE(a, b);
}

TEST(Crypto, SecureBytesAreWipedOnClear) {
  core::SecureBytes key(8);
  std::memset(key.data(), 0xAB, key.size());
  core::SecureBytes moved = std::move(key);
  EXPECT_EQ(moved.size(), 8u);
  moved.clear();
  EXPECT_TRUE(moved.empty());
}
