#pragma once

// A temporary-vault test that drives the built program and expects it to succeed.

#include "core/json.hpp"
#include "core/tests/support.hpp"

#include <string>
#include <utility>
#include <vector>

namespace vesk::testing {

class CliTest : public TempVaultTest {
 protected:
  // Run build/vesk expecting success; return its standard output.
  std::string ok(std::vector<std::string> args) {
    core::ProcessResult r = vesk(std::move(args));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  // The same with --json added, the output parsed (null when the command printed nothing).
  core::Json ok_json(std::vector<std::string> args) {
    args.push_back("--json");
    std::string out = ok(std::move(args));
    return out.empty() ? core::Json() : core::parse_json(out);
  }
};

}  // namespace vesk::testing
