#include "share/detail.hpp"
#include "share/share.hpp"
#include "share_test_support.hpp"

#include "core/text.hpp"

#include <ctime>

namespace share = vesk::share;
namespace detail = vesk::share::detail;
namespace core = vesk::core;
using namespace vesk::share::testing;

namespace {

const int CUT = share::LIVING_BIRTH_YEAR_CUTOFF;

std::vector<std::string> lines_of(const std::string& text) { return detail::split_text_lines(text); }

}  // namespace

TEST(ShareScrub, CutOffIsThisYearLessTheMaximumAge) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  EXPECT_EQ(CUT, local.tm_year + 1900 - 110);
}

TEST(ShareScrub, FullSsnsAreMaskedToTheirLastFourDigits) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"SSN 123-45-6789 here", "SSN XXX-XX-6789 here"},
      {"123 45 6789", "XXX-XX-6789"},
      {"123.45.6789", "XXX-XX-6789"},
      {"123/45/6789", "XXX-XX-6789"},
      {"123\u201345\u20156789", "XXX-XX-6789"},
      {"123 -- 45 //6789", "XXX-XX-6789"},
      {"123456789", "XXX-XX-6789"},
      {"a 111-22-3333 b 444556666.", "a XXX-XX-3333 b XXX-XX-6666."},
      {"\uFF11\uFF12\uFF13-\uFF14\uFF15-\uFF16\uFF17\uFF18\uFF19", "XXX-XX-\uFF16\uFF17\uFF18\uFF19"},
      {"A123456789", "A123456789"},
      {"1234567890", "1234567890"},
      {"123-45-67890", "123-45-67890"},
      {"12-345-6789", "12-345-6789"},
  };
  for (const auto& c : cases) EXPECT_EQ(share::mask_ssn(c.in), c.out) << c.in;
}

