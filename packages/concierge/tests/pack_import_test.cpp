#include "audit/audit.hpp"
#include "concierge/concierge.hpp"
#include "concierge_test_support.hpp"

#include <pwd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

namespace core = vesk::core;
namespace concierge = vesk::concierge;
namespace vault = vesk::vault;
namespace audit = vesk::audit;
namespace fs = std::filesystem;
using namespace vesk::concierge::testing;

namespace {

// Today's local date plus some days, worked out with the calendar types rather than mktime.
std::string local_date_plus(int days) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  using namespace std::chrono;
  year_month_day today{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                       day{static_cast<unsigned>(local.tm_mday)}};
  year_month_day later{sys_days{today} + std::chrono::days{days}};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(later.year()),
                static_cast<unsigned>(later.month()), static_cast<unsigned>(later.day()));
  return buf;
}

std::vector<std::string> names_of(const std::vector<TarMember>& members) {
  std::vector<std::string> out;
  for (const auto& m : members) out.push_back(m.name);
  return out;
}

const TarMember* find_member(const std::vector<TarMember>& members, const std::string& name) {
  for (const auto& m : members)
    if (m.name == name) return &m;
  ADD_FAILURE() << "no member " << name;
  static const TarMember missing;
  return &missing;
}

mode_t file_mode(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class PackImport : public ConciergeVault {
 protected:
  // Write a crafted tar beside the vault and extract it as its own project.
  void extract(const std::vector<TarMember>& members, bool gzip = false,
               std::optional<std::string> as = std::nullopt) {
    write(base / "crafted.tar", make_tar(members, gzip));
    concierge::extract_bundle_tar(base / "crafted.tar", root, as);
  }

  // Open a bundle written by the kit back into its tar members.
  std::vector<TarMember> members_of(const fs::path& bundle, const std::string& passphrase) {
    return read_tar(concierge::decrypt_payload(core::read_file(bundle), passphrase).plaintext);
  }
};

}  // namespace

TEST_F(PackImport, TheTarHoldsTheWholeProjectInOrderWithTheNoticeLast) {
  write(project / "raw/b.txt", "bee");
  write(project / "raw/a.txt", "ay");
  write(project / ".hidden", "h");
  write(project / "Zed", "upper case sorts first");
  write(project / "people/\xC3\xA8.json", "{}");
  write(base / "outside.txt", "outside");
  fs::create_symlink(base / "outside.txt", project / "link");
  fs::create_directory_symlink(project / "raw", project / "dlink");
  fs::permissions(project / "raw/a.txt", fs::perms::owner_read | fs::perms::owner_write);
  const struct timespec times[2] = {{1700000000, 0}, {1700000000, 500}};
  ::utimensat(AT_FDCWD, (project / "raw/b.txt").c_str(), times, 0);

  auto members =
      read_tar(concierge::build_project_tar_bytes(project_at("p"), std::string("2031-01-02"), "ann", "fernet"));
  EXPECT_EQ(names_of(members),
            (std::vector<std::string>{"p/.hidden", "p/Zed", "p/audit", "p/audit/audit.log.jsonl",
                                      "p/audit/audit.log.jsonl.anchor", "p/gedcom", "p/inbox",
                                      "p/inbox/evidence", "p/people", "p/people/\xC3\xA8.json",
                                      "p/proposals", "p/raw", "p/raw/a.txt", "p/raw/b.txt", "p/secrets",
                                      "p/secrets/registry.json", "p/share", "p/vault.json", "p/RETENTION.md"}));
  EXPECT_EQ(find_member(members, "p/raw/b.txt")->data, "bee");
  EXPECT_EQ(find_member(members, "p/raw/b.txt")->mtime, 1700000000);
  EXPECT_EQ(find_member(members, "p/raw/a.txt")->perm, 0600u);
  EXPECT_EQ(find_member(members, "p/raw")->type, 'd');
  EXPECT_EQ(find_member(members, "p/vault.json")->data, core::read_file(project / "vault.json"));
  EXPECT_EQ(find_member(members, "p/vault.json")->uname, ::getpwuid(::getuid())->pw_name);

  const TarMember& notice = members.back();
  EXPECT_EQ(notice.perm, 0644u);
  EXPECT_EQ(notice.uid, 0);
  EXPECT_LE(std::abs(notice.mtime - static_cast<long long>(std::time(nullptr))), 5);
  EXPECT_EQ(notice.data, concierge::render_retention_md("p", std::string("2031-01-02"), "fernet", "ann",
                                                        std::chrono::system_clock::from_time_t(notice.mtime)));
}

