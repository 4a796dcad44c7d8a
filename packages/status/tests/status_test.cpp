// `vesk status` through the built program: what it reports must agree with the project's own files, it must
// keep answering when parts of a project are damaged, and it must never change or wait on the project.
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/tests/support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace core = vesk::core;
namespace fs = std::filesystem;
using vesk::testing::snapshot;
using vesk::testing::TempVaultTest;

namespace {

class Status : public TempVaultTest {
 protected:
  void SetUp() override {
    TempVaultTest::SetUp();
    auto demo = vesk({"wire", "demo", "--auto-approve"});
    ASSERT_EQ(demo.exit_code, 0) << demo.err;
    project = vault / "rossi-demo";
    ASSERT_TRUE(fs::exists(project / "vault.json"));
  }

  core::Json status_json() {
    auto r = vesk({"status", "--project", "rossi-demo", "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return core::parse_json(r.out);
  }

  long long count_lines(const fs::path& file, const std::regex& pattern) {
    std::ifstream in(file);
    long long n = 0;
    for (std::string line; std::getline(in, line);) n += std::regex_search(line, pattern);
    return n;
  }

  long long json_files_where(const fs::path& folder, const std::string& key, const std::string& value) {
    long long n = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
      core::Json j = core::read_json_file(e.path());
      n += j.value(key, std::string()) == value;
    }
    return n;
  }

  fs::path project;
};

TEST_F(Status, AgreesWithTheProjectFiles) {
  core::Json s = status_json();
  EXPECT_EQ(s["tree"]["people"], count_lines(project / "gedcom/truth.ged", std::regex("^0 @[^@]+@ INDI")));
  EXPECT_EQ(s["tree"]["families"], count_lines(project / "gedcom/truth.ged", std::regex("^0 @[^@]+@ FAM")));
  EXPECT_EQ(s["proposals"]["approved"], json_files_where(project / "proposals", "status", "approved"));
  EXPECT_EQ(s["proposals"]["pending"], json_files_where(project / "proposals", "status", "pending"));
  long long packets = std::distance(fs::directory_iterator(project / "inbox/evidence"), fs::directory_iterator());
  EXPECT_EQ(s["evidence"]["packets"], packets);
  // Every packet of the demo is rehearsal data, and status says so.
  EXPECT_EQ(s["evidence"]["synthetic"], packets);
  core::Json manifest = core::read_json_file(project / "intake-manifest.json");
  EXPECT_EQ(s["intake"]["items"], manifest["items"].size());

  core::Json registry = core::read_json_file(project / "secrets/registry.json");
  ASSERT_EQ(s["secrets"]["count"], registry["secrets"].size());
  ASSERT_GT(registry["secrets"].size(), 0u);
  EXPECT_EQ(s["secrets"]["items"][0]["last4"], registry["secrets"][0]["last4"]);
  EXPECT_EQ(s["secrets"]["items"][0].size(), 4u) << "only id, kind, person and last four are shown";

  EXPECT_TRUE(s["audit"]["ok"].get<bool>());
  EXPECT_EQ(s["audit"]["last"]["event"], "share.build");
  EXPECT_FALSE(s["share"]["last_build"].is_null());
  EXPECT_TRUE(s["share"]["last_deploy"].is_null());
  EXPECT_EQ(s["tasks"]["open"].get<long long>() + s["tasks"]["done"].get<long long>(), s["tasks"]["total"]);
  // The demo's portal runs are rehearsals: their packets are synthetic and finish no research task.
  EXPECT_EQ(s["tasks"]["done"].get<long long>(), 0);

  // The suggestions follow the state: unproposed packets and the missing checklist are named with their commands.
  std::string steps = core::dump_json(s["next_steps"]);
  EXPECT_NE(steps.find("vesk truth review --project rossi-demo"), std::string::npos) << steps;
  EXPECT_NE(steps.find("vesk citizenship checklist --project rossi-demo"), std::string::npos) << steps;

  auto human = vesk({"status", "--project", "rossi-demo"});
  ASSERT_EQ(human.exit_code, 0) << human.err;
  EXPECT_NE(human.out.find("chain verified"), std::string::npos) << human.out;
  EXPECT_NE(human.out.find("…" + registry["secrets"][0]["last4"].get<std::string>()), std::string::npos);
}

TEST_F(Status, DamagedPartsAreReportedAndTheRestStillShown) {
  core::write_file_atomic(project / "intake-manifest.json", "{not json");
  core::write_file_atomic(project / "secrets/registry.json", "[[[");
  // A changed entry breaks the chain.
  std::string log = core::read_file(project / "audit/audit.log.jsonl");
  log.replace(log.find("\"actor\":\""), 9, "\"actor\":\"X");
  core::write_file_atomic(project / "audit/audit.log.jsonl", log);

  core::Json s = status_json();
  EXPECT_TRUE(s["intake"].contains("error"));
  EXPECT_TRUE(s["secrets"].contains("error"));
  EXPECT_FALSE(s["audit"]["ok"].get<bool>());
  EXPECT_GT(s["tree"]["people"].get<long long>(), 0);
  EXPECT_NE(s["next_steps"][0].get<std::string>().find("audit verify"), std::string::npos) << s["next_steps"];

  auto human = vesk({"status", "--project", "rossi-demo"});
  EXPECT_EQ(human.exit_code, 0) << human.err;
  EXPECT_NE(human.out.find("cannot read"), std::string::npos) << human.out;
  EXPECT_NE(human.out.find("BROKEN"), std::string::npos) << human.out;
}

// The chain, the last entry and the last share build come from the whole log: a break early in the chain still
// leaves the later entries to report, and a line that does not read stops the share part, not the rest.
TEST_F(Status, AuditAndShareReadTheWholeLog) {
  const fs::path log_path = project / "audit/audit.log.jsonl";
  std::string log = core::read_file(log_path);
  log.replace(log.find("\"actor\":\""), 9, "\"actor\":\"X");
  core::write_file_atomic(log_path, log);
  core::Json last_entry, last_build;
  std::istringstream in(log);
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) {
    ++lines;
    last_entry = core::parse_json(line);
    if (last_entry["event"] == "share.build") last_build = last_entry;
  }
  ASSERT_FALSE(last_build.is_null());

