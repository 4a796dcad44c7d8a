#include "share/detail.hpp"
#include "share/share.hpp"
#include "share_test_support.hpp"

#include "core/text.hpp"

#include <sys/stat.h>

namespace share = vesk::share;
namespace core = vesk::core;
using namespace vesk::share::testing;

namespace {

const int CUT = share::LIVING_BIRTH_YEAR_CUTOFF;
const std::string RECENT = std::to_string(CUT + 20);  // a year that shows nothing, even as a child's birth

std::vector<std::string> living_of(const std::string& tree) { return share::export_gedcom_text(tree, "family").living; }

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

}  // namespace

// Who is living, judged on evidence from the whole tree, with xrefs as real exports write them.
TEST(SharePrivacyLiving, EvidenceFromOwnEventsFamiliesAndChildren) {
  struct Case {
    std::string name;
    std::string tree;
    std::vector<std::string> living;
  } cases[] = {
      {"burial and baptism but no death or birth",
       "0 HEAD\n0 @P1@ INDI\n1 NAME Carlo /Stuart/\n1 BAPM\n2 DATE 20 MAR 1615\n1 BURI\n2 DATE 1680\n0 TRLR\n", {}},
      {"baptism alone, before the cut-off", "0 HEAD\n0 @I0001@ INDI\n1 BAPM\n2 DATE 1615\n0 TRLR\n", {}},
      {"cremation, undated: an empty event asserts nothing", "0 HEAD\n0 @X1@ INDI\n1 CREM\n0 TRLR\n", {"@X1@"}},
      {"cremation marked Y", "0 HEAD\n0 @X1@ INDI\n1 CREM Y\n0 TRLR\n", {}},
      {"married before 1900, linked from the family only",
       "0 HEAD\n0 @P1@ INDI\n1 NAME A /B/\n0 @P2@ INDI\n1 NAME C /D/\n"
       "0 @F1@ FAM\n1 HUSB @P1@\n1 WIFE @P2@\n1 MARR\n2 DATE 12 MAY 1889\n0 TRLR\n",
       {}},
      {"married before 1900, linked from the person only (family first in the file)",
       "0 HEAD\n0 @F1@ FAM\n1 MARR\n2 DATE 1889\n0 @P1@ INDI\n1 FAMS @F1@\n0 TRLR\n", {}},
      {"a child born before 1900 shows the parents' age",
       "0 HEAD\n0 @P1@ INDI\n1 FAMS @F1@\n0 @F1@ FAM\n1 HUSB @P1@\n1 CHIL @P3@\n0 @P3@ INDI\n1 BIRT\n2 DATE 1895\n0 TRLR\n",
       {}},
      {"recent marriage and children show nothing",
       "0 HEAD\n0 @P1@ INDI\n1 FAMS @F1@\n0 @P3@ INDI\n1 FAMC @F1@\n1 BIRT\n2 DATE " + RECENT +
           "\n0 @F1@ FAM\n1 HUSB @P1@\n1 CHIL @P3@\n1 MARR\n2 DATE " + RECENT + "\n0 TRLR\n",
       {"@P1@", "@P3@"}},
      {"a date that gives no upper bound, or a range ending late, is no evidence",
       "0 HEAD\n0 @P1@ INDI\n1 BAPM\n2 DATE AFT 1800\n0 @P2@ INDI\n1 BIRT\n2 DATE BET 1900 AND " + RECENT +
           "\n0 @P3@ INDI\n1 RESI\n2 DATE 1850\n0 TRLR\n",
       {"@P1@", "@P2@", "@P3@"}},
  };
  for (const auto& c : cases) EXPECT_EQ(living_of(c.tree), c.living) << c.name;
}

