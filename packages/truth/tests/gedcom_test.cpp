#include "truth/gedcom.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/regex.hpp"
#include "core/tests/support.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core = vesk::core;
namespace fs = std::filesystem;
using namespace vesk::truth;

namespace {

// Return the message of the InvalidValue the call throws, or a note that it threw none.
template <typename F>
std::string invalid_message(F&& call) {
  try {
    call();
  } catch (const core::InvalidValue& e) {
    return e.what();
  }
  return "<no InvalidValue thrown>";
}

std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// Summarise a tree as "level|xref|tag|value" per line, indented by depth, to compare whole trees.
void describe(const std::vector<GedcomLine>& lines, int depth, std::string& out) {
  for (const GedcomLine& l : lines) {
    out += std::string(static_cast<size_t>(depth) * 2, ' ') + std::to_string(l.level) + "|" + l.xref + "|" + l.tag +
           "|" + l.value + "\n";
    describe(l.children, depth + 1, out);
  }
}

std::string describe(const GedcomDocument& doc) {
  std::string out;
  describe(doc.records, 0, out);
  return out;
}

class GedcomFiles : public vesk::testing::TempVaultTest {};

}  // namespace

TEST(GedcomParseLine, AcceptsTheLineGrammar) {
  struct Case {
    std::string raw;
    long long level;
    std::string xref, tag, value;
  };
  const Case cases[] = {
      {"0 @I1@ INDI", 0, "@I1@", "INDI", ""},
      {"1 NAME Anna /Esempio/", 1, "", "NAME", "Anna /Esempio/"},
      {"0 @N1@ NOTE some text", 0, "@N1@", "NOTE", "some text"},
      {"1 NOTE   spaced", 1, "", "NOTE", "  spaced"},  // one delimiter; the other blanks are the value's
      {"  0 HEAD", 0, "", "HEAD", ""},                 // blanks before the level are ignored
      {"\t 2 CONC  de Bruce", 2, "", "CONC", " de Bruce"},
      {"1 NOTE trailing  ", 1, "", "NOTE", "trailing  "},
      {"1 NAME   ", 1, "", "NAME", "  "},
      {"1 NAME ", 1, "", "NAME", ""},
      {"1\tNAME\t\tx\ty", 1, "", "NAME", "\tx\ty"},
      {"1\xC2\xA0NAME\xE3\x80\x80x", 1, "", "NAME", "x"},  // no-break space, ideographic space
      {"0 @I 1@ INDI", 0, "@I 1@", "INDI", ""},
      {"1 _CUSTOM value", 1, "", "_CUSTOM", "value"},
      {"1 NOTE @@ and @I1@", 1, "", "NOTE", "@@ and @I1@"},
      {"1 NAME Anna\r\n", 1, "", "NAME", "Anna"},
      {"1 NAME Anna \r\r\n\n", 1, "", "NAME", "Anna "},
      {"00012 TAG", 12, "", "TAG", ""},
      {"9223372036854775807 X", 9223372036854775807LL, "", "X", ""},
      {"1 NOTE caf\xC3\xA9 \xE2\x80\x94 ok", 1, "", "NOTE", "caf\xC3\xA9 \xE2\x80\x94 ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    GedcomLine line = parse_line(c.raw);
    EXPECT_EQ(line.level, c.level);
    EXPECT_EQ(line.xref, c.xref);
    EXPECT_EQ(line.has_xref(), !c.xref.empty());
    EXPECT_EQ(line.tag, c.tag);
    EXPECT_EQ(line.value, c.value);
    EXPECT_TRUE(line.children.empty());
  }
}

TEST(GedcomParseLine, RejectsWhatTheGrammarDoesNot) {
  const std::string invalid[] = {
      "0HEAD",            // no white space after the level
      "0 @I1@INDI",       // none after the cross-reference
      "0 @@ INDI",        // empty cross-reference
      "0 @I1 INDI",       // unclosed cross-reference
      "0 @I1@",           // cross-reference without a tag
      "1 NAME: x",        // tag followed by something other than white space
      "1 NA-ME x",        //
      "1 NAM\xC3\x89 x",  // tag letters are ASCII only
      "NAME x",           // no level
      "-1 NAME",          //
      "1",                // no tag
      "1 ",               //
      "   ",              // white space only
      "9223372036854775808 X",          // one past the largest level
      "99999999999999999999999999 X",   //
      "1\x1CNAME x",                    // U+001C splits lines but is not white space
      "1 NOTE a\nb",                    // a value must not hold a line break
      "1 NOTE a\xE2\x80\xA8" "b",       // nor U+2028
      "0 @I\n1@ INDI",                  // nor a cross-reference
  };
  for (const std::string& raw : invalid) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(invalid_message([&] { parse_line(raw); }), "invalid GEDCOM line: '" + raw + "'");
  }
  // The message quotes the line without its line end.
  EXPECT_EQ(invalid_message([] { parse_line("1 NAME: x\r\n"); }), "invalid GEDCOM line: '1 NAME: x'");
  for (const std::string raw : {"", "\r\n", "\n\n", "\r"}) {
    EXPECT_EQ(invalid_message([&] { parse_line(raw); }), "empty GEDCOM line");
  }
  EXPECT_EQ(invalid_message([] { parse_line("1 NOTE caf\xE9"); }), "GEDCOM text is not valid UTF-8 at byte 10");
}

