// Approval adds to the tree and never damages it: every line the tree held stays, each approval cites its
// source in standard form, undo and restore put proposals back, re-import keeps approved work, rehearsal data
// stays out of research.

#include <cstdlib>

#include "core/crypto.hpp"
#include "gedcom_checker.hpp"
#include "audit/record.hpp"
#include "intake/intake.hpp"
#include "truth/truth.hpp"
#include "truth_test_support.hpp"

namespace core = vesk::core;
namespace truth = vesk::truth;
namespace fs = std::filesystem;
using namespace vesk::truth::testing;

namespace {

// A person as a desktop program exports them: a religious birth with its time in a note, map coordinates and
// a citation; a residence with its street address; an occupation.
const std::string FAMILY =
    "0 HEAD\n1 SOUR DESKTOP\n2 VERS 1.0\n1 GEDC\n2 VERS 5.5.1\n2 FORM LINEAGE-LINKED\n1 CHAR UTF-8\n1 SUBM @U1@\n"
    "0 @U1@ SUBM\n1 NAME Operator\n"
    "0 @I1@ INDI\n1 NAME Marco /Rossi/\n1 SEX M\n"
    "1 BIRT\n2 TYPE religious\n2 DATE 12 MAR 1901\n2 PLAC Calitri, Avellino, Campania, Italia\n3 MAP\n4 LATI N40.9\n"
    "4 LONG E15.43\n2 NOTE born at four in the morning\n2 SOUR @S1@\n3 PAGE n. 45\n"
    "1 RESI\n2 DATE 1920\n2 PLAC Calitri, Avellino, Campania, Italia\n2 ADDR Via Roma 3\n3 CITY Calitri\n"
    "1 OCCU Contadino\n"
    "0 @I2@ INDI\n1 NAME Anna /Rossi/\n"
    "0 @S1@ SOUR\n1 TITL Registro degli atti di nascita, Calitri 1901\n"
    "0 TRLR\n";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (auto l : core::split_lines(text)) out.emplace_back(l);
  return out;
}