namespace {

// Modelled on real exports: a living couple with their marriage, a living woman with baptism, residence,
// occupation, education, census, a vendor id, notes and a photo whose file name spells her name; a
// submitter with contact details; identity numbers in SSN, IDNO and free text; a CONC-split number;
// approval provenance; and a dead ancestor (burial 1680, baptism 1615, no death).
std::string real_case_tree() {
  return "0 HEAD\n1 SOUR FTM\n1 SUBM @U1@\n1 CHAR UTF-8\n"
         "0 @U1@ SUBM\n1 NAME Studio Genealogico\n1 ADDR Via Roma 1\n2 CONT 00100 Roma\n2 CITY Roma\n"
         "1 EMAIL studio@example.org\n1 PHON +39 06 123456\n"
         "0 @P1@ INDI\n1 NAME Maria /Rossi/\n2 GIVN Maria\n1 SEX F\n1 BAPM\n2 DATE 3 APR 1980\n2 PLAC Roma\n"
         "1 RESI\n2 ADDR Via Verdi 5, Roma\n1 OCCU Avvocato\n1 EDUC Sapienza\n1 CENS\n2 DATE 2011\n"
         "1 _FSFTID LZ2K-7QX\n1 NOTE Client SSN is 269-93-\n2 CONC 5103\n1 SSN RSSMRA80A01H501U\n"
         "1 OBJE\n2 FILE Photos\\Rossi Maria.jpg\n2 TITL Maria Rossi 2015\n1 OBJE @M1@\n1 NOTE @N1@\n"
         "1 FAMS @F1@\n2 _PREF Y\n1 FAMC @F0@\n"
         "0 @P2@ INDI\n1 NAME Luca /Bianchi/\n1 SEX M\n1 IDNO BNCLCU78B12F205Z\n2 TYPE Codice fiscale\n"
         "1 FAMS @F1@\n"
         "0 @P3@ INDI\n1 NAME Carlo /Rossi/\n1 SEX M\n1 BAPM\n2 DATE 20 MAR 1615\n1 BURI\n2 DATE 1680\n"
         "2 PLAC Lucca\n1 _SSN 900-12-3456\n1 FACT 123456789\n2 TYPE Social Security Number\n"
         "1 OCCU Notaio\n2 TYPE HUMAN_APPROVED\n2 NOTE from evidence ep_1; HUMAN_GATE approved\n"
         "1 NOTE His codice fiscale was RSSCRL15C20E715X, kept in the archive\n1 FAMS @F0@\n"
         "0 @F1@ FAM\n1 HUSB @P2@\n1 WIFE @P1@\n1 MARR\n2 DATE 14 JUN 2008\n2 PLAC Roma, Santa Maria\n"
         "1 NOTE wedding photo\n"
         "0 @F0@ FAM\n1 HUSB @P3@\n1 CHIL @P1@\n1 MARR\n2 DATE 1640\n"
         "0 @M1@ OBJE\n1 FILE Photos\\Rossi Maria wedding.jpg\n2 TITL Maria Rossi e Luca Bianchi\n"
         "0 @N1@ NOTE Maria lives in Roma, Via Verdi 5\n"
         "0 TRLR\n";
}

}  // namespace

TEST(SharePrivacyExport, PublicModeKeepsNothingOfALivingPersonButThePlaceholder) {
  auto result = share::export_gedcom_text(real_case_tree(), "public");
  EXPECT_EQ(result.living, (std::vector<std::string>{"@P1@", "@P2@"}));
  EXPECT_EQ(result.body,
            "0 HEAD\n1 SOUR FTM\n1 CHAR UTF-8\n1 NOTE " + std::string(share::PUBLIC_HEADER_NOTE) + "\n"
            "0 @P1@ INDI\n1 NAME Living /Relative/\n1 SEX F\n1 FAMS @F1@\n1 FAMC @F0@\n"
            "0 @P2@ INDI\n1 NAME Living /Relative/\n1 SEX M\n1 FAMS @F1@\n"
            "0 @P3@ INDI\n1 NAME Carlo /Rossi/\n1 SEX M\n1 BAPM\n2 DATE 20 MAR 1615\n1 BURI\n2 DATE 1680\n"
            "2 PLAC Lucca\n1 OCCU Notaio\n"
            "1 NOTE His codice fiscale was XXXXXXXXXXXX715X, kept in the archive\n1 FAMS @F0@\n"
            "0 @F1@ FAM\n1 HUSB @P2@\n1 WIFE @P1@\n"
            "0 @F0@ FAM\n1 HUSB @P3@\n1 CHIL @P1@\n1 MARR\n2 DATE 1640\n"
            "0 TRLR\n");
}

TEST(SharePrivacyExport, FamilyModeKeepsLivingPeopleButNoIdentityNumberOrProvenance) {
  auto result = share::export_gedcom_text(real_case_tree(), "family");
  EXPECT_EQ(result.living, (std::vector<std::string>{"@P1@", "@P2@"}));
  const std::string& body = result.body;
  // The living stay whole apart from identity numbers, and the number split by CONC is masked as a whole.
  for (const char* kept : {"1 NAME Maria /Rossi/", "1 OCCU Avvocato", "1 _FSFTID LZ2K-7QX", "2 FILE Photos\\Rossi Maria.jpg",
                           "2 DATE 14 JUN 2008", "1 EMAIL studio@example.org", "0 @M1@ OBJE", "0 @N1@ NOTE"}) {
    EXPECT_TRUE(contains(body, kept)) << kept;
  }
  EXPECT_TRUE(contains(body, "1 NOTE Client SSN is XXX-XX-5103\n1 OBJE\n"));
  for (const char* gone : {"RSSMRA80A01H501U", "BNCLCU78B12F205Z", "269-93-", "2 CONC 5103", "900-12-3456", "123456789",
                           "Codice fiscale", "Social Security", "HUMAN_APPROVED", "HUMAN_GATE", "ep_1", "RSSCRL15C20E715X",
                           "1 SSN", "1 IDNO", "1 _SSN", "1 FACT"}) {
    EXPECT_FALSE(contains(body, gone)) << gone;
  }
}

