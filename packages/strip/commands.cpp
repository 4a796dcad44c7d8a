#include "strip/commands.hpp"

#include "strip/strip.hpp"

#include "cli/cli.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "strip/large_buffer.hpp"
#include "vault/vault.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

namespace vesk::strip {

namespace {

// Standard input is read in pieces of at least this size: transcripts may run to hundreds of megabytes.
constexpr size_t STDIN_CHUNK_BYTES = size_t{4} << 20;

// All of standard input, in a buffer that is never zero-filled first (a large input is touched only once).
struct StandardInput {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
  std::string_view view() const { return {bytes.get(), size}; }
};

StandardInput read_standard_input() {
  // A regular file is read into a buffer of its own size; a pipe's buffer doubles as it fills, so the
  // bytes already read are moved a bounded number of times.
  size_t capacity = STDIN_CHUNK_BYTES;
  struct stat info {};
  if (::fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    capacity = static_cast<size_t>(info.st_size) + 1;
  }
  StandardInput input{std::make_unique_for_overwrite<char[]>(capacity), 0};
  advise_huge_pages(input.bytes.get(), capacity);
  for (;;) {
    if (capacity - input.size < STDIN_CHUNK_BYTES / 2) {
      size_t grown = std::max(capacity * 2, input.size + STDIN_CHUNK_BYTES);
      auto bigger = std::make_unique_for_overwrite<char[]>(grown);
      advise_huge_pages(bigger.get(), grown);
      std::memcpy(bigger.get(), input.bytes.get(), input.size);
      input.bytes = std::move(bigger);
      capacity = grown;
    }
    size_t want = capacity - input.size;
    size_t got = std::fread(input.bytes.get() + input.size, 1, want, stdin);
    input.size += got;
    if (got < want) break;
  }
  if (std::ferror(stdin)) throw core::SystemError("cannot read standard input");
  return input;
}

// The strip commands take the passphrase only to hand it on; stripping never uses it.
std::optional<std::string> environment_passphrase() { return core::get_env("VESK_PASSPHRASE"); }

int strip_self_test(const cli::Args& args) {
  const std::string project = args.text("project");
  std::cout << "=== vesk strip test ===\n"
            << "project: " << project << "\n"
            << "inbound (synthetic): " << SELF_TEST_INPUT << "\n";
  std::string outbound =
      strip_for_llm(SELF_TEST_INPUT, vault::Project::at(project, args.vault_root()), environment_passphrase());
  std::cout << "outbound: " << outbound << "\n";
  switch (check_outbound(outbound)) {
    case OutboundVerdict::full_number_present:
      std::cout << "FAIL: full SSN present in outbound LLM path\n";
      return 1;
    case OutboundVerdict::no_stripped_form:
      std::cout << "FAIL: expected token or last4 fallback form in outbound\n";
      return 1;
    case OutboundVerdict::pass:
      break;
  }
  std::cout << "PASS: no full SSN outbound; token or last4 form present\n";
  return 0;
}

int strip_text_command(const cli::Args& args) {
  const std::string text = args.text("text");
  StandardInput input;
  if (text == "-") input = read_standard_input();
  std::string out =
      strip_for_llm(text == "-" ? input.view() : std::string_view(text),
                    vault::Project::at(args.text("project"), args.vault_root()), environment_passphrase());
  input = {};
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  // One write of the whole result; a failed write must not pass for success.
  std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
  if (!std::cout.flush()) throw core::SystemError("cannot write standard output");
  return 0;
}

}  // namespace

void add_strip_leaf_commands(cli::Command& node) {
  node.command("test", "synthetic SSN strip test (269-93-5103); assert no full SSN outbound")
      .option("--project", "project id")
      .required()
      .read_only()
      .handler(strip_self_test)
      // What the strip raised is the test's verdict, after the lines already printed.
      .failures(cli::FailureStyle::prefixed("FAIL: strip_for_llm raised: "));
  node.command("text", "strip SSNs from text (default LLM path)")
      .positional("TEXT", "text to strip, or '-' to read stdin")
      .option("--project", "project id")
      .required()
      .read_only()
      .handler(strip_text_command);
}

void register_commands(cli::Command& group) {
  add_strip_leaf_commands(group);
}

}  // namespace vesk::strip
