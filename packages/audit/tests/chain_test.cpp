#include "audit/audit.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/tests/support.hpp"
#include "audit_test_support.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>

namespace core = vesk::core;
namespace fs = std::filesystem;
using vesk::audit::GENESIS_HASH;

namespace {

using vesk::audit::testing::AuditLog;

}  // namespace

TEST(AuditHash, WorkedExample) {
  core::Json entry = {{"ts", "2026-01-01T00:00:00+00:00"}, {"actor", "cli"}, {"event", "secret_reveal"},
                      {"object", "abc"}, {"prev_hash", GENESIS_HASH}};
  EXPECT_EQ(core::canonical_json(entry),
            R"({"actor":"cli","event":"secret_reveal","object":"abc","prev_hash":")" + GENESIS_HASH +
                R"(","ts":"2026-01-01T00:00:00+00:00"})");
  EXPECT_EQ(vesk::audit::entry_hash(GENESIS_HASH, entry),
            "13215426b18fa13b02b8bbdf45e28d084bbaa585bc1a2e41d78b428f7f0737a0");
}

TEST_F(AuditLog, MissingAndEmptyLogsVerifyWithZeroEvents) {
  auto r = vesk::audit::verify_log(log);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.events, 0);
  fs::create_directories(log.parent_path());
  core::write_file_atomic(log, "\n \n");
  EXPECT_TRUE(vesk::audit::verify_log(log).ok);
}

TEST_F(AuditLog, AppendsChainAndStoreCanonicalLines) {
  auto first = vesk::audit::append_event(log, "cli", "secret_reveal", "abc");
  auto second = vesk::audit::append_event(log, "op", "concierge.pack", "b\xC3\xA8.age",
                                          core::Json{{"method", "age"}, {"destroy_by", nullptr}});
  EXPECT_EQ(first["prev_hash"], GENESIS_HASH);
  EXPECT_EQ(second["prev_hash"], first["hash"]);
  auto ls = lines();
  ASSERT_EQ(ls.size(), 2u);
  EXPECT_EQ(ls[0], core::canonical_json(first));
  EXPECT_NE(ls[1].find("b\\u00e8.age"), std::string::npos) << ls[1];
  auto r = vesk::audit::verify_log(log);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.events, 2);
}

TEST_F(AuditLog, ExtraKeysReplaceBaseKeysAndAreHashed) {
  auto e = vesk::audit::append_event(log, "cli", "x", "obj", core::Json{{"actor", "override"}});
  EXPECT_EQ(e["actor"], "override");
  EXPECT_EQ(vesk::audit::entry_hash(GENESIS_HASH, e), e["hash"]);
}

TEST_F(AuditLog, TamperingIsFoundAtItsLine) {
  vesk::audit::append_event(log, "op", "concierge.pack", "p.age", core::Json{{"method", "age"}});
  vesk::audit::append_event(log, "cli", "secret_reveal", "abc");
  auto original = lines();

  struct Case {
    const char* name;
    std::function<std::vector<std::string>(std::vector<std::string>)> edit;
    std::string message;
    long long events;
  } cases[] = {
      {"changed ts",
       [](auto ls) {
         auto j = core::parse_json(ls[1]);
         j["ts"] = "2000-01-01T00:00:00+00:00";
         ls[1] = core::canonical_json(j);
         return ls;
       },
       "line 2: hash mismatch (stored ", 1},
      {"removed extra key",
       [](auto ls) {
         auto j = core::parse_json(ls[0]);
         j.erase("method");
         ls[0] = core::canonical_json(j);
         return ls;
       },
       "line 1: hash mismatch", 0},
      {"deleted first entry",
       [](auto ls) {
         ls.erase(ls.begin());
         return ls;
       },
       "line 1: prev_hash mismatch (expected " + GENESIS_HASH + ", got ", 0},
      {"not JSON", [](auto ls) { ls[1] = "{oops"; return ls; }, "line 2: invalid JSON: ", 1},
      {"not an object", [](auto ls) { ls[1] = "[1, 2]"; return ls; }, "line 2: event is not a JSON object", 1},
      {"hash removed",
       [](auto ls) {
         auto j = core::parse_json(ls[1]);
         j["hash"] = "";
         ls[1] = j.dump();
         return ls;
       },
       "line 2: missing hash", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_lines(c.edit(original));
    expect_failure(c.message, c.events);
  }
}

TEST_F(AuditLog, BlankLinesAreSkippedButCountedInMessages) {
  vesk::audit::append_event(log, "cli", "a", "1");
  vesk::audit::append_event(log, "cli", "b", "2");
  auto ls = lines();
  auto j = core::parse_json(ls[1]);
  j["object"] = "tampered";
  write_lines({ls[0], "", "   ", j.dump()});
  expect_failure("line 4: hash mismatch", 1);
}

TEST_F(AuditLog, ReorderedOrRespacedMembersStillVerify) {
  auto e = vesk::audit::append_event(log, "cli", "secret_reveal", "abc");
  std::string line = "{ ";
  std::vector<std::string> keys;
  for (auto& [k, v] : e.items()) keys.push_back(k);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    line += (it == keys.rbegin() ? "\"" : " ,  \"") + *it + "\" :  " + e[*it].dump();
  }
  write_lines({line + " }"});
  auto r = vesk::audit::verify_log(log);
  EXPECT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_EQ(r.events, 1);
}

