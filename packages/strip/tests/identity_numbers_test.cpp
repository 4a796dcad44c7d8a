#include "core/json.hpp"
#include "strip/identity_numbers.hpp"
#include "strip/strip.hpp"
#include "strip/tests/outbound_leaks.hpp"

#include <gtest/gtest.h>

namespace strip = vesk::strip;

TEST(IdentityNumbers, EveryLeakOfTheTableIsMaskedByStripText) {
  const strip::RegistryIndex none;
  for (const auto& c : strip::testing::outbound_leaks()) {
    ASSERT_TRUE(strip::testing::leaks(c.raw, c.secret)) << c.name << ": the raw case must leak";
    std::string out = strip::strip_text(c.raw, none);
    EXPECT_FALSE(strip::testing::leaks(out, c.secret)) << c.name << ": " << out;
    EXPECT_FALSE(strip::find_identity_numbers(c.raw).empty()) << c.name;
  }
}

TEST(IdentityNumbers, ARegistryTokenReplacesANumberInAnyClothes) {
  auto index = strip::build_registry_index(
      vesk::core::parse_json(R"([{"secret_id":"0f0e0d0c-1111-4222-8333-444455556666","kind":"ssn","last4":"6789"}])"));
  std::string out = strip::strip_text("SSN123\xEF\xB9\xA3" "45\xEF\xB9\xA3" "6789 here", index);
  EXPECT_EQ(out, "SSN\xE2\x9F\xA6SSN:0f0e0d0c-1111-4222-8333-444455556666:last4=6789\xE2\x9F\xA7 here");
}

TEST(IdentityNumbers, PositionsMapBackToTheOriginalText) {
  // Invisible characters, a full-width hyphen and a continuation line are inside the match, never beside it.
  const std::string text = "a 1\xE2\x80\x8E" "23\xEF\xBC\x8D" "45-6789 b\n2 CONC c";
  auto found = strip::find_identity_numbers(text);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(text.substr(0, found[0].start), "a ");
  EXPECT_EQ(text.substr(found[0].end), " b\n2 CONC c");
  EXPECT_EQ(found[0].kind, strip::IdentityKind::ssn);
}

TEST(IdentityNumbers, OrdinaryTextAndRecordIdsAreLeftAlone) {
  const char* plain[] = {
      "2 DATE BET 1901 AND 1905",
      "born 12 MAR 1901 in 1880 1890 1900",
      "0 @I123456789@ INDI",
      "1 FAMS @F900123456@",
      "tel 555 123 4567",
      "the quick brown fox jumps over the lazy dog again and again",
      "ref 0012345678901",
      "111.444.777-36",    // a CPF's shape with wrong check digits and no label
      "12345678A",         // a DNI's shape with the wrong control letter
      "046-454-287",       // a SIN's shape failing Luhn
      "1 PAGE film 123456, item 12",
  };
  for (const char* text : plain) EXPECT_TRUE(strip::find_identity_numbers(text).empty()) << text;
}
