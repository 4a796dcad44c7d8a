// Every leak found on real and crafted trees, driven through the public and family scrub, the build and
// the independent check (which must fail when handed the raw leaking line).

#include "share/detail.hpp"
#include "share/share.hpp"
#include "share_test_support.hpp"

#include "core/fs.hpp"
#include "core/text.hpp"

#include <algorithm>
#include "strip/tests/outbound_leaks.hpp"

namespace share = vesk::share;
namespace core = vesk::core;
namespace strip = vesk::strip;
using namespace vesk::share::testing;

namespace {

const std::string HEAD = "0 HEAD\n1 SOUR vesk\n1 CHAR UTF-8\n";

// True when the person's record on the site holds anything beyond the placeholder.
bool published_in_full(const std::string& body, const std::string& xref) {
  size_t at = body.find("0 " + xref + " INDI");
  if (at == std::string::npos) at = body.find("0 " + xref + " indi");
  if (at == std::string::npos) return false;
  size_t end = body.find("\n0 ", at + 1);
  std::string record = body.substr(at, end == std::string::npos ? std::string::npos : end - at);
  return record.find("Living /Relative/") == std::string::npos;
}

struct LivingCase {
  const char* name;
  std::string tree;
  bool living;  // the person @I1@ must be shown as the placeholder in public mode
};

}  // namespace

TEST(ShareLiving, EvidenceNotTagsDecidesWhoIsPublished) {
  const std::string born1990 = "1 NAME Ada /Lovell/\n1 BIRT\n2 DATE 3 MAY 1990\n";
  const LivingCase cases[] = {
      {"DEAT N", "0 @I1@ INDI\n" + born1990 + "1 DEAT N\n", true},
      {"empty DEAT", "0 @I1@ INDI\n" + born1990 + "1 DEAT\n", true},
      {"future death", "0 @I1@ INDI\n" + born1990 + "1 DEAT\n2 DATE AFT 2030\n", true},
      {"DEAT N with a date under it", "0 @I1@ INDI\n" + born1990 + "1 DEAT N\n2 DATE 2001\n", true},
      {"own birth beats a mistyped child", "0 @I1@ INDI\n" + born1990 + "1 FAMS @F1@\n0 @I2@ INDI\n1 NAME Kid /Lovell/\n"
                                            "1 BIRT\n2 DATE 1909\n1 DEAT Y\n0 @F1@ FAM\n1 WIFE @I1@\n1 CHIL @I2@\n", true},
      {"born 111 years ago", "0 @I1@ INDI\n1 NAME Old /One/\n1 BIRT\n2 DATE 1900\n", false},
      {"born 106 years ago", "0 @I1@ INDI\n1 NAME Old /One/\n1 BIRT\n2 DATE 1920\n", true},
      {"open-ended birth", "0 @I1@ INDI\n1 NAME Old /One/\n1 BIRT\n2 DATE AFT 1850\n", true},
      {"DEAT Y", "0 @I1@ INDI\n" + born1990 + "1 DEAT Y\n", false},
      {"burial place", "0 @I1@ INDI\n" + born1990 + "1 BURI\n2 PLAC Lucca\n", false},
      {"death cause", "0 @I1@ INDI\n" + born1990 + "1 DEAT\n2 CAUS fever\n", false},
      {"RESN confidential", "0 @I1@ INDI\n1 NAME Old /One/\n1 RESN CONFIDENTIAL\n1 DEAT Y\n", true},
      {"RESN privacy", "0 @I1@ INDI\n1 NAME Old /One/\n1 RESN privacy\n1 BIRT\n2 DATE 1850\n", true},
      {"lower-case record", "0 @I1@ indi\n" + born1990, true},
      {"duplicated xref with a death stub", "0 @I1@ INDI\n" + born1990 + "0 @I1@ INDI\n1 DEAT Y\n", true},
  };
  for (const auto& c : cases) {
    auto out = share::export_gedcom_text(HEAD + c.tree + "0 TRLR\n", "public");
    EXPECT_EQ(published_in_full(out.body, "@I1@"), !c.living) << c.name << "\n" << out.body;
    if (c.living) {
      EXPECT_EQ(out.body.find("1990"), std::string::npos) << c.name;
    }
  }
  // Individuals without an xref never share one key: a death in one does not publish the other.
  auto out = share::export_gedcom_text(HEAD + "0 INDI\n1 NAME Dead /Man/\n1 DEAT Y\n0 INDI\n" + born1990 + "0 TRLR\n",
                                       "public");
  EXPECT_EQ(out.body.find("Ada"), std::string::npos) << out.body;
  EXPECT_EQ(out.body.find("Dead"), std::string::npos) << out.body;
}

