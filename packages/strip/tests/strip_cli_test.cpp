#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/tests/support.hpp"

#include "strip/tests/outbound_leaks.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

namespace core = vesk::core;
namespace fs = std::filesystem;

namespace {

const std::string INBOUND =
    "Applicant SSN is 269-93-5103. Please summarize eligibility. Reference also ends with 269-93-5103.";

std::string token(const std::string& id, const std::string& last4) {
  return "\xE2\x9F\xA6SSN:" + id + ":last4=" + last4 + "\xE2\x9F\xA7";
}

std::string self_test_report(const std::string& project, const std::string& outbound) {
  return "=== vesk strip test ===\nproject: " + project + "\ninbound (synthetic): " + INBOUND + "\noutbound: " +
         outbound + "\nPASS: no full SSN outbound; token or last4 form present\n";
}

// Each test runs the built programs against its own vault holding project "p"; kept when the test fails.
class StripCli : public ::testing::Test {
 protected:
  // What a command adds to "project not found: <id>" run against this test's vault.
  std::string root_note() const {
    return vesk::testing::root_note_for(dir / "vault");
  }
  void SetUp() override {
    dir = vesk::testing::make_temp_dir("vesk-strip-cli");
    auto created = vesk({"project", "new", "p"});
    ASSERT_EQ(created.exit_code, 0) << created.err;
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir);
  }

  core::ProcessResult run(const fs::path& program, std::vector<std::string> args,
                          std::optional<std::string> input = std::nullopt) const {
    std::vector<std::string> argv = {program.string(), "--vault-root", (dir / "vault").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return vesk::testing::run_program(std::move(argv), {.input = std::move(input), .cwd = dir, .timeout_seconds = 120});
  }
  core::ProcessResult vesk(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) const {
    return run(VESK_BIN, std::move(args), std::move(input));
  }
  // The reduced strip tool is built beside vesk.
  core::ProcessResult strip_tool(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) const {
    return run(fs::path(VESK_BIN).parent_path() / "strip", std::move(args), std::move(input));
  }
  fs::path registry() const { return dir / "vault" / "p" / "secrets" / "registry.json"; }

  fs::path dir;
};

}  // namespace

TEST_F(StripCli, SelfTestMasksOnAFreshProjectAndTokensOnceTheSecretIsKnown) {
  for (bool reduced : {false, true}) {
    auto r = reduced ? strip_tool({"test", "--project", "p"}) : vesk({"strip", "test", "--project", "p"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Masked with the number's own last four digits.
    EXPECT_EQ(r.out, self_test_report("p", "Applicant SSN is XXX-XX-5103. Please summarize eligibility. "
                                           "Reference also ends with XXX-XX-5103."));
    EXPECT_EQ(r.err, "");
  }

  auto added = vesk({"vault", "secret", "add", "--project", "p", "--person", "@I1@", "--kind", "ssn", "--value",
                     "269-93-5103", "--passphrase", "pw"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  const std::string id = added.out.substr(0, added.out.find('\n'));
  auto r = vesk({"strip", "test", "--project", "p"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, self_test_report("p", "Applicant SSN is " + token(id, "5103") +
                                             ". Please summarize eligibility. Reference also ends with " +
                                             token(id, "5103") + "."));
}

TEST_F(StripCli, SelfTestReportsAStripFailure) {
  auto r = vesk({"strip", "test", "--project", "nope"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "=== vesk strip test ===\nproject: nope\ninbound (synthetic): " + INBOUND + "\n");
  EXPECT_EQ(r.err, "FAIL: strip_for_llm raised: project not found: nope" + root_note() + "\n");
}

TEST_F(StripCli, TextFromTheArgumentOrStandardInput) {
  using namespace std::string_literals;
  auto arg = vesk({"strip", "text", "SSN 900-12-3456", "--project", "p"});
  EXPECT_EQ(arg.exit_code, 0) << arg.err;
  EXPECT_EQ(arg.out, "SSN XXX-XX-3456\n");

  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain\n", "plain\n"},
      {"two\nlines 900 12 3456", "two\nlines XXX-XX-3456\n"},
      {"900\u201312\u20133456\n\n", "XXX-XX-3456\n\n"},
      {"9001234567 90-012-3456", "9001234567 90-012-3456\n"},
      // Invalid UTF-8 and control characters pass through; the numbers beside them do not.
      {"\xFF" "900-12-3456\xC3\n", "\xFF" "XXX-XX-3456\xC3\n"},
      {"\0\x1e"s + token("kept", "1111") + "\0"s + "900123456" + token("kept", "1111") + "\x01"s,
       "\0\x1e"s + token("kept", "1111") + "\0"s + "XXX-XX-3456" + token("kept", "1111") + "\x01\n"s},
  };
  for (const auto& c : cases) {
    for (bool reduced : {false, true}) {
      auto r = reduced ? strip_tool({"text", "-", "--project", "p"}, c.in)
                       : vesk({"strip", "text", "-", "--project", "p"}, c.in);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, c.out) << c.in;
    }
  }
}

TEST_F(StripCli, TextReadsAllOfALargeStandardInput) {
  // Several read pieces long, from a pipe and from a file, with numbers at both ends and across the middle.
  std::string in, out;
  for (int i = 0; in.size() < (12u << 20); ++i) {
    const std::string filler = "line " + std::to_string(i) + " of a long transcript, nothing to hide here\n";
    in += i % 1000 == 0 ? "SSN 900-12-3456 " + filler : filler;
    out += i % 1000 == 0 ? "SSN XXX-XX-3456 " + filler : filler;
  }
  in += "last 111 22 3333";
  out += "last XXX-XX-3333\n";

  auto piped = strip_tool({"text", "-", "--project", "p"}, in);
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_TRUE(piped.out == out) << "output differs from the expected " << out.size() << " bytes";

  core::write_file_atomic(dir / "in.txt", in);
  auto from_file = vesk::testing::run_program(
      {"/bin/sh", "-c", "exec \"$0\" --vault-root vault text - --project p < in.txt",
       (fs::path(VESK_BIN).parent_path() / "strip").string()},
      {.cwd = dir, .timeout_seconds = 120});
  EXPECT_EQ(from_file.exit_code, 0) << from_file.err;
  EXPECT_TRUE(from_file.out == out) << "output differs from the expected " << out.size() << " bytes";
}

TEST_F(StripCli, TextFailuresGoToStandardError) {
  auto missing = vesk({"strip", "text", "900123456", "--project", "nope"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "project not found: nope" + root_note() + "\n");

  const std::string broken = "{\"secrets\": [{]}";
  core::write_file_atomic(registry(), broken);
  std::string description;
  try {
    core::parse_json(broken);
  } catch (const core::InvalidValue& e) {
    description = e.what();
  }
  ASSERT_FALSE(description.empty());
  for (bool reduced : {false, true}) {
    auto r = reduced ? strip_tool({"text", "-", "--project", "p"}, "900123456")
                     : vesk({"strip", "text", "900123456", "--project", "p"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, description + "\n");
  }
}

TEST_F(StripCli, TextMasksEveryLeakOfTheOutboundTable) {
  // All cases in one run, as a transcript would hold them.
  std::string input;
  const auto cases = vesk::strip::testing::outbound_leaks();
  for (const auto& c : cases) input += c.raw + "\n";
  auto r = vesk({"strip", "text", "-", "--project", "p"}, input);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const auto& c : cases) EXPECT_FALSE(vesk::strip::testing::leaks(r.out, c.secret)) << c.name << "\n" << r.out;
}