TEST_F(PackImport, TheNoticeFillsEveryPlaceholder) {
  std::string text = concierge::render_retention_md(
      "p", std::nullopt, "pending", "operator", std::chrono::system_clock::from_time_t(1767225600));
  EXPECT_EQ(text.find("{{"), std::string::npos);
  for (const std::string& value : {std::string("`p`"), std::string("2026-01-01T00:00:00+00:00"),
                                   local_date_plus(90), std::string("`pending`"), std::string("`operator`")}) {
    EXPECT_NE(text.find(value), std::string::npos) << value;
  }
  EXPECT_EQ(concierge::default_destroy_by(), local_date_plus(90));
  EXPECT_EQ(concierge::default_destroy_by(400), local_date_plus(400));
}

TEST_F(PackImport, BundleNamingRules) {
  fs::create_directories(base / "outdir");
  struct Case {
    std::optional<std::string> output;
    const char* suffix;
    fs::path expected;
  } cases[] = {
      {std::nullopt, ".age", root / "p-concierge-bundle.age"},
      {(base / "outdir").string(), ".fernet", base / "outdir" / "concierge-bundle.fernet"},
      {(base / "x" / "out").string(), ".fernet", base / "x" / "out.fernet"},
      {(base / "x" / "out.tar").string(), ".fernet", base / "x" / "out.tar"},
      {(base / "x" / ".bundle").string(), ".age", base / "x" / ".bundle.age"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output.value_or("(none)"));
    EXPECT_EQ(concierge::bundle_path_for(project_at("p"), c.output, c.suffix), c.expected);
  }
}

TEST_F(PackImport, PackWritesTheBundleBesideTheProjectThenItsAuditEntry) {
  auto result = concierge::pack_project(project_at("p"), "pw", std::nullopt, std::nullopt, "ann", false);
  const fs::path bundle = root / "p-concierge-bundle.fernet";
  EXPECT_EQ(result.project_id, "p");
  EXPECT_EQ(result.bundle_path, bundle);
  EXPECT_EQ(result.method, "fernet");
  EXPECT_EQ(result.destroy_by, local_date_plus(90));
  EXPECT_EQ(result.bytes, fs::file_size(bundle));
  EXPECT_EQ(core::dump_json(result.to_json()),
            core::dump_json({{"project_id", "p"},
                             {"bundle_path", bundle.string()},
                             {"method", "fernet"},
                             {"destroy_by", result.destroy_by},
                             {"bytes", result.bytes}}));

  auto log = audit();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["event"], "concierge.pack");
  EXPECT_EQ(log[0]["object"], "p-concierge-bundle.fernet");
  EXPECT_EQ(log[0]["actor"], "ann");
  EXPECT_EQ(log[0]["method"], "fernet");
  EXPECT_EQ(log[0]["destroy_by"], result.destroy_by);
  EXPECT_TRUE(audit::verify_log(project / vault::AUDIT_LOG).ok);

  auto members = members_of(bundle, "pw");
  // The bundle was sealed before its own audit entry was written.
  EXPECT_EQ(find_member(members, "p/audit/audit.log.jsonl")->data.find("concierge.pack"), std::string::npos);
  EXPECT_NE(members.back().data.find("`fernet`"), std::string::npos);
  EXPECT_NE(members.back().data.find(result.destroy_by), std::string::npos);
}