// True when every line of `before` is in `after`, unchanged and in the same order.
bool keeps_every_line(const std::string& before, const std::string& after) {
  std::vector<std::string> a = lines(before), b = lines(after);
  size_t j = 0;
  for (const auto& line : a) {
    while (j < b.size() && b[j] != line) ++j;
    if (j == b.size()) return false;
    ++j;
  }
  return true;
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

class Citations : public TruthVault {
 protected:
  void SetUp() override {
    TruthVault::SetUp();
    env_ = std::make_unique<ScopedEnv>(truth::ENV_PREBIND_TOKEN, std::nullopt);
    write_tree(FAMILY);
  }

  std::string propose(const std::string& packet_id, const core::Json& claim, const std::string& xref = "@I1@",
                      const std::function<void(core::Json&)>& change = {}) {
    core::Json packet = sample_packet(packet_id, xref);
    packet["claim"] = claim;
    if (change) change(packet);
    truth::accept_evidence_packet(at(), packet);
    return truth::propose_from_packet(at(), packet_id).proposal_id;
  }
  truth::Proposal approve(const std::string& id, const truth::ApproveOptions& options = {}) {
    return truth::approve_proposal(at(), id, "ann", "operator", std::nullopt, std::nullopt, nullptr, options);
  }
  void expect_valid_gedcom() {
    auto problems = check_gedcom_structure(tree());
    EXPECT_TRUE(problems.empty()) << core::join(problems, "\n") << "\n" << tree();
  }
  std::string status_of(const std::string& id) { return *truth::load_proposal(at(), id).status; }

 private:
  std::unique_ptr<ScopedEnv> env_;
};

TEST_F(Citations, TheFixtureItselfIsValid) {
  EXPECT_EQ(check_gedcom_structure(FAMILY), std::vector<std::string>{});
  // The checker does find what it is there to find.
  auto bad = check_gedcom_structure("0 HEAD\n0 @I1@ INDI\n1 BIRT\n2 SOUR @S9@\n3 QUAY 7\n2 ADR1 x\n3 LATI N1\n0 TRLR\n");
  EXPECT_EQ(bad.size(), 3u) << core::join(bad, "\n");  // a dangling pointer, a bad QUAY, ADR1 outside ADDR
}

TEST_F(Citations, SameValueAddsOneCitationAndChangesNoLine) {
  std::string id = propose("ep_fs_same", {{"fact", "BIRT"}, {"date", "1901-03-12"}, {"place", "Calitri"}},
                           "@I1@", [](core::Json& p) {
                             p["claim"]["transcript"] = "Marco Rossi, nato il dodici marzo\nda Giuseppe";
                             p["confidence"] = "high";
                             p["familysearch"] = {{"collection", "Italia, Nati 1866-1910"}};
                           });
  std::vector<truth::FactChange> told;
  truth::approve_proposal(at(), id, "ann", "operator", std::nullopt, std::nullopt, &told);
  std::string after = tree();
  EXPECT_TRUE(keeps_every_line(FAMILY, after)) << after;
  EXPECT_TRUE(told.empty());  // nothing differs, nothing replaced
  // The citation sits under the existing birth; the provenance goes inside it, not over TYPE or NOTE.
  EXPECT_NE(after.find("2 SOUR @S1@\n3 PAGE n. 45\n"
                       "2 SOUR @S2@\n3 PAGE ark:/61903/1:1:TEST\n3 DATA\n4 TEXT Marco Rossi, nato il dodici marzo\n"
                       "5 CONT da Giuseppe\n3 NOTE from evidence ep_fs_same; HUMAN_GATE approved\n3 QUAY 3\n"
                       "1 RESI\n"),
            std::string::npos)
      << after;
  EXPECT_EQ(count_of(after, "1 BIRT"), 1u);
  EXPECT_EQ(count_of(after, "HUMAN_APPROVED"), 0u);
  EXPECT_NE(after.find("0 @S2@ SOUR\n1 TITL Italia, Nati 1866-1910\n1 PUBL FamilySearch\n0 TRLR\n"),
            std::string::npos);
  expect_valid_gedcom();

  // A second packet from the same collection cites the same source record.
  std::string again = propose("ep_fs_same2", {{"fact", "RESI"}, {"date", "1920"}, {"place", "Calitri"}}, "@I1@",
                              [](core::Json& p) { p["familysearch"] = {{"collection", "Italia, Nati 1866-1910"}}; });
  approve(again);
  EXPECT_EQ(count_of(tree(), " SOUR\n"), 2u);  // @S1@ and @S2@ records, no third
  EXPECT_NE(tree().find("2 ADDR Via Roma 3\n3 CITY Calitri\n2 SOUR @S2@\n"), std::string::npos) << tree();
  expect_valid_gedcom();
}

TEST_F(Citations, DifferentBirthPlaceAddsAFurtherEventOrReplacesWhenAsked) {
  std::string id = propose("ep_fs_other", {{"fact", "BIRT"}, {"date", "1901-03-12"}, {"place", "Bisaccia"}});
  // The review says so before anything is written.
  auto previews = truth::preview_pending(at());
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0].merge, truth::MergeKind::further_event);
  std::string diff = truth::proposal_diff(at(), id);
  EXPECT_NE(diff.find("further BIRT event"), std::string::npos) << diff;
  for (auto line : core::split_lines(diff)) {  // the diff removes no line
    EXPECT_TRUE(!line.starts_with("-") || line.starts_with("--- ")) << line;
  }

  std::vector<truth::FactChange> told;
  truth::approve_proposal(at(), id, "ann", "operator", std::nullopt, std::nullopt, &told);
  std::string after = tree();
  EXPECT_TRUE(keeps_every_line(FAMILY, after));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].differs);
  EXPECT_FALSE(told[0].replaces);
  // The tree's birth stays first; the new one follows it, before the residence.
  size_t first = after.find("1 BIRT\n2 TYPE religious"), second = after.find("1 BIRT\n2 DATE 12 MAR 1901\n2 PLAC Bisaccia");
  ASSERT_NE(second, std::string::npos) << after;
  EXPECT_LT(first, second);
  EXPECT_LT(second, after.find("1 RESI"));
  EXPECT_NE(after.find("2 PLAC Bisaccia\n2 NOTE from evidence ep_fs_other; HUMAN_GATE approved\n2 TYPE HUMAN_APPROVED\n"
                       "2 SOUR @S2@\n3 PAGE ark:/61903/1:1:TEST\n"),
            std::string::npos)
      << after;
  expect_valid_gedcom();

  // Undone, then approved with --replace: the one value changes, its map goes into the citation's note.
  truth::undo_last_change(at());
  EXPECT_EQ(tree(), FAMILY);
  ASSERT_EQ(status_of(id), "pending");
  std::string replaced_diff = truth::proposal_diff(at(), id, {true, false});
  EXPECT_NE(replaced_diff.find("-2 PLAC Calitri, Avellino, Campania, Italia\n"), std::string::npos) << replaced_diff;
  approve(id, {true, false});
  after = tree();
  EXPECT_EQ(count_of(after, "1 BIRT"), 1u);
  EXPECT_NE(after.find("1 BIRT\n2 TYPE religious\n2 DATE 12 MAR 1901\n2 PLAC Bisaccia\n2 NOTE born at four in the "
                       "morning\n2 SOUR @S1@\n3 PAGE n. 45\n2 SOUR @S2@\n3 PAGE ark:/61903/1:1:TEST\n"
                       "3 NOTE from evidence ep_fs_other; HUMAN_GATE approved\n"
                       "3 NOTE earlier PLAC of this BIRT: Calitri, Avellino, Campania, Italia (MAP LATI N40.9 LONG "
                       "E15.43); replaced on approval\n1 RESI"),
            std::string::npos)
      << after;
  expect_valid_gedcom();
}