TEST(SharePrivacyExport, NumbersSplitAcrossContinuationLinesAreMaskedWholeEverywhere) {
  // In a family record, a source record and the header alike; CONT joins with a line break, which a
  // reader of the note still sees beside the rest of the number.
  const std::string tree =
      "0 HEAD\n1 NOTE header SSN 269-93\n2 CONC -5103\n"
      "0 @F1@ FAM\n1 NOTE family 269\n2 CONC 935103 here\n"
      "0 @S1@ SOUR\n1 TEXT Ricevuta RSSMRA80\n2 CONC A01H501U pagata\n2 CONT seconda riga 269-93-\n2 CONT 5103\n"
      "0 TRLR\n";
  for (const char* mode : {"family", "public"}) {
    // A public header keeps no notes of its own, only the public one.
    const std::string header = std::string(mode) == "public"
                                   ? "0 HEAD\n1 NOTE " + std::string(share::PUBLIC_HEADER_NOTE) + "\n"
                                   : "0 HEAD\n1 NOTE header SSN XXX-XX-5103\n";
    EXPECT_EQ(share::export_gedcom_text(tree, mode).body,
              header +
              "0 @F1@ FAM\n1 NOTE family XXX-XX-5103 here\n"
              "0 @S1@ SOUR\n1 TEXT Ricevuta XXXXXXXXXXXX501U pagata\n2 CONT seconda riga XXX-XX-5103\n"
              "0 TRLR\n")
        << mode;
  }
}

namespace {

class SharePrivacyBuild : public ShareVault {
 protected:
  void SetUp() override {
    ShareVault::SetUp();
    data_env = std::make_unique<ScopedEnv>("VESK_DATA_DIR", data.string());
  }
  void TearDown() override {
    data_env.reset();
    ShareVault::TearDown();
  }
  fs::path dist() const { return project / "share" / "dist"; }
  std::unique_ptr<ScopedEnv> data_env;
};

// A site folder for the assert alone: a build.json naming the mode and the given tree.
fs::path site_with(const fs::path& dir, const std::string& mode, const std::string& ged) {
  fs::remove_all(dir);
  write(dir / "build.json", "{\"mode\": \"" + mode + "\"}\n");
  write(dir / "tree/family.ged", ged);
  write(dir / "index.html", "<p>hello</p>\n");
  return dir;
}

}  // namespace

TEST_F(SharePrivacyBuild, PublicSiteHoldsNoLivingPersonsDataAndSaysItIsPublic) {
  write_truth(real_case_tree());
  share::build_share(at(), "public");
  auto files = snapshot(dist());
  const std::string& ged = files["tree/family.ged"];
  EXPECT_EQ(ged, share::export_gedcom_text(real_case_tree(), "public").body);
  for (const char* gone : {"Maria", "Bianchi", "Avvocato", "2008", "Via Verdi", "studio@example.org", "LZ2K-7QX"}) {
    EXPECT_FALSE(contains(ged, gone)) << gone;
  }
  for (const auto& [name, text] : files) {
    EXPECT_FALSE(contains(text, "Shared with family only")) << name;
    EXPECT_FALSE(contains(text, "Shared privately with the family")) << name;
    EXPECT_FALSE(contains(text, "within the family")) << name;
  }
  EXPECT_TRUE(contains(files["index.html"], "A public family tree"));
  EXPECT_TRUE(contains(files["tree/index.html"], "A public family tree"));
  // A public build.json names neither the case nor how many are living.
  EXPECT_FALSE(core::parse_json(files["build.json"]).contains("living_count"));
  EXPECT_FALSE(core::parse_json(files["build.json"]).contains("project_id"));

  // The family site keeps its own wording.
  share::build_share(at(), "family");
  EXPECT_TRUE(contains(core::read_file(dist() / "index.html"), "Shared with family only"));
}

TEST_F(SharePrivacyBuild, APublicBuildWithFamilyWordingIsRefusedAndThePreviousSiteKept) {
  write_truth(real_case_tree());
  share::build_share(at(), "public");
  const auto before = snapshot(dist());
  // A public shell that carries the family wording (an old or edited template) must not go out.
  fs::copy_file(data / "share/templates/tree-shell.html", data / "share/templates/tree-shell-public.html",
                fs::copy_options::overwrite_existing);
  expect_error<share::PrivacyAssertError>(
      [&] { share::build_share(at(), "public"); },
      "Share dist privacy assert FAILED \u2014 build blocked:\n"
      "  tree/index.html:L21: family-only wording on a public site: Shared privately with the family");
  EXPECT_EQ(snapshot(dist()), before);
  EXPECT_FALSE(fs::exists(project / "share" / "dist.staging"));
}

