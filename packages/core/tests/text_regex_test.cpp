#include "core/errors.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

namespace core = vesk::core;

TEST(Text, Utf8Validation) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"plain", true},          {"\xC3\xA8", true},         {"\xEF\xBF\xBD", true},  {"\xF0\x9F\x98\x80", true},
      {"\xC3", false},          {"\xC0\xAF", false},        {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
      {"\xFF", false},          {"ok\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(core::is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Text, TrimAndSplitLines) {
  EXPECT_EQ(core::trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(core::trim("   "), "");
  auto lines = core::split_lines("a\n\nb\r\nc");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "b\r");
  EXPECT_EQ(lines[3], "c");
  EXPECT_EQ(core::split_lines("a\n").size(), 1u);
}

TEST(Regex, UnicodeDigitsNamedGroupsAndCaseFolding) {
  static const core::Regex digits(R"(\p{Nd})");
  // Arabic-Indic and fullwidth digits are decimal digits too.
  EXPECT_EQ(digits.find_all("1\xD9\xA2x\xEF\xBC\x93").size(), 3u);

  static const core::Regex named(R"((?<year>\d{4})-(?<month>\d{2}))");
  auto m = named.search("born 1908-03-04");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->named("year"), "1908");
  EXPECT_EQ(m->named("month"), "03");
  EXPECT_EQ(m->start(), 5u);

  static const core::Regex caseless("rossi", core::Regex::Case::insensitive);
  EXPECT_TRUE(caseless.full_match("ROSSI"));
  EXPECT_FALSE(caseless.full_match("ROSSI!"));
}

TEST(Regex, InvalidUtf8SubjectNeverThrowsAndDoesNotHideMatches) {
  static const core::Regex number(R"(\d{3}-\d{2}-\d{4})");
  std::string subject = "x\xFF 123-45-6789 \xC3";
  auto all = number.find_all(subject);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].str(), "123-45-6789");
  EXPECT_EQ(number.replace(subject, [](const auto&) { return std::string("N"); }), "x\xFF N \xC3");
}

TEST(Regex, EmptyMatchesAdvanceByWholeCharacters) {
  static const core::Regex empty("x*");
  EXPECT_EQ(empty.replace("\xC3\xA8" "a", [](const auto&) { return std::string("|"); }), "|\xC3\xA8|a|");
}

TEST(Regex, BadPatternIsAnInvalidValue) { EXPECT_THROW(core::Regex("(unclosed"), core::InvalidValue); }

TEST(Regex, ResourceLimitIsAnErrorNotANonMatch) {
  // Nested unbounded repetition over a long non-matching subject exhausts the match limit.
  static const core::Regex catastrophic("(?:a*)*b");
  EXPECT_THROW(catastrophic.search(std::string(3000000, 'a')), core::InvalidValue);
  // Ordinary alternation over long text must not run out of JIT stack.
  static const core::Regex alternation("(a|aa)+b");
  EXPECT_FALSE(alternation.search(std::string(200000, 'a')));
}

TEST(Text, LowerAndLossyDecodeKeepEveryByteAccountedFor) {
  namespace core = vesk::core;
  EXPECT_EQ(core::lower_utf8("ÀNGELO Rossi ÉÈ"), "àngelo rossi éè");
  // Bytes that are not UTF-8 pass through lower-casing untouched; decoding replaces each with U+FFFD.
  EXPECT_EQ(core::lower_utf8("A\xFF" "B"), "a\xFF" "b");
  EXPECT_EQ(core::decode_utf8_lossy("a\xFF\xFE" "b"), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
  EXPECT_EQ(core::decode_utf8_lossy("ok \xE2\x82\xAC"), "ok \xE2\x82\xAC");
  EXPECT_TRUE(core::is_unicode_space(0x00A0));
  EXPECT_TRUE(core::is_unicode_space(0x3000));
  EXPECT_FALSE(core::is_unicode_space('x'));
}
