#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "audit/audit.hpp"
#include "audit/record.hpp"
#include "core/crypto.hpp"
#include "truth/history.hpp"
#include "truth/truth.hpp"
#include "truth_test_support.hpp"

namespace core = vesk::core;
namespace truth = vesk::truth;
namespace fs = std::filesystem;
using namespace vesk::truth::testing;

namespace {

const std::string DATED_TREE =
    "0 HEAD\n"
    "0 @I1@ INDI\n"
    "1 NAME Anna /Esempio/\n"
    "1 BIRT\n"
    "2 DATE 14 MAR 1881\n"
    "2 PLAC Lucca, Toscana, Italia\n"
    "0 @I2@ INDI\n"
    "1 NAME Bruno /Esempio/\n"
    "0 TRLR\n";

// A tree of `people` individuals, one family and one source.
std::string tree_of(int people) {
  std::string text = "0 HEAD\n";
  for (int i = 1; i <= people; ++i) text += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME P" + std::to_string(i) + " /X/\n";
  return text + "0 @F1@ FAM\n1 HUSB @I1@\n0 @S1@ SOUR\n1 TITL Register\n0 TRLR\n";
}

class History : public TruthVault {
 protected:
  Outcome vesk(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
    return run_vesk(root, std::move(args), {.env = std::move(env)});
  }
  Outcome ok(std::vector<std::string> args) {
    Outcome r = vesk(args);
    EXPECT_EQ(r.status, 0) << core::join(args, " ") << ": " << r.err;
    return r;
  }
  // Accept a packet for the person with this claim and propose it; return the proposal id.
  std::string propose(const std::string& packet_id, const std::string& xref, core::Json claim) {
    core::Json packet = sample_packet(packet_id, xref);
    packet["claim"] = std::move(claim);
    write(root / (packet_id + ".json"), core::dump_json(packet));
    ok({"truth", "accept", (root / (packet_id + ".json")).string(), "--project", "p"});
    return core::parse_json(ok({"truth", "propose", packet_id, "--project", "p"}).out)["proposal_id"].get<std::string>();
  }
  // The tree's own acts in the log (creating the project is recorded too, before them).
  std::vector<core::Json> audit_entries() {
    std::vector<core::Json> out;
    for (const auto& e : vesk::audit::read_log(project / "audit/audit.log.jsonl")) {
      if (e["event"].get<std::string>().rfind("truth.", 0) == 0) out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : audit_entries()) out.push_back(e["event"].get<std::string>());
    return out;
  }
};

TEST_F(History, ApproveThenUndoGivesBackTheTreeByteForByteAndWarnsOfWhatItReplaced) {
  write_tree(DATED_TREE);
  std::string id = propose("ep_year", "@I1@", {{"fact", "BIRT"}, {"date", "1882"}, {"place", "Pisa"}});

  Outcome approved = vesk({"truth", "approve", id, "--project", "p", "--actor", "ann"});
  ASSERT_EQ(approved.status, 0) << approved.err;
  EXPECT_NE(approved.err.find("note: " + id + " added a further BIRT: DATE of BIRT: '14 MAR 1881' -> '1882' (differs: "
                              "a further event; the tree's stays first)\n"),
            std::string::npos)
      << approved.err;
  EXPECT_NE(approved.err.find("PLAC of BIRT: 'Lucca, Toscana, Italia' -> 'Pisa' (differs"), std::string::npos)
      << approved.err;
  EXPECT_NE(approved.err.find("vesk truth undo --project p"), std::string::npos);
  EXPECT_NE(tree(), DATED_TREE);

  Outcome undone = ok({"truth", "undo", "--project", "p"});
  EXPECT_EQ(tree(), DATED_TREE);
  EXPECT_NE(undone.out.find("took back entry 2"), std::string::npos) << undone.out;

  // The tree found on disk, the approval, the undo; every version under its own digest.
  core::Json history = core::parse_json(ok({"truth", "history", "--project", "p", "--json"}).out);
  ASSERT_EQ(history.size(), 3u);
  std::vector<std::string> actions;
  for (const auto& e : history) {
    actions.push_back(e["action"].get<std::string>());
    std::string object = core::read_file(project / "gedcom/history" / (e["after"].get<std::string>() + ".ged"));
    EXPECT_EQ(core::sha256_hex(object), e["after"]);
  }
  EXPECT_EQ(actions, (std::vector<std::string>{"found", "approve", "undo"}));
  EXPECT_EQ(history[1]["proposal_id"], id);
  EXPECT_EQ(history[1]["actor"], "ann");
  EXPECT_EQ(history[1]["before"], core::sha256_hex(DATED_TREE));
  EXPECT_EQ(history[2]["undid"], 2);
  EXPECT_EQ(history[2]["after"], core::sha256_hex(DATED_TREE));

  // The kept version holds exactly the tree it was taken from, under the digest of its bytes.
  EXPECT_EQ(core::read_file(project / "gedcom/history" / (core::sha256_hex(DATED_TREE) + ".ged")), DATED_TREE);

  // Undo again walks back past the first tree: there is nothing before it.
  Outcome nothing = vesk({"truth", "undo", "--project", "p"});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.err,
            "nothing to undo: history entry 1 (found) made the first tree; there is no earlier version\n");

