// Whole-program safety: one writer per project, private files whatever the umask, no link followed out of a
// project, bounded JSON, children that see only what they need. Every case runs the built program.
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/tests/support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace vesk;
using vesk::testing::CliRun;
using vesk::testing::run_vesk;

namespace {

class Safety : public vesk::testing::TempVaultTest {
 protected:
  void SetUp() override {
    TempVaultTest::SetUp();
    ASSERT_EQ(vesk({"project", "new", "p"}).status, 0);
    project = vault / "p";
  }
  CliRun vesk(std::vector<std::string> args, vesk::testing::Env env = {}) {
    return run_vesk(vault, std::move(args), {.env = std::move(env)});
  }
  unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }
  fs::path write(const std::string& name, const std::string& text) {
    core::write_file_atomic(dir / name, text);
    return dir / name;
  }

  fs::path project;
};

// Run the same command shape N times at once as real processes; return every outcome.
std::vector<CliRun> at_once(int n, const std::function<CliRun(int)>& run) {
  std::vector<CliRun> results(static_cast<size_t>(n));
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back([&, i] { results[static_cast<size_t>(i)] = run(i); });
  for (auto& t : threads) t.join();
  return results;
}

TEST_F(Safety, ConcurrentSecretAddsKeepEverySecret) {
  constexpr int N = 4;
  auto results = at_once(N, [&](int i) {
    return vesk({"vault", "secret", "add", "--project", "p", "--person", "@I" + std::to_string(i) + "@", "--kind",
                 "ssn"},
                {{"VESK_PASSPHRASE", "correct horse"}, {"VESK_SECRET_VALUE", "123-45-67" + std::to_string(10 + i)}});
  });
  std::set<std::string> ids;
  for (const auto& r : results) {
    ASSERT_EQ(r.status, 0) << r.err;
    ids.insert(r.out.substr(0, r.out.find('\n')));
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(N));
  auto registry = core::read_json_file(project / "secrets/registry.json");
  EXPECT_EQ(registry["secrets"].size(), static_cast<size_t>(N)) << registry.dump();
  // Every printed id opens under the passphrase: the envelope kept all of them.
  for (const auto& entry : registry["secrets"]) {
    EXPECT_TRUE(ids.count(entry["secret_id"].get<std::string>()));
    CliRun reveal = vesk({"vault", "secret", "reveal", entry["secret_id"].get<std::string>(), "--project", "p"},
                         {{"VESK_PASSPHRASE", "correct horse"}});
    EXPECT_EQ(reveal.status, 0) << reveal.err;
  }
}

TEST_F(Safety, ConcurrentIntakeAddsKeepEveryManifestEntry) {
  constexpr int N = 6;
  std::vector<fs::path> files;
  for (int i = 0; i < N; ++i) files.push_back(write("note" + std::to_string(i) + ".txt", "note " + std::to_string(i)));
  auto results = at_once(N, [&](int i) { return vesk({"intake", "add", files[static_cast<size_t>(i)].string(),
                                                       "--project", "p"}); });
  for (const auto& r : results) ASSERT_EQ(r.status, 0) << r.err;
  auto manifest = core::read_json_file(project / "intake-manifest.json");
  EXPECT_EQ(manifest["items"].size(), static_cast<size_t>(N)) << manifest.dump();
  CliRun verify = vesk({"audit", "verify", "--project", "p"});
  EXPECT_EQ(verify.status, 0) << verify.err;
}

