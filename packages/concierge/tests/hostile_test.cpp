// Hostile bundles, full disks, kills and operator slips: each case here once let a write escape the vault,
// lost data or reported success on failure.

#include "audit/audit.hpp"
#include "concierge/concierge.hpp"
#include "concierge_test_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace core = vesk::core;
namespace concierge = vesk::concierge;
namespace vault = vesk::vault;
namespace fs = std::filesystem;
using namespace vesk::concierge::testing;

namespace {

struct ChildResult {
  int status = -1;    // exit status, or 128 + signal
  std::string err;    // what the child wrote on its error pipe
};

// Run a function in a forked child whose files may grow to at most `limit` bytes (a full disk for the
// child alone); SIGXFSZ is ignored so that a write past the limit fails with EFBIG as on a full disk.
ChildResult with_file_size_limit(rlim_t limit, const std::function<void(int err_fd)>& body) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    body(pipe_fds[1]);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  ChildResult out;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out.err.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

// Run the program itself under a file size limit.
ChildResult vesk_with_file_size_limit(rlim_t limit, const fs::path& vault_root, std::vector<std::string> args) {
  return with_file_size_limit(limit, [&](int err_fd) {
    ::dup2(err_fd, 2);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    std::vector<std::string> all = {VESK_BIN, "--vault-root", vault_root.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (const auto& name : vesk::testing::CLEARED_SETTINGS) ::unsetenv(name.c_str());
    ::execv(VESK_BIN, argv.data());
    ::_exit(127);
  });
}

std::string random_bytes(size_t n) {
  std::vector<uint8_t> bytes = core::random_bytes(n);
  return std::string(bytes.begin(), bytes.end());
}

// Names of the entries directly in a folder (none when it is missing).
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class Hostile : public ConciergeVault {
 protected:
  // Write a crafted tar beside the vault and extract it as its own project.
  void extract(const std::vector<TarMember>& members, std::optional<std::string> as = std::nullopt) {
    write(base / "crafted.tar", make_tar(members));
    concierge::extract_bundle_tar(base / "crafted.tar", root, as);
  }
  // The vault root holds only what it held before: project "p" (and whatever the test names).
  void expect_vault_entries(std::vector<std::string> expected) {
    std::sort(expected.begin(), expected.end());
    auto found = entries(root);
    std::erase(found, std::string(vault::LOCKS_DIR));  // the projects' lock files, not a project
    EXPECT_EQ(found, expected);
  }
};

}  // namespace

TEST_F(Hostile, CraftedBundlesCannotReachOutsideTheirProject) {
  const TarMember vault_json = file("x/vault.json", "{\"project_id\": \"x\"}\n");
  struct Case {
    const char* name;
    std::vector<TarMember> members;
    std::string message;
  } cases[] = {
      // A link that stays inside where it is, joined by a hard link one level up, would lead out of the vault.
      {"hard link to a symbolic link at another depth",
       {vault_json, link("x/a/up", 'l', ".."), link("x/up", 'h', "x/a/up")},
       "refusing bundle member 'x/up': hard link target is not a file extracted earlier: x/a/up"},
      {"hard link to a folder", {vault_json, folder("x/raw", 0755), link("x/h", 'h', "x/raw")},
       "refusing bundle member 'x/h': hard link target is not a file extracted earlier: x/raw"},
      {"hard link to a file that comes later", {link("x/h", 'h', "x/vault.json"), vault_json},
       "refusing bundle member 'x/h': hard link target is not a file extracted earlier: x/vault.json"},
      {"member written below a file", {vault_json, file("x/vault.json/inner", "i")},
       "refusing bundle member 'x/vault.json/inner': path passes through a link or a file on disk"},
      // A bundle is one project: a second one beside it is refused, not silently dropped.
      {"second top folder", {vault_json, file("y/vault.json", "{}\n")},
       "refusing bundle member 'y/vault.json': the bundle holds more than one top folder ('x' first)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(base / "crafted.tar", make_tar(c.members));
    const auto before = snapshot(base);
    expect_error<concierge::BundleImportError>(
        [&] { concierge::extract_bundle_tar(base / "crafted.tar", root, std::nullopt); }, c.message);
    EXPECT_EQ(snapshot(base), before);
  }
}

// An imported project gets no id that project new refuses: the id reaches completion scripts and command lines.
TEST_F(Hostile, ImportRefusesIdsThatProjectNewRefuses) {
  for (const std::string top : {"ep_$(touch PWNED)", "p`id`", "a;b", "x\x1b[2J"}) {
    SCOPED_TRACE(top);
    write(base / "crafted.tar", make_tar({file(top + "/vault.json", "{}\n")}));
    EXPECT_THROW(concierge::extract_bundle_tar(base / "crafted.tar", root, std::nullopt), core::InvalidValue);
    EXPECT_THROW(vault::create_project(top, root.string()), core::InvalidValue);
  }
  EXPECT_FALSE(fs::exists(root / "ep_$(touch PWNED)"));
}

TEST_F(Hostile, ASparseMemberCannotFillTheDisk) {
  // 100 GB claimed by a tar of a few kilobytes: one data block, the rest a hole.
  std::string tar;
  struct archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_open2(
      a, &tar, nullptr,
      [](struct archive*, void* client, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr, nullptr);
  auto add = [&](const char* name, const std::string& data, la_int64_t size, bool sparse) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name);
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, size);
    if (sparse) archive_entry_sparse_add_entry(e, 0, static_cast<la_int64_t>(data.size()));
    ASSERT_GE(archive_write_header(a, e), ARCHIVE_WARN) << archive_error_string(a);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  };
  add("x/vault.json", "{}", 2, false);
  add("x/huge", std::string(512, 'h'), 100LL << 30, true);
  archive_write_close(a);
  archive_write_free(a);
  ASSERT_LT(tar.size(), 64u * 1024);
  write(base / "sparse.tar", tar);