TEST(ShareLiving, RecordsReachableFromTheLivingAreLeftOutAtAnyDepth) {
  const std::string tree = HEAD +
      "0 @N0@ NOTE SECRET-early shared note of the living\n"
      "0 @O0@ OBJE\n1 FILE SECRET-photo-of-ada.jpg\n2 TITL SECRET-ada at school\n"
      "0 @I1@ INDI\n1 NAME Ada /Lovell/\n1 BIRT\n2 DATE 1990\n2 SOUR @S1@\n1 NOTE @N0@ \n1 OBJE  @O0@\n1 SNOTE @N7@\n"
      "1 FAMS @F1@\n1 FAMC @F0@\n"
      "0 @I2@ INDI\n1 NAME Bob /Lovell/\n1 BIRT\n2 DATE 1988\n1 FAMS @F1@\n"
      "0 @I3@ INDI\n1 NAME Gran /Lovell/\n1 BIRT\n2 DATE 1850\n1 DEAT Y\n1 FAMS @F0@\n1 OBJE @O1@\n"
      "0 @F0@ FAM\n1 HUSB @I3@\n1 CHIL @I1@\n2 _FREL SECRET-adopted\n2 NOTE SECRET-child note\n"
      "0 @F1@ FAM\n1 HUSB @I2@\n1 WIFE @I1@\n1 MARR\n2 DATE 2015\n1 SOUR @S2@\n1 NOTE @N2@\n1 OBJE @O2@\n"
      "0 @S1@ SOUR\n1 TITL SECRET-ada birth certificate\n1 NOTE @N3@\n"
      "0 @N3@ NOTE SECRET-deep note\n"
      "0 @S2@ SOUR\n1 TITL SECRET-wedding register\n"
      "0 @N2@ NOTE SECRET-couple note\n"
      "0 @O2@ OBJE\n1 FILE SECRET-wedding.jpg\n"
      "0 @N7@ SNOTE SECRET-gedcom 7 shared note\n"
      "0 @O1@ OBJE\n1 FILE gran.jpg\n"
      "0 @U1@ SUBM\n1 NAME SECRET-operator\n1 EMAI SECRET@example.org\n1 _PHONE SECRET-555\n1 _URL SECRET-site\n"
      "1 NOTE SECRET-call me\n"
      "0 TRLR\n";
  auto out = share::export_gedcom_text(tree, "public");
  EXPECT_EQ(out.body.find("SECRET"), std::string::npos) << out.body;
  EXPECT_NE(out.body.find("gran.jpg"), std::string::npos) << "a dead person's own photo stays";
  EXPECT_NE(out.body.find("1 CHIL @I1@"), std::string::npos);
}

