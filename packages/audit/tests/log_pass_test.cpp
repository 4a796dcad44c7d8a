// One pass over a log must tell what verify_log and read_log tell separately, for every shape a log can be in.
#include "audit/audit.hpp"
#include "audit/record.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/tests/support.hpp"
#include "audit_test_support.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace core = vesk::core;
namespace audit = vesk::audit;
namespace fs = std::filesystem;

namespace {

class LogPass : public vesk::audit::testing::AuditLog {
 protected:
  // Four anchored entries, the second and fourth of them share builds.
  void four_entries() const {
    for (const char* event : {"intake.add", "share.build", "truth.approve", "share.build"}) {
      audit::append_anchored_event(log, "ann", event, "x");
    }
  }
};

std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST_F(LogPass, OnePassAgreesWithVerifyAndRead) {
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"missing log", [] {}},
      {"whole anchored log", [&] { four_entries(); }},
      {"blank lines between entries",
       [&] {
         four_entries();
         auto ls = lines();
         write_lines({ls[0], "", "  ", ls[1], ls[2], ls[3]});
       }},
      {"chain broken in the middle, entries after it",
       [&] {
         four_entries();
         auto ls = lines();
         auto j = core::parse_json(ls[1]);
         j["object"] = "changed";
         ls[1] = core::canonical_json(j);
         write_lines(ls);
       }},
      {"a line that is not JSON",
       [&] {
         four_entries();
         auto ls = lines();
         write_lines({ls[0], "", "{oops", ls[2], ls[3]});
       }},
      {"a line that is not an object after a break",
       [&] {
         four_entries();
         auto ls = lines();
         write_lines({ls[1], ls[0], "[1]", ls[3]});
       }},
      {"cut short against its anchor",
       [&] {
         four_entries();
         auto ls = lines();
         write_lines({ls[0], ls[1]});
       }},
      {"unreadable anchor",
       [&] {
         four_entries();
         core::write_file_atomic(audit::anchor_path(log), "{");
       }},
      {"log that is a folder", [&] { fs::create_directories(log); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "audit");
    c.make();

    std::vector<core::Json> seen;
    audit::LogPass pass = audit::verify_and_read_log(log, [&](core::Json&& e) { seen.push_back(std::move(e)); });

    const std::string verify_throws = message_of([&] { audit::verify_log(log); });
    EXPECT_EQ(pass.verify_failure.value_or(""), verify_throws);
    if (verify_throws.empty()) {
      audit::VerifyResult alone = audit::verify_log(log);
      EXPECT_EQ(pass.verified.ok, alone.ok);
      EXPECT_EQ(pass.verified.events, alone.events);
      EXPECT_EQ(pass.verified.error, alone.error);
    }

    const std::string read_throws = message_of([&] { audit::read_log(log); });
    EXPECT_EQ(pass.read_failure.value_or(""), read_throws);
    if (read_throws.empty()) {
      EXPECT_EQ(seen, audit::read_log(log));
    }
  }
}