TEST_F(PackImport, AgeBundlesOpenWithTheAgeTool) {
  ASSERT_TRUE(concierge::age_available()) << "the age tool is needed (installed by scripts/deps.sh)";
  write(project / "raw/scan.bin", std::string(70000, '\x01'));
  auto result = concierge::pack_project(project_at("p"), "pässword", (base / "out").string(), std::string("2030-05-06"));
  EXPECT_EQ(result.method, "age");
  EXPECT_EQ(result.bundle_path, base / "out.age");
  auto opened = run_age({"age", "-d", "-o", (base / "plain.tar").string(), result.bundle_path.string()}, "pässword\n");
  ASSERT_TRUE(opened.ok()) << opened.err;
  auto members = read_tar(core::read_file(base / "plain.tar"));
  EXPECT_EQ(find_member(members, "p/raw/scan.bin")->data, std::string(70000, '\x01'));
  EXPECT_EQ(members.back().name, "p/RETENTION.md");
  EXPECT_NE(members.back().data.find("`age`"), std::string::npos);
  EXPECT_NE(members.back().data.find("2030-05-06"), std::string::npos);
  EXPECT_EQ(audit().back()["method"], "age");
  EXPECT_EQ(audit().back()["object"], "out.age");
}

TEST_F(PackImport, ABundleWrittenInsideTheProjectDoesNotSwallowItself) {
  write(project / "raw/a.txt", "a");
  auto result = concierge::pack_project(project_at("p"), "pw", (project / "raw").string(), std::nullopt, "operator", false);
  EXPECT_EQ(result.bundle_path, project / "raw" / "concierge-bundle.fernet");
  auto names = names_of(members_of(result.bundle_path, "pw"));
  for (const auto& name : names) EXPECT_EQ(name.find("concierge-bundle"), std::string::npos) << name;
  EXPECT_NE(std::find(names.begin(), names.end(), "p/raw/a.txt"), names.end());
}

TEST_F(PackImport, AFailedPackWritesNoBundleAndNoAuditEntry) {
  ASSERT_TRUE(concierge::age_available());
  const auto before = snapshot(base);
  fs::create_directories(base / "bin");
  std::ofstream(base / "bin" / "age") << "#!/bin/sh\nprintf partial > \"$3\"\necho 'age: boom' >&2\nexit 1\n";
  fs::permissions(base / "bin" / "age", fs::perms::owner_all);
  {
    ScopedEnv path("PATH", (base / "bin").string());
    expect_error<concierge::BundleCryptoError>([&] { concierge::pack_project(project_at("p"), "pw"); }, "age: boom");
  }
  fs::remove_all(base / "bin");
  EXPECT_EQ(snapshot(base), before);

  // age that stops reading early yet reports success: the bundle would hold a tar cut short.
  write(project / "raw/large.bin", std::string(1 << 20, 'x'));
  const auto with_large = snapshot(base);
  fs::create_directories(base / "bin");
  std::ofstream(base / "bin" / "age") << "#!/bin/sh\nhead -c 100 \"$4\" > \"$3\"\nexit 0\n";
  fs::permissions(base / "bin" / "age", fs::perms::owner_all);
  {
    ScopedEnv path("PATH", (base / "bin").string() + ":/usr/bin:/bin");
    expect_error<core::SystemError>([&] { concierge::pack_project(project_at("p"), "pw"); },
                                    "age stopped reading the project tar");
  }
  fs::remove_all(base / "bin");
  EXPECT_EQ(snapshot(base), with_large);
  fs::remove(project / "raw/large.bin");

  expect_error<core::InvalidValue>([&] { concierge::pack_project(project_at("p"), ""); }, "passphrase required");
  expect_error<core::NotFound>([&] { concierge::pack_project(project_at("nope"), "pw"); }, "project not found: nope");
  EXPECT_EQ(snapshot(base), before);
}