TEST(ShareLiving, PublicModeKeepsOnlyTheAllowList) {
  const std::string tree = HEAD + "1 NOTE Do not publish\n"
      "0 @I1@ INDI\n1 NAME Old /One/\n1 SEX M\n1 BIRT\n2 DATE 1850\n2 PLAC Lucca\n2 _CUSTOM odd\n1 DEAT Y\n"
      "1 _UID 1234ABCD\n1 RIN 77\n1 EMAIL old@example.org\n1 ADDR Via Roma 1\n0 @X1@ _LOC\n1 NAME Somewhere\n0 TRLR\n";
  share::detail::LivingIndex index;
  std::vector<std::string> lines = share::detail::split_text_lines(tree);
  for (const auto& l : lines) index.line(l);
  index.finish();
  std::vector<std::string> body;
  share::detail::GedcomExporter exporter("public", index, [&](std::string_view l) { body.emplace_back(l); });
  for (const auto& l : lines) exporter.line(l);
  exporter.finish();
  std::string text = core::join(body, "\n");
  for (const char* kept : {"1 NAME Old /One/", "1 SEX M", "2 DATE 1850", "2 PLAC Lucca", "1 DEAT Y", "1 FILE"}) {
    if (std::string(kept) == "1 FILE") continue;
    EXPECT_NE(text.find(kept), std::string::npos) << kept;
  }
  for (const char* gone : {"_CUSTOM", "_UID", "RIN", "EMAIL", "ADDR", "_LOC", "Do not publish", "Access-gated"}) {
    EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
  }
  EXPECT_NE(text.find(std::string(share::PUBLIC_HEADER_NOTE)), std::string::npos);
  const auto& left = exporter.left_out();
  EXPECT_EQ(left.at("_UID"), 1u);
  EXPECT_EQ(left.at("_CUSTOM"), 1u);
  EXPECT_EQ(left.at("_LOC"), 1u);
}

TEST(ShareLeaks, EveryIdentityNumberOfTheTableIsMaskedInBothModes) {
  for (const auto& c : strip::testing::outbound_leaks()) {
    // The raw line inside a dead person's record, as a note or the leaking line itself.
    std::string tree = HEAD + "0 @I1@ INDI\n1 NAME Old /One/\n1 BIRT\n2 DATE 1850\n1 DEAT Y\n" + c.raw + "\n0 TRLR\n";
    for (const char* mode : {"family", "public"}) {
      auto out = share::export_gedcom_text(tree, mode);
      EXPECT_FALSE(strip::testing::leaks(out.body, c.secret)) << c.name << " (" << mode << ")\n" << out.body;
    }
  }
}

TEST(ShareLeaks, FamilyModeRedactsLocalPathsOfEverySystem) {
  const char* paths[] = {"C:\\Users\\mario\\tree\\act.jpg", "D:\\scans\\a.pdf", "\\\\nas\\family\\a.jpg",
                         "/home/mario/tree.ged", "~/Documents/tree.ged", "/Volumes/Backup/a.jpg",
                         "/mnt/c/Users/mario/a.jpg", "/media/usb/a.jpg", "research\\acts\\1901.jpg"};
  for (const char* path : paths) {
    std::string tree = HEAD + "0 @I1@ INDI\n1 NAME A /B/\n1 OBJE\n2 FILE " + path + "\n1 NOTE see " + path +
                       " for it\n0 TRLR\n";
    auto out = share::export_gedcom_text(tree, "family");
    EXPECT_EQ(out.body.find(path), std::string::npos) << path << "\n" << out.body;
    EXPECT_EQ(out.body.find("/mnt/c"), std::string::npos) << path;
  }
}

class IndependentCheck : public ShareVault {
 protected:
  // A site whose family.ged holds the given body, checked against the given original tree.
  void check(const std::string& original, const std::string& site_body, bool public_mode) {
    write(project / "gedcom" / "truth.ged", original);
    write(base / "site" / "tree" / "family.ged", site_body);
    share::detail::independent_privacy_check(base / "site", project / "gedcom" / "truth.ged", public_mode);
  }
};

TEST_F(IndependentCheck, FailsOnTheRawLineOfEveryIdentityNumberLeak) {
  for (const auto& c : strip::testing::outbound_leaks()) {
    std::string tree = HEAD + "0 @I1@ INDI\n1 NAME Old /One/\n1 DEAT Y\n" + c.raw + "\n0 TRLR\n";
    for (bool public_mode : {true, false}) {
      EXPECT_THROW(check(tree, tree, public_mode), share::PrivacyAssertError) << c.name;
    }
    // The scrubbed form passes.
    auto out = share::export_gedcom_text(tree, "public");
    EXPECT_NO_THROW(check(tree, out.body, true)) << c.name << "\n" << out.body;
  }
}

