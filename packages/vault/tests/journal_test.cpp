#include "vault_test_support.hpp"

#include "audit/audit.hpp"
#include "audit/record.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace core = vesk::core;
namespace vault = vesk::vault;
using vault::testing::TempVault;

class Journal : public TempVault {
 protected:
  void SetUp() override {
    TempVault::SetUp();
    dir = vault::create_project("p", vr());
  }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : vesk::audit::read_log(dir / vault::AUDIT_LOG)) out.push_back(e["event"].get<std::string>());
    return out;
  }
  // Every file of the project that is not its audit log, with its bytes.
  std::map<std::string, std::string> files() {
    auto all = vesk::testing::snapshot(dir);
    all.erase("audit/audit.log.jsonl");
    all.erase("audit/audit.log.jsonl.anchor");
    return all;
  }
  fs::path dir;
};

TEST_F(Journal, ACommittedChangeLandsWholeAndAnAbandonedOneLeavesNothing) {
  {
    vault::Change change(dir);
    core::write_file_atomic(vault::write_target(dir / "a.txt"), "new a\n");
    vault::append_file(dir / "log.txt", "one\n");
    vault::append_file(dir / "log.txt", "two\n");
    EXPECT_EQ(vault::read_file(dir / "a.txt"), "new a\n");
    EXPECT_EQ(vault::read_file(dir / "log.txt"), "one\ntwo\n");
    vesk::audit::record_event(dir, "test.change", "a.txt");
    // Nothing is in place before the commit.
    EXPECT_FALSE(fs::exists(dir / "a.txt"));
    EXPECT_FALSE(fs::exists(dir / "log.txt"));
    EXPECT_EQ(events(), (std::vector<std::string>{"project.create"}));
    change.commit();
  }
  EXPECT_EQ(core::read_file(dir / "a.txt"), "new a\n");
  EXPECT_EQ(core::read_file(dir / "log.txt"), "one\ntwo\n");
  EXPECT_EQ(events(), (std::vector<std::string>{"project.create", "test.change"}));
  EXPECT_FALSE(fs::exists(dir / vault::JOURNAL));

  auto before = files();
  {
    vault::Change change(dir);
    core::write_file_atomic(vault::write_target(dir / "a.txt"), "abandoned\n");
    vault::append_file(dir / "log.txt", "three\n");
    vesk::audit::record_event(dir, "test.abandoned", "a.txt");
    // A change joined by an inner one is still the outer one's to commit.
    vault::Change inner(dir);
    inner.commit();
  }
  EXPECT_EQ(files(), before);
  EXPECT_EQ(events(), (std::vector<std::string>{"project.create", "test.change"}));
}

