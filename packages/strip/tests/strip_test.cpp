#include "core/json.hpp"
#include "strip/strip.hpp"

#include <gtest/gtest.h>

#include <random>

namespace core = vesk::core;
namespace strip = vesk::strip;

namespace {

using strip::PassportForm;

const std::string OPEN = "\xE2\x9F\xA6";   // U+27E6
const std::string CLOSE = "\xE2\x9F\xA7";  // U+27E7

std::string token(const std::string& id, const std::string& last4) {
  return OPEN + "SSN:" + id + ":last4=" + last4 + CLOSE;
}

strip::RegistryIndex index_of(const char* registry_json) { return strip::build_registry_index(core::parse_json(registry_json)); }

struct Case {
  std::string in, out;
};

}  // namespace

TEST(StripText, MasksEveryWrittenFormOfAFullNumber) {
  const Case cases[] = {
      {"SSN 900-12-3456", "SSN XXX-XX-3456"},
      {"900 12 3456", "XXX-XX-3456"},
      {"900.12.3456", "XXX-XX-3456"},
      {"900/12/3456", "XXX-XX-3456"},
      {"900\u201312\u20133456", "XXX-XX-3456"},              // en dash
      {"900\u201012\u20153456", "XXX-XX-3456"},              // both ends of the dash range
      {"900123456", "XXX-XX-3456"},
      {"900 -- 12\t/ .3456", "XXX-XX-3456"},                 // mixed separator runs
      {"900\n12\r\n3456", "XXX-XX-3456"},                    // line breaks are white space
      {"900\u00a012\u20033456", "XXX-XX-3456"},              // no-break and em space
      {"\u0669\u0660\u0660-\u0661\u0662-\u0663\u0664\u0665\u0666", "XXX-XX-\u0663\u0664\u0665\u0666"},  // Arabic-Indic
      {"\uff19\uff10\uff10\uff11\uff12\uff13\uff14\uff15\uff16", "XXX-XX-\uff13\uff14\uff15\uff16"},    // fullwidth
      {"x900123456y and SSN:111-22-3333.", "xXXX-XX-3456y and SSN:XXX-XX-3333."},
      {"a 900123456 b 111 22 3333 c 444.55.6666", "a XXX-XX-3456 b XXX-XX-3333 c XXX-XX-6666"},
      // Not full numbers: ten digits, other groupings, a digit on either side, separators outside the set.
      {"9001234567", "9001234567"},
      {"90-012-3456", "90-012-3456"},
      {"1900-12-3456", "1900-12-3456"},
      {"900-12-34567", "900-12-34567"},
      {"900-12-345", "900-12-345"},
      {"900~12~3456", "900~12~3456"},
      {"900123 456", "900123 456"},                          // ordinary digits outside an identity context
      {"", ""},
      {"no numbers at all", "no numbers at all"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip::strip_text(c.in, {}), c.out) << c.in;
}

TEST(StripText, InvisibleAndLookAlikeSeparatorsStillJoinTheGroups) {
  const Case cases[] = {
      {"900_12_3456", "XXX-XX-3456"},
      {"900\u221212\u22123456", "XXX-XX-3456"},          // minus sign
      {"900\u00ad12\u00ad3456", "XXX-XX-3456"},          // soft hyphen
      {"900\u200b12\u200c\u200d3456", "XXX-XX-3456"},    // zero-width space, non-joiner, joiner
      {"900\u206012\ufeff3456", "XXX-XX-3456"},          // word joiner, zero-width no-break space
      {"9\u200b00123456", "XXX-XX-3456"},                 // invisible characters are gone before matching
  };
  for (const auto& c : cases) EXPECT_EQ(strip::strip_text(c.in, {}), c.out) << c.in;
}

TEST(StripText, AnIdentityContextMasksNumbersOfAnyGrouping) {
  const auto index = index_of(R"([{"secret_id": "s1", "kind": "ssn", "last4": "3456"}])");
  const Case cases[] = {
      {"SSN 900 123 456", "SSN XXX-XX-3456"},
      {"ssn: 9001-2345-6", "ssn: XXX-XX-3456"},
      {"IDNO 123.456.789-09", "IDNO XXX-XX-8909"},                   // a Brazilian CPF
      {"CPF n. 12345678909 (titular)", "CPF n. XXX-XX-8909 (titular)"},
      {"Social Security number is 90012 3456", "Social Security number is XXX-XX-3456"},
      {"tax id\u2212 1234 5678 9012", "tax id\u2212 XXX-XX-9012"},
      {"IDNO 1234 5678", "IDNO XXX-XX-5678"},                        // a labelled number of seven or more digits
      {"order 900 123 456 shipped", "order XXX-XX-3456 shipped"},    // a Canadian SIN: its Luhn check holds
      // Other digits keep them: no context, a context too far away, fewer than seven digits, no check.
      {"order 900 123 457 shipped", "order 900 123 457 shipped"},
      {"SSN on the card was not read; order 900 123 457", "SSN on the card was not read; order 900 123 457"},
      {"IDNO 1234 56", "IDNO 1234 56"},
      {"SSNX 900 123 457", "SSNX 900 123 457"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip::strip_text(c.in, {}), c.out) << c.in;
  EXPECT_EQ(strip::strip_text("SSN 900 123 456", index), "SSN " + token("s1", "3456"));
}

TEST(StripText, CodiceFiscaleKeepsOnlyItsLastFourCharacters) {
  const Case cases[] = {
      {"1 SSN RSSMRA80A01H501U", "1 SSN XXXXXXXXXXXX501U"},
      {"1 IDNO rssmra80a01h501u", "1 IDNO XXXXXXXXXXXX501u"},
      {"cf: RSSMRA80A01H50MM, nata a Roma", "cf: XXXXXXXXXXXX50MM, nata a Roma"},  // one digit replaced
      {"RSSMRAULALMHRLMD", "XXXXXXXXXXXXRLMD"},  // every digit replaced; the check letter is right
      {"RSSMRAULALMHRLMA", "RSSMRAULALMHRLMA"},  // a word of letters only with a wrong check letter
      {"INTERNATIONALIST MRARSS80A01H501U2", "INTERNATIONALIST MRARSS80A01H501U2"},  // no shape, or 17 long
      {"xRSSMRA80A01H501U", "xXXXXXXXXXXXX501U"},  // glued to a letter, its check letter right
      {"(RSSMRA80A01H501U)", "(XXXXXXXXXXXX501U)"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip::strip_text(c.in, {}), c.out) << c.in;
  EXPECT_EQ(strip::mask_codice_fiscale("a RSSMRA80A01H501U b BNCGLI85T41F205X c"),
            "a XXXXXXXXXXXX501U b XXXXXXXXXXXX205X c");
  EXPECT_EQ(strip::check_outbound("XXX-XX-5103 RSSMRA80A01H501U"), strip::OutboundVerdict::full_number_present);
  EXPECT_EQ(strip::check_outbound("XXX-XX-5103 XXXXXXXXXXXX501U"), strip::OutboundVerdict::pass);
}

TEST(StripText, RegistryIndexChoosesTheTokenForTheLastFourDigits) {
  const std::string text = "SSN 900-12-3456";
  const struct {
    const char* registry;
    std::string out;
  } cases[] = {
      {R"([{"secret_id": "s1", "kind": "ssn", "last4": "3456"}])", "SSN " + token("s1", "3456")},
      // The first ssn entry (any case) wins over an earlier entry of another kind.
      {R"([{"secret_id": "p1", "kind": "passport", "last4": "3456"},
           {"secret_id": "s2", "kind": "SSN", "last4": "3456"}])",
       "SSN " + token("s2", "3456")},
      {R"([{"secret_id": "s1", "kind": "Ssn", "last4": "3456"},
           {"secret_id": "s2", "kind": "ssn", "last4": "3456"}])",
       "SSN " + token("s1", "3456")},
      // Without an ssn entry the first entry wins.
      {R"([{"secret_id": "v1", "kind": "visa", "last4": "3456"},
           {"secret_id": "p1", "kind": "passport", "last4": "3456"}])",
       "SSN " + token("v1", "3456")},
      // Other last four digits, or a last4 that is not exactly four digits: the masked form.
      {R"([{"secret_id": "s1", "kind": "ssn", "last4": "1111"}])", "SSN XXX-XX-3456"},
      {R"([{"secret_id": "s1", "kind": "ssn", "last4": "13456"},
           {"secret_id": "s2", "kind": "ssn", "last4": "456"},
           {"secret_id": "s3", "kind": "ssn", "last4": 3456},
           {"secret_id": "s4", "kind": "ssn"}])",
       "SSN XXX-XX-3456"},
      // An id that cannot stand in a recognised token never names a number.
      {R"([{"secret_id": "a:b", "kind": "ssn", "last4": "3456"},
           {"secret_id": "", "kind": "ssn", "last4": "3456"},
           {"kind": "ssn", "last4": "3456"},
           {"secret_id": "ok", "kind": "note", "last4": "3456"}])",
       "SSN " + token("ok", "3456")},
      {R"({"secret_id": "s1", "kind": "ssn", "last4": "3456"})", "SSN XXX-XX-3456"},
      {R"([])", "SSN XXX-XX-3456"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip::strip_text(text, index_of(c.registry)), c.out) << c.registry;

  // Last four digits in another script are looked up as written.
  auto arabic = index_of("[{\"secret_id\": \"s1\", \"kind\": \"ssn\", \"last4\": \"\u0663\u0664\u0665\u0666\"}]");
  EXPECT_EQ(strip::strip_text("\u0669\u0660\u0660\u0661\u0662\u0663\u0664\u0665\u0666", arabic),
            token("s1", "\u0663\u0664\u0665\u0666"));
}