TEST_F(PackImport, ImportRecreatesTheProjectAndContinuesItsChain) {
  vault::add_secret(project_at("p"), "@I1@", "ssn", "269-93-5103", "vault pass");
  write(project / "raw/blob.bin", "blob");
  concierge::pack_project(project_at("p"), "pw", std::nullopt, std::string("2030-01-01"), "ann", false);
  auto second = concierge::pack_project(project_at("p"), "pw", (base / "second").string(), std::string("2030-01-01"),
                                        "ann", false);

  auto imported = concierge::import_bundle(second.bundle_path, "pw", std::string("q"), vr(), "bob");
  EXPECT_EQ(imported.project_id, "q");
  EXPECT_EQ(imported.project_path, root / "q");
  EXPECT_EQ(imported.method, "fernet");
  EXPECT_EQ(imported.bundle, base / "second.fernet");
  EXPECT_EQ(core::dump_json(imported.to_json()), core::dump_json({{"project_id", "q"},
                                                                  {"project_path", (root / "q").string()},
                                                                  {"method", "fernet"},
                                                                  {"bundle", (base / "second.fernet").string()}}));

  // Every file came across byte for byte; the secrets stay sealed as they were.
  auto theirs = snapshot(project);
  auto ours = snapshot(root / "q");
  EXPECT_NE(ours["RETENTION.md"].find("2030-01-01"), std::string::npos);
  for (const char* changed : {"RETENTION.md", "audit/audit.log.jsonl", "audit/audit.log.jsonl.anchor"}) {
    theirs.erase(changed);
    ours.erase(changed);
  }
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(core::read_json_file(root / "q" / "vault.json")["project_id"], "p");

  // The log that came in the bundle (the first pack) goes on with the import.
  auto log = audit("q");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], audit("p")[0]);
  EXPECT_EQ(log[1]["event"], "concierge.import");
  EXPECT_EQ(log[1]["object"], "second.fernet");
  EXPECT_EQ(log[1]["actor"], "bob");
  EXPECT_EQ(log[1]["method"], "fernet");
  EXPECT_TRUE(audit::verify_log(root / "q" / vault::AUDIT_LOG).ok);

  expect_error<core::AlreadyExists>([&] { concierge::import_bundle(second.bundle_path, "pw", std::string("q"), vr()); },
                                    "project already exists: " + (root / "q").string());
  expect_error<core::AlreadyExists>([&] { concierge::import_bundle(second.bundle_path, "pw", std::nullopt, vr()); },
                                    "project already exists: " + project.string());
  expect_error<core::NotFound>([&] { concierge::import_bundle(base / "missing.age", "pw", std::nullopt, vr()); },
                               "bundle not found: " + (base / "missing.age").string());
}