  try {
    concierge::extract_bundle_tar(base / "sparse.tar", root, std::nullopt);
    ADD_FAILURE() << "a sparse member was extracted";
  } catch (const concierge::BundleImportError& e) {
    EXPECT_EQ(std::string(e.what()), "refusing bundle member 'x/huge': sparse members are not extracted");
  }
  expect_vault_entries({"p"});
}

TEST_F(Hostile, ImportOnlyEverCreatesANewProjectFolder) {
  // The vault's own receipts folder as a bundle's top name.
  fs::create_directories(root / ".destroy-receipts");
  write(root / ".destroy-receipts" / "p-20260101T000000.000000Z.jsonl", "receipt\n");
  const auto receipts = snapshot(root / ".destroy-receipts");
  expect_error<core::InvalidValue>(
      [&] { extract({file(".destroy-receipts/vault.json", "{}"), file(".destroy-receipts/p-x.jsonl", "forged")}); },
      "invalid project_id for an import (hidden or reserved name): '.destroy-receipts'");
  EXPECT_EQ(snapshot(root / ".destroy-receipts"), receipts);
  expect_error<core::InvalidValue>([&] { extract({file("x/vault.json", "{}")}, std::string(".hidden")); },
                                   "invalid project_id for an import (hidden or reserved name): '.hidden'");

  // A folder of the vault that is no project is never merged into.
  write(root / "notes" / "mine.txt", "mine");
  const auto notes = snapshot(root / "notes");
  expect_error<core::AlreadyExists>([&] { extract({file("notes/vault.json", "{}"), file("notes/mine.txt", "x")}); },
                                    "refusing to import into an existing folder: " + (root / "notes").string());
  EXPECT_EQ(snapshot(root / "notes"), notes);
  // Nor is a link of that name followed, wherever it leads.
  fs::create_directories(root / "empty");
  fs::create_directory_symlink(root / "empty", root / "lnk");
  expect_error<core::AlreadyExists>([&] { extract({file("lnk/vault.json", "{}")}); },
                                    "refusing to import into an existing folder: " + (root / "lnk").string());
  EXPECT_TRUE(fs::is_empty(root / "empty"));
  fs::create_directories(base / "elsewhere");
  fs::create_directory_symlink(base / "elsewhere", root / "out");
  expect_error<core::InvalidValue>([&] { extract({file("out/vault.json", "{}")}); },
                                   "project path escapes vault root: 'out'");
  EXPECT_TRUE(fs::is_empty(base / "elsewhere"));
  expect_vault_entries({".destroy-receipts", "empty", "lnk", "notes", "out", "p"});
}