  // The record: who proposed, approved and undid, with the replaced values.
  // The undo took the approved fact out of the tree: its proposal is pending again.
  auto entries = audit_entries();
  ASSERT_EQ(events(), (std::vector<std::string>{"truth.accept", "truth.propose", "truth.approve", "truth.undo",
                                                "truth.reopen"}));
  EXPECT_EQ(entries[1]["actor"], vesk::audit::os_user());
  EXPECT_EQ(entries[2]["actor"], "ann");
  EXPECT_EQ(entries[2]["object"], id);
  EXPECT_FALSE(entries[2].contains("replaced"));  // nothing the tree held was replaced
  EXPECT_NE(entries[2]["merge"].get<std::string>().find("further BIRT"), std::string::npos);
  EXPECT_EQ(entries[4]["object"], id);
  EXPECT_EQ(*truth::load_proposal(at(), id).status, "pending");
}

TEST_F(History, ImportThatReplacesALargerTreeWarnsAndRestoreBringsItBack) {
  write(root / "nine.ged", tree_of(9));
  write(root / "three.ged", "0 HEAD\n0 @I1@ INDI\n0 TRLR\n");
  Outcome first = ok({"truth", "import", (root / "nine.ged").string(), "--project", "p", "--summary"});
  EXPECT_EQ(first.out, (project / "gedcom/truth.ged").string() +
                           "\nimported: 9 people, 1 families, 1 sources\nno earlier tree\n"
                           "history entry 1 (vesk truth history --project p)\n");
  EXPECT_EQ(first.err, "");
  std::string nine = tree();

  Outcome second = ok({"truth", "import", (root / "three.ged").string(), "--project", "p", "--summary"});
  EXPECT_EQ(second.err,
            "warning: the imported tree is smaller than the one it replaced (9 people, 1 families, 1 sources before, "
            "1 people, 0 families, 0 sources now); to bring the earlier tree back: vesk truth undo --project p\n");
  EXPECT_NE(second.out.find("replaced a tree of 9 people, 1 families, 1 sources (people -8, families -1, sources -1)"),
            std::string::npos)
      << second.out;

  ok({"truth", "restore", "1", "--project", "p"});
  EXPECT_EQ(tree(), nine);
  core::Json history = core::parse_json(ok({"truth", "history", "--project", "p", "--json"}).out);
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[2]["action"], "restore");
  EXPECT_EQ(history[2]["restored"], 1);
  EXPECT_EQ(history[2]["before"], history[1]["after"]);
  EXPECT_EQ(events(), (std::vector<std::string>{"truth.import", "truth.import", "truth.restore"}));
  EXPECT_EQ(audit_entries()[0]["people"], 9);

  // Undo of the restore goes back to the small tree; restore of a number that is not there changes nothing.
  ok({"truth", "undo", "--project", "p"});
  EXPECT_EQ(tree(), "0 HEAD\n0 @I1@ INDI\n0 TRLR\n");
  auto before = snapshot(root);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"truth", "restore", "9", "--project", "p"},
       "no history entry 9 (the history has 4; see: vesk truth history --project p)\n"},
      {{"truth", "restore", "x1", "--project", "p"}, "invalid history entry number: 'x1' (see: vesk truth history)\n"},
      {{"truth", "restore", "1", "--project", "p", "--channel", "tool"},
       "truth write denied (deny_class=channel): claim came from tool_result, not operator\n"},
      {{"truth", "undo", "--project", "p", "--channel", "chat"},
       "truth write denied (deny_class=channel): claim came from observation, not operator\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(core::join(c.args, " "));
    Outcome r = vesk(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(snapshot(root), before);

  // A kept version whose bytes were changed is refused, never written into the tree.
  fs::path kept = project / "gedcom/history" / (core::sha256_hex(nine) + ".ged");
  fs::remove(kept);
  write(kept, nine + "0 @I99@ INDI\n");
  Outcome damaged = vesk({"truth", "restore", "1", "--project", "p"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.err.find("history version damaged"), std::string::npos) << damaged.err;
  EXPECT_EQ(tree(), "0 HEAD\n0 @I1@ INDI\n0 TRLR\n");
}

TEST_F(History, ReviewTableShowsNamesValuesMarkersAndWaitingPackets) {
  write_tree(DATED_TREE);
  std::string year = propose("ep_a", "@I1@", {{"fact", "BIRT"}, {"date", "1881"}});
  std::string other = propose("ep_b", "@I1@", {{"fact", "BIRT"}, {"date", "1882-03-14"}});
  std::string fresh = propose("ep_c", "@I2@", {{"fact", "DEAT"}, {"date", "1950-01-02"}, {"place", "Pisa"}});
  core::Json waiting = sample_packet("ep_waiting", "@I2@");
  write(root / "waiting.json", core::dump_json(waiting));
  ok({"truth", "accept", (root / "waiting.json").string(), "--project", "p"});

  std::string table = ok({"truth", "review", "--project", "p", "--table"}).out;
  const std::vector<std::string> wanted = {
           year + "  Anna /Esempio/ (@I1@)  BIRT  from packet ep_a\n"
                  "    date   in the tree: 14 MAR 1881  ->  proposed: 1881\n"
                  "    the tree holds this BIRT: approving adds a source citation to that event\n"
                  "    [CONFLICT] with pending " + other + "\n",
           other + "  Anna /Esempio/ (@I1@)  BIRT  from packet ep_b\n"
                   "    date   in the tree: 14 MAR 1881  ->  proposed: 14 MAR 1882  [DIFFERS]\n"
                   "    the tree's BIRT says otherwise: approving adds a further BIRT event",
           fresh + "  Bruno /Esempio/ (@I2@)  DEAT  from packet ep_c\n"
                   "    date   in the tree: (none)  ->  proposed: 2 JAN 1950\n"
                   "    place  in the tree: (none)  ->  proposed: Pisa\n"
                   "    approving adds a new DEAT event with its citation\n",
      "1 accepted evidence packet is not yet proposed: ep_waiting\n"
      "Propose each with: vesk truth propose PACKET_ID --project p\n"};
  for (const std::string& expected : wanted) {
    EXPECT_NE(table.find(expected), std::string::npos) << "missing:\n" << expected << "\nin:\n" << table;
  }
  // Scripts keep the JSON array: not a terminal, or --json.
  std::string json = ok({"truth", "review", "--project", "p"}).out;
  EXPECT_EQ(json, ok({"truth", "review", "--project", "p", "--json"}).out);
  EXPECT_EQ(core::parse_json(json).size(), 3u);
  EXPECT_EQ(vesk({"truth", "review", "--project", "p", "--json", "--table"}).status, 1);
}

TEST_F(History, DiffAndDryRunPrintTheExactLinesAndWriteNothing) {
  write_tree(DATED_TREE);
  std::string id = propose("ep_a", "@I1@", {{"fact", "BIRT"}, {"date", "1881-03-15"}});
  // A different date of a birth: a further event after the tree's, whose lines all stay.
  const std::string expected =
      "# " + id + ": the tree's BIRT says otherwise: approving adds a further BIRT event with its citation, the "
      "tree's stays first (preferred); --replace puts the proposed value in its place instead\n"
      "--- a/gedcom/truth.ged\n"
      "+++ b/gedcom/truth.ged\n"
      "@@ -4,6 +4,15 @@\n"
      " 1 BIRT\n"
      " 2 DATE 14 MAR 1881\n"
      " 2 PLAC Lucca, Toscana, Italia\n"
      "+1 BIRT\n"
      "+2 DATE 15 MAR 1881\n"
      "+2 NOTE from evidence ep_a; HUMAN_GATE approved\n"
      "+2 TYPE HUMAN_APPROVED\n"
      "+2 SOUR @S1@\n"
      "+3 PAGE ark:/61903/1:1:TEST\n"
      " 0 @I2@ INDI\n"
      " 1 NAME Bruno /Esempio/\n"
      "+0 @S1@ SOUR\n"
      "+1 TITL FamilySearch records\n"
      "+1 PUBL FamilySearch\n"
      " 0 TRLR\n";
  auto before = snapshot(root);
  EXPECT_EQ(ok({"truth", "diff", id, "--project", "p"}).out, expected);
  Outcome dry = ok({"truth", "approve", id, "--project", "p", "--dry-run"});
  EXPECT_EQ(dry.out, expected);
  EXPECT_EQ(dry.err, "note: " + id + " would add a further BIRT: DATE of BIRT: '14 MAR 1881' -> '15 MAR 1881' "
                     "(differs: a further event; the tree's stays first)\n");
  EXPECT_EQ(snapshot(root), before);
}

TEST_F(History, UnifiedDiffHunks) {
  auto numbered = [](int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += std::to_string(i) + "\n";
    return text;
  };
  struct Case {
    const char* name;
    std::string before, after, diff;
  } cases[] = {
      {"equal", "a\n", "a\n", ""},
      {"from nothing", "", "a\nb\n", "--- x\n+++ y\n@@ -0,0 +1,2 @@\n+a\n+b\n"},
      {"far apart changes make two hunks", numbered(1, 20), "1\n2\nTWO\n" + numbered(3, 17) + "SEVENTEEN\n18\n19\n20\n",
       "--- x\n+++ y\n@@ -1,5 +1,6 @@\n 1\n 2\n+TWO\n 3\n 4\n 5\n@@ -15,6 +16,7 @@\n 15\n 16\n 17\n+SEVENTEEN\n 18\n"
       " 19\n 20\n"},
      {"a removed last line", "a\nb\n", "a\n", "--- x\n+++ y\n@@ -1,2 +1 @@\n a\n-b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(truth::unified_diff(c.before, c.after, "x", "y"), c.diff);
  }
}

TEST_F(History, ProposingAPacketTwiceIsRefusedAndRejectKeepsTheReason) {
  write_tree(DATED_TREE);
  std::string id = propose("ep_a", "@I1@", {{"fact", "BIRT"}, {"date", "1881"}});
  Outcome twice = vesk({"truth", "propose", "ep_a", "--project", "p"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err, "packet ep_a already has a pending proposal: " + id +
                           " (see it with: vesk truth review --project p; reject it first to propose the packet "
                           "again)\n");
  core::Json rejected = core::parse_json(
      ok({"truth", "reject", id, "--project", "p", "--reason", "another Anna", "--actor", "bob"}).out);
  EXPECT_EQ(rejected["reason"], "another Anna");
  auto entries = audit_entries();
  EXPECT_EQ(entries.back()["event"], "truth.reject");
  EXPECT_EQ(entries.back()["reason"], "another Anna");
  EXPECT_EQ(entries.back()["actor"], "bob");

  std::string again = core::parse_json(ok({"truth", "propose", "ep_a", "--project", "p"}).out)["proposal_id"];
  ok({"truth", "approve", again, "--project", "p"});
  Outcome after_approval = vesk({"truth", "propose", "ep_a", "--project", "p"});
  EXPECT_EQ(after_approval.status, 1);
  EXPECT_NE(after_approval.err.find("already has an approved proposal: " + again), std::string::npos);
}

}  // namespace

namespace {

struct stat stat_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Write over a file in place, as an editor that keeps the file's identity does (same inode).
void edit_in_place(const fs::path& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "r+");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(::ftruncate(fileno(f), 0), 0);
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

}  // namespace

// The store holds copies of its own: an editor writing truth.ged in place changes neither stored version, the
// edit is reported by history and recorded (history and audit) by the next change, and undo takes it back.
TEST_F(History, InPlaceEditsAreDetectedRecordedAndNeverReachTheStore) {
  write(root / "tree.ged", DATED_TREE);
  ok({"truth", "import", (root / "tree.ged").string(), "--project", "p"});
  const fs::path ged = project / "gedcom/truth.ged";
  const fs::path object = project / "gedcom/history" / (core::sha256_hex(DATED_TREE) + ".ged");
  EXPECT_NE(stat_of(ged).st_ino, stat_of(object).st_ino);
  EXPECT_EQ(stat_of(object).st_nlink, 1u);

  const std::string edited = std::string(DATED_TREE).insert(7, "0 @I9@ INDI\n");
  edit_in_place(ged, edited);
  EXPECT_EQ(core::read_file(object), DATED_TREE);
  EXPECT_TRUE(truth::tree_state(at()).outside_edit());
  Outcome history = ok({"truth", "history", "--project", "p"});
  EXPECT_NE(history.err.find("warning: truth.ged was changed outside vesk after history entry 1"), std::string::npos)
      << history.err;

  std::string id = propose("ep_fs_0a1b2c3d4e", "@I2@", {{"fact", "BIRT"}, {"date", "1900"}});
  ok({"truth", "approve", id, "--project", "p"});
  core::Json entries = core::parse_json(ok({"truth", "history", "--project", "p", "--json"}).out);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1]["action"], "outside_edit");
  EXPECT_EQ(entries[1]["before"], core::sha256_hex(DATED_TREE));
  EXPECT_EQ(entries[1]["after"], core::sha256_hex(edited));
  EXPECT_EQ(entries[2]["before"], core::sha256_hex(edited));
  EXPECT_EQ(events(), (std::vector<std::string>{"truth.import", "truth.accept", "truth.propose", "truth.outside_edit",
                                                "truth.approve"}));
  EXPECT_FALSE(truth::tree_state(at()).outside_edit());

  // Undo after a fresh outside edit takes back that edit first; then the approval.
  edit_in_place(ged, "0 HEAD\n0 TRLR\n");
  ok({"truth", "undo", "--project", "p"});
  EXPECT_NE(tree(), "0 HEAD\n0 TRLR\n");
  EXPECT_EQ(core::sha256_hex(tree()), entries[2]["after"]);
  ok({"truth", "undo", "--project", "p"});
  EXPECT_EQ(tree(), edited);
  // Truncated in place, the tree's earlier versions are all still there to restore.
  edit_in_place(ged, "");
  ok({"truth", "restore", "1", "--project", "p"});
  EXPECT_EQ(tree(), DATED_TREE);
  EXPECT_TRUE(vesk::audit::verify_log(project / "audit/audit.log.jsonl").ok);
}

// A store made by earlier versions holds the current tree as a hard link; the next change gives it a copy.
TEST_F(History, AHardLinkedStoreObjectIsReplacedByACopy) {
  write(root / "tree.ged", DATED_TREE);
  ok({"truth", "import", (root / "tree.ged").string(), "--project", "p"});
  const fs::path ged = project / "gedcom/truth.ged";
  const fs::path object = project / "gedcom/history" / (core::sha256_hex(DATED_TREE) + ".ged");
  fs::remove(object);
  fs::create_hard_link(ged, object);
  std::string id = propose("ep_fs_0a1b2c3d4e", "@I2@", {{"fact", "BIRT"}, {"date", "1900"}});
  ok({"truth", "approve", id, "--project", "p"});
  EXPECT_EQ(stat_of(object).st_nlink, 1u);
  EXPECT_EQ(core::read_file(object), DATED_TREE);
  EXPECT_NE(stat_of(ged).st_ino, stat_of(object).st_ino);
}

// A pipe in place of the history index is reported as damage, never waited on; so is a link.
TEST_F(History, AnIndexThatIsNotARegularFileIsDamage) {
  write(root / "tree.ged", DATED_TREE);
  ok({"truth", "import", (root / "tree.ged").string(), "--project", "p"});
  const fs::path index = project / "gedcom/history/index.jsonl";
  fs::remove(index);
  ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0);
  for (auto args : {std::vector<std::string>{"truth", "history", "--project", "p"},
                    std::vector<std::string>{"truth", "undo", "--project", "p"}}) {
    Outcome r = run_vesk(root, args, {.timeout_seconds = 20});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("history index damaged (not a regular file)"), std::string::npos) << r.err;
  }
}