TEST_F(PackImport, CraftedArchivesAreRefusedBeforeAnythingIsWritten) {
  const TarMember vault_json = file("x/vault.json", "{\"project_id\": \"x\"}\n");
  struct Case {
    const char* name;
    std::vector<TarMember> members;
    std::string message;
  } cases[] = {
      {"member climbing into another project",
       {vault_json, file("x/../p/vault.json", "pwned")},
       "refusing bundle member 'x/../p/vault.json': path climbs out with '..'"},
      {"link to an absolute path",
       {vault_json, link("x/evil", 'l', "/etc")},
       "refusing bundle member 'x/evil': link target is absolute: /etc"},
      {"link climbing out of the project",
       {vault_json, link("x/raw/evil", 'l', "../../p")},
       "refusing bundle member 'x/raw/evil': link target leads outside the project: ../../p"},
      {"link that could climb through another link",
       {vault_json, link("x/a", 'l', "."), link("x/b", 'l', "a/../../p")},
       "refusing bundle member 'x/b': link target climbs back with '..' after a folder name: a/../../p"},
      {"hard link to an absolute path",
       {vault_json, link("x/h", 'h', "/etc/passwd")},
       "refusing bundle member 'x/h': hard link target is absolute: /etc/passwd"},
      {"hard link into another project",
       {vault_json, link("x/h", 'h', "p/vault.json")},
       "refusing bundle member 'x/h': hard link leads outside the project: p/vault.json"},
      {"member written through a link of the bundle",
       {vault_json, link("x/d", 'l', "raw"), file("x/d/f", "f")},
       "refusing bundle member 'x/d/f': path passes through the symbolic link d"},
      {"device file", {vault_json, node("x/null", 'c')},
       "refusing bundle member 'x/null': device files are not extracted"},
      {"named pipe", {vault_json, node("x/fifo", 'p')},
       "refusing bundle member 'x/fifo': named pipes are not extracted"},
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

TEST_F(PackImport, LinksAlreadyOnDiskCannotCarryMembersOutside) {
  // A folder that is no project is never extracted into, so its links cannot carry members anywhere.
  fs::create_directories(root / "x");
  fs::create_directories(base / "outside");
  fs::create_directory_symlink(base / "outside", root / "x" / "raw");
  expect_error<core::AlreadyExists>([&] { extract({file("x/vault.json", "{}"), file("x/raw/f", "f")}); },
                                    "refusing to import into an existing folder: " + (root / "x").string());
  EXPECT_TRUE(fs::is_empty(base / "outside"));
  EXPECT_FALSE(fs::exists(root / "x" / "vault.json"));
}

TEST_F(PackImport, ExtractionCleansPermissionsAndKeepsLinksThatStayInside) {
  mode_t mask = ::umask(0);
  ::umask(mask);
  extract({file("x/vault.json", "{}"),
           file("x/suid", "s", 06777),
           file("x/ro", "r", 0444),
           file("x/none", "n", 0),
           file("x/group", "g", 0070),
           folder("x/dir", 0500),
           file("x/dir/f", "inside a folder stored read-only"),
           link("x/raw/up", 'l', "../vault.json"),
           link("x/same", 'h', "x/vault.json")},
          false, std::string("y"));
  const fs::path y = root / "y";
  EXPECT_EQ(file_mode(y / "suid"), 0755u);
  EXPECT_EQ(file_mode(y / "ro"), 0644u);
  EXPECT_EQ(file_mode(y / "none"), 0600u);
  EXPECT_EQ(file_mode(y / "group"), 0640u);
  EXPECT_EQ(file_mode(y / "dir"), 0777u & ~mask);
  EXPECT_EQ(core::read_file(y / "dir/f"), "inside a folder stored read-only");
  EXPECT_EQ(fs::read_symlink(y / "raw/up"), "../vault.json");
  EXPECT_TRUE(fs::equivalent(y / "same", y / "vault.json"));
  EXPECT_FALSE(fs::exists(root / "x"));
}

TEST_F(PackImport, ForeignMembersAreSkippedAndEmptyTarsRefused) {
  write(base / "abs-target", "untouched");
  extract({file((base / "abs-target").string(), "overwritten?"), file("x/vault.json", "{}")});
  EXPECT_EQ(core::read_file(base / "abs-target"), "untouched");
  EXPECT_TRUE(fs::is_regular_file(root / "x" / "vault.json"));
  // A second top folder is a second project, which one import never brings in: refused, nothing written.
  expect_error<concierge::BundleImportError>(
      [&] { extract({file("y/vault.json", "{}"), file("other/file", "not ours")}); },
      "refusing bundle member 'other/file': the bundle holds more than one top folder ('y' first)");
  EXPECT_FALSE(fs::exists(root / "other"));
  EXPECT_FALSE(fs::exists(root / "y"));

  expect_error<core::InvalidValue>([&] { extract({file("/only/absolute", "a")}); }, "empty bundle tar");
  expect_error<core::NotFound>([&] { extract({file("z/readme", "no project")}); },
                               "import did not produce vault.json");
  expect_error<core::InvalidValue>([&] { extract({file("../up", "u")}); },
                                   "invalid project_id (path segments not allowed): '..'");
}

TEST_F(PackImport, CompressedTarsAreReadButABombIsStoppedAtItsHeader) {
  extract({file("x/vault.json", "{}"), file("x/text", std::string(5000, 'a'))}, true);
  EXPECT_EQ(core::read_file(root / "x" / "text"), std::string(5000, 'a'));

  write(base / "bomb.tar.gz", make_tar({file("b/vault.json", "{}"),
                                        zeros("b/zeros", (256LL << 20) + 1)},
                                       true));
  ASSERT_LT(fs::file_size(base / "bomb.tar.gz"), 1u << 20);
  try {
    concierge::extract_bundle_tar(base / "bomb.tar.gz", root, std::nullopt);
    ADD_FAILURE() << "the bomb was extracted";
  } catch (const concierge::BundleImportError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("refusing bundle tar: it expands beyond 268435456 bytes", 0), 0u)
        << e.what();
  }
  EXPECT_FALSE(fs::exists(root / "b"));
}