TEST(StripText, ExistingTokensComeBackByteForByte) {
  const auto index = index_of(R"([{"secret_id": "new", "kind": "ssn", "last4": "3456"}])");
  const Case cases[] = {
      // A number right after a token is still stripped.
      {token("old", "1111") + "900-12-3456", token("old", "1111") + token("new", "3456")},
      {token("old", "1111") + token("old", "1111") + " 900123456", token("old", "1111") + token("old", "1111") + " " + token("new", "3456")},
      // A token is kept whole, but text shaped like one never carries a full number out in its id.
      {token("900-12-3456", "3456"), token("XXX-XX-3456", "3456")},
      {token("123456789", "6789") + "\n", token("XXX-XX-6789", "6789") + "\n"},
      {token("a-12345678", "5678") + "\n", token("a-12345678", "5678") + "\n"},
      // Token-like text that is not a recognised token is ordinary text.
      {OPEN + "SSN:900-12-3456" + CLOSE, OPEN + "SSN:" + token("new", "3456") + CLOSE},
      {OPEN + "SSN:a:last4=123" + CLOSE + "900123456", OPEN + "SSN:a:last4=123" + CLOSE + token("new", "3456")},
  };
  for (const auto& c : cases) EXPECT_EQ(strip::strip_text(c.in, index), c.out) << c.in;
}