// The separators accept exactly what a Unicode-aware regex \s matches.
TEST(GedcomParseLine, WhiteSpaceIsTheUnicodeSet) {
  static const core::Regex space("\\s");
  std::vector<char32_t> points;
  for (char32_t c = 1; c < 0x10000; ++c) {
    if (c < 0xD800 || c > 0xDFFF) points.push_back(c);
  }
  for (char32_t c : {0x10000, 0x1F600, 0xE0020, 0x10FFFF}) points.push_back(c);
  int spaces = 0;
  for (char32_t c : points) {
    std::string ch = utf8(c);
    bool accepted = true;
    try {
      parse_line("1" + ch + "NAME x");
    } catch (const core::InvalidValue&) {
      accepted = false;
    }
    ASSERT_EQ(accepted, space.full_match(ch)) << "U+" << std::hex << static_cast<unsigned>(c);
    spaces += accepted;
  }
  EXPECT_EQ(spaces, 26);
}

TEST(GedcomParse, BuildsTheTreeByLevel) {
  GedcomDocument doc = parse_gedcom(
      "0 HEAD\n1 SOUR x\n2 VERS 1\n1 CHAR UTF-8\n0 @I1@ INDI\n1 NAME Anna /Esempio/\n1 BIRT\n2 DATE 1900\n"
      "2 PLAC Lucca\n1 SEX F\n0 TRLR\n");
  EXPECT_EQ(describe(doc),
            "0||HEAD|\n"
            "  1||SOUR|x\n"
            "    2||VERS|1\n"
            "  1||CHAR|UTF-8\n"
            "0|@I1@|INDI|\n"
            "  1||NAME|Anna /Esempio/\n"
            "  1||BIRT|\n"
            "    2||DATE|1900\n"
            "    2||PLAC|Lucca\n"
            "  1||SEX|F\n"
            "0||TRLR|\n");
}

TEST(GedcomParse, CrLfAndBlankLinesAreNormalised) {
  std::string text =
      "0 HEAD\r\n\r\n1 SOUR x\r\n   \r\n\t\xC2\xA0\xE3\x80\x80\r\n0 @I1@ INDI\r\n1 NAME A /B/\r\n0 TRLR\r\n";
  EXPECT_EQ(format_gedcom(parse_gedcom(text)), "0 HEAD\n1 SOUR x\n0 @I1@ INDI\n1 NAME A /B/\n0 TRLR\n");
  // A last line without a line end is read as well.
  EXPECT_EQ(format_gedcom(parse_gedcom("0 HEAD\r1 SOUR x")), "0 HEAD\n1 SOUR x\n");
}

TEST(GedcomParse, SpacingBetweenFieldsBecomesOneBlankAndTrailingSpacesStay) {
  std::string text = "0   @I1@ \t INDI\n1   NOTE   spaced\n1 NOTE trailing  \n1 NAME \n";
  EXPECT_EQ(format_gedcom(parse_gedcom(text)), "0 @I1@ INDI\n1 NOTE   spaced\n1 NOTE trailing  \n1 NAME\n");
}