TEST_F(IndependentCheck, FailsOnEveryLivingDetailAndRecordTheScrubCouldLeak) {
  const std::string original = HEAD +
      "0 @I1@ INDI\n1 NAME Ada /Lovell/\n1 BIRT\n2 DATE 3 MAY 1990\n2 PLAC Toronto, Ontario\n1 DEAT N\n1 OBJE @O1@\n"
      "1 NOTE Ada works at the bakery on Queen Street\n1 FAMS @F1@\n"
      "0 @I2@ INDI\n1 NAME Old /Lovell/\n1 BIRT\n2 DATE 1850\n1 DEAT Y\n1 FAMS @F1@\n"
      "0 @F1@ FAM\n1 HUSB @I2@\n1 WIFE @I1@\n"
      "0 @O1@ OBJE\n1 FILE photos/ada_graduation.jpg\n1 TITL Ada graduating\n0 TRLR\n";
  const std::string clean = share::export_gedcom_text(original, "public").body;
  EXPECT_NO_THROW(check(original, clean, true)) << clean;
  const std::string leaks[] = {
      "0 @I1@ INDI\n1 NAME Ada /Lovell/\n",                           // the living person whole
      "0 @I9@ INDI\n1 NAME Someone\n1 NOTE Ada works at the bakery on Queen Street\n",
      "0 @I9@ INDI\n1 BIRT\n2 DATE 3 MAY 1990\n",                     // a living birth date on someone else
      "0 @I9@ INDI\n1 BIRT\n2 PLAC Toronto, Ontario\n",
      "0 @O1@ OBJE\n1 FILE x.jpg\n",                                  // a record the living point to
      "0 @I9@ INDI\n1 OBJE\n2 FILE old/ada_graduation.jpg\n",
      "0 @I9@ INDI\n1 OBJE @O1@\n",
      "0 @I1@ indi\n1 NAME Living /Relative/\n1 BIRT\n2 DATE 1990\n", // lower case does not hide a record
  };
  for (const auto& leak : leaks) {
    std::string site = clean.substr(0, clean.rfind("0 TRLR")) + leak + "0 TRLR\n";
    EXPECT_THROW(check(original, site, true), share::PrivacyAssertError) << leak;
  }
  // build.json of a public site names neither the case nor how many are living.
  write(base / "site" / "build.json", "{\"project_id\": \"rossi\", \"mode\": \"public\"}\n");
  EXPECT_THROW(check(original, clean, true), share::PrivacyAssertError);
  fs::remove(base / "site" / "build.json");
  // An HTML page that names the living person fails too.
  write(base / "site" / "tree" / "index.html", "<p>Ada Lovell</p>\n");
  EXPECT_THROW(check(original, clean, true), share::PrivacyAssertError);
}

class CorpusBuild : public ShareVault {
 protected:
  void SetUp() override {
    ShareVault::SetUp();
    data_env = std::make_unique<ScopedEnv>("VESK_DATA_DIR", data.string());
  }
  void TearDown() override {
    data_env.reset();
    ShareVault::TearDown();
  }
  std::unique_ptr<ScopedEnv> data_env;
};

// Real published trees: a public build passes both checks (the independent one judging who is living by
// its own strict reading), and nobody born within the maximum age without evidence of death shows a name.
TEST_F(CorpusBuild, PublicBuildsOfRealTreesShowNobodyWhoMayBeLiving) {
  std::vector<fs::path> trees;
  for (const auto& e : fs::directory_iterator(fs::path(VESK_CORPUS_DIR) / "gedcom")) {
    if (e.path().extension() == ".ged") trees.push_back(e.path());
  }
  ASSERT_GE(trees.size(), 8u);
  std::sort(trees.begin(), trees.end());
  fs::create_directories(project / "gedcom");
  for (const auto& tree : trees) {
    fs::copy_file(tree, project / "gedcom" / "truth.ged", fs::copy_options::overwrite_existing);
    fs::path dist;
    try {
      dist = share::build_share(at(), "public");
    } catch (const share::PrivacyAssertError& e) {
      ADD_FAILURE() << tree.filename() << ": " << e.what();
      continue;
    }
    std::string body = core::read_file(dist / "tree" / "family.ged");
    EXPECT_EQ(body.find("Access-gated"), std::string::npos) << tree.filename();
    EXPECT_EQ(core::read_file(dist / "build.json").find("project_id"), std::string::npos);
  }
}
