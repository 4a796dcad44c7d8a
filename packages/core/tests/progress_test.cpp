#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/tests/support.hpp"

#include <gtest/gtest.h>

namespace core = vesk::core;
namespace fs = std::filesystem;

namespace {

// `script` runs a command on a pseudo-terminal and copies what it shows to its own output.
class Progress : public vesk::testing::TempVaultTest {
 protected:
  core::ProcessResult on_terminal(const std::string& command, std::vector<std::pair<std::string, std::string>> env = {}) {
    return run({"script", "-qec", command, "/dev/null"}, std::move(env));
  }
};

TEST_F(Progress, ShownOnATerminalAndClearedBeforeTheResultLines) {
  if (!core::find_executable("script")) GTEST_SKIP() << "script is not installed";
  ASSERT_TRUE(vesk({"project", "new", "p"}).ok());
  core::write_file_atomic(dir / "scan.bin", std::string(3 << 20, 'x'));
  // Built by appending: g++ 12 warns falsely (array bounds) on a long chain of string additions here.
  std::string command = VESK_BIN;
  command.append(" --vault-root ").append(vault.string());
  command.append(" intake add --project p ").append((dir / "scan.bin").string());
  auto shown = on_terminal(command);
  ASSERT_EQ(shown.exit_code, 0) << shown.out << shown.err;
  const auto at = shown.out.find("\rintake: ");
  ASSERT_NE(at, std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("of 3.0 MiB"), std::string::npos) << shown.out;
  // The line is cleared before the command prints its own result.
  const auto cleared = shown.out.find("\r\x1b[K", at);
  ASSERT_NE(cleared, std::string::npos);
  EXPECT_NE(shown.out.find("scan.bin", cleared), std::string::npos) << shown.out;

  auto off = on_terminal(command, {{"VESK_PROGRESS", "0"}});
  ASSERT_EQ(off.exit_code, 0);
  EXPECT_EQ(off.out.find("\rintake: "), std::string::npos) << off.out;
}

TEST_F(Progress, NeverWrittenToPipes) {
  ASSERT_TRUE(vesk({"project", "new", "p"}).ok());
  core::write_file_atomic(dir / "scan.bin", std::string(3 << 20, 'x'));
  auto piped = vesk({"intake", "add", "--project", "p", (dir / "scan.bin").string()});
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out.find('\r'), std::string::npos);
}

}  // namespace