TEST_F(Citations, ManyValuedFactsAddEventsAndMissingValuesAreFilledIn) {
  // A second residence is a new event; the first keeps its place, address and city.
  std::string resi = propose("ep_fs_resi", {{"fact", "RESI"}, {"date", "1930"}, {"place", "Napoli"}});
  // A death the tree lacks is a new event at the end of the record.
  std::string deat = propose("ep_fs_deat", {{"fact", "DEAT"}, {"date", "1970-01-02"}});
  // A burial with only a year on a record that has none: new; then the place for it fills in.
  approve(resi);
  approve(deat);
  std::string place = propose("ep_fs_deat_place", {{"fact", "DEAT"}, {"date", "1970"}, {"place", "Calitri"}});
  auto previews = truth::preview_pending(at());
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0].merge, truth::MergeKind::completes_existing);
  approve(place);
  std::string after = tree();
  EXPECT_TRUE(keeps_every_line(FAMILY, after)) << after;
  EXPECT_NE(after.find("2 ADDR Via Roma 3\n3 CITY Calitri\n1 RESI\n2 DATE 1930\n2 PLAC Napoli\n"), std::string::npos)
      << after;
  EXPECT_NE(after.find("1 DEAT\n2 DATE 2 JAN 1970\n2 PLAC Calitri\n2 NOTE from evidence ep_fs_deat; HUMAN_GATE "
                       "approved\n2 TYPE HUMAN_APPROVED\n2 SOUR @S2@\n3 PAGE ark:/61903/1:1:TEST\n2 SOUR @S2@\n"
                       "3 PAGE ark:/61903/1:1:TEST\n3 NOTE from evidence ep_fs_deat_place; HUMAN_GATE approved\n"),
            std::string::npos)
      << after;
  EXPECT_EQ(count_of(after, "1 DEAT"), 1u);
  expect_valid_gedcom();
  // --replace has no meaning for a fact a person has many of.
  std::string occu = propose("ep_fs_occu", {{"fact", "OCCU"}, {"date", "1931"}});
  expect_error<core::InvalidValue>([&] { approve(occu, {true, false}); },
                                   "--replace applies to a fact a person has once (BIRT, CHR, DEAT, BURI, CREM); a "
                                   "OCCU is added beside the tree's as a new event");
}