TEST_F(Safety, AWriterWaitsForTheLockAndGivesUpWithAClearMessage) {
  fs::create_directories(vault / ".vesk-locks");
  int fd = ::open((vault / ".vesk-locks" / "p.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  fs::path note = write("n.txt", "x");
  CliRun blocked = vesk({"intake", "add", note.string(), "--project", "p"}, {{"VESK_LOCK_TIMEOUT", "1"}});
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.err, "another vesk is changing project p; gave up after 1 s (VESK_LOCK_TIMEOUT sets the wait)\n");
  EXPECT_FALSE(fs::exists(project / "intake-manifest.json") &&
               core::read_file(project / "intake-manifest.json").find("n.txt") != std::string::npos);
  // Reading needs no lock.
  EXPECT_EQ(vesk({"intake", "list", "--project", "p"}).status, 0);
  // Released, the same command goes through.
  ::close(fd);
  CliRun after = vesk({"intake", "add", note.string(), "--project", "p"}, {{"VESK_LOCK_TIMEOUT", "1"}});
  EXPECT_EQ(after.status, 0) << after.err;
}

TEST_F(Safety, EverythingIsOwnerOnlyWhateverTheUmask) {
  fs::path open_vault = dir / "open-vault";
  fs::path source = write("wide.txt", "hello");
  ::chmod(source.c_str(), 0777);
  std::string script = "umask 000; \"$0\" --vault-root \"$1\" project new q && \"$0\" --vault-root \"$1\" intake add "
                       "\"$2\" --project q";
  auto r = vesk::testing::run_program({"sh", "-c", script, VESK_BIN, open_vault.string(), source.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(mode_of(open_vault), 0700u);
  EXPECT_EQ(mode_of(open_vault / "q"), 0700u);
  EXPECT_EQ(mode_of(open_vault / "q" / "secrets"), 0700u);
  EXPECT_EQ(mode_of(open_vault / "q" / "vault.json"), 0600u);
  EXPECT_EQ(mode_of(open_vault / "q" / "intake-manifest.json"), 0600u);
  for (const auto& blob : fs::directory_iterator(open_vault / "q" / "raw")) EXPECT_EQ(mode_of(blob.path()) & 077, 0u);
  // A project made before the kit kept projects private is tightened by its next write.
  ::chmod(project.c_str(), 0755);
  ASSERT_EQ(vesk({"intake", "add", source.string(), "--project", "p"}).status, 0);
  EXPECT_EQ(mode_of(project), 0700u);
}

TEST_F(Safety, TheNextWriterRemovesWhatAKilledWriteLeftBehind) {
  // The temporary file an atomic write leaves when its run is killed before the rename.
  core::write_file_atomic(project / "gedcom" / ".truth.ged.tmp-Ab12Cd", "0 HEAD\n1 CHAR UT");
  core::write_file_atomic(project / "gedcom" / "notes.tmp-keep", "not ours");
  ASSERT_EQ(vesk({"intake", "list", "--project", "p"}).status, 0);
  EXPECT_TRUE(fs::exists(project / "gedcom" / ".truth.ged.tmp-Ab12Cd")) << "a reader must not touch it";
  ASSERT_EQ(vesk({"intake", "add", write("n.txt", "x").string(), "--project", "p"}).status, 0);
  EXPECT_FALSE(fs::exists(project / "gedcom" / ".truth.ged.tmp-Ab12Cd"));
  EXPECT_TRUE(fs::exists(project / "gedcom" / "notes.tmp-keep"));
}

TEST_F(Safety, NoCommandWritesThroughALinkedProjectFolder) {
  fs::path outside = dir / "outside";
  fs::create_directories(outside);
  fs::remove_all(project / "raw");
  fs::create_directory_symlink(outside, project / "raw");
  CliRun intake = vesk({"intake", "add", write("n.txt", "x").string(), "--project", "p"});
  EXPECT_EQ(intake.status, 1);
  EXPECT_NE(intake.err.find("is a symbolic link"), std::string::npos) << intake.err;
  EXPECT_TRUE(fs::is_empty(outside));

  // A project folder that is a link to another project is refused, not followed.
  ASSERT_EQ(vesk({"project", "new", "other"}).status, 0);
  auto before = vesk::testing::snapshot(vault / "other");
  fs::create_directory_symlink(vault / "other", vault / "alias");
  CliRun through = vesk({"intake", "add", write("m.txt", "y").string(), "--project", "alias"});
  EXPECT_EQ(through.status, 1);
  EXPECT_NE(through.err.find("alias is a symbolic link"), std::string::npos) << through.err;
  EXPECT_EQ(vesk::testing::snapshot(vault / "other"), before);
}

TEST_F(Safety, DeeplyNestedJsonInAVaultFileIsAnErrorNotACrash) {
  std::string deep;
  for (int i = 0; i < 50000; ++i) deep += "{\"a\":";
  deep += "1" + std::string(50000, '}');
  for (const char* file : {"vault.json", "intake-manifest.json", "secrets/registry.json"}) {
    SCOPED_TRACE(file);
    fs::path path = project / file;
    std::string kept = fs::exists(path) ? core::read_file(path) : std::string();
    core::write_file_atomic(path, deep);
    CliRun view = vesk({"vault", "view", "--project", "p", "--tier", "family_private"});
    CliRun list = vesk({"intake", "list", "--project", "p"});
    for (const CliRun* r : {&view, &list}) {
      EXPECT_GE(r->status, 0) << "ended by a signal";
      EXPECT_LE(r->status, 1);
    }
    if (kept.empty()) {
      fs::remove(path);
    } else {
      core::write_file_atomic(path, kept);
    }
  }
}

TEST_F(Safety, ChildProcessesSeeNoSecretsFromTheEnvironment) {
  fs::path bin = dir / "bin";
  fs::create_directories(bin);
  fs::path seen = dir / "child-env.txt";
  core::write_file_atomic(bin / "xdg-open", "#!/bin/sh\nenv > '" + seen.string() + "'\n", 0755);
  CliRun r = vesk({"find", "open", "--url", "https://www.familysearch.org/search/"},
                  {{"PATH", bin.string() + ":/usr/bin:/bin"},
                   {"VESK_PASSPHRASE", "pass-in-env"},
                   {"VESK_SECRET_VALUE", "123-45-6789"},
                   {"VESK_TEMP_MAIL_JWT", "mail-token"},
                   {"CLOUDFLARE_API_TOKEN", "cf-token"},
                   {"LANG", "C.UTF-8"}});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string env = core::read_file(seen);
  for (const char* secret : {"pass-in-env", "123-45-6789", "mail-token", "cf-token"}) {
    EXPECT_EQ(env.find(secret), std::string::npos) << secret << " reached the child";
  }
  EXPECT_NE(env.find("LANG=C.UTF-8"), std::string::npos) << env;
}

// One passphrase rule for every command that takes one: an empty passphrase is refused from the option, standard
// input and the environment alike, and nothing is sealed or written under it.
TEST_F(Safety, AnEmptyPassphraseIsRefusedFromEverySourceByEveryCommand) {
  struct Source {
    const char* name;
    std::vector<std::string> extra_args;
    vesk::testing::Env env;
    std::optional<std::string> input;
  };
  const std::vector<Source> sources = {
      {"option", {"--passphrase", ""}, {}, std::nullopt},
      {"standard input", {}, {{"VESK_PASSPHRASE_STDIN", "1"}}, "\n"},
      {"environment", {}, {{"VESK_PASSPHRASE", ""}}, std::nullopt},
  };
  const fs::path bundle = dir / "out.fernet";
  const std::vector<std::vector<std::string>> commands = {
      {"vault", "secret", "add", "--project", "p", "--person", "@I1@", "--kind", "ssn", "--value", "123-45-6789"},
      {"concierge", "pack", "--project", "p", "--fernet", "--output", bundle.string()},
      {"job", "export", "--project", "p", "--kind", "concierge"},
  };
  const auto before = vesk::testing::snapshot(project);
  for (const auto& command : commands) {
    for (const auto& source : sources) {
      std::vector<std::string> args = command;
      args.insert(args.end(), source.extra_args.begin(), source.extra_args.end());
      CliRun r = run_vesk(vault, args, {.env = source.env, .input = source.input});
      EXPECT_EQ(r.status, 1) << command[0] << " " << command[1] << " from " << source.name << ": " << r.err;
      EXPECT_NE(r.err.find("passphrase required"), std::string::npos) << r.err;
    }
  }
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_EQ(vesk::testing::snapshot(project), before);
}

}  // namespace