TEST(ShareScrub, YearsAreTheFirstFourDigitRunFrom1600To2099) {
  struct Case {
    std::string in;
    std::optional<int> year;
  } cases[] = {
      {"2 DATE 12 MAR 1890", 1890}, {"2 DATE ABT 1599", std::nullopt}, {"1600", 1600},
      {"2099", 2099},               {"2100", std::nullopt},            {"2 DATE 21900", 1900},
      {"BET 1801 AND 1810", 1801},  {"19\uFF15\uFF10", 1950},         {"1\uFF19\uFF15\uFF10", std::nullopt},     {"no year", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(share::parse_year(c.in), c.year) << c.in;
}

TEST(ShareScrub, LivingTestFailsClosed) {
  const std::string cut = std::to_string(CUT);
  // ABT reads as a year either side: the latest possible birth must lie before the cut-off.
  const std::string before = std::to_string(CUT - 2);
  struct Case {
    std::vector<std::string> block;
    bool living;
  } cases[] = {
      {{"0 @I1@ INDI", "1 NAME A /B/", "1 DEAT"}, true},  // an empty DEAT asserts no death
      {{"0 @I1@ INDI", "1 NAME A /B/", "1 DEAT Y"}, false},
      {{"0 @I1@ INDI", "1 NAME A /B/"}, true},
      {{"0 @I1@ INDI", "1 BIRT", "2 PLAC Lucca"}, true},
      {{"0 @I1@ INDI", "1 BIRT", "2 DATE 1 JAN " + cut}, true},
      {{"0 @I1@ INDI", "1 BIRT", "2 DATE ABT " + before}, false},
      {{"0 @I1@ INDI", "1 BIRT", "2 DATE unknown"}, true},
      // The birth window closes at the next event; a later date is not the birth date.
      {{"0 @I1@ INDI", "1 BIRT", "2 PLAC Lucca", "1 RESI", "2 DATE 1800"}, true},
      {{"0 @I1@ INDI", "1 BIRT", "1 BIRT", "2 DATE 1800"}, false},
      {{"0 @I1@ INDI", "1 BIRT", "2 DATE 2001", "1 DEAT Y"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(share::is_living(c.block), c.living) << core::join(c.block, " | ");
}

TEST(ShareScrub, NoteScrubDropsBreadcrumbsAndKeepsTheRest) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"1 NOTE Visited the archive. Dig: research/digs/rossi/notes.md", "1 NOTE Visited the archive."},
      {"1 NOTE Digs: /Users/op/x", std::nullopt},
      {"2 CONT see /Users/op/Desktop/a.pdf for the scan", "2 CONT see for the scan"},
      {"1 NOTE act in research/acts/1890/a.jpg, see research/vault/claims.md;,", "1 NOTE act in see"},
      {"1 NOTE AncestryDNA match list", std::nullopt},
      {"1 NOTE shared DNA  kit results", std::nullopt},
      {"1 NOTE soft-linked via TENTATIVE hint", std::nullopt},
      {"1 NOTE SNP data in hand", std::nullopt},
      {"1 NOTE genotype file", std::nullopt},
      {"1 NOTE SNP confirms the Relationship to the Bianchi line", "1 NOTE SNP confirms the Relationship to the Bianchi line"},
      {"2 CONT", std::nullopt},
      {"2 CONC    ", std::nullopt},
      {"1 NOTE paid by card 123-45-6789;,", "1 NOTE paid by card XXX-XX-6789"},
      {"1 NOTE @N1@", "1 NOTE @N1@"},
      {"1 NOTE   Keeps   the bible", "1 NOTE Keeps the bible"},
  };
  for (const auto& c : cases) EXPECT_EQ(share::scrub_note_line(c.in), c.out) << c.in;
}

namespace {

// A tree with a header full of breadcrumbs, a living and a dead person, an individual whose xref does
// not begin with I (in the header and after it), and a family with notes.
std::string breadcrumb_tree() {
  const std::string living_year = std::to_string(CUT + 2);
  const std::string dead_year = std::to_string(CUT - 2);
  return "0 HEAD\n1 SOUR vesk\n1 FILE /Users/op/Desktop/family/tree.ged\n1 COPR Do not publish this tree\n"
         "1 NOTE Built from DNA kit export\n2 CONT second line of the kit note\n2 CONC more of it\n"
         "1 CHAR UTF-8\n"
         "0 @P0@ INDI\n1 NAME Header /Person/\n1 NOTE Lives at /opt/data/x\n"
         "0 @I1@ INDI\n1 NAME Giulia /Rossi/\n2 GIVN Giulia\n2 SURN Rossi\n2 NICK Giu\n2 _MARNM Verdi\n"
         "2 FONE Dgiulia Rossi\n1 SEX F\n1 BIRT\n2 DATE 12 MAR " +
         living_year +
         "\n2 PLAC Boston\n2 NOTE born at home\n1 CHR\n2 DATE 1990\n1 RESI\n2 PLAC Boston\n"
         "1 NOTE Digs: research/digs/giulia.md\n2 CONT call the archive\n1 NOTE Keeps the family bible\n"
         "1 FAMC @F1@\n"
         "0 @I2@ INDI\n1 NAME Marco /Rossi/\n1 BIRT\n2 DATE ABT " +
         dead_year +
         "\n1 NOTE SSN 123-45-6789 on the card\n1 FAMS @F1@\n"
         "0 @X7@ INDI\n1 NAME Odd /Xref/\n1 BIRT\n2 DATE 2001\n"
         "0 @F1@ FAM\n1 HUSB @I2@\n1 CHIL @I1@\n1 MARR\n2 DATE 1985\n1 NOTE Digs: research/digs/fam.md\n"
         "2 CONT see /Users/op/scan.png later\n2 CONT AncestryDNA cousin\n"
         "1 SOUR scanned at VeskVault/rossi/raw/a.png\n0 TRLR\n";
}

std::string expected_export(bool public_mode) {
  const std::string living_year = std::to_string(CUT + 2);
  const std::string dead_year = std::to_string(CUT - 2);
  // Every individual is judged by its INDI record, whatever its xref; in public mode a living person keeps
  // only the placeholder name, sex and family links.
  std::string header_person = public_mode ? "0 @P0@ INDI\n1 NAME Living /Relative/\n"
                                          : "0 @P0@ INDI\n1 NAME Header /Person/\n1 NOTE Lives at\n";
  std::string person = public_mode ? "0 @I1@ INDI\n1 NAME Living /Relative/\n1 SEX F\n1 FAMC @F1@\n"
                                   : "0 @I1@ INDI\n1 NAME Giulia /Rossi/\n2 GIVN Giulia\n2 SURN Rossi\n2 NICK Giu\n"
                                     "2 _MARNM Verdi\n2 FONE Dgiulia Rossi\n1 SEX F\n1 BIRT\n2 DATE 12 MAR " +
                                         living_year + "\n2 PLAC Boston\n2 NOTE born at home\n1 CHR\n2 DATE 1990\n"
                                         "1 RESI\n2 PLAC Boston\n1 NOTE Keeps the family bible\n1 FAMC @F1@\n";
  std::string odd = public_mode ? "0 @X7@ INDI\n1 NAME Living /Relative/\n"
                                : "0 @X7@ INDI\n1 NAME Odd /Xref/\n1 BIRT\n2 DATE 2001\n";
  // A public header keeps only its format lines and says the tree is public.
  const std::string header = public_mode ? "0 HEAD\n1 SOUR vesk\n1 FILE family.ged\n1 CHAR UTF-8\n1 NOTE " +
                                               std::string(share::PUBLIC_HEADER_NOTE) + "\n"
                                         : "0 HEAD\n1 SOUR vesk\n1 FILE family.ged\n"
                                           "1 NOTE Private family share export \u2014 Access-gated only. Not for "
                                           "public web.\n1 CHAR UTF-8\n";
  return header +
         header_person + person +
         "0 @I2@ INDI\n1 NAME Marco /Rossi/\n1 BIRT\n2 DATE ABT " +
         dead_year +
         "\n1 NOTE SSN XXX-XX-6789 on the card\n1 FAMS @F1@\n" + odd +
         "0 @F1@ FAM\n1 HUSB @I2@\n1 CHIL @I1@\n1 MARR\n2 DATE 1985\n2 CONT see later\n" +
         "1 SOUR scanned at [path redacted]\n0 TRLR\n";
}

const std::vector<std::string> LIVING = {"@P0@", "@I1@", "@X7@"};

}  // namespace

TEST(ShareExport, FamilyModeKeepsLivingPeopleWholeButScrubsNotesPathsAndNumbers) {
  auto result = share::export_gedcom_text(breadcrumb_tree(), "family");
  EXPECT_EQ(result.body, expected_export(false));
  EXPECT_EQ(result.living, LIVING);
}

TEST(ShareExport, PublicModeMasksLivingPeopleOnly) {
  auto result = share::export_gedcom_text(breadcrumb_tree(), "public");
  EXPECT_EQ(result.body, expected_export(true));
  EXPECT_EQ(result.living, LIVING);
}

TEST(ShareExport, LineOperationsAgreeWithTheWholeExport) {
  auto [lines, living] = share::rewrite_gedcom(lines_of(breadcrumb_tree()), "public");
  EXPECT_EQ(core::join(lines, "\n") + "\n", expected_export(true));
  EXPECT_EQ(living, LIVING);
  EXPECT_EQ(share::scrub_header({"1 FILE C:\\Users\\op\\tree.ged", "1 NOTE AncestryDNA kit", "2 CONT x", "1 DATE 2020"}),
            (std::vector<std::string>{"1 FILE family.ged", "1 DATE 2020"}));
  std::vector<std::string> block = {"0 @I9@ INDI", "1 NAME A /B/", "1 BIRT", "2 DATE 2000", "1 SEX M"};
  EXPECT_EQ(share::redact_block(block, "public", true),
            (std::vector<std::string>{"0 @I9@ INDI", "1 NAME Living /Relative/", "1 SEX M"}));
  EXPECT_EQ(share::redact_block(block, "family", true), block);
  EXPECT_EQ(share::redact_block(block, "public", false), block);
}

TEST(ShareExport, EveryLineBreakSplitsAndBadBytesAreReplaced) {
  std::string text = "0 HEAD\r1 SOUR a\r\n1 DEST b\x0b" "1 DATE c\x0c" "1 X d\x1c" "1 Y e\xC2\x85" "1 Z f\xE2\x80\xA8"
                     "1 W g\xE2\x80\xA9" "1 V caf\xE9 \xE2\x82\n\n0 TRLR";
  auto result = share::export_gedcom_text(text, "family");
  EXPECT_EQ(result.body,
            "0 HEAD\n1 SOUR a\n1 DEST b\n1 DATE c\n1 X d\n1 Y e\n1 Z f\n1 W g\n1 V caf\uFFFD \uFFFD\n\n0 TRLR\n");
  EXPECT_EQ(share::export_gedcom_text("", "family").body, "\n");
  expect_error<core::InvalidValue>([] { share::export_gedcom_text("0 HEAD\n", "open"); }, "invalid share mode: 'open'");
}

TEST(ShareExport, StreamedPiecesGiveTheSameLinesAtEveryCut) {
  // Multi-byte characters, line breaks of one to three bytes and ill-formed bytes, cut at every position.
  const std::string text = "a\xC3\xA9\r\nb\xE2\x80\xA8" "c\xF0\x9F\x98\x80\xE2\x82|d\xC2\x85\xFF\re\r";
  std::vector<std::string> whole = detail::split_text_lines(detail::decode_utf8_replace(text));
  EXPECT_EQ(whole, (std::vector<std::string>{"a\u00e9", "b", "c\U0001F600\uFFFD|d", "\uFFFD", "e"}));
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    std::vector<std::string> got;
    detail::Utf8Decoder decoder;
    detail::LineSplitter splitter([&](std::string_view line) { got.emplace_back(line); });
    std::string out;
    decoder.decode(std::string_view(text).substr(0, cut), out);
    splitter.feed(out);
    out.clear();
    decoder.decode(std::string_view(text).substr(cut), out);
    splitter.feed(out);
    out.clear();
    decoder.finish(out);
    splitter.feed(out);
    splitter.finish();
    EXPECT_EQ(got, whole) << "cut at " << cut;
  }
}