TEST_F(Citations, UndoAndRestorePutProposalsBackToPendingAndTheyCanBeApprovedAgain) {
  std::string a = propose("ep_fs_a", {{"fact", "RESI"}, {"date", "1930"}, {"place", "Napoli"}});
  std::string b = propose("ep_fs_b", {{"fact", "DEAT"}, {"date", "1970"}});
  approve(a);
  approve(b);
  std::string both = tree();
  truth::undo_last_change(at());
  EXPECT_EQ(status_of(b), "pending");
  EXPECT_EQ(status_of(a), "approved");
  core::Json reopened = core::read_json_file(project / "proposals" / (b + ".json"));
  EXPECT_TRUE(reopened["approved_by"].is_null());
  EXPECT_EQ(reopened["reopened"]["by"], "undo");

  // Restore the tree as it was before either approval (entry 1, the tree found): both are out.
  truth::restore_tree_version(at(), 1);
  EXPECT_EQ(tree(), FAMILY);
  EXPECT_EQ(status_of(a), "pending");
  approve(a);
  approve(b);
  EXPECT_EQ(status_of(b), "approved");
  EXPECT_EQ(count_of(tree(), "HUMAN_GATE approved"), 2u);

  std::vector<std::string> reopen_events;
  for (const auto& e : vesk::audit::read_log(project / "audit/audit.log.jsonl")) {
    if (e["event"] == "truth.reopen") reopen_events.push_back(e["object"].get<std::string>() + " by " +
                                                              e["by"].get<std::string>());
  }
  EXPECT_EQ(reopen_events, (std::vector<std::string>{b + " by undo", a + " by restore"}));
  (void)both;
}