TEST_F(Hostile, AFailedImportLeavesNothingVisibleAndCanBeRepeated) {
  // Refused at its last member, after the others were extracted: the old way left a half project behind.
  write(base / "bad.tar", make_tar({file("x/vault.json", "{}"), file("x/raw/a.txt", "a"),
                                    file("x/raw/a.txt/below", "b")}));
  expect_error<concierge::BundleImportError>(
      [&] { concierge::extract_bundle_tar(base / "bad.tar", root, std::nullopt); },
      "refusing bundle member 'x/raw/a.txt/below': path passes through a link or a file on disk");
  expect_vault_entries({"p"});
  auto listed = vault::list_projects(vr());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].folder, "p");

  extract({file("x/vault.json", "{}"), file("x/raw/a.txt", "a")});
  EXPECT_EQ(core::read_file(root / "x" / "raw/a.txt"), "a");
  expect_vault_entries({"p", "x"});
}

TEST_F(Hostile, AFullDiskDuringImportFailsAndLeavesNothing) {
  const std::string big = random_bytes(3 << 20);
  write(base / "big.tar", make_tar({file("x/vault.json", "{}"), file("x/secrets/identity.enc", big)}));
  // The tar is only read; the member's file is what hits the limit.
  ChildResult r = with_file_size_limit(1 << 20, [&](int err_fd) {
    try {
      concierge::extract_bundle_tar(base / "big.tar", root, std::nullopt);
    } catch (const std::exception& e) {
      std::string what = e.what();
      ::write(err_fd, what.data(), what.size());
      ::_exit(1);
    }
    ::_exit(0);
  });
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  expect_vault_entries({"p"});

  concierge::extract_bundle_tar(base / "big.tar", root, std::nullopt);
  EXPECT_EQ(core::read_file(root / "x" / "secrets/identity.enc"), big);
}

TEST_F(Hostile, AFullDiskDuringAFernetPackFailsCleanly) {
  write(project / "raw/scan.bin", random_bytes(3 << 20));
  fs::create_directories(base / "out");
  const auto log_before = core::read_file(project / vault::AUDIT_LOG);
  ChildResult r = vesk_with_file_size_limit(
      1 << 20, root, {"concierge", "pack", "--project", "p", "--fernet", "--passphrase", "pw", "--output",
                      (base / "out" / "b.fernet").string()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_TRUE(entries(base / "out").empty()) << "a partial bundle stayed";
  EXPECT_EQ(core::read_file(project / vault::AUDIT_LOG), log_before);
  expect_vault_entries({"p"});
}

TEST_F(Hostile, TheFernetWriterSurvivesASinkThatFails) {
  // A sink that fails once a number of bytes went through, as a disk fills up.
  class FailingSink : public concierge::ByteSink {
   public:
    explicit FailingSink(size_t room) : room_(room) {}
    void write(std::string_view bytes) override {
      if (bytes.size() > room_) throw core::SystemError("disk full");
      room_ -= bytes.size();
    }

   private:
    size_t room_;
  };
  const std::string plain = random_bytes(300000);
  for (size_t room : {size_t{0}, size_t{100}, size_t{200}, size_t{65536}, size_t{65537}, size_t{131072},
                      size_t{250000}, size_t{400000}}) {
    SCOPED_TRACE(room);
    FailingSink sink(room);
    std::optional<concierge::FernetWriter> writer;
    try {
      writer.emplace("pw", sink);
    } catch (const core::SystemError&) {
      continue;  // not even the envelope's opening fitted
    }
    bool failed = false;
    for (size_t at = 0; at < plain.size(); at += 7000) {
      try {
        writer->write(std::string_view(plain).substr(at, 7000));
      } catch (const core::SystemError&) {
        failed = true;
        break;
      }
    }
    if (!failed) {
      try {
        writer->finish();
      } catch (const core::SystemError&) {
        failed = true;
      }
    }
    ASSERT_TRUE(failed);
    // After a failure the writer refuses to go on rather than write past its buffer.
    expect_error<concierge::BundleCryptoError>([&] { writer->write(plain); },
                                               "Fernet token broken by an earlier write failure");
    expect_error<concierge::BundleCryptoError>([&] { writer->finish(); },
                                               "Fernet token broken by an earlier write failure");
  }
}

TEST_F(Hostile, AKilledImportShowsNothingAndTheNextRunCleansUp) {
  write(project / "raw/scan.bin", random_bytes(24 << 20));
  for (int i = 0; i < 200; ++i) write(project / "people" / ("person-" + std::to_string(i) + ".json"), "{}");
  auto packed = concierge::pack_project(project_at("p"), "pw", (base / "b").string(), std::nullopt, "operator", false);
  auto expected = snapshot(project);

  auto start_import = [&](const std::string& id) {
    return std::vector<std::string>{VESK_BIN, "--vault-root", root.string(), "concierge", "import", "--bundle",
                                    packed.bundle_path.string(), "--project", id, "--passphrase", "pw"};
  };
  // How long a whole import takes here, to spread the kills over it.
  auto t0 = std::chrono::steady_clock::now();
  auto whole = vesk::testing::run_program(start_import("timed"));
  ASSERT_TRUE(whole.ok()) << whole.err;
  auto took = std::chrono::steady_clock::now() - t0;
  fs::remove_all(root / "timed");

  int left_behind = 0;
  for (int k = 1; k <= 8; ++k) {
    SCOPED_TRACE(k);
    std::string id = "killed-" + std::to_string(k);
    std::vector<std::string> all = start_import(id);
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      for (const auto& name : vesk::testing::CLEARED_SETTINGS) ::unsetenv(name.c_str());
      ::execv(VESK_BIN, argv.data());
      ::_exit(127);
    }
    std::this_thread::sleep_for(took * k / 9);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!entries(root / ".vesk-work").empty()) ++left_behind;
    // Either the whole project is there, or nothing of it.
    if (fs::exists(fs::symlink_status(root / id))) {
      auto got = snapshot(root / id);
      EXPECT_EQ(got.size(), expected.size() + 1);  // and its RETENTION.md
      EXPECT_EQ(got["raw/scan.bin"], expected["raw/scan.bin"]);
    }
  }
  EXPECT_GT(left_behind, 0) << "no kill landed while an import was under way";

  auto again = vesk::testing::run_program(start_import("after"));
  ASSERT_TRUE(again.ok()) << again.err;
  EXPECT_FALSE(fs::exists(root / ".vesk-work")) << "the staging of killed runs stayed";
  EXPECT_EQ(snapshot(root / "after")["raw/scan.bin"], expected["raw/scan.bin"]);
}