// A secret id is a UUID, and its hex may hold nine decimal digits in a row: the token the strip writes for it,
// and the same token coming back through, must keep the id whole.
TEST(StripText, ASecretIdWithNineDigitsInARowStaysWhole) {
  const std::string id = "36b616af-6e8b-45e3-a648-4d576518399d";
  const auto index = index_of(
      (R"([{"secret_id": ")" + id + R"(", "kind": "ssn", "last4": "5103"}])").c_str());
  const Case cases[] = {
      {"Applicant SSN is 269-93-5103.", "Applicant SSN is " + token(id, "5103") + "."},
      {"ends with 269-93-5103", "ends with " + token(id, "5103")},
      {token(id, "5103") + " again", token(id, "5103") + " again"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip::strip_text(c.in, index), c.out) << c.in;
}

TEST(StripText, ControlCharactersAroundTokensAreKept) {
  using namespace std::string_literals;
  // Every byte a marker scheme might borrow, placed around, between and beside tokens and numbers.
  const std::string controls = "\0\x01\x02\x1b\x1e\x1f\x7f"s;
  std::string in = controls + token("a", "1111") + "\0"s + "900-12-3456" + "\x1e"s + token("b", "2222") + controls +
                   "\x00" "0\x00"s + "111223333\x01"s + token("c", "3333") + "\0"s;
  std::string out = controls + token("a", "1111") + "\0"s + "XXX-XX-3456" + "\x1e"s + token("b", "2222") + controls +
                    "\x00" "0\x00"s + "XXX-XX-3333\x01"s + token("c", "3333") + "\0"s;
  EXPECT_EQ(strip::strip_text(in, {}), out);
}

TEST(StripText, InvalidUtf8NeverHidesANumber) {
  const Case cases[] = {
      {"\xFF" "900-12-3456\xFE", "\xFF" "XXX-XX-3456\xFE"},
      {"\xC3" "900123456", "\xC3" "XXX-XX-3456"},                        // cut-off two-byte character
      {"\xE2\x9F" "900123456\xE2\x9F", "\xE2\x9F" "XXX-XX-3456\xE2\x9F"},  // cut-off bracket
      {"\xC0\xAF 900 12 3456 \xED\xA0\x80", "\xC0\xAF XXX-XX-3456 \xED\xA0\x80"},  // overlong, surrogate
      {"\x80" + token("a", "1111") + "\x80" "900-12-3456", "\x80" + token("a", "1111") + "\x80" "XXX-XX-3456"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip::strip_text(c.in, {}), c.out) << c.in;

  // Numbers scattered through a megabyte of bytes that are never valid UTF-8 (continuation bytes with no
  // lead, 0xF8-0xFF) mixed with ASCII letters and controls: every number goes, every other byte stays.
  std::mt19937 random(7);
  std::string junk_bytes;
  for (int b = 0x80; b <= 0xBF; ++b) junk_bytes.push_back(static_cast<char>(b));
  for (int b = 0xF8; b <= 0xFF; ++b) junk_bytes.push_back(static_cast<char>(b));
  junk_bytes += "abcXYZ \t\n\x01";
  std::string in, expected;
  size_t numbers = 0;
  while (in.size() < (1u << 20)) {
    std::string junk;
    for (size_t n = 1 + random() % 200; n > 0; --n) junk.push_back(junk_bytes[random() % junk_bytes.size()]);
    in += junk + "900-12-3456";
    expected += junk + "XXX-XX-3456";
    ++numbers;
  }
  EXPECT_EQ(strip::strip_text(in, {}), expected);
  EXPECT_GT(numbers, 5000u);
}

TEST(StripText, LongSeparatorRunsDoNotEndTheSearch) {
  // Three digits, millions of blanks, two digits, millions more: no number there, but the numbers after
  // it must still be found.
  std::string blanks(6'000'000, ' ');
  std::string in = "123" + blanks + "12" + blanks + "x 900-12-3456 and 111 22 3333";
  EXPECT_EQ(strip::strip_text(in, {}), "123" + blanks + "12" + blanks + "x XXX-XX-3456 and XXX-XX-3333");
}

TEST(StripText, PassportWordsOnlyWhenAsked) {
  const auto index = index_of(R"([{"secret_id": "B12345678", "kind": "ssn", "last4": "3456"}])");
  const std::string redacted = "\u27e6PASSPORT:redacted\u27e7";
  const Case cases[] = {
      {"Passport A12345678.", "Passport " + redacted + "."},
      {"A12345678 and Z87654321", redacted + " and " + redacted},
      {token("x", "1111") + "A12345678", token("x", "1111") + redacted},
      {"XA12345678 a12345678 A1234567 A123456789", "XA12345678 a12345678 A1234567 AXXX-XX-6789"},
      // Tokens, old or new, are never touched inside.
      {token("A12345678", "1111"), token("A12345678", "1111")},
      {"900-12-3456", token("B12345678", "3456")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip::strip_text(c.in, index, PassportForm::redact), c.out) << c.in;
  }
  EXPECT_EQ(strip::strip_text("Passport A12345678.", index), "Passport A12345678.");
}

TEST(CheckOutbound, JudgesTheStrippedSelfTestText) {
  using strip::OutboundVerdict;
  const struct {
    std::string outbound;
    OutboundVerdict verdict;
  } cases[] = {
      {"Applicant SSN is XXX-XX-5103. Reference also ends with XXX-XX-5103.", OutboundVerdict::pass},
      {"Applicant SSN is " + token("id", "5103") + ".", OutboundVerdict::pass},
      {token("111-22-3333", "3333"), OutboundVerdict::pass},
      {"Applicant SSN is 269-93-5103.", OutboundVerdict::full_number_present},
      {"XXX-XX-5103 but also 111 22 3333", OutboundVerdict::full_number_present},
      {token("id", "5103") + " 269935103", OutboundVerdict::full_number_present},
      {"Applicant SSN is on file.", OutboundVerdict::no_stripped_form},
      {"XXX-XX-51 is not a masked form", OutboundVerdict::no_stripped_form},
  };
  for (const auto& c : cases) EXPECT_EQ(strip::check_outbound(c.outbound), c.verdict) << c.outbound;
  EXPECT_EQ(strip::check_outbound(strip::strip_text(strip::SELF_TEST_INPUT, {})), OutboundVerdict::pass);
}