TEST_F(Citations, ReimportAfterApprovalsRefusesReplacesOrReapplies) {
  std::string a = propose("ep_fs_a", {{"fact", "RESI"}, {"date", "1930"}, {"place", "Napoli"}});
  std::string b = propose("ep_fs_b", {{"fact", "DEAT"}, {"date", "1970"}}, "@I2@");
  approve(a);
  approve(b);
  std::string approved_tree = tree();
  // The client's updated file: Anna is gone, Marco has a new note.
  std::string updated = FAMILY;
  updated.replace(updated.find("0 @I2@ INDI\n1 NAME Anna /Rossi/\n"), 32, "");
  updated.replace(updated.find("1 OCCU Contadino\n"), 17, "1 OCCU Contadino\n1 NOTE updated by the client\n");
  write(root / "updated.ged", updated);

  Outcome refused = run_vesk(root, {"truth", "import", (root / "updated.ged").string(),
                              "--project", "p"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("truth.ged holds 2 approved facts (2 people: @I1@, @I2@)"), std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("--reapply"), std::string::npos);
  EXPECT_EQ(tree(), approved_tree);

  // Re-applied: Marco's residence lands on the new file, Anna's death no longer applies and waits.
  Outcome reapplied = run_vesk(root, {"truth", "import", (root / "updated.ged").string(),
                                "--project", "p", "--reapply"});
  EXPECT_EQ(reapplied.status, 0) << reapplied.err;
  EXPECT_NE(reapplied.err.find("reapplied 1 of 2"), std::string::npos) << reapplied.err;
  EXPECT_NE(reapplied.err.find("no longer applies, left pending: " + b + ": INDI not found in truth.ged: @I2@"),
            std::string::npos)
      << reapplied.err;
  EXPECT_NE(tree().find("3 CITY Calitri\n1 RESI\n2 DATE 1930\n2 PLAC Napoli\n"), std::string::npos) << tree();
  EXPECT_NE(tree().find("1 NOTE updated by the client\n"), std::string::npos);
  EXPECT_EQ(status_of(a), "approved");
  EXPECT_EQ(status_of(b), "pending");

  // With --replace the approvals the new file lacks go back to pending, and undo is named.
  Outcome replaced = run_vesk(root, {"truth", "import", (root / "updated.ged").string(),
                               "--project", "p", "--replace"});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_NE(replaced.err.find("vesk truth undo --project p"), std::string::npos) << replaced.err;
  EXPECT_EQ(tree().find("HUMAN_GATE"), std::string::npos);
  EXPECT_EQ(status_of(a), "pending");
}

TEST_F(Citations, SyntheticPacketsAreMarkedAndRefusedOutsideDemos) {
  std::string id = propose("ep_cass_x", {{"fact", "BIRT"}, {"place", "Castelfinto, Sylvania"}}, "@I2@",
                           [](core::Json& p) { p["synthetic"] = true; });
  auto previews = truth::preview_pending(at());
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_TRUE(previews[0].synthetic);
  EXPECT_EQ(truth::proposal_diff(at(), id).rfind("# [SYNTHETIC]", 0), 0u);
  Outcome table = run_vesk(root, {"truth", "review", "--project", "p", "--table"});
  EXPECT_NE(table.out.find(id + "  [SYNTHETIC]  Anna /Rossi/ (@I2@)"), std::string::npos) << table.out;
  Outcome show = run_vesk(root, {"truth", "show", "@I2@", "--project", "p"});
  EXPECT_NE(show.out.find("ep_cass_x  [SYNTHETIC]  fs  BIRT"), std::string::npos) << show.out;

  Outcome refused = run_vesk(root, {"truth", "approve", id, "--project", "p"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("packet ep_cass_x is [SYNTHETIC]"), std::string::npos) << refused.err;
  EXPECT_EQ(tree(), FAMILY);
  EXPECT_EQ(status_of(id), "pending");

  Outcome allowed =
      run_vesk(root, {"truth", "approve", id, "--project", "p", "--allow-synthetic"});
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_NE(tree().find("1 TITL [SYNTHETIC] FamilySearch records"), std::string::npos) << tree();

  // In a demo project rehearsal data may go in without the flag.
  vesk::vault::create_project("demo", vr(), vesk::vault::ProjectKind::demo);
  write(root / "demo/gedcom/truth.ged", FAMILY);
  core::Json packet = sample_packet("ep_cass_y", "@I2@");
  packet["synthetic"] = true;
  truth::accept_evidence_packet(at("demo"), packet);
  std::string demo_id = truth::propose_from_packet(at("demo"), "ep_cass_y").proposal_id;
  EXPECT_EQ(*truth::approve_proposal(at("demo"), demo_id).status, "approved");
}

TEST_F(Citations, HandEnteredFactWithALinkedScanCitesTheScan) {
  write(root / "atto_45.JPG", "not really a jpeg, but bytes to hash");
  Outcome added = run_vesk(root, {"intake", "add", (root / "atto_45.JPG").string(),
                            "--project", "p", "--person", "@I2@", "--fact", "birt"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_NE(added.out.find(" documents @I2@ BIRT\n"), std::string::npos) << added.out;
  core::Json manifest = vesk::intake::list_items(at());
  EXPECT_EQ(manifest["items"][0]["links"], core::parse_json(R"([{"person": "@I2@", "fact": "BIRT"}])"));
  std::string sha = manifest["items"][0]["sha256"].get<std::string>();

  Outcome evidence = run_vesk(root, {"truth", "evidence", "add", "--project", "p",
                               "--person", "@I2@", "--fact", "BIRT", "--date", "12 MAR 1903", "--place",
                               "Calitri, Avellino, Italy", "--source", "Atto di nascita n. 45, Calitri 1903",
                               "--page", "n. 45", "--confidence", "high"});
  ASSERT_EQ(evidence.status, 0) << evidence.err;
  std::string packet_path(core::trim(evidence.out));
  core::Json packet = truth::validate_evidence_packet_file(packet_path);
  EXPECT_EQ(packet["portal"], "operator");
  EXPECT_EQ(packet["confidence"], "high");
  std::string id = truth::propose_from_packet(at(), packet["packet_id"].get<std::string>()).proposal_id;
  approve(id);
  std::string after = tree();
  EXPECT_TRUE(keeps_every_line(FAMILY, after));
  EXPECT_NE(after.find("0 @I2@ INDI\n1 NAME Anna /Rossi/\n1 BIRT\n2 DATE 12 MAR 1903\n2 PLAC Calitri, Avellino, "
                       "Italy\n2 NOTE from evidence " + packet["packet_id"].get<std::string>() +
                       "; HUMAN_GATE approved\n2 TYPE HUMAN_APPROVED\n2 SOUR @S2@\n3 PAGE n. 45\n3 OBJE @O1@\n"
                       "3 QUAY 3\n"),
            std::string::npos)
      << after;
  EXPECT_NE(after.find("0 @S2@ SOUR\n1 TITL Atto di nascita n. 45, Calitri 1903\n0 @O1@ OBJE\n1 FILE ../raw/" + sha +
                       ".JPG\n2 FORM jpg\n2 TITL atto_45.JPG\n0 TRLR\n"),
            std::string::npos)
      << after;
  expect_valid_gedcom();

  // The same document named by --blob: no second scan record.
  Outcome by_blob = run_vesk(root, {"truth", "evidence", "add", "--project", "p", "--person",
                              "@I2@", "--fact", "CHR", "--date", "13 MAR 1903", "--source",
                              "Atto di nascita n. 45, Calitri 1903", "--blob", sha.substr(0, 8)});
  ASSERT_EQ(by_blob.status, 0) << by_blob.err;
  core::Json second = truth::validate_evidence_packet_file(std::string(core::trim(by_blob.out)));
  approve(truth::propose_from_packet(at(), second["packet_id"].get<std::string>()).proposal_id);
  EXPECT_EQ(count_of(tree(), " OBJE\n"), 1u);
  EXPECT_EQ(count_of(tree(), " SOUR\n"), 2u);
  expect_valid_gedcom();

  // What cannot be a packet is refused before anything is written.
  for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--person", "I2", "--fact", "BIRT"}, "invalid person xref: 'I2'"},
           {{"--person", "@I99@", "--fact", "BIRT"}, "INDI not found in truth.ged: @I99@"},
           {{"--person", "@I2@", "--fact", "BIRT", "--date", "someday"}, "unreadable date: 'someday'"},
           {{"--person", "@I2@", "--fact", "BIRT", "--blob", "ffffffff"}, "no intake item matches blob 'ffffffff'"}}) {
    std::vector<std::string> argv = {"truth", "evidence", "add", "--project", "p",
                                     "--source", "x"};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome bad = run_vesk(root, argv);
    EXPECT_EQ(bad.status, 1) << message;
    EXPECT_NE(bad.err.find(message), std::string::npos) << bad.err;
  }
}

TEST_F(Citations, AcceptDoesNotLandAFactTheTreeHoldsWithTheSameSource) {
  core::Json packet = sample_packet("ep_fs_echo", "@I1@");
  packet["claim"] = {{"fact", "RESI"}, {"date", "1930"}, {"place", "Napoli"}};
  write(root / "echo.json", core::dump_json(packet));
  ASSERT_EQ(run_vesk(root, {"truth", "accept", (root / "echo.json").string(), "--project",
                      "p"})
                .status,
            0);
  approve(truth::propose_from_packet(at(), "ep_fs_echo").proposal_id);
  // The same fact from the same record, under another packet id: not landed again.
  packet["packet_id"] = "ep_fs_echo2";
  write(root / "echo2.json", core::dump_json(packet));
  Outcome again =
      run_vesk(root, {"truth", "accept", (root / "echo2.json").string(), "--project", "p"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("not landed: the tree already holds RESI of @I1@ with this source"), std::string::npos)
      << again.err;
  EXPECT_FALSE(fs::exists(project / "inbox/evidence/ep_fs_echo2.json"));
  // From another record it lands.
  packet["source"]["ref"] = "ark:/61903/1:1:OTHER";
  write(root / "echo3.json", core::dump_json(packet));
  EXPECT_EQ(run_vesk(root, {"truth", "accept", (root / "echo3.json").string(), "--project",
                      "p"})
                .status,
            0);
  EXPECT_TRUE(fs::exists(project / "inbox/evidence/ep_fs_echo2.json"));
}
