// Commands killed with SIGKILL at random moments must leave every project file whole: each file parses,
// sealed secrets still open, no earlier entry is lost, the audit chain verifies, and the only debris is a
// writer's own temporary file. Set VESK_CRASH_SEED to replay a run with the seed it printed.

#include "audit/audit.hpp"
#include "core/crypto.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/tests/support.hpp"
#include "truth/gedcom.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace core = vesk::core;

const char* const PASSPHRASE = "crash test passphrase";
const char* const PROJECT = "p";
constexpr int PEOPLE = 40;

// What a writer may leave behind when it dies: its temporary file (".<name>.tmp-" and random letters),
// never a file under a final name.
bool is_temporary(const std::string& name) {
  size_t mark = name.rfind(".tmp-");
  if (name.size() < 2 || name[0] != '.' || mark == std::string::npos || mark < 2) return false;
  std::string_view random = std::string_view(name).substr(mark + 5);
  return random.size() >= 6 &&
         std::all_of(random.begin(), random.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

std::string two_digits(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// Everything seen once in the project; none of it may be gone after a later run is killed.
struct Seen {
  std::map<std::string, std::string> secrets;  // secret id -> value, from the envelope
  std::string opened_envelope;                 // the envelope bytes last opened
  std::set<std::string> registry_ids;
  std::set<std::string> manifest_items;        // sha256
  std::set<std::string> facts;                 // "<xref> <tag>" in truth.ged
  std::set<std::string> packets;
  std::map<std::string, std::string> proposals;  // id -> status
  std::set<std::string> document_status;         // doc ids with a stored status
  long long audit_events = 0;
  std::set<std::string> imported_bundles;  // "<name> <size> <mtime>" of bundles already imported
  std::optional<std::set<std::string>> files;  // the project's files after setup
};

struct Outcome {
  bool killed = false;
  int exit_code = -1;
  std::string err;
};

class CrashConsistency : public vesk::testing::TempVaultTest {
 protected:
  void SetUp() override {
    TempVaultTest::SetUp();
    project = vault / PROJECT;
    tmp = dir / "tmp";
    fs::create_directories(tmp);
    fs::create_directories(dir / "src");
    if (const char* s = std::getenv("VESK_CRASH_SEED"); s && *s) {
      seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    } else {
      seed = std::random_device{}();
    }
    std::cout << "[ seed     ] VESK_CRASH_SEED=" << seed << "\n";
    rng.seed(seed);
    prepare_project();
  }

  // Run the built program to completion; the setup steps must all succeed.
  std::string ok(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
    env.emplace_back("TMPDIR", tmp.string());
    auto r = vesk(std::move(args), std::move(env));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  }

  std::string write_source(const std::string& name, size_t bytes) {
    std::string content(bytes, '\0');
    for (auto& c : content) c = static_cast<char>('a' + rng() % 26);
    fs::path path = dir / "src" / name;
    core::write_file_atomic(path, content);
    return path.string();
  }

  // A project holding one of everything the five commands must not lose.
  void prepare_project() {
    ok({"project", "new", PROJECT});
    for (const char* value : {"123-45-6789", "987-65-4321"}) {
      ok({"vault", "secret", "add", "--project", PROJECT, "--person", "@I1@", "--kind", "ssn"},
         {{"VESK_PASSPHRASE", PASSPHRASE}, {"VESK_SECRET_VALUE", value}});
    }
    ok({"intake", "add", write_source("notes.txt", 2000), write_source("scan.tif", 1 << 20), "--project", PROJECT,
        "--notes", "from aunt Lucia"});

    std::string tree = "0 HEAD\n1 CHAR UTF-8\n";
    for (int i = 1; i <= PEOPLE; ++i) {
      tree += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME Anna" + std::to_string(i) + " /Esempio/\n1 OCCU Farmer\n";
    }
    tree += "0 TRLR\n";
    core::write_file_atomic(dir / "in.ged", tree);
    ok({"truth", "import", (dir / "in.ged").string(), "--project", PROJECT});
    for (int i = 1; i <= PEOPLE; ++i) {
      core::Json packet = core::parse_json(R"({"packet_id": "", "portal": "fs", "person_refs": [],
        "claim": {"fact": "BIRT", "date": "1908-03-04", "place": "Lucca"}, "status": "CANDIDATE",
        "source": {"kind": "ark", "ref": "ark:/61903/1:1:TEST"}, "added_by": "agent",
        "merge": "HUMAN_GATE_REQUIRED"})");
      packet["packet_id"] = "ep_fs_00000000" + two_digits(i);
      packet["person_refs"].push_back("@I" + std::to_string(i) + "@");
      vesk::truth::accept_evidence_packet(vesk::vault::Project::at(PROJECT, vault.string()), packet);
      auto proposal = vesk::truth::propose_from_packet(vesk::vault::Project::at(PROJECT, vault.string()),
                                                       packet["packet_id"].get<std::string>(), std::nullopt);
      pending.push_back(proposal.proposal_id);
    }
    // One approval before the runs, so an approved proposal and its fact are among the earlier data.
    ok({"truth", "approve", pending.back(), "--project", PROJECT});
    pending.pop_back();

    ok({"citizenship", "checklist", "--project", PROJECT});
    core::Json plan = core::read_json_file(project / "playbook/citizenship-plan.json");
    for (const auto& row : plan["documents"]) documents.push_back(row["doc_id"].get<std::string>());
    ASSERT_FALSE(documents.empty());
    ok({"citizenship", "status", "--project", PROJECT, "--doc", documents.front(), "--set", "requested"});
    ok({"concierge", "pack", "--project", PROJECT, "--passphrase", PASSPHRASE, "--fernet"});
    // An audited reveal, so the chain has entries of more than one writer.
    ok({"vault", "secret", "reveal", core::read_json_file(project / vesk::vault::REGISTRY_JSON)["secrets"][0]
                                         ["secret_id"].get<std::string>(),
        "--project", PROJECT, "--passphrase", PASSPHRASE});

    check(seen, "setup");
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(seen.secrets.size(), 2u);
    ASSERT_EQ(seen.manifest_items.size(), 2u);
    ASSERT_GE(seen.audit_events, 2);
  }

  // Start the program and kill it after the delay unless it has ended by then.
  Outcome run_and_kill(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
                       std::chrono::microseconds delay) {
    std::vector<std::string> argv = {VESK_BIN, "--vault-root", vault.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    vesk::testing::Env child_env = {{"TMPDIR", tmp.string()}};
    child_env.insert(child_env.end(), env.begin(), env.end());
    fs::path output = dir / "child.err";
    vesk::testing::Child child(argv, {.env = child_env, .output = output});
    Outcome out;
    if (!child.started()) {
      ADD_FAILURE() << "cannot start " << VESK_BIN;
      return out;
    }
    auto deadline = std::chrono::steady_clock::now() + delay;
    while (!child.ended()) {
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                                std::chrono::microseconds(200)));
    }
    int status = child.stop(SIGKILL);
    out.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    try {
      out.err = core::read_file(output);
    } catch (const std::exception&) {
    }
    return out;
  }

  // How long one uninterrupted run takes here, so that kills land all through the run and not only at its start.
  std::chrono::microseconds duration_of(const std::vector<std::string>& args,
                                        const std::vector<std::pair<std::string, std::string>>& env) {
    auto start = std::chrono::steady_clock::now();
    Outcome o = run_and_kill(args, env, std::chrono::seconds(120));
    auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(o.exit_code, 0) << o.err;
    return took;
  }

  template <typename Args>
  void kill_loop(const std::string& label, int iterations, Args args_for) {
    auto [args0, env0] = args_for(0);
    auto full = duration_of(args0, env0);
    check(seen, label + " uninterrupted");
    // Half the kills anywhere in the run, half in its last part, where the files are written.
    std::uniform_int_distribution<long long> anywhere(0, full.count() * 6 / 5);
    std::uniform_int_distribution<long long> late(full.count() * 3 / 5, full.count() * 6 / 5);
    int killed = 0;
    for (int i = 1; i <= iterations && !HasFailure(); ++i) {
      auto [args, env] = args_for(i);
      std::chrono::microseconds delay(i % 2 ? anywhere(rng) : late(rng));
      Outcome o = run_and_kill(args, env, delay);
      std::string where = label + " iteration " + std::to_string(i) + " killed after " +
                          std::to_string(delay.count()) + " us (seed " + std::to_string(seed) + ")";
      if (o.killed) {
        ++killed;
        // A killed run may leave its change in the project's journal: the next command completes or discards it
        // before anything else, which is what the check then sees.
        auto recovered = vesk({"vault", "recover", "--project", PROJECT});
        EXPECT_EQ(recovered.exit_code, 0) << where << ": " << recovered.err;
      } else {
        // A run that was not killed ran on whatever earlier runs left behind: it must have succeeded.
        EXPECT_EQ(o.exit_code, 0) << where << ": " << o.err;
      }
      check(seen, where);
    }
    // After all that, the command still works.
    auto [args_last, env_last] = args_for(iterations + 1);
    Outcome last = run_and_kill(args_last, env_last, std::chrono::seconds(120));
    EXPECT_EQ(last.exit_code, 0) << label << " after the kills: " << last.err;
    check(seen, label + " final run");
    auto verify = vesk({"audit", "verify", "--project", PROJECT});
    EXPECT_EQ(verify.exit_code, 0) << verify.err;
    EXPECT_EQ(verify.out, "ok: " + std::to_string(seen.audit_events) + " events\n");
    std::cout << "[ crash    ] " << label << ": " << killed << " of " << iterations << " runs killed\n";
  }

  // Check the whole project against what was seen before, then add what is there now.
  void check(Seen& s, const std::string& where) {
    SCOPED_TRACE(where);
    std::set<std::string> raw_names;
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(project)) {
      if (!e.is_regular_file()) continue;
      std::string name = e.path().filename().string();
      std::string rel = e.path().lexically_relative(project).string();
      if (is_temporary(name)) continue;
      files.insert(rel);
      // The runs add intake blobs, kept versions of the tree and the audit log's anchor, nothing else.
      const bool history = rel.rfind("gedcom/history/", 0) == 0;
      if (s.files && !s.files->count(rel)) {
        EXPECT_TRUE(rel.rfind("raw/", 0) == 0 || history || rel == "audit/audit.log.jsonl.anchor")
            << "unexpected file " << rel;
      }
      if (history && e.path().extension() == ".ged") {
        // A kept tree holds exactly the bytes its name is the digest of.
        EXPECT_EQ(name.substr(0, 64), core::sha256_hex(core::read_file(e.path()))) << rel;
      }
      if (e.path().extension() == ".json") {
        try {
          core::read_json_file(e.path());
        } catch (const std::exception& ex) {
          ADD_FAILURE() << rel << " does not parse: " << ex.what();
        }
      }
      if (rel.rfind("raw/", 0) == 0) {
        raw_names.insert(name);
        // A blob under its final name holds exactly the bytes its name is the digest of.
        std::string digest = core::sha256_hex(core::read_file(e.path()));
        EXPECT_EQ(name.substr(0, 64), digest) << rel << " holds other bytes than its name says";
      }
    }

    auto registry = core::read_json_file(project / vesk::vault::REGISTRY_JSON);
    std::set<std::string> ids;
    for (const auto& entry : registry["secrets"]) ids.insert(entry["secret_id"].get<std::string>());
    for (const auto& id : s.registry_ids) EXPECT_TRUE(ids.count(id)) << "registry lost " << id;
    s.registry_ids.insert(ids.begin(), ids.end());

    std::string envelope = core::read_file(project / vesk::vault::IDENTITY_ENC);
    if (envelope != s.opened_envelope) {
      core::Json secrets;
      try {
        secrets = vesk::vault::decrypt_envelope(core::parse_json(envelope), PASSPHRASE);
      } catch (const std::exception& ex) {
        ADD_FAILURE() << "identity.enc does not open: " << ex.what();
        return;
      }
      for (const auto& [id, value] : s.secrets) {
        ASSERT_TRUE(secrets.contains(id)) << "envelope lost " << id;
        EXPECT_EQ(secrets[id]["value"], value);
      }
      for (const auto& [id, entry] : secrets.items()) s.secrets[id] = entry["value"].get<std::string>();
      s.opened_envelope = envelope;
    }
    // Every listed secret is sealed: the envelope is put in place before the registry names it.
    for (const auto& id : ids) EXPECT_TRUE(s.secrets.count(id)) << "registry names an unsealed secret " << id;

    auto manifest = core::read_json_file(project / "intake-manifest.json");
    std::set<std::string> items;
    for (const auto& item : manifest["items"]) {
      std::string sha = item["sha256"].get<std::string>();
      items.insert(sha);
      bool stored = std::any_of(raw_names.begin(), raw_names.end(),
                                [&](const std::string& n) { return n.rfind(sha, 0) == 0; });
      EXPECT_TRUE(stored) << "manifest lists " << sha << " but raw/ holds no such blob";
    }
    for (const auto& sha : s.manifest_items) EXPECT_TRUE(items.count(sha)) << "manifest lost " << sha;
    s.manifest_items.insert(items.begin(), items.end());

    std::set<std::string> facts;
    try {
      auto tree = vesk::truth::load_gedcom(project / "gedcom/truth.ged");
      for (const auto* indi : tree.individuals()) {
        for (const auto& fact : indi->children) facts.insert(indi->xref + " " + fact.tag);
      }
    } catch (const std::exception& ex) {
      ADD_FAILURE() << "truth.ged does not parse: " << ex.what();
    }
    for (const auto& f : s.facts) EXPECT_TRUE(facts.count(f)) << "truth.ged lost " << f;
    s.facts.insert(facts.begin(), facts.end());

    std::set<std::string> packets;
    for (const auto& name : core::list_dir_sorted(project / "inbox/evidence")) {
      if (!is_temporary(name)) packets.insert(name);
    }
    for (const auto& p : s.packets) EXPECT_TRUE(packets.count(p)) << "evidence lost " << p;
    s.packets = packets;

    std::map<std::string, std::string> proposals;
    for (const auto& name : core::list_dir_sorted(project / "proposals")) {
      if (is_temporary(name)) continue;
      core::Json proposal;
      try {
        proposal = core::read_json_file(project / "proposals" / name);
      } catch (const std::exception&) {
        continue;  // already reported above
      }
      std::string id = proposal["proposal_id"].get<std::string>();
      proposals[id] = proposal["status"].get<std::string>();
      // The tree is written before the proposal is marked approved, so an approved fact is always in the tree.
      if (proposals[id] == "approved") {
        EXPECT_TRUE(facts.count(proposal["xref"].get<std::string>() + " BIRT")) << id << " approved but not merged";
      }
    }
    for (const auto& [id, status] : s.proposals) {
      ASSERT_TRUE(proposals.count(id)) << "proposal lost " << id;
      if (status == "approved") {
        EXPECT_EQ(proposals[id], "approved") << id;
      }
    }
    s.proposals = proposals;

    auto plan = core::read_json_file(project / "playbook/citizenship-plan.json");
    EXPECT_TRUE(fs::is_regular_file(project / "playbook/CITIZENSHIP.md"));
    std::set<std::string> statuses;
    for (const auto& [doc, entry] : plan["document_status"].items()) statuses.insert(doc);
    for (const auto& doc : s.document_status) EXPECT_TRUE(statuses.count(doc)) << "status lost for " << doc;
    s.document_status.insert(statuses.begin(), statuses.end());

    auto verified = vesk::audit::verify_log(project / vesk::vault::AUDIT_LOG);
    EXPECT_TRUE(verified.ok) << verified.error.value_or("");
    EXPECT_GE(verified.events, s.audit_events) << "audit entries lost";
    s.audit_events = std::max(s.audit_events, verified.events);

    if (!s.files) s.files = files;
    for (const auto& name : core::list_dir_sorted(vault)) {
      bool known = name == PROJECT || name == std::string(PROJECT) + "-concierge-bundle.age" ||
                   name == std::string(PROJECT) + "-concierge-bundle.fernet" || is_temporary(name) ||
                   name == ".vesk-work" || name == ".vesk-locks";
      EXPECT_TRUE(known) << "unexpected entry in the vault root: " << name;
    }
    check_bundles(s);
  }

  // A bundle under its final name is a whole one: it imports.
  void check_bundles(Seen& s) {
    for (const char* suffix : {".age", ".fernet"}) {
      fs::path bundle = vault / (std::string(PROJECT) + "-concierge-bundle" + suffix);
      struct stat st {};
      if (::stat(bundle.c_str(), &st) != 0) continue;
      std::string key = bundle.filename().string() + " " + std::to_string(st.st_size) + " " +
                        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
      if (s.imported_bundles.count(key)) continue;
      std::string target = "imported" + std::to_string(s.imported_bundles.size());
      auto r = run({VESK_BIN, "--vault-root", (dir / "imports").string(), "concierge", "import", "--bundle",
                    bundle.string(), "--project", target, "--passphrase", PASSPHRASE},
                   {{"TMPDIR", tmp.string()}});
      EXPECT_EQ(r.exit_code, 0) << bundle.filename() << " under its final name does not import: " << r.err;
      EXPECT_TRUE(fs::is_regular_file(dir / "imports" / target / "gedcom/truth.ged"));
      fs::remove_all(dir / "imports" / target);
      s.imported_bundles.insert(key);
    }
  }

  unsigned seed = 0;
  std::mt19937 rng;
  fs::path project;
  fs::path tmp;
  Seen seen;
  std::vector<std::string> pending;    // proposals still to approve
  std::vector<std::string> documents;  // citizenship document ids
};