// A record left by a dead run: completed by the next lock of the project however far the run got, once.
TEST_F(Journal, ALeftRecordIsCompletedOnceAndARecordThatIsNotWholeIsDiscarded) {
  core::write_file_atomic(dir / "a.txt", "old\n");
  core::write_file_atomic(dir / "log.txt", "one\n");
  const std::string staged = ".a.txt.jnl-0123456789ab";
  auto record_with = [&](bool a_renamed, bool appended) {
    core::write_file_atomic(dir / (a_renamed ? "a.txt" : staged), "new\n");
    if (appended) core::append_file_durable(dir / "log.txt", "tw");  // cut short
    core::Json record =
        core::parse_json(R"({"journal": 1, "id": "", "created": "2026-12-18T00:00:00+00:00"})");
    record["id"] = a_renamed ? "0123456789ab" : "0123456789ac";  // each dead run had its own
    record["ops"] = core::Json::array(
        {{{"op", "replace"}, {"path", "a.txt"}, {"staged", staged}, {"before", core::sha256_hex("old\n")},
          {"after", core::sha256_hex("new\n")}},
         {{"op", "append"}, {"path", "log.txt"}, {"size_before", 4}, {"bytes", "two\n"}},
         {{"op", "audit"}, {"ts", "2026-12-18T00:00:00+00:00"}, {"actor", "ann"}, {"event", "test.change"},
          {"object", "a.txt"}, {"extra", core::Json::object()},
          {"log_size_before", fs::file_size(dir / vault::AUDIT_LOG)}}});
    core::Json body = record;
    record["checksum"] = core::sha256_hex(core::canonical_json(body));
    return record;
  };
  struct Case {
    const char* name;
    bool a_renamed, appended;
  } cases[] = {{"nothing done yet", false, false}, {"renamed and half appended", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::write_file_atomic(dir / "a.txt", "old\n");
    core::write_file_atomic(dir / "log.txt", "one\n");
    core::write_file_atomic(dir / vault::JOURNAL, core::dump_json(record_with(c.a_renamed, c.appended)));
    ASSERT_TRUE(vault::lock_project(project()));
    EXPECT_FALSE(fs::exists(dir / vault::JOURNAL));
    EXPECT_FALSE(fs::exists(dir / staged));
    EXPECT_EQ(core::read_file(dir / "a.txt"), "new\n");
    EXPECT_EQ(core::read_file(dir / "log.txt"), "one\ntwo\n");
    auto log = vesk::audit::read_log(dir / vault::AUDIT_LOG);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2]["event"], "test.change");
    EXPECT_EQ(log.back()["event"], "journal.recover");
    EXPECT_EQ(log.back()["outcome"], "completed");
    EXPECT_TRUE(vesk::audit::verify_log(dir / vault::AUDIT_LOG).ok);
  }
  // The audit entry was appended once for each record, never twice.
  auto all = events();
  EXPECT_EQ(std::count(all.begin(), all.end(), "test.change"), 2);

  // A record whose checksum fails was never decided: nothing it names is done, its staged file goes.
  core::Json broken = record_with(false, false);
  broken["ops"][0]["after"] = core::sha256_hex("other\n");
  core::write_file_atomic(dir / "a.txt", "old\n");
  core::write_file_atomic(dir / vault::JOURNAL, core::dump_json(broken));
  ASSERT_TRUE(vault::lock_project(project()));
  EXPECT_EQ(core::read_file(dir / "a.txt"), "old\n");
  EXPECT_FALSE(fs::exists(dir / staged));
  EXPECT_FALSE(fs::exists(dir / vault::JOURNAL));
  auto log = vesk::audit::read_log(dir / vault::AUDIT_LOG);
  EXPECT_EQ(log.back()["outcome"], "discarded");
}

// A change whose audit entry could not follow it is not made: a damaged last entry stops it before anything.
TEST_F(Journal, ADamagedAuditLogStopsAChangeBeforeAnything) {
  core::append_file_durable(dir / vault::AUDIT_LOG, "{\"event\": \"cut");
  auto before = files();
  {
    vault::Change change(dir);
    core::write_file_atomic(vault::write_target(dir / "a.txt"), "new\n");
    vesk::audit::record_event(dir, "test.change", "a.txt");
    vesk::testing::expect_error<core::InvalidValue>(
        [&] { change.commit(); },
        "audit log damaged: its last entry is cut short or not JSON (" + (dir / vault::AUDIT_LOG).string() +
            "); nothing was changed. Set the damaged entry aside and record the repair with: vesk audit repair "
            "--project p");
  }
  EXPECT_EQ(files(), before);
}

}  // namespace

namespace {

// A link inside a project, or in place of its lock, would send the next writer's files elsewhere: refused
// before anything is written, and nothing appears where the link points.
TEST_F(Journal, LinksInsideTheProjectOrForItsLockAreRefused) {
  const fs::path outside = root / "outside";
  fs::create_directories(outside);
  struct Case {
    const char* name;
    fs::path link;
    std::string message;
  } cases[] = {
      {"history", dir / "gedcom/history", "project path " + (dir / "gedcom/history").string()},
      {"evidence inbox", dir / "inbox/evidence", "project path " + (dir / "inbox/evidence").string()},
      {"lock file", root / ".vesk-locks/p.lock", "lock path " + (root / ".vesk-locks/p.lock").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(c.link);
    fs::create_directory_symlink(outside, c.link);
    auto r = vesk::testing::run_vesk(root, {"vault", "recover", "--project", "p"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("is a symbolic link"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(outside));
    fs::remove(c.link);
    if (c.link.filename() != "p.lock") fs::create_directories(c.link);
  }
  EXPECT_EQ(vesk::testing::run_vesk(root, {"vault", "recover", "--project", "p"}).out, "no unfinished change in p\n");
}

}  // namespace
