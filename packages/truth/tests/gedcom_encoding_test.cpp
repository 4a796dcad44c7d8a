// Character sets of GEDCOM files, lossless values and failures that name their line.

#include "truth/gedcom.hpp"
#include "truth/truth.hpp"
#include "truth_test_support.hpp"

#include <iconv.h>

#include <string>
#include <vector>

namespace vesk::truth::testing {
namespace {

template <typename F>
std::string invalid_message(F&& call) {
  try {
    call();
  } catch (const core::InvalidValue& e) {
    return e.what();
  }
  return "<no InvalidValue thrown>";
}

// Convert UTF-8 to another character set with the C library, as a second opinion on the reader's own decoding.
std::string iconv_to(const std::string& text, const char* to, const char* from = "UTF-8") {
  iconv_t cd = ::iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << to;
  std::string out(text.size() * 4 + 16, '\0');
  char* in_p = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* out_p = out.data();
  size_t out_left = out.size();
  size_t r = ::iconv(cd, &in_p, &in_left, &out_p, &out_left);
  EXPECT_NE(r, static_cast<size_t>(-1)) << to;
  ::iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

struct Plain {
  long long level;
  std::string tag;
  std::string value;
};

// An independent reading of decoded text: lines split at CR, LF or CR LF, leading blanks dropped, then level,
// optional xref and tag split at blanks, and the value after exactly one blank.
std::vector<Plain> plain_lines(std::string text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  std::vector<Plain> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos) continue;
    size_t level_end = line.find(' ', i);
    Plain p{std::stoll(line.substr(i, level_end - i)), "", ""};
    i = line.find_first_not_of(' ', level_end);
    if (line[i] == '@') i = line.find_first_not_of(' ', line.find('@', i + 1) + 1);
    size_t tag_end = line.find(' ', i);
    p.tag = line.substr(i, tag_end == std::string::npos ? std::string::npos : tag_end - i);
    if (tag_end != std::string::npos) p.value = line.substr(tag_end + 1);
    out.push_back(p);
  }
  return out;
}

bool is_ascii(const std::string& s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool has_line(const GedcomDocument& doc, const std::string& tag, const std::string& value) {
  for (const GedcomLine* l : iter_lines(doc)) {
    if (l->tag == tag && l->value == value) return true;
  }
  return false;
}

class GedcomEncodings : public TruthVault {
 protected:
  // Import a file into project "p" and return the stored tree and what import said.
  std::pair<std::string, std::string> import(const fs::path& source) {
    std::string note;
    import_gedcom(at(), source, "operator", std::nullopt, [&](const std::string& n) { note = n; });
    return {tree(), note};
  }
};

// Every real sample imports; the stored tree reads back to the same records, tags and decoded values.
TEST_F(GedcomEncodings, RealSamplesImportAndReadBackTheSame) {
  const fs::path folder = fs::path(VESK_CORPUS_DIR) / "gedcom";
  struct Sample {
    std::string file;
    const char* decoded_by;  // character set for the independent reading; null: compare non-ASCII lines by tag only
    std::string note;
    std::vector<std::pair<std::string, std::string>> spots;  // tag and decoded value of some line
  };
  const Sample samples[] = {
      {"heredis12_issue81.ged", nullptr, "converted from ANSEL to UTF-8",
       {{"NAME", "Dolor\xC3\xA8s/./"}, {"NAME", "Therese/VACQU\xC3\x89/"}, {"CORP", "BSD Concept \xC2\xA9"}}},
      {"ftw6_a31486.ged", "CP1252", "converted from CP1252 to UTF-8 (declared ANSI)",
       {{"NOTE", "Br\xC3\xB8" "derbund WFT Vol. 3, Ed. 1, Tree #5321, Date of Import: Dec 13, 1996"}}},
      {"555SAMPLE16LE.ged", "UTF-16", "converted from UTF-16LE to UTF-8",
       {{"NAME", "Reldon Poulson"}, {"CHAR", "UTF-8"}}},
      {"geni_issue166.ged", "UTF-8", "", {{"NAME", "Harald /Unander/"}}},
      // CR-only line ends; every ANSEL character, marks composed where a precomposed letter exists.
      {"TGC55C.ged", nullptr, "converted from ANSEL to UTF-8",
       {{"COPR", "\xC2\xA9 1997 by H. Eichmann, parts \xC2\xA9 1999-2000 by J. A. Nairn."},
        {"CONT", "     \xE1\xBA\xA2" "B\xCC\x89" "C\xCC\x89" "D\xCC\x89" "\xE1\xBA\xBA" "F\xCC\x89" "G\xCC\x89"
                 "H\xCC\x89" "\xE1\xBB\x88" "J\xCC\x89" "K\xCC\x89" "L\xCC\x89" "M\xCC\x89"}}},
      {"royal92.ged", "UTF-8", "header CHAR ANSEL set to UTF-8 (the text is plain ASCII)", {}},
      {"basic.ged", "UTF-8", "", {}},
      {"maximal70.ged", "UTF-8", "", {}},
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.file);
    const fs::path path = folder / s.file;
    auto [stored, note] = import(path);
    EXPECT_EQ(note, s.note);
    EXPECT_TRUE(core::is_valid_utf8(stored));
    GedcomDocument loaded = load_gedcom(path);
    GedcomDocument back = parse_gedcom(stored);
    EXPECT_EQ(format_gedcom(back), stored);
    EXPECT_EQ(format_gedcom(loaded), stored);
    ASSERT_FALSE(back.records.empty());
    EXPECT_EQ(back.records.front().tag, "HEAD");
    EXPECT_EQ(back.records.back().tag, "TRLR");
    for (const auto& [tag, value] : s.spots) EXPECT_TRUE(has_line(back, tag, value)) << tag << " " << value;

    // Line for line against an independent reading of the original: the header's CHAR (and its VERS) say
    // UTF-8 now, everything else is as it was.
    std::string original = core::read_file(path);
    std::string decoded = s.decoded_by ? iconv_to(original, "UTF-8", s.decoded_by) : original;
    std::vector<Plain> expected = plain_lines(decoded);
    std::vector<const GedcomLine*> lines = iter_lines(back);
    size_t j = 0;
    bool after_char = false;
    for (const Plain& p : expected) {
      if (after_char && p.level > 1) continue;
      after_char = false;
      ASSERT_LT(j, lines.size());
      const GedcomLine& got = *lines[j++];
      EXPECT_EQ(got.level, p.level);
      EXPECT_EQ(got.tag, p.tag);
      if (p.tag == "CHAR" && p.level == 1) {
        after_char = p.value != "UTF-8";
        EXPECT_EQ(got.value, "UTF-8");
      } else if (s.decoded_by || is_ascii(p.value)) {
        EXPECT_EQ(got.value, p.value) << "line " << j;
      }
    }
    EXPECT_EQ(j, lines.size());
  }
}

TEST_F(GedcomEncodings, EveryCharacterSetIsConvertedAndSaysSo) {
  const std::string names = "J\xC3\xBCrgen M\xC3\xBCller \xC3\xA9t\xC3\xA9";  // Jürgen Müller été
  struct Case {
    std::string label;
    std::string bytes;
    std::string note;
    std::string value;  // of the NAME line
  };
  const std::string body = "0 @I1@ INDI\r\n1 NAME " + names + "\r\n0 TRLR\r\n";
  const std::string emoji = "0 HEAD\n0 @I1@ INDI\n1 NAME \xF0\x9F\x8C\xB3 " + names + "\n0 TRLR\n";
  const Case cases[] = {
      {"UTF-16LE without byte-order mark", iconv_to(emoji, "UTF-16LE"), "converted from UTF-16LE to UTF-8",
       "\xF0\x9F\x8C\xB3 " + names},
      {"UTF-16BE with byte-order mark", "\xFE\xFF" + iconv_to(emoji, "UTF-16BE"), "converted from UTF-16BE to UTF-8",
       "\xF0\x9F\x8C\xB3 " + names},
      {"UTF-16BE without byte-order mark", iconv_to(emoji, "UTF-16BE"), "converted from UTF-16BE to UTF-8",
       "\xF0\x9F\x8C\xB3 " + names},
      {"IBM PC code page 437", iconv_to("0 HEAD\r\n1 CHAR IBMPC\r\n" + body, "CP437"),
       "converted from CP437 to UTF-8 (declared IBMPC)", names},
      {"Mac Roman", iconv_to("0 HEAD\r1 CHAR MACINTOSH\r" + body, "MACINTOSH"),
       "converted from MACINTOSH to UTF-8", names},
      {"Windows code page named by VERS", "0 HEAD\n1 CHAR ANSI\n2 VERS 1250\n0 @I1@ INDI\n1 NAME Ma\xB9" "a\n0 TRLR\n",
       "converted from CP1250 to UTF-8 (declared ANSI 1250)", "Ma\xC4\x85" "a"},
      {"IBM WINDOWS", iconv_to("0 HEAD\n1 CHAR IBM WINDOWS\n" + body, "CP1252"),
       "converted from CP1252 to UTF-8 (declared IBM WINDOWS)", names},
      // ANSEL marks stand before their letter; they follow it in UTF-8, composed where Unicode has the letter.
      {"ANSEL marks", "0 HEAD\n1 CHAR ANSEL\n0 @I1@ INDI\n1 NAME \xE2" "e\xE8u \xF2\xE3" "e \xE9q \xE8\n0 TRLR\n",
       "converted from ANSEL to UTF-8",
       "\xC3\xA9\xC3\xBC \xE1\xBB\x87 q\xCC\x8C \xCC\x88"},  // é ü ệ q̌ and a lone mark at the end
      // The declaration is checked against the bytes: 0x80 is no ANSEL character but the euro sign of CP1252.
      {"declared ANSEL, bytes of CP1252", "0 HEAD\n1 CHAR ANSEL\n0 @I1@ INDI\n1 NAME \x80 5 caf\xE9\n0 TRLR\n",
       "converted from CP1252 to UTF-8 (declared ANSEL)", "\xE2\x82\xAC 5 caf\xC3\xA9"},
      {"declared ANSEL, bytes of UTF-8", "0 HEAD\n1 CHAR ANSEL\n" + body, "header CHAR ANSEL set to UTF-8 (the text is UTF-8)",
       names},
      {"declared ASCII, plain ASCII", "0 HEAD\n1 CHAR ASCII\n0 @I1@ INDI\n1 NAME Ann\n0 TRLR\n",
       "header CHAR ASCII set to UTF-8 (the text is plain ASCII)", "Ann"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write(root / "in.ged", c.bytes);
    auto [stored, note] = import(root / "in.ged");
    EXPECT_EQ(note, c.note);
    GedcomDocument doc = parse_gedcom(stored);
    ASSERT_NE(doc.find_record("@I1@"), nullptr);
    EXPECT_EQ(get_name(*doc.find_record("@I1@")), c.value);
    const GedcomLine* head = doc.find_record("@I1@") == &doc.records[0] ? nullptr : &doc.records[0];
    if (head && head->child("CHAR")) {
      EXPECT_EQ(head->child("CHAR")->value, "UTF-8");
      EXPECT_TRUE(head->child("CHAR")->children.empty());  // the VERS of the old character set is gone
    }
  }
}

TEST_F(GedcomEncodings, UndecodableBytesNameTheLineAndTheEncodingAndWriteNothing) {
  write_tree(ANNA_TREE);
  struct Case {
    std::string bytes;
    std::string message;  // {} stands for the path
  };
  const Case cases[] = {
      {"0 HEAD\r\n1 CHAR ANSI\r\n\r\n1 NOTE a\x81z\r\n", "GEDCOM file is not valid CP1252 at byte 31: {} (line 4)"},
      {"0 HEAD\r1 CHAR ANSEL\r1 NOTE ok\r1 NOTE \xE2" "e\x81\r", "GEDCOM file is not valid ANSEL at byte 39: {} (line 4)"},
      {"0 HEAD\n1 CHAR UTF-8\n1 NOTE caf\xE9\n", "GEDCOM file is not valid UTF-8 at byte 30: {} (line 3)"},
      {"0 HEAD\n1 CHAR ASCII\n1 NOTE \x81\n", "GEDCOM file is not valid ASCII at byte 27: {} (line 3)"},
      {iconv_to("0 HEAD\n1 NOTE a\n", "UTF-16LE") + std::string("\x00\xD8\x41\x00", 4),
       "GEDCOM file is not valid UTF-16LE at byte 32: {} (line 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    write(root / "bad.ged", c.bytes);
    std::string message = c.message;
    message.replace(message.find("{}"), 2, (root / "bad.ged").string());
    auto before = snapshot(root);
    EXPECT_EQ(invalid_message([&] { import_gedcom(at(), root / "bad.ged", "operator", std::nullopt); }), message);
    EXPECT_EQ(snapshot(root), before);
    EXPECT_EQ(invalid_message([&] { load_gedcom(root / "bad.ged"); }), message);
  }
  EXPECT_EQ(tree(), ANNA_TREE);
}

// Conversion goes a piece at a time: lines across the pieces' edges, and failures past the first piece, must
// come out as from one whole.
TEST_F(GedcomEncodings, LargeFilesConvertAcrossPieces) {
  for (const char* end : {"\r\n", "\r", "\n"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(end)));
    std::string utf8 = "0 HEAD\n1 CHAR UTF-8\n";
    std::string cp1252 = std::string("0 HEAD") + end + "1 CHAR ANSI" + end;
    for (int i = 0; i < 40000; ++i) {
      std::string n = std::to_string(i);
      utf8 += "0 @I" + n + "@ INDI\n1 NAME J\xC3\xBCrgen /M\xC3\xBCller " + n + "/\n";
      cp1252 += "0 @I" + n + "@ INDI" + end + "1 NAME J\xFCrgen /M\xFCller " + n + "/" + end;
    }
    write(root / "big.ged", cp1252 + "0 TRLR" + end);
    EXPECT_EQ(load_gedcom_formatted(root / "big.ged"), utf8 + "0 TRLR\n");
    write(root / "big.ged", cp1252 + "0 @X@ NOTE \x81" + end);
    EXPECT_EQ(invalid_message([&] { load_gedcom(root / "big.ged"); }),
              "GEDCOM file is not valid CP1252 at byte " + std::to_string(cp1252.size() + 11) + ": " +
                  (root / "big.ged").string() + " (line 80003)");
  }
  std::string text = "0 HEAD\n";
  for (int i = 0; i < 30000; ++i) text += "1 NOTE \xC3\xA9t\xC3\xA9 " + std::to_string(i) + "\n";
  write(root / "wide.ged", iconv_to(text + "0 TRLR\n", "UTF-16LE"));
  EXPECT_EQ(load_gedcom_formatted(root / "wide.ged"), text + "0 TRLR\n");
}

// Text is read back exactly as written: one delimiter after the tag, every further blank is the value's.
TEST_F(GedcomEncodings, ValuesKeepTheirBlanksAndContinuationsReadBackExactly) {
  const std::string text =
      "0 @N1@ NOTE Robert\n1 CONC  de Bruce\n1 CONT   indented\n1 CONT\n1 CONC trailing \n"
      "0 @I1@ INDI\n1 NAME  Two  blanks\n2 DATE   1900\n";
  write(root / "conc.ged", text);
  GedcomDocument doc = load_gedcom(root / "conc.ged");
  const GedcomLine& note = doc.records[0];
  std::string joined = note.value;
  for (const GedcomLine& c : note.children) joined += (c.tag == "CONT" ? "\n" : "") + c.value;
  EXPECT_EQ(joined, "Robert de Bruce\n  indented\ntrailing ");
  EXPECT_EQ(get_name(doc.records[1]), " Two  blanks");
  EXPECT_EQ(format_gedcom(doc), text);
  EXPECT_EQ(load_gedcom_formatted(root / "conc.ged"), text);
  // Runs of blanks between level, xref and tag still fold; blanks before the level go.
  EXPECT_EQ(format_gedcom(parse_gedcom("  0   @I1@\t INDI\n\t 1  NAME \tx\n")), "0 @I1@ INDI\n1 NAME \tx\n");
}

TEST_F(GedcomEncodings, ParseFailuresNameTheLineAndTheFile) {
  const fs::path path = root / "family.ged";
  struct Case {
    std::string text;
    std::string message;  // without the place
    size_t line;
  };
  const Case cases[] = {
      {"0 HEAD\r\n\r\n1 SOUR x\r\nbad line\r\n", "invalid GEDCOM line: 'bad line'", 4},
      {"0 HEAD\r1 SOUR x\r\r0 TRLR\r2: x\r", "invalid GEDCOM line: '2: x'", 5},
      {"\xEF\xBB\xBF\n\n1 NAME x\n", "GEDCOM line level 1 without parent: NAME", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    write(path, c.text);
    const std::string at = " at line " + std::to_string(c.line);
    EXPECT_EQ(invalid_message([&] { parse_gedcom(c.text); }), c.message + at);
    EXPECT_EQ(invalid_message([&] { load_gedcom(path); }), c.message + at + " of " + path.string());
    EXPECT_EQ(invalid_message([&] { load_gedcom_formatted(path); }), c.message + at + " of " + path.string());
    EXPECT_EQ(invalid_message([&] { rewrite_record_in_file(path, "@I1@", [](GedcomLine&) {}); }),
              c.message + at + " of " + path.string());
  }
}

TEST_F(GedcomEncodings, ImportSaysWhatItDidOnStandardError) {
  write(root / "ansel.ged", "0 HEAD\r\n1 CHAR ANSEL\r\n0 @I1@ INDI\r\n1 NAME Ren\xE2" "e\r\n0 TRLR\r\n");
  Outcome r = run_vesk(root, {"truth", "import", (root / "ansel.ged").string(), "--project", "p"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "converted from ANSEL to UTF-8\n");
  EXPECT_EQ(tree(), "0 HEAD\n1 CHAR UTF-8\n0 @I1@ INDI\n1 NAME Ren\xC3\xA9\n0 TRLR\n");
  write(root / "utf8.ged", ANNA_TREE);
  r = run_vesk(root, {"truth", "import", (root / "utf8.ged").string(), "--project", "p"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace vesk::truth::testing