TEST(GedcomParse, EveryLineBreakSplitsLines) {
  const std::string breaks[] = {"\n",   "\r",   "\r\n", "\v", "\f", "\x1C", "\x1D", "\x1E", "\xC2\x85", "\xE2\x80\xA8",
                                "\xE2\x80\xA9"};
  for (const std::string& br : breaks) {
    SCOPED_TRACE(testing::PrintToString(br));
    GedcomDocument doc = parse_gedcom("0 HEAD" + br + "1 NOTE a" + br + br + "0 TRLR" + br);
    EXPECT_EQ(describe(doc), "0||HEAD|\n  1||NOTE|a\n0||TRLR|\n");
  }
  // Neighbours of the break characters stay inside the value.
  GedcomDocument doc = parse_gedcom("0 N\n1 NOTE a\xC2\xA0" "b\xE2\x80\xA7" "c\x1F" "d\xE2\x80\xAA" "e\xC2\x84\n");
  EXPECT_EQ(doc.records[0].children[0].value, "a\xC2\xA0" "b\xE2\x80\xA7" "c\x1F" "d\xE2\x80\xAA" "e\xC2\x84");
}

TEST(GedcomParse, LevelJumpIsAttachedToTheOpenParentAndWrittenUnchanged) {
  GedcomDocument doc = parse_gedcom("0 @I1@ INDI\n2 DATE 1900\n1 NAME x\n0 A\n1 B\n3 C\n2 D\n7 E\n");
  EXPECT_EQ(describe(doc),
            "0|@I1@|INDI|\n"
            "  2||DATE|1900\n"
            "  1||NAME|x\n"
            "0||A|\n"
            "  1||B|\n"
            "    3||C|\n"
            "    2||D|\n"
            "      7||E|\n");
  EXPECT_EQ(format_gedcom(doc), "0 @I1@ INDI\n2 DATE 1900\n1 NAME x\n0 A\n1 B\n3 C\n2 D\n7 E\n");
}

TEST(GedcomParse, FailuresNameTheOffendingLine) {
  EXPECT_EQ(invalid_message([] { parse_gedcom("1 NAME x\n0 HEAD\n"); }),
            "GEDCOM line level 1 without parent: NAME at line 1");
  EXPECT_EQ(invalid_message([] { parse_gedcom("\xEF\xBB\xBF\r\n\r\n  \n2 DATE 1900\n"); }),
            "GEDCOM line level 2 without parent: DATE at line 4");
  // Indented lines read as their level says.
  EXPECT_EQ(format_gedcom(parse_gedcom("  0 HEAD\n0 HEAD\n  1 SOUR x\n")), "0 HEAD\n0 HEAD\n1 SOUR x\n");
  // The first invalid line ends the parse.
  EXPECT_EQ(invalid_message([] { parse_gedcom("0 HEAD\nbad line\nworse\n"); }),
            "invalid GEDCOM line: 'bad line' at line 2");
  EXPECT_EQ(invalid_message([] { parse_gedcom("0 HEAD\n99999999999999999999 X\n"); }),
            "invalid GEDCOM line: '99999999999999999999 X' at line 2");
}

TEST(GedcomParse, ByteOrderMarkIsSkippedOnceAtTheStartOnly) {
  GedcomDocument doc = parse_gedcom("\xEF\xBB\xBF" "0 HEAD\n1 CHAR UTF-8\n");
  EXPECT_EQ(format_gedcom(doc), "0 HEAD\n1 CHAR UTF-8\n");
  EXPECT_EQ(invalid_message([] { parse_gedcom("\xEF\xBB\xBF\xEF\xBB\xBF" "0 HEAD\n"); }),
            "invalid GEDCOM line: '\xEF\xBB\xBF" "0 HEAD' at line 1");
  EXPECT_EQ(invalid_message([] { parse_gedcom("0 HEAD\n\xEF\xBB\xBF" "1 SOUR x\n"); }),
            "invalid GEDCOM line: '\xEF\xBB\xBF" "1 SOUR x' at line 2");
  EXPECT_TRUE(parse_gedcom("\xEF\xBB\xBF").records.empty());
}

TEST(GedcomParse, TextThatIsNotUtf8IsRefused) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"0 HEAD\n1 NOTE caf\xE9\n", "GEDCOM text is not valid UTF-8 at byte 17 (line 2)"},           // Latin-1
      {"0 HEAD\n1 NOTE \xC0\xAF\n", "GEDCOM text is not valid UTF-8 at byte 14 (line 2)"},          // overlong
      {"0 HEAD\n1 NOTE \xED\xA0\x80\n", "GEDCOM text is not valid UTF-8 at byte 14 (line 2)"},      // surrogate
      {"0 HEAD\n1 NOTE ok \xC3\xA9 \xE2\x80", "GEDCOM text is not valid UTF-8 at byte 20 (line 2)"},  // cut short
      // Text in memory is UTF-8; other character sets are read from files.
      {"\xFF\xFE" "0\x00 \x00", "GEDCOM text is not valid UTF-8 at byte 0 (line 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(invalid_message([&] { parse_gedcom(c.text); }), c.message);
  }
}

