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

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class Repair : public vesk::testing::TempVaultTest {
 protected:
  void SetUp() override {
    TempVaultTest::SetUp();
    ASSERT_EQ(vesk({"project", "new", "p"}).exit_code, 0);
    log = vault / "p" / vesk::vault::AUDIT_LOG;
    for (int i = 0; i < 3; ++i) audit::append_anchored_event(log, "ann", "truth.approve", "prop_" + std::to_string(i));
    whole = core::read_file(log);
  }
  std::vector<fs::path> kept() {
    std::vector<fs::path> out;
    for (const auto& name : core::list_dir_sorted(log.parent_path())) {
      if (name.find(".damaged-") != std::string::npos) out.push_back(log.parent_path() / name);
    }
    return out;
  }
  fs::path log;
  std::string whole;
};

// A log whose anchor records entries is not "empty" when it is gone: it was removed.
TEST_F(Repair, AMissingLogWithAnAnchorFailsVerification) {
  fs::remove(log);
  auto r = vesk({"audit", "verify", "--project", "p"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "audit log missing: " + log.string() + " (its anchor records 4 entries)\n");
  // Without an anchor (a project from before anchors), a missing log still reads as empty.
  fs::remove(audit::anchor_path(log));
  EXPECT_EQ(vesk({"audit", "verify", "--project", "p"}).out, "ok: 0 events\n");
}

// A damaged last entry stops every writer with the way to repair it; the repair keeps the damaged bytes beside
// the log, records itself, and the chain verifies again.
TEST_F(Repair, ADamagedLastEntryIsRefusedThenSetAsideByARecordedRepair) {
  const auto lines = core::split_lines(whole);
  const std::string last(lines.back());
  struct Case {
    const char* name;
    std::string log_text;
    std::string damage;
    std::string tail;
  } cases[] = {
      {"cut short", whole.substr(0, whole.size() - 20), "is cut short or not JSON", last.substr(0, last.size() - 19)},
      {"a value changed",
       whole.substr(0, whole.size() - last.size() - 1) + replace_all(last, "prop_2", "prop_9") + "\n",
       "does not match its hash", replace_all(last, "prop_2", "prop_9") + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::write_file_atomic(log, c.log_text);
    for (const auto& k : kept()) fs::remove(k);
    const auto registry = core::read_file(vault / "p" / vesk::vault::REGISTRY_JSON);
    auto refused = vesk({"vault", "secret", "add", "--project", "p", "--person", "@I1@", "--kind", "ssn", "--value",
                         "123-45-6789", "--passphrase", "pw"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "audit log damaged: its last entry " + c.damage + " (" + log.string() +
                               "); nothing was changed. Set the damaged entry aside and record the repair with: "
                               "vesk audit repair --project p\n");
    EXPECT_EQ(core::read_file(vault / "p" / vesk::vault::REGISTRY_JSON), registry);
    EXPECT_EQ(core::read_file(log), c.log_text);

    auto repaired = vesk({"audit", "repair", "--project", "p", "--actor", "ann"});
    ASSERT_EQ(repaired.exit_code, 0) << repaired.err;
    ASSERT_EQ(kept().size(), 1u);
    EXPECT_EQ(core::read_file(kept()[0]), c.tail);
    auto entries = audit::read_log(log);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.back()["event"], "audit.repair");
    EXPECT_EQ(entries.back()["object"], kept()[0].filename().string());
    EXPECT_EQ(entries.back()["line"], 4);
    EXPECT_EQ(vesk({"audit", "verify", "--project", "p"}).out, "ok: 4 events\n");
    EXPECT_EQ(vesk({"vault", "secret", "add", "--project", "p", "--person", "@I1@", "--kind", "ssn", "--value",
                    "123-45-6789", "--passphrase", "pw"})
                  .exit_code,
              0);
    // The next case starts again from the three entries.
    core::write_file_atomic(log, whole);
    fs::remove(audit::anchor_path(log));
  }
}

// Repair mends the end of a log only: a break with entries after it is evidence, left as it is.
TEST_F(Repair, ABreakBeforeTheLastEntryOrNoBreakIsNotRepaired) {
  auto none = vesk({"audit", "repair", "--project", "p"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "nothing to repair: the chain of " + log.string() + " holds to its end (4 entries)\n");
  const auto lines = core::split_lines(whole);
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    text += (i == 1 ? replace_all(std::string(lines[i]), "prop_0", "prop_7") : std::string(lines[i])) + "\n";
  }
  core::write_file_atomic(log, text);
  auto middle = vesk({"audit", "repair", "--project", "p"});
  EXPECT_EQ(middle.exit_code, 1);
  EXPECT_EQ(middle.err, "audit repair mends only a damaged last entry: the chain of " + log.string() +
                            " breaks at line 2 and entries follow it; the log is left as it is for inspection\n");
  EXPECT_EQ(core::read_file(log), text);
  EXPECT_TRUE(kept().empty());
}

}  // namespace