  core::Json s = status_json();
  EXPECT_FALSE(s["audit"]["ok"].get<bool>());
  EXPECT_EQ(s["audit"]["events"], 0);
  EXPECT_EQ(s["audit"]["error"].get<std::string>().rfind("line 1: ", 0), 0u) << s["audit"];
  EXPECT_EQ(s["audit"]["last"]["ts"], last_entry["ts"]);
  EXPECT_EQ(s["audit"]["last"]["event"], last_entry["event"]);
  EXPECT_EQ(s["share"]["last_build"]["ts"], last_build["ts"]);
  EXPECT_FALSE(s["share"].contains("error"));

  core::write_file_atomic(log_path, log + "{not json\n");
  s = status_json();
  EXPECT_EQ(s["audit"]["events"], 0);
  EXPECT_EQ(s["audit"]["error"].get<std::string>().rfind("line 1: ", 0), 0u) << s["audit"];
  EXPECT_FALSE(s["audit"].contains("last"));
  const std::string where = "line " + std::to_string(lines + 1) + ": invalid JSON";
  EXPECT_EQ(s["share"]["error"].get<std::string>().rfind(where, 0), 0u) << s["share"];
  EXPECT_TRUE(s["share"]["last_build"].is_null());
  EXPECT_TRUE(s["share"]["last_deploy"].is_null());
}

TEST_F(Status, ReadsWithoutChangingOrWaitingOnABusyProject) {
  auto before = snapshot(vault);
  // Another run holds the project's lock for the length of the test.
  const fs::path lock = vault / ".vesk-locks" / "rossi-demo.lock";
  ASSERT_TRUE(fs::exists(lock));
  // This process holds it as another run would (flock locks belong to the open file, not the process).
  int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  // A writer does wait on it, and gives up after the time-out: the lock is real.
  auto writer = vesk::testing::run_program(
      {VESK_BIN, "--vault-root", vault.string(), "intake", "add", "--project", "rossi-demo", lock.string()},
      {.env = {{"VESK_LOCK_TIMEOUT", "1"}}, .timeout_seconds = 20});
  EXPECT_NE(writer.exit_code, 0) << writer.out;
  auto r = vesk::testing::run_program({VESK_BIN, "--vault-root", vault.string(), "status", "--project", "rossi-demo"},
                       {.env = {{"VESK_LOCK_TIMEOUT", "1"}}, .timeout_seconds = 20});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(snapshot(vault), before);
  ::close(fd);
}

TEST_F(Status, UnknownProjectFails) {
  auto r = vesk({"status", "--project", "nobody"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("nobody"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace

namespace {

// The citizenship checks follow the line up from the applicant: status asks for one until it is recorded.
TEST_F(Status, AsksToRecordTheApplicantOnceTheTreeIsIn) {
  const std::string step = "record who is applying (the citizenship line starts there): `vesk citizenship applicant "
                           "--project rossi-demo XREF`";
  core::Json before = status_json();
  EXPECT_TRUE(before["applicant"].is_null());
  EXPECT_NE(core::dump_json(before["next_steps"]).find(step), std::string::npos) << before["next_steps"];

  auto recorded = vesk({"citizenship", "applicant", "--project", "rossi-demo", "@I1@"});
  ASSERT_EQ(recorded.exit_code, 0) << recorded.err;
  core::Json after = status_json();
  EXPECT_EQ(after["applicant"], "@I1@");
  EXPECT_EQ(core::dump_json(after["next_steps"]).find("record who is applying"), std::string::npos);

  // A project without a tree is asked for the tree first, not for an applicant.
  ASSERT_EQ(vesk({"project", "new", "empty"}).exit_code, 0);
  auto empty = vesk({"status", "--project", "empty", "--json"});
  ASSERT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out.find("record who is applying"), std::string::npos);
}

}  // namespace