TEST(GedcomParse, EmptyTextIsAnEmptyDocumentWrittenAsAnEmptyFile) {
  for (const std::string text : {"", "\n\n", " \r\n\t\n"}) {
    GedcomDocument doc = parse_gedcom(text);
    EXPECT_TRUE(doc.records.empty());
    EXPECT_EQ(format_gedcom(doc), "");
  }
}

TEST(GedcomParse, NestingIsBoundedWithAClearMessage) {
  auto nested = [](size_t levels) {
    std::string text;
    for (size_t i = 0; i < levels; ++i) text += std::to_string(i) + " T" + std::to_string(i) + "\n";
    return text;
  };
  GedcomDocument deepest = parse_gedcom(nested(GEDCOM_MAX_DEPTH));
  EXPECT_EQ(iter_lines(deepest).size(), GEDCOM_MAX_DEPTH);
  EXPECT_EQ(format_gedcom(deepest), nested(GEDCOM_MAX_DEPTH));
  std::string too_deep = "GEDCOM line nested deeper than " + std::to_string(GEDCOM_MAX_DEPTH) + " levels: T" +
                         std::to_string(GEDCOM_MAX_DEPTH);
  const std::string at = " at line " + std::to_string(GEDCOM_MAX_DEPTH + 1);
  EXPECT_EQ(invalid_message([&] { parse_gedcom(nested(GEDCOM_MAX_DEPTH + 1)); }), too_deep + at);
  EXPECT_EQ(invalid_message([&] { parse_gedcom(nested(200000)); }), too_deep + at);
  // The reader that builds no tree holds to the same bound.
  fs::path folder = vesk::testing::make_temp_dir("vesk-gedcom-nesting");
  fs::path file = folder / "nested.ged";
  core::write_file_atomic(file, nested(GEDCOM_MAX_DEPTH + 1));
  EXPECT_EQ(invalid_message([&] { load_gedcom_formatted(file); }), too_deep + at + " of " + file.string());
  core::write_file_atomic(file, nested(GEDCOM_MAX_DEPTH));
  EXPECT_EQ(load_gedcom_formatted(file), nested(GEDCOM_MAX_DEPTH));
  fs::remove_all(folder);
}

TEST(GedcomWrite, FormatLineAndDepthFirstOrder) {
  GedcomDocument doc = parse_gedcom("0 @I1@ INDI\n1 BIRT\n2 DATE 1900\n1 NAME A\n0 @F1@ FAM\n1 HUSB @I1@\n");
  std::vector<std::string> lines;
  for (const GedcomLine* l : iter_lines(doc)) lines.push_back(format_line(*l));
  EXPECT_EQ(lines, (std::vector<std::string>{"0 @I1@ INDI", "1 BIRT", "2 DATE 1900", "1 NAME A", "0 @F1@ FAM",
                                             "1 HUSB @I1@"}));
  GedcomLine built{12, "@X@", "_T", "a  b ", {}};
  EXPECT_EQ(format_line(built), "12 @X@ _T a  b ");
}

TEST_F(GedcomFiles, WriteRawReplacesTheFileWholeAndLoadReadsItBack) {
  fs::path path = dir / "truth.ged";
  core::write_file_atomic(path, "old content that is longer than the new one\n");
  GedcomDocument doc = parse_gedcom("0 HEAD\r\n\r\n0 @I1@ INDI\r\n1 NAME Anna /Esempio/\r\n0 TRLR");
  write_gedcom_raw(path, doc);
  EXPECT_EQ(core::read_file(path), "0 HEAD\n0 @I1@ INDI\n1 NAME Anna /Esempio/\n0 TRLR\n");
  EXPECT_EQ(core::list_dir_sorted(dir), std::vector<std::string>{"truth.ged"});
  EXPECT_EQ(describe(load_gedcom(path)), describe(doc));

  write_gedcom_raw(path, GedcomDocument{});
  EXPECT_EQ(core::read_file(path), "");
}