TEST(SharePrivacyAssert, NamesEveryInvariantThatASiteBreaks) {
  const fs::path base = vesk::testing::make_temp_dir("vesk-share-privacy");
  const fs::path dir = base / "site";
  struct Case {
    std::string name;
    std::string mode;
    std::string ged;
    std::vector<std::string> findings;  // after "tree/family.ged:L"
  } cases[] = {
      {"living person's baptism and photo", "public",
       "0 HEAD\n0 @P1@ INDI\n1 NAME Living /Relative/\n1 BAPM\n2 DATE 1980\n1 OBJE\n2 FILE a.jpg\n1 FAMS @F1@\n"
       "0 @F1@ FAM\n1 WIFE @P1@\n1 MARR\n2 PLAC Roma\n0 TRLR\n",
       {"4: living person's data (@P1@ BAPM)", "5: living person's data (@P1@ DATE)",
        "6: living person's data (@P1@ OBJE)", "7: living person's data (@P1@ FILE)",
        "11: living couple's family data (@F1@ MARR)", "12: living couple's family data (@F1@ PLAC)"}},
      {"identity tags and provenance", "family",
       "0 HEAD\n0 @I1@ INDI\n1 IDNO on file\n1 _CF see archive\n1 OCCU x\n2 TYPE HUMAN_APPROVED\n0 TRLR\n",
       {"3: identity tag IDNO in @I1@", "4: identity tag _CF in @I1@", "6: approval provenance in @I1@"}},
      {"numbers in a line and across lines", "family",
       "0 HEAD\n0 @I1@ INDI\n1 NOTE cf RSSMRA80A01H501U\n1 NOTE SSN 123 456 789\n1 NOTE split 269-93-\n2 CONC 5103\n"
       "0 TRLR\n",
       {"3: codice fiscale", "4: identity number", "5: full number across CONC/CONT lines"}},
      {"a public submitter's contact", "public", "0 HEAD\n0 @U1@ SUBM\n1 NAME Studio\n1 EMAIL a@b.c\n0 TRLR\n",
       {"4: submitter contact (@U1@ EMAIL)"}},
      {"a family submitter's contact is the family's business", "family",
       "0 HEAD\n0 @U1@ SUBM\n1 NAME Studio\n1 EMAIL a@b.c\n0 TRLR\n", {}},
  };
  for (const auto& c : cases) {
    site_with(dir, c.mode, c.ged);
    if (c.findings.empty()) {
      EXPECT_NO_THROW(share::assert_dist_clean(dir)) << c.name;
      continue;
    }
    std::string expected = "Share dist privacy assert FAILED \u2014 build blocked:";
    for (const auto& f : c.findings) expected += "\n  tree/family.ged:L" + f;
    expect_error<share::PrivacyAssertError>([&] { share::assert_dist_clean(dir); }, expected);
  }
  // A site whose mode cannot be read is checked as public.
  site_with(dir, "family", "0 HEAD\n0 TRLR\n");
  write(dir / "index.html", "<p>Shared with family only.</p>\n");
  EXPECT_NO_THROW(share::assert_dist_clean(dir));
  fs::remove(dir / "build.json");
  expect_error<share::PrivacyAssertError>([&] { share::assert_dist_clean(dir); },
                                          "Share dist privacy assert FAILED \u2014 build blocked:\n"
                                          "  index.html:L1: family-only wording on a public site: Shared with family only");
  fs::remove_all(base);
}

TEST_F(SharePrivacyBuild, SiteFilesAreOwnerOnlyWhateverTheUmask) {
  write_truth(real_case_tree());
  // The program, started from a shell whose umask lets everyone read, still writes owner-only files.
  auto built = vesk::testing::run_program(
      {"sh", "-c", "umask 000; exec \"$0\" --vault-root \"$1\" share build --project p --mode public", VESK_BIN,
       root.string()},
      {.env = {{"VESK_DATA_DIR", data.string()}}});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  std::vector<std::string> open_to_others;
  for (const auto& e : fs::recursive_directory_iterator(dist())) {
    struct stat st {};
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    if (st.st_mode & 077) open_to_others.push_back(e.path().lexically_relative(dist()).string());
  }
  EXPECT_TRUE(open_to_others.empty()) << "open to others: " << core::join(open_to_others, ", ");
}