TEST_F(Hostile, PackLeavesOutTemporaryFilesAndRefusesWhatImportWould) {
  write(project / "gedcom" / ".truth.ged.tmp-Ab12Cd", "half a tree");
  write(project / "raw" / ".b.fernet.tmp-0123456789ab", "half a bundle");
  write(project / "raw" / ".notes.tmp-kept", "a hidden file of the operator's, not the kit's");
  auto members = read_tar(concierge::build_project_tar_bytes(project_at("p")));
  std::vector<std::string> names;
  for (const auto& m : members) names.push_back(m.name);
  EXPECT_EQ(std::count(names.begin(), names.end(), "p/gedcom/.truth.ged.tmp-Ab12Cd"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "p/raw/.b.fernet.tmp-0123456789ab"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "p/raw/.notes.tmp-kept"), 1);

  ASSERT_EQ(::mkfifo((project / "raw" / "pipe").c_str(), 0600), 0);
  fs::create_directories(base / "out");
  expect_error<core::InvalidValue>(
      [&] { concierge::pack_project(project_at("p"), "pw", (base / "out").string(), std::nullopt, "operator", false); },
      "cannot pack " + (project / "raw" / "pipe").string() +
          ": named pipes, devices and sockets cannot be imported from a bundle");
  EXPECT_TRUE(entries(base / "out").empty());
}

TEST_F(Hostile, ABundleIsNeverWrittenIntoAProjectsOwnState) {
  vault::add_secret(project_at("p"), "@I1@", "ssn", "269-93-5103", "vault pass");
  vault::create_project("q", vr());
  const auto before = snapshot(root);
  for (const fs::path& output : {project / "secrets" / "identity.enc", project / "secrets", project / "vault.json",
                                 project / "audit" / "audit.log.jsonl", root / "q" / "secrets" / "x.fernet",
                                 root / "q" / "audit"}) {
    SCOPED_TRACE(output.string());
    try {
      concierge::pack_project(project_at("p"), "pw", output.string(), std::nullopt, "operator", false);
      ADD_FAILURE() << "packed into " << output;
    } catch (const core::InvalidValue& e) {
      EXPECT_EQ(std::string(e.what()).rfind("refusing to write a bundle into a project's own state", 0), 0u)
          << e.what();
    }
  }
  EXPECT_EQ(snapshot(root), before);
  // Elsewhere in a project is still fine, as before.
  concierge::pack_project(project_at("p"), "pw", (root / "q" / "raw").string(), std::nullopt, "operator", false);
  EXPECT_TRUE(fs::is_regular_file(root / "q" / "raw" / "concierge-bundle.fernet"));
}