TEST_F(GedcomFiles, LoadRefusesAFileThatIsNotUtf8AndReportsAMissingOne) {
  fs::path path = dir / "latin1.ged";
  core::write_file_atomic(path, "0 HEAD\n1 NOTE caf\xE9\n");
  EXPECT_EQ(invalid_message([&] { load_gedcom(path); }),
            "GEDCOM file is not valid UTF-8 at byte 17: " + path.string() + " (line 2)");
  EXPECT_THROW(load_gedcom(dir / "missing.ged"), core::NotFound);
}

TEST(GedcomAccessors, FindRecordsFactsAndNames) {
  GedcomDocument doc = parse_gedcom(
      "0 HEAD\n0 @I1@ INDI\n1 NAME Anna /Esempio/\n1 NAME Other /Name/\n1 BIRT\n2 DATE 1900\n1 BIRT\n"
      "0 @F1@ FAM\n1 CHIL @I1@\n0 @S1@ SOUR\n0 @I2@ INDI\n1 SEX M\n0 @I1@ NOTE duplicate id\n0 TRLR\n");
  const GedcomDocument& cdoc = doc;
  ASSERT_NE(cdoc.find_record("@I1@"), nullptr);
  EXPECT_EQ(cdoc.find_record("@I1@")->tag, "INDI");  // the first of two records with that id
  EXPECT_EQ(doc.find_record("@S1@")->tag, "SOUR");   // any tag
  EXPECT_EQ(doc.find_record("I1"), nullptr);
  EXPECT_EQ(doc.find_record("@i1@"), nullptr);
  EXPECT_EQ(doc.find_record(""), nullptr);  // records without an id are never found

  std::vector<std::string> individuals;
  for (const GedcomLine* r : doc.individuals()) individuals.push_back(r->xref);
  EXPECT_EQ(individuals, (std::vector<std::string>{"@I1@", "@I2@"}));
  ASSERT_EQ(doc.families().size(), 1u);
  EXPECT_EQ(doc.families()[0]->xref, "@F1@");
  EXPECT_EQ(doc.xrefs(), (std::vector<std::string>{"@I1@", "@F1@", "@S1@", "@I2@", "@I1@"}));
  EXPECT_EQ(doc.xrefs("INDI"), (std::vector<std::string>{"@I1@", "@I2@"}));
  EXPECT_TRUE(doc.xrefs("REPO").empty());

  const GedcomLine& anna = *cdoc.find_record("@I1@");
  EXPECT_EQ(get_name(anna), "Anna /Esempio/");
  EXPECT_EQ(get_name(*doc.find_record("@I2@")), std::nullopt);
  ASSERT_NE(find_fact(anna, "BIRT"), nullptr);
  EXPECT_EQ(find_fact(anna, "BIRT"), anna.child("BIRT"));
  EXPECT_EQ(find_fact(anna, "BIRT")->child("DATE")->value, "1900");
  EXPECT_EQ(find_fact(anna, "DEAT"), nullptr);
  EXPECT_EQ(anna.children_of("BIRT").size(), 2u);
  EXPECT_EQ(anna.children_of("BIRT")[1], &anna.children[3]);
  EXPECT_TRUE(anna.children_of("DEAT").empty());
  doc.find_record("@I2@")->child("SEX")->value = "F";
  EXPECT_EQ(cdoc.find_record("@I2@")->child("SEX")->value, "F");
}

TEST(GedcomFacts, UpdatesTheFirstFactAndOnlyTheFirstOfEachSubTag) {
  GedcomDocument doc = parse_gedcom(
      "0 @I1@ INDI\n1 BIRT\n2 DATE 1900\n2 DATE 1899\n2 SOUR @S1@\n1 BIRT\n2 DATE 1901\n1 NAME A\n");
  GedcomLine& indi = *doc.find_record("@I1@");
  GedcomLine& fact = set_or_update_fact(indi, "BIRT", "4 MAR 1908", "Lucca", "from evidence ep_1; HUMAN_GATE approved",
                                        "HUMAN_APPROVED");
  EXPECT_EQ(&fact, &indi.children[0]);
  EXPECT_EQ(format_gedcom(doc),
            "0 @I1@ INDI\n1 BIRT\n2 DATE 4 MAR 1908\n2 DATE 1899\n2 SOUR @S1@\n2 PLAC Lucca\n"
            "2 NOTE from evidence ep_1; HUMAN_GATE approved\n2 TYPE HUMAN_APPROVED\n1 BIRT\n2 DATE 1901\n1 NAME A\n");
}