using Env = std::vector<std::pair<std::string, std::string>>;
using Call = std::pair<std::vector<std::string>, Env>;

TEST_F(CrashConsistency, SecretAdd) {
  kill_loop("secret add", 25, [&](int i) {
    return Call{{"vault", "secret", "add", "--project", PROJECT, "--person", "@I" + std::to_string(i % PEOPLE + 1) + "@",
                 "--kind", "ssn"},
                {{"VESK_PASSPHRASE", PASSPHRASE}, {"VESK_SECRET_VALUE", "555-12-" + std::to_string(1000 + i)}}};
  });
  EXPECT_GE(seen.secrets.size(), 3u);
}

TEST_F(CrashConsistency, IntakeAdd) {
  std::vector<std::string> earlier = {(dir / "src/notes.txt").string()};
  kill_loop("intake add", 35, [&](int i) {
    // New files, and now and then an earlier one again with other notes, which rewrites its entry.
    std::vector<std::string> args = {"intake", "add"};
    if (i % 4 == 3) {
      args.push_back(earlier[static_cast<size_t>(i) % earlier.size()]);
    } else {
      earlier.push_back(write_source("doc" + std::to_string(i) + ".pdf", 64 * 1024 + static_cast<size_t>(i)));
      args.push_back(earlier.back());
      args.push_back(write_source("photo" + std::to_string(i) + ".jpg", 256 * 1024));
    }
    args.insert(args.end(), {"--project", PROJECT, "--notes", "batch " + std::to_string(i)});
    return Call{args, {}};
  });
  EXPECT_GE(seen.manifest_items.size(), 4u);
}

