#include "audit/audit.hpp"
#include "audit/record.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/tests/support.hpp"
#include "core/text.hpp"
#include "vault/vault.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace core = vesk::core;
namespace audit = vesk::audit;
namespace fs = std::filesystem;

namespace {

class Anchor : public vesk::testing::TempVaultTest {
 protected:
  void SetUp() override {
    TempVaultTest::SetUp();
    log = dir / "audit" / "audit.log.jsonl";
  }
  void append_n(int n) {
    for (int i = 0; i < n; ++i) audit::append_anchored_event(log, "ann", "truth.approve", "prop_" + std::to_string(i));
  }
  // Keep the first `keep` lines of the log, as someone cutting its end would.
  void cut_to(size_t keep) {
    std::string text;
    const std::string whole = core::read_file(log);  // the lines are views into it
    auto lines = core::split_lines(whole);
    for (size_t i = 0; i < keep; ++i) text += std::string(lines[i]) + "\n";
    core::write_file_atomic(log, text);
  }
  fs::path log;
};

TEST_F(Anchor, ACutLogFailsVerificationNamingTheMissingEntries) {
  struct Case {
    size_t keep;
    std::string message;
  } cases[] = {
      {5, "audit log has 5 entries, anchor records 7: entries 6\u20137 missing"},
      {6, "audit log has 6 entries, anchor records 7: entry 7 missing"},
      {0, "audit log has 0 entries, anchor records 7: entries 1\u20137 missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keep);
    fs::remove_all(dir / "audit");
    append_n(7);
    EXPECT_TRUE(audit::verify_log(log).ok);
    cut_to(c.keep);
    auto r = audit::verify_log(log);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.value_or(""), c.message);
    EXPECT_EQ(r.events, static_cast<long long>(c.keep));
    // Appending after the cut does not wipe the evidence: the anchor stays and verification still fails.
    audit::append_anchored_event(log, "ann", "secret_reveal", "s1");
    EXPECT_FALSE(audit::verify_log(log).ok);
  }
}

TEST_F(Anchor, OldLogsWithoutAnchorAndLaggingAnchorsStillVerify) {
  // A log written before anchors existed verifies by its chain; the first anchored append counts it.
  for (int i = 0; i < 3; ++i) audit::append_event(log, "cli", "secret_reveal", "s");
  EXPECT_FALSE(fs::exists(audit::anchor_path(log)));
  EXPECT_TRUE(audit::verify_log(log).ok);
  auto last = audit::append_anchored_event(log, "ann", "truth.import", "in.ged");
  core::Json anchor = core::read_json_file(audit::anchor_path(log));
  EXPECT_EQ(anchor["count"], 4);
  EXPECT_EQ(anchor["hash"], last["hash"]);

  // Entries appended without the anchor (another writer, or a run ended between the two writes) leave it
  // behind but consistent; the next anchored append catches up.
  audit::append_event(log, "cli", "secret_reveal", "s");
  auto r = audit::verify_log(log);
  EXPECT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_EQ(r.events, 5);
  audit::append_anchored_event(log, "ann", "truth.reject", "prop_a");
  EXPECT_EQ(core::read_json_file(audit::anchor_path(log))["count"], 6);

  // Rewriting the anchored entry is found even when the count still fits.
  cut_to(3);
  audit::append_event(log, "cli", "x", "1");
  audit::append_event(log, "cli", "x", "2");
  audit::append_event(log, "cli", "x", "3");
  r = audit::verify_log(log);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.value_or("").find("audit log entry 6 is not the one its anchor records"), std::string::npos)
      << r.error.value_or("");

  core::write_file_atomic(audit::anchor_path(log), "{oops");
  r = audit::verify_log(log);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.value_or(""), "audit anchor unreadable: " + audit::anchor_path(log).string());
}

TEST_F(Anchor, RecordEventNamesTheOsUserUnlessAnActorIsGiven) {
  vesk::vault::create_project("p", vault.string());
  fs::path project = vault / "p";
  EXPECT_EQ(std::string(audit::PROJECT_LOG), std::string(vesk::vault::AUDIT_LOG));
  auto a = audit::record_event(project, "intake.add", "abc", core::Json{{"name", "x.pdf"}});
  auto b = audit::record_event(project, "intake.add", "def", core::Json::object(), std::string("ann"));
  auto c = audit::record_event(project, "intake.add", "ghi", core::Json::object(), std::string("  "));
  EXPECT_EQ(a["actor"], audit::os_user());
  EXPECT_FALSE(audit::os_user().empty());
  EXPECT_EQ(a["name"], "x.pdf");
  EXPECT_EQ(b["actor"], "ann");
  EXPECT_EQ(c["actor"], audit::os_user());
  // The project's creation is the first entry.
  EXPECT_EQ(core::read_json_file(audit::anchor_path(project / audit::PROJECT_LOG))["count"], 4);
}

TEST_F(Anchor, AuditLogCommandFiltersAndVerifyReportsTheCut) {
  ASSERT_EQ(vesk({"project", "new", "p"}).exit_code, 0);
  fs::path project_log = vault / "p" / vesk::vault::AUDIT_LOG;
  // Start from an empty log, as a project made before creation was recorded has.
  core::write_file_atomic(project_log, "");
  fs::remove(audit::anchor_path(project_log));
  audit::append_anchored_event(project_log, "ann", "truth.import", "in.ged", core::Json{{"people", 9}});
  audit::append_anchored_event(project_log, "bob", "truth.approve", "prop_a");
  audit::append_anchored_event(project_log, "bob", "secret_reveal", "s1");
  // An entry stamped long ago, to be left out by --since.
  std::string text = core::read_file(project_log);
  auto first = core::parse_json(core::split_lines(text)[0]);

  auto all = vesk({"audit", "log", "--project", "p"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  auto rows = core::split_lines(all.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "1  " + first["ts"].get<std::string>() + "  ann  truth.import  in.ged  people=9");

  auto truth_only = vesk({"audit", "log", "--project", "p", "--event", "truth", "--json"});
  ASSERT_EQ(truth_only.exit_code, 0) << truth_only.err;
  core::Json entries = core::parse_json(truth_only.out);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1]["event"], "truth.approve");
  EXPECT_EQ(core::canonical_json(entries[0]), std::string(core::split_lines(text)[0]));

  EXPECT_EQ(core::parse_json(vesk({"audit", "log", "--project", "p", "--event", "truth.approve", "--json"}).out).size(),
            1u);
  EXPECT_EQ(core::parse_json(vesk({"audit", "log", "--project", "p", "--event", "tru", "--json"}).out).size(), 0u);
  EXPECT_EQ(vesk({"audit", "log", "--project", "p", "--since", "2999-01-01"}).out, "");
  EXPECT_EQ(core::split_lines(vesk({"audit", "log", "--project", "p", "--since", "2000-01-01T00:00Z"}).out).size(), 3u);
  auto bad = vesk({"audit", "log", "--project", "p", "--since", "yesterday"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "invalid --since: 'yesterday' (use YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], UTC)\n");

  EXPECT_EQ(vesk({"audit", "verify", "--project", "p"}).out, "ok: 3 events\n");
  core::write_file_atomic(project_log, std::string(core::split_lines(text)[0]) + "\n");
  auto cut = vesk({"audit", "verify", "--project", "p"});
  EXPECT_EQ(cut.exit_code, 1);
  EXPECT_EQ(cut.err, "audit log has 1 entries, anchor records 3: entries 2\u20133 missing\n");
  EXPECT_EQ(vesk({"audit", "verify", "--project", "nope"}).err, "project not found: nope" + root_note() + "\n");
}

}  // namespace