TEST(GedcomFacts, AppendsMissingSubLinesAfterExistingOnesAndMissingFactsAtTheEnd) {
  GedcomDocument doc = parse_gedcom("0 @I1@ INDI\n1 BIRT\n2 SOUR @S1@\n1 NAME A\n");
  GedcomLine& indi = *doc.find_record("@I1@");
  set_or_update_fact(indi, "BIRT", "1908");
  GedcomLine& death = set_or_update_fact(indi, "DEAT", std::nullopt, "Pisa", "", " \t\xC2\xA0");
  EXPECT_EQ(death.level, 1);
  EXPECT_EQ(death.value, "");
  EXPECT_EQ(format_gedcom(doc), "0 @I1@ INDI\n1 BIRT\n2 SOUR @S1@\n2 DATE 1908\n1 NAME A\n1 DEAT\n2 PLAC Pisa\n");

  // Sub-lines sit one level below the fact as it was read, level jumps included.
  GedcomDocument jumped = parse_gedcom("0 @I1@ INDI\n3 RESI\n");
  set_or_update_fact(jumped.records[0], "RESI", std::nullopt, "Lucca");
  EXPECT_EQ(format_gedcom(jumped), "0 @I1@ INDI\n3 RESI\n4 PLAC Lucca\n");
  // Nothing to set still makes sure the fact exists.
  set_or_update_fact(jumped.records[0], "OCCU");
  EXPECT_EQ(format_gedcom(jumped), "0 @I1@ INDI\n3 RESI\n4 PLAC Lucca\n1 OCCU\n");
}

// A value that would not read back as the same single line would let a proposal add records.
TEST(GedcomFacts, RefusesWhatWouldNotReadBackAndChangesNothing) {
  GedcomDocument doc = parse_gedcom("0 @I1@ INDI\n1 BIRT\n2 DATE 1900\n");
  GedcomLine& indi = doc.records[0];
  const std::string before = format_gedcom(doc);
  EXPECT_EQ(invalid_message([&] { set_or_update_fact(indi, "BIRT", "1908", "Lucca\n0 @I9@ INDI"); }),
            "GEDCOM value must not contain a line break: 'Lucca\n0 @I9@ INDI'");
  EXPECT_EQ(invalid_message([&] { set_or_update_fact(indi, "BIRT", "1908\xE2\x80\xA8x"); }),
            "GEDCOM value must not contain a line break: '1908\xE2\x80\xA8x'");
  EXPECT_EQ(invalid_message([&] { set_or_update_fact(indi, "DEAT", std::nullopt, std::nullopt, "caf\xE9"); }),
            "GEDCOM value is not valid UTF-8");
  for (const std::string tag : {"", "BIRT X", "BIRT\n0", "B\xC3\x89"}) {
    EXPECT_EQ(invalid_message([&] { set_or_update_fact(indi, tag, "1908"); }), "invalid GEDCOM tag: '" + tag + "'");
  }
  EXPECT_EQ(format_gedcom(doc), before);
}

TEST(GedcomFacts, EditedTreeReadsBackTheSame) {
  GedcomDocument doc = parse_gedcom("0 @I1@ INDI\n1 NAME A\n0 TRLR\n");
  set_or_update_fact(*doc.find_record("@I1@"), "BIRT", iso_date_to_gedcom("1908-03-04"), "Lucca, Toscana",
                     "from evidence ep_fs_0a1b2c3d4e; HUMAN_GATE approved", "HUMAN_APPROVED");
  std::string text = format_gedcom(doc);
  EXPECT_EQ(describe(parse_gedcom(text)), describe(doc));
  EXPECT_EQ(format_gedcom(parse_gedcom(text)), text);
}

