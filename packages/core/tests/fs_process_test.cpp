#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"

#include "core/tests/support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace core = vesk::core;
namespace fs = std::filesystem;

namespace {

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = vesk::testing::make_temp_dir("vesk-core");
  }
  void TearDown() override { fs::remove_all(dir); }
  size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})); }
  fs::path dir;
};

}  // namespace

TEST_F(TempDir, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  fs::path target = dir / "file.json";
  core::write_file_atomic(target, "first");
  core::write_file_atomic(target, "second", 0600);
  EXPECT_EQ(core::read_file(target), "second");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(TempDir, UncommittedAtomicFileLeavesTargetUntouched) {
  fs::path target = dir / "keep.txt";
  core::write_file_atomic(target, "original");
  {
    core::AtomicFile f(target);
    f.write("half-writ");
  }
  EXPECT_EQ(core::read_file(target), "original");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(TempDir, ExclusiveCommitRefusesAnExistingTarget) {
  fs::path target = dir / "vault.json";
  core::AtomicFile first(target);
  first.write("one");
  EXPECT_TRUE(first.commit_exclusive());
  core::AtomicFile second(target);
  second.write("two");
  EXPECT_FALSE(second.commit_exclusive());
  EXPECT_EQ(core::read_file(target), "one");
}

TEST_F(TempDir, ReadingAMissingFileIsNotFound) { EXPECT_THROW(core::read_file(dir / "nope"), core::NotFound); }

TEST(Paths, IsWithin) {
  EXPECT_TRUE(core::is_within("/a/b/c", "/a/b"));
  EXPECT_TRUE(core::is_within("/a/b", "/a/b"));
  EXPECT_TRUE(core::is_within("/a/b/c", "/a/b/"));
  EXPECT_FALSE(core::is_within("/a/bc", "/a/b"));
  EXPECT_FALSE(core::is_within("/a", "/a/b"));
}

TEST(Paths, ExpandUser) {
  vesk::testing::ScopedEnv home("HOME", "/home/tester");
  EXPECT_EQ(core::expand_user("~"), fs::path("/home/tester"));
  EXPECT_EQ(core::expand_user("~/v"), fs::path("/home/tester/v"));
  EXPECT_EQ(core::expand_user("/x/~"), fs::path("/x/~"));
}

TEST(Process, FeedsStdinCapturesBothStreamsAndExitStatus) {
  std::string big(3 << 20, 'x');  // larger than a pipe buffer both ways
  auto r = core::run_process({.argv = {"cat"}, .stdin_data = big});
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out.size(), big.size());

  auto failed = core::run_process({.argv = {"ls", "/definitely/not/here"}});
  EXPECT_NE(failed.exit_code, 0);
  EXPECT_FALSE(failed.err.empty());
}

TEST(Process, TimeOutKillsTheChild) {
  auto r = core::run_process({.argv = {"sleep", "5"}, .timeout_seconds = 0.2});
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.ok());
}

TEST(Process, EnvironmentAndWorkingFolder) {
  auto r = core::run_process(
      {.argv = {"env"}, .env_set = {{"VESK_PROBE", "42"}}, .env_unset = {"HOME"}});
  EXPECT_NE(r.out.find("VESK_PROBE=42\n"), std::string::npos);
  EXPECT_EQ(r.out.find("\nHOME="), std::string::npos);
  auto pwd = core::run_process({.argv = {"pwd"}, .cwd = fs::path("/")});
  EXPECT_EQ(pwd.out, "/\n");
}

TEST(Process, MissingProgramIsNotFound) {
  EXPECT_THROW(core::run_process({.argv = {"vesk-no-such-program"}}), core::NotFound);
  EXPECT_FALSE(core::find_executable("vesk-no-such-program"));
  EXPECT_TRUE(core::find_executable("sh"));
}

TEST(Process, PseudoTerminalFeedsAToolThatReadsOnlyFromATerminal) {
  // The child sees a terminal on stdin and as its controlling terminal; what it echoes there is discarded.
  auto r = core::run_process({.argv = {"sh", "-c", "test -t 0 && read a </dev/tty && read b && echo \"$a+$b\""},
                              .stdin_data = std::string("first\nsecond\n"),
                              .timeout_seconds = 10,
                              .pseudo_terminal = true});
  EXPECT_TRUE(r.ok()) << r.err;
  EXPECT_EQ(r.out, "first+second\n");
}
