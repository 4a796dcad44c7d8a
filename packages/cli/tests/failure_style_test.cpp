// The one place failures become messages: each command's declared style chooses the wording and the status.
#include "cli/cli.hpp"
#include "core/errors.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace cli = vesk::cli;
namespace core = vesk::core;

namespace {

struct Case {
  const char* name;
  std::function<void()> fail;
  std::string expected_err;
  int expected_status;
};

// A tool whose one command fails as told, under the given style (or none).
int run_with(const std::optional<cli::FailureStyle>& style, const std::function<void()>& fail, std::string& err) {
  cli::Parser p("tool", "test tool");
  auto& cmd = p.root().command("go").handler([&](const cli::Args&) -> int {
    fail();
    return 0;
  });
  if (style) cmd.failures(*style);
  std::ostringstream out, errors;
  int status = p.run({"go"}, out, errors);
  err = errors.str();
  return status;
}

TEST(FailureStyle, KindsChooseWordingAndStatus) {
  const auto portal = cli::FailureStyle::own_messages_alone("error: ")
                          .with_kind(core::ErrorKind::budget_exceeded, "error: budget exceeded: ", 2);
  const auto marked = cli::FailureStyle::prefixed("error: ").except_bare({core::ErrorKind::not_found});
  const std::vector<std::tuple<std::optional<cli::FailureStyle>, Case>> cases = {
      {std::nullopt, {"kit failure, no style", [] { throw core::InvalidValue("bad"); }, "bad\n", 1}},
      {std::nullopt, {"foreign failure, no style", [] { throw std::runtime_error("boom"); }, "tool: error: boom\n", 1}},
      {std::nullopt, {"exit request", [] { throw core::ExitRequest(3, "stop"); }, "stop\n", 3}},
      {std::nullopt, {"demanded status", [] { throw core::InvalidValue("refused path", 2); }, "refused path\n", 2}},
      {portal, {"budget", [] { throw core::BudgetExceeded("3 of 3"); }, "error: budget exceeded: 3 of 3\n", 2}},
      {portal, {"system under portal", [] { throw core::SystemError("disk"); }, "error: disk\n", 1}},
      {portal, {"own message under portal", [] { throw core::NotFound("no task"); }, "no task\n", 1}},
      {portal, {"foreign under portal", [] { throw std::runtime_error("x"); }, "error: x\n", 1}},
      {marked, {"bare kind", [] { throw core::NotFound("gone"); }, "gone\n", 1}},
      {marked, {"marked kind", [] { throw core::CryptoError("tag"); }, "error: tag\n", 1}},
      {cli::FailureStyle::files_as_kit(),
       {"file failure as the kit's",
        [] { throw std::filesystem::filesystem_error("cannot open", std::make_error_code(std::errc::io_error)); },
        std::string(std::filesystem::filesystem_error("cannot open", std::make_error_code(std::errc::io_error)).what()) +
            "\n",
        1}},
  };
  for (const auto& [style, c] : cases) {
    std::string err;
    EXPECT_EQ(run_with(style, c.fail, err), c.expected_status) << c.name;
    EXPECT_EQ(err, c.expected_err) << c.name;
  }
}

TEST(FailureStyle, TheNearestDeclaringLevelWins) {
  cli::Parser p("tool", "test tool");
  auto& group = p.root().group("g");
  group.failures(cli::FailureStyle::prefixed("group: "));
  group.command("inherits").handler([](const cli::Args&) -> int { throw core::InvalidValue("a"); });
  group.command("own").failures(cli::FailureStyle::message_only()).handler([](const cli::Args&) -> int {
    throw core::InvalidValue("b");
  });
  std::ostringstream out, err;
  EXPECT_EQ(p.run({"g", "inherits"}, out, err), 1);
  EXPECT_EQ(p.run({"g", "own"}, out, err), 1);
  EXPECT_EQ(err.str(), "group: a\nb\n");
}

TEST(FailureStyle, FromErrnoNamesTheActThePathAndTheReason) {
  core::Error e = core::from_errno("read", "/x/y", ENOENT);
  EXPECT_EQ(e.kind(), core::ErrorKind::system);
  EXPECT_STREQ(e.what(), "cannot read /x/y: No such file or directory");
  EXPECT_THROW(core::throw_errno("write", "/x", ENOSPC), core::SystemError);
}

}  // namespace