TEST(GedcomDates, IsoDatesBecomeGedcomDates) {
  const std::pair<std::string, std::string> cases[] = {
      {"1908-03-04", "4 MAR 1908"},
      {"1908-03", "MAR 1908"},
      {"1908", "1908"},
      {"1908-12-31", "31 DEC 1908"},
      {"1908-01-01", "1 JAN 1908"},
      {" 1908-03-04\t", "4 MAR 1908"},
      {"\xC2\xA0" "1908-03\xE3\x80\x80", "MAR 1908"},
      {"1908-3-4", "4 MAR 1908"},
      {"0908-01-10", "10 JAN 0908"},  // the year is copied as written
      {"1908-003-04", "4 MAR 1908"},
      {"1908-00000000000000000000011-1", "1 NOV 1908"},
      {"1908-03-00", "0 MAR 1908"},  // the day is not range-checked
      {"1908-03-99", "99 MAR 1908"},
      {"1908-13-01", "1908-13-01"},
      {"1908-00", "1908-00"},
      {"1908-99999999999999999999999", "1908-99999999999999999999999"},
      {"ABT 1900", "ABT 1900"},
      {"  ABT 1900 ", "ABT 1900"},
      {"4 MAR 1908", "4 MAR 1908"},
      {"1908-03-04-05", "1908-03-04-05"},
      {"1908-03-x", "1908-03-x"},
      {"1908--04", "1908--04"},
      {"-1908", "-1908"},
      {"1908-", "1908-"},
      {"+1908-03", "+1908-03"},
      {"1908-\xD9\xA3", "1908-\xD9\xA3"},  // an Arabic-Indic digit is not a month
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [iso, gedcom] : cases) {
    EXPECT_EQ(iso_date_to_gedcom(iso), gedcom) << "input '" << iso << "'";
  }
}

TEST(GedcomRewrite, GivesWhatLoadingEditingAndWritingTheTreeGives) {
  std::string royal = core::read_file(fs::path(VESK_CORPUS_DIR) / "gedcom" / "royal92.ged");
  std::string basic = core::read_file(fs::path(VESK_CORPUS_DIR) / "gedcom" / "basic.ged");
  std::string small =
      "\xEF\xBB\xBF" "0 HEAD\r\n\r\n0   @I1@ INDI\r\n1 BIRT\r\n3 SOUR x\r\n0 @I2@ INDI\r\n0 @I1@ NOTE dup\r\n0 TRLR";
  auto edit = [](GedcomLine& record) {
    set_or_update_fact(record, "BIRT", iso_date_to_gedcom("1908-03-04"), "Lucca",
                       "from evidence ep_1; HUMAN_GATE approved", "HUMAN_APPROVED");
  };
  const std::pair<const std::string*, std::string> cases[] = {
      {&royal, "@I1@"}, {&royal, "@I3010@"}, {&royal, "@F1@"}, {&basic, "@I2@"},
      {&basic, "@S0@"}, {&small, "@I1@"},    {&small, "@I2@"},
  };
  for (const auto& [text, xref] : cases) {
    SCOPED_TRACE(xref);
    GedcomDocument doc = parse_gedcom(*text);
    ASSERT_NE(doc.find_record(xref), nullptr);
    edit(*doc.find_record(xref));
    std::optional<std::string> rewritten = rewrite_record(*text, xref, edit);
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_EQ(*rewritten, format_gedcom(doc));
  }
  EXPECT_EQ(*rewrite_record(small, "@I1@", [](GedcomLine& r) { r.tag = r.tag + "_SEEN"; }),
            "0 HEAD\n0 @I1@ INDI_SEEN\n1 BIRT\n3 SOUR x\n0 @I2@ INDI\n0 @I1@ NOTE dup\n0 TRLR\n");

  int calls = 0;
  EXPECT_EQ(rewrite_record(small, "@I9@", [&](GedcomLine&) { ++calls; }), std::nullopt);
  EXPECT_EQ(rewrite_record(small, "", [&](GedcomLine&) { ++calls; }), std::nullopt);
  EXPECT_EQ(calls, 0);
  // The whole text is read before the edit, so the failures are those of reading it as a tree.
  auto refuse = [](GedcomLine&) { throw core::NotFound("edit refused"); };
  EXPECT_EQ(invalid_message([&] { rewrite_record("0 @I1@ INDI\n1 NAME x\n0 TRLR\n bad\n", "@I1@", refuse); }),
            "invalid GEDCOM line: ' bad' at line 4");
  EXPECT_EQ(invalid_message([&] { rewrite_record("1 NAME x\n", "@I1@", refuse); }),
            "GEDCOM line level 1 without parent: NAME at line 1");
  EXPECT_EQ(invalid_message([&] { rewrite_record("0 @I1@ INDI\n1 NOTE caf\xE9\n", "@I1@", refuse); }),
            "GEDCOM text is not valid UTF-8 at byte 22 (line 2)");
  EXPECT_THROW(rewrite_record(small, "@I1@", refuse), core::NotFound);
}