TEST_F(CrashConsistency, TruthApprove) {
  ASSERT_GE(pending.size(), 37u);
  kill_loop("truth approve", 35, [&](int i) {
    return Call{{"truth", "approve", pending[static_cast<size_t>(i)], "--project", PROJECT}, {}};
  });
}

TEST_F(CrashConsistency, ConciergePack) {
  // Both methods: age streams through a child process, the Fernet envelope is written by the program itself.
  kill_loop("concierge pack", 25, [&](int i) {
    // Each run replaces the bundle the one before left, which pack does only when told to.
    std::vector<std::string> args = {"concierge", "pack", "--project", PROJECT, "--passphrase", PASSPHRASE,
                                     "--operator", "op" + std::to_string(i), "--force"};
    if (i % 2 == 0) args.push_back("--fernet");
    return Call{args, {}};
  });
}

TEST_F(CrashConsistency, CitizenshipStatusSet) {
  const std::vector<std::string> words = {"identified", "requested", "received", "under_review"};
  kill_loop("citizenship status", 35, [&](int i) {
    const std::string& doc = documents[static_cast<size_t>(i) % documents.size()];
    return Call{{"citizenship", "status", "--project", PROJECT, "--doc", doc, "--set",
                 words[static_cast<size_t>(i) % words.size()], "--note", "run " + std::to_string(i)},
                {}};
  });
  EXPECT_GE(seen.document_status.size(), 2u);
}

}  // namespace