TEST_F(AuditLog, CorruptLastLineRestartsTheChainAndVerifyReportsTheBreak) {
  vesk::audit::append_event(log, "cli", "a", "1");
  core::append_file_durable(log, "{not json\n");
  auto e = vesk::audit::append_event(log, "cli", "b", "2");
  EXPECT_EQ(e["prev_hash"], GENESIS_HASH);
  expect_failure("line 2: invalid JSON", 1);
}

// Separate processes appending at the same moment must each chain to the entry before their own, so the log
// holds every entry once and verifies whole.
TEST_F(AuditLog, ConcurrentWritersKeepOneChain) {
  constexpr int WRITERS = 8;
  constexpr int ENTRIES = 40;
  vesk::audit::append_event(log, "cli", "start", "0");
  // Every writer waits on the same pipe, so they all start appending together once it is closed.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int w = 0; w < WRITERS; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char byte;
      while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
      }
      int status = 0;
      try {
        for (int i = 0; i < ENTRIES; ++i) {
          vesk::audit::append_event(log, "w" + std::to_string(w), "tick", std::to_string(w) + "-" + std::to_string(i));
        }
      } catch (...) {
        status = 1;
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  auto r = vesk::audit::verify_log(log);
  EXPECT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_EQ(r.events, 1 + WRITERS * ENTRIES);
  std::set<std::string> objects;
  for (const auto& line : lines()) objects.insert(core::parse_json(line)["object"].get<std::string>());
  EXPECT_EQ(objects.size(), static_cast<size_t>(1 + WRITERS * ENTRIES));
  for (int w = 0; w < WRITERS; ++w) EXPECT_TRUE(objects.count(std::to_string(w) + "-" + std::to_string(ENTRIES - 1)));
}

// A writer killed inside its one write leaves a line with no line feed; the next append must neither run into
// it nor leave the chain broken by it.
TEST_F(AuditLog, UnfinishedLastLineIsSettledBeforeAppending) {
  auto first = vesk::audit::append_event(log, "cli", "a", "1");
  std::string whole = core::read_file(log);

  struct Case {
    const char* name;
    std::string tail;
    size_t lines_after;  // non-blank lines once the next entry is appended
    bool verifies;
  } cases[] = {
      // A fragment is cut off: it was never an entry.
      {"cut inside an entry", whole.substr(0, whole.size() / 2), 2, true},
      // A whole object without its line feed is kept on a line of its own; this copy of the first entry then
      // breaks the chain where it stands, and verification reports it.
      {"cut before the line feed", whole.substr(0, whole.size() - 1), 3, false},
      {"only spaces", "  ", 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::write_file_atomic(log, whole + c.tail);
    auto next = vesk::audit::append_event(log, "cli", "b", "2");
    EXPECT_EQ(next["prev_hash"], first["hash"]);
    auto ls = lines();
    size_t count = 0;
    for (const auto& line : ls) count += core::trim(line).empty() ? 0 : 1;
    EXPECT_EQ(count, c.lines_after);
    EXPECT_EQ(ls.back(), core::canonical_json(next));
    if (c.verifies) {
      auto r = vesk::audit::verify_log(log);
      EXPECT_TRUE(r.ok) << r.error.value_or("");
      EXPECT_EQ(r.events, 2);
    } else {
      expect_failure("line 2: prev_hash mismatch", 1);
    }
  }
}

// The last entry is found by reading back from the end; entries and runs of blank lines longer than one read
// must not hide it.
TEST_F(AuditLog, LastEntryIsFoundPastLongLinesAndBlankRuns) {
  const std::string long_object(200000, 'x');
  auto first = vesk::audit::append_event(log, "cli", "a", long_object);
  auto second = vesk::audit::append_event(log, "cli", "b", long_object);
  EXPECT_EQ(second["prev_hash"], first["hash"]);
  core::append_file_durable(log, std::string(150000, '\n') + "  \t \n");
  auto third = vesk::audit::append_event(log, "cli", "c", "3");
  EXPECT_EQ(third["prev_hash"], second["hash"]);
  // Cut inside a long entry: the fragment goes and the chain continues from the entry before it.
  std::string whole = core::read_file(log);
  vesk::audit::append_event(log, "cli", "d", long_object);
  core::write_file_atomic(log, whole + core::read_file(log).substr(whole.size(), 150000));
  auto fifth = vesk::audit::append_event(log, "cli", "e", "5");
  EXPECT_EQ(fifth["prev_hash"], third["hash"]);
  auto r = vesk::audit::verify_log(log);
  EXPECT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_EQ(r.events, 4);
}