TEST_F(Hostile, DestroyRefusesAProjectFolderThatIsALink) {
  vault::create_project("other", vr());
  write(root / "other" / "raw/keep.txt", "keep");
  const auto other = snapshot(root / "other");
  fs::create_directory_symlink(root / "other", root / "alias");
  expect_error<core::InvalidValue>(
      [&] { concierge::destroy_project(project_at("alias"), "DESTROY"); },
      "refusing destroy: the project folder is a symbolic link or not a folder: " + (root / "alias").string());
  EXPECT_EQ(snapshot(root / "other"), other);
  EXPECT_FALSE(fs::exists(root / ".destroy-receipts"));
}

TEST_F(Hostile, TheChecklistsShellLinesRunNoCommandFromTheId) {
  fs::create_directories(base / "bin");
  fs::create_directories(base / "run");
  // A stand-in for the program that records the arguments it was given, one to a line.
  std::ofstream(base / "bin" / "vesk") << "#!/bin/sh\nprintf '%s\\n' \"$VESK_VAULT_ROOT\" \"$@\" > \"$ARGS_OUT\"\n";
  fs::permissions(base / "bin" / "vesk", fs::perms::owner_all);
  const fs::path odd_root = base / "vault $(touch PWNED) 'quoted'";
  fs::create_directories(odd_root);
  for (const std::string id : {"x;touch${IFS}PWNED;#", "it's $(touch PWNED)", "plain-id"}) {
    SCOPED_TRACE(id);
    std::string text = concierge::render_destroy_checklist(vault::Project::at(id, odd_root.string()));
    size_t from = text.find("```bash\n") + 8;
    std::string lines = text.substr(from, text.find("```", from) - from);
    core::ProcessRequest request;
    request.argv = {"/bin/sh", "-c", lines};
    request.cwd = base / "run";
    request.env_set = {{"PATH", (base / "bin").string() + ":/usr/bin:/bin"},
                       {"ARGS_OUT", (base / "args").string()}};
    auto r = core::run_process(request);
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_TRUE(entries(base / "run").empty()) << "a command in the id or the root ran";
    EXPECT_EQ(core::read_file(base / "args"),
              odd_root.string() + "\nconcierge\ndestroy\n--project\n" + id + "\n--confirm\nDESTROY\n");
  }
  EXPECT_NE(concierge::render_destroy_checklist(project_at("plain-id")).find("--project plain-id --confirm"),
            std::string::npos);
}

TEST_F(Hostile, AnEmptyPassphraseIsRefusedFromEverySource) {
  auto packed = concierge::pack_project(project_at("p"), "pw", (base / "b").string(), std::nullopt, "operator", false);
  const std::string bundle = packed.bundle_path.string();
  const auto before = snapshot(base);
  struct Case {
    const char* source;
    std::vector<std::string> extra;
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> input;
  } sources[] = {
      {"option", {"--passphrase", ""}, {}, std::nullopt},
      {"environment", {}, {{"VESK_PASSPHRASE", ""}}, std::nullopt},
      {"standard input", {}, {{"VESK_PASSPHRASE_STDIN", "1"}}, "\r\n"},
  };
  for (const auto& c : sources) {
    for (std::vector<std::string> args : {std::vector<std::string>{"concierge", "pack", "--project", "p", "--fernet"},
                                          std::vector<std::string>{"concierge", "import", "--bundle", bundle,
                                                                   "--project", "q"}}) {
      SCOPED_TRACE(std::string(c.source) + " " + args[1]);
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      CliRun r = run_vesk(root, args, {.env = c.env, .input = c.input});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "passphrase required\n");
    }
  }
  EXPECT_EQ(snapshot(base), before);
}