// Every sample file survives a read and write unchanged in structure; the expected outcome of each file is
// listed so that a new sample is looked at. (Their decoding is checked in gedcom_encoding_test.)
TEST(GedcomCorpus, EachSampleRoundTrips) {
  const fs::path folder = fs::path(VESK_CORPUS_DIR) / "gedcom";
  struct Expectation {
    std::string file;
    bool utf8 = true;          // false: the write is compared with the file in the encoding test only
    size_t changed_lines = 0;  // lines the first write respaces; the rest are written as read
  };
  const Expectation expected[] = {
      // UTF-16 little-endian with a byte-order mark.
      {"555SAMPLE16LE.ged", false},
      // ANSEL-encoded bytes (not UTF-8), carriage returns alone as line ends.
      {"TGC55C.ged", false},
      // UTF-8 with a byte-order mark, line feeds.
      {"basic.ged"},
      // Windows code page 1252, CR LF.
      {"ftw6_a31486.ged", false},
      // UTF-8 with a byte-order mark, CR LF, every line indented by its level.
      {"geni_issue166.ged", true, 60},
      // ANSEL, CR LF.
      {"heredis12_issue81.ged", false},
      // GEDCOM 7 sample, UTF-8 with a byte-order mark, extension tags.
      {"maximal70.ged"},
      // ASCII declared as ANSEL, line feeds, about 30,000 lines; dates padded with blanks keep them.
      {"royal92.ged", true, 1},
  };
  std::vector<std::string> listed;
  for (const Expectation& e : expected) listed.push_back(e.file);
  ASSERT_EQ(core::list_dir_sorted(folder), listed);

  for (const Expectation& e : expected) {
    SCOPED_TRACE(e.file);
    const fs::path path = folder / e.file;
    GedcomDocument first = load_gedcom(path);
    ASSERT_FALSE(first.records.empty());
    EXPECT_EQ(first.records.front().tag, "HEAD");
    EXPECT_EQ(first.records.back().tag, "TRLR");
    std::string written = format_gedcom(first);
    EXPECT_EQ(load_gedcom_formatted(path), written);
    // An edit of the first individual through the file matches the same edit of the loaded tree.
    const GedcomLine* indi = first.individuals().empty() ? nullptr : first.individuals().front();
    if (indi) {
      auto edit = [](GedcomLine& r) { set_or_update_fact(r, "RESI", "1 JAN 1900", "Lucca"); };
      GedcomDocument edited = first;
      edit(*edited.find_record(indi->xref));
      EXPECT_EQ(rewrite_record_in_file(path, indi->xref, edit), format_gedcom(edited));
    }
    GedcomDocument second = parse_gedcom(written);
    EXPECT_EQ(describe(second), describe(first));
    EXPECT_EQ(format_gedcom(second), written);
    if (!e.utf8) continue;
    // Line for line, the write differs from the file only in blanks (runs between fields became one, those
    // before the level went) and in the header's CHAR, which now says UTF-8.
    std::string original = core::read_file(path);
    if (original.starts_with("\xEF\xBB\xBF")) original.erase(0, 3);
    std::vector<std::string_view> read_lines = core::split_lines(original);
    for (std::string_view& line : read_lines) {
      if (line.ends_with('\r')) line.remove_suffix(1);  // CR LF files
    }
    std::vector<std::string_view> written_lines = core::split_lines(written);
    ASSERT_EQ(written_lines.size(), read_lines.size());
    size_t changed = 0;
    for (size_t i = 0; i < read_lines.size(); ++i) {
      if (written_lines[i] == read_lines[i]) continue;
      ++changed;
      if (read_lines[i].starts_with("1 CHAR ")) {
        EXPECT_EQ(written_lines[i], "1 CHAR UTF-8");
        continue;
      }
      auto without_blanks = [](std::string_view line) {
        std::string out;
        for (char c : line) {
          if (c != ' ') out += c;
        }
        return out;
      };
      EXPECT_LT(written_lines[i].size(), read_lines[i].size());
      EXPECT_EQ(without_blanks(written_lines[i]), without_blanks(read_lines[i]));
    }
    EXPECT_EQ(changed, e.changed_lines);
  }
}