// A full disk (a file-size limit) stops an approval part-way; the next command finds the project as it was
// before, with no fact in the tree, the proposal pending and no audit entry of an approval.
TEST_F(History, AnApprovalStoppedByAFullDiskLeavesNoTrace) {
  std::string big = "0 HEAD\n";
  for (int i = 1; i <= 4000; ++i) {
    big += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME Person" + std::to_string(i) + " /X/\n";
  }
  big += "0 TRLR\n";
  write(root / "big.ged", big);
  ok({"truth", "import", (root / "big.ged").string(), "--project", "p"});
  std::string id = propose("ep_fs_0a1b2c3d4e", "@I2@", {{"fact", "BIRT"}, {"date", "1900"}});
  const std::string before_tree = tree();
  const auto before_log = core::read_file(project / "audit/audit.log.jsonl");
  // 40 KB: the staged tree (about 100 KB) cannot be written.
  auto r = vesk::testing::run_program(
      {"sh", "-c", "trap '' XFSZ; ulimit -f 40; exec \"$0\" \"$@\"", VESK_BIN, "--vault-root", root.string(), "truth",
       "approve", id, "--project", "p"});
  EXPECT_NE(r.exit_code, 0);
  ok({"vault", "recover", "--project", "p"});
  EXPECT_EQ(tree(), before_tree);
  EXPECT_EQ(core::read_file(project / "audit/audit.log.jsonl"), before_log);
  EXPECT_EQ(core::read_json_file(project / "proposals" / (id + ".json"))["status"], "pending");
  ok({"truth", "approve", id, "--project", "p"});
  EXPECT_EQ(events().back(), "truth.approve");
}
