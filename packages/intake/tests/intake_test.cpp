#include "intake/intake.hpp"

#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "intake/source.hpp"
#include "vault/vault.hpp"
#include "core/tests/support.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

namespace core = vesk::core;
namespace intake = vesk::intake;
namespace fs = std::filesystem;

namespace {

// The SHA-256 of "hello\n".
const std::string HELLO_SHA = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";

class Intake : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = vesk::testing::make_temp_dir("vesk-intake");
    root = (dir / "vault").string();
    project = vesk::vault::create_project("p", root);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir);
  }

  fs::path file(const std::string& name, const std::string& content) const {
    fs::path path = dir / name;
    core::write_file_atomic(path, content);
    return path;
  }
  std::vector<std::string> raw_names() const { return core::list_dir_sorted(project / "raw"); }
  core::Json manifest() const { return core::read_json_file(project / intake::MANIFEST_JSON); }
  vesk::vault::Project at(const std::string& id = "p") const { return vesk::vault::Project::at(id, root); }

  fs::path dir;
  std::string root;
  fs::path project;
};

}  // namespace

TEST(IntakeKind, FirstMatchingRuleDecides) {
  struct Case {
    const char* name;
    const char* kind;
  };
  const Case cases[] = {
      {"oral_history.pdf", "doc"},  {"Oral notes.txt", "oral"}, {"oral.jpg", "photo"},  {"scan.TIFF", "photo"},
      {"data.bin", "text"},         {"tree.GED", "doc"},        {"clip.FLAC", "oral"},  {"ORALE", "oral"},
      {"notes.md", "text"},         {"README", "text"},         {"photo.heic", "photo"}, {"x.webp", "photo"},
      {"dir.wav/letter.txt", "text"}, {"moral.txt", "text"},
  };
  for (const auto& c : cases) EXPECT_EQ(intake::classify_kind(c.name), c.kind) << c.name;
}

TEST(IntakeBlobName, SuffixRunsFromTheLastDotUnlessItIsFirstOrLast) {
  struct Case {
    const char* source;
    const char* suffix;
  };
  const Case cases[] = {
      {"scan.TIF", ".TIF"}, {"notes.tar.gz", ".gz"}, {".profile", ""},        {"README", ""},
      {"trailing.", ""},    {"..x", ".x"},           {"some.dir/plain", ""}, {"a/b/c.Jpeg", ".Jpeg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(intake::file_suffix(fs::path(c.source).filename().string()), c.suffix) << c.source;
    EXPECT_EQ(intake::blob_name(HELLO_SHA, c.source), HELLO_SHA + c.suffix) << c.source;
  }
  EXPECT_EQ(intake::raw_blob_path("/v/p", HELLO_SHA, "in/scan.TIF"), fs::path("/v/p/raw/" + HELLO_SHA + ".TIF"));
}

TEST_F(Intake, HashStreamsAcrossPieceBoundaries) {
  EXPECT_EQ(intake::sha256_file(file("hello", "hello\n")), HELLO_SHA);
  EXPECT_EQ(intake::sha256_file(file("empty", "")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::string big;
  for (size_t i = 0; big.size() < 2 * intake::CHUNK_BYTES + 12345; ++i) big += std::to_string(i * 7919) + ",";
  EXPECT_EQ(intake::sha256_file(file("big", big)), core::sha256_hex(big));
  EXPECT_THROW(intake::sha256_file(dir / "missing"), core::NotFound);
}

TEST_F(Intake, AddingTheSameFileTwiceStoresOneBlobAndOneItem) {
  fs::path a = file("a.txt", "hello\n");
  ::chmod(a.c_str(), 0640);
  const struct timespec old_times[2] = {{1000000000, 0}, {1200000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), old_times, 0), 0);

  auto first = intake::add_file(at(), a, "public_tree", "from aunt");
  EXPECT_TRUE(first.copied);
  EXPECT_EQ(first.sha256, HELLO_SHA);
  EXPECT_EQ(first.blob_name, HELLO_SHA + ".txt");
  EXPECT_EQ(first.blob, project / "raw" / (HELLO_SHA + ".txt"));
  EXPECT_EQ(first.source, a.string());
  EXPECT_EQ(first.filename, "a.txt");
  EXPECT_EQ(first.kind, "text");
  EXPECT_EQ(first.declared_tier, "public_tree");
  EXPECT_EQ(first.notes, "from aunt");
  EXPECT_EQ(core::read_file(first.blob), "hello\n");
  struct stat blob {};
  ASSERT_EQ(::stat(first.blob.c_str(), &blob), 0);
  EXPECT_EQ(blob.st_mode & 0777, 0600u);  // owner-only, whatever the source allowed others
  EXPECT_EQ(blob.st_mtim.tv_sec, 1200000000);

  auto second = intake::add_file(at(), a, "public_tree", "from aunt");
  EXPECT_FALSE(second.copied);
  EXPECT_EQ(raw_names(), std::vector<std::string>{HELLO_SHA + ".txt"});
  core::Json expected = core::parse_json(R"({"project_id": "p", "items": [{"sha256": ")" + HELLO_SHA +
                                         R"(", "filename": "a.txt", "kind": "text",
      "declared_tier": "public_tree", "notes": "from aunt"}]})");
  EXPECT_EQ(manifest(), expected);
}

TEST_F(Intake, SameBytesUnderAnotherSuffixGetTheirOwnBlobButShareTheItem) {
  intake::add_file(at(), file("a.txt", "hello\n"));
  auto b = intake::add_file(at(), file("b.TXT", "hello\n"));
  EXPECT_TRUE(b.copied);
  EXPECT_EQ(raw_names(), (std::vector<std::string>{HELLO_SHA + ".TXT", HELLO_SHA + ".txt"}));
  auto items = manifest()["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["filename"], "b.TXT");
}

TEST_F(Intake, ReAddingOverwritesTierAndNotesEvenWithEmptyNotes) {
  fs::path a = file("a.txt", "hello\n");
  intake::add_file(at(), a, "family_private", "first");
  intake::add_file(at(), a, "identity_secret", "second");
  EXPECT_EQ(manifest()["items"][0]["declared_tier"], "identity_secret");
  EXPECT_EQ(manifest()["items"][0]["notes"], "second");
  auto third = intake::add_file(at(), a);
  EXPECT_EQ(third.notes, "");
  EXPECT_EQ(third.declared_tier, "family_private");
  EXPECT_EQ(manifest()["items"][0]["notes"], "");
}

TEST_F(Intake, ItemsKeepFirstArrivalOrderAndForeignMembersSurvive) {
  core::write_file_atomic(project / intake::MANIFEST_JSON,
                          R"({"items": [7, {"sha256": ")" + HELLO_SHA +
                              R"(", "filename": "old.txt", "reviewed": true}], "owner": "lucia"})");
  intake::add_file(at(), file("other.png", "png bytes"));
  intake::add_file(at(), file("new.txt", "hello\n"), "public_tree", "n");
  core::Json m = manifest();
  EXPECT_EQ(m["owner"], "lucia");
  EXPECT_EQ(m["project_id"], "p");  // filled in when missing
  ASSERT_EQ(m["items"].size(), 3u);
  EXPECT_EQ(m["items"][0], 7);
  EXPECT_EQ(m["items"][1]["filename"], "new.txt");
  EXPECT_EQ(m["items"][1]["reviewed"], true);
  EXPECT_EQ(m["items"][1]["notes"], "n");
  EXPECT_EQ(m["items"][2]["kind"], "photo");
}

TEST_F(Intake, UnusableManifestStopsBeforeAnyBlobIsWritten) {
  struct Case {
    std::string content;
    std::string message;
  };
  const std::string path = (project / intake::MANIFEST_JSON).string();
  const Case cases[] = {
      {"{\"items\": [", "invalid manifest: " + path},
      {"[]", "invalid manifest: " + path},
      {"{\"project_id\": \"p\", \"items\": {}}", "invalid manifest items: " + path},
  };
  fs::path a = file("a.txt", "hello\n");
  for (const auto& c : cases) {
    core::write_file_atomic(path, c.content);
    try {
      intake::add_file(at(), a);
      ADD_FAILURE() << "accepted " << c.content;
    } catch (const core::InvalidValue& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_THROW(intake::list_items(at()), core::InvalidValue);
    EXPECT_TRUE(raw_names().empty()) << c.content;
    EXPECT_EQ(core::read_file(path), c.content);
  }
}

TEST_F(Intake, ListingWithoutManifestGivesAnEmptyOne) {
  EXPECT_EQ(intake::list_items(at()), core::parse_json(R"({"project_id": "p", "items": []})"));
  EXPECT_FALSE(fs::exists(project / intake::MANIFEST_JSON));
  EXPECT_THROW(intake::list_items(at("nope")), core::NotFound);
}

TEST_F(Intake, BadSourcesAreRefusedWithTheirMessages) {
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "a.txt", dir / "link.txt");
  file("a.txt", "hello\n");
  ::mkfifo((dir / "pipe").c_str(), 0600);
  for (const char* name : {"missing.txt", "folder", "pipe"}) {
    fs::path path = dir / name;
    try {
      intake::add_file(at(), path);
      ADD_FAILURE() << "accepted " << name;
    } catch (const core::NotFound& e) {
      EXPECT_EQ(std::string(e.what()), "not a regular file: " + path.string());
    }
    EXPECT_THROW(intake::check_source(path), core::NotFound);
  }
  // A link to a regular file counts, and its own name is the one recorded.
  auto linked = intake::add_file(at(), dir / "link.txt");
  EXPECT_EQ(linked.filename, "link.txt");

  EXPECT_THROW(intake::add_file(at("nope"), dir / "a.txt"), core::NotFound);
  EXPECT_THROW(intake::add_file(at(), dir / "a.txt", "secret"), core::InvalidValue);
  EXPECT_THROW(intake::add_file(at(), dir / "a.txt", "public_tree", "caf\xe9"), core::InvalidValue);
  EXPECT_THROW(intake::check_source(file("caf\xe9.txt", "x")), core::InvalidValue);
  EXPECT_THROW(intake::add_file(at(), dir / "caf\xe9.txt"), core::InvalidValue);
  EXPECT_EQ(raw_names(), std::vector<std::string>{HELLO_SHA + ".txt"});
}

TEST_F(Intake, AReadErrorLeavesNothingBehind) {
  // The kernel reports a regular file here but refuses to read from offset 0.
  EXPECT_THROW(intake::add_file(at(), "/proc/self/mem"), core::SystemError);
  EXPECT_TRUE(raw_names().empty());
  EXPECT_FALSE(fs::exists(project / intake::MANIFEST_JSON));
}

TEST_F(Intake, AddFilesStopsAtTheFirstFailureKeepingEarlierFiles) {
  std::vector<std::string> seen;
  std::vector<fs::path> sources = {file("a.txt", "hello\n"), dir / "missing.txt", file("c.txt", "c")};
  EXPECT_THROW(intake::add_files(at(), sources, "family_private", "",
                                 [&](const intake::AddResult& r) { seen.push_back(r.filename); }),
               core::NotFound);
  EXPECT_EQ(seen, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(manifest()["items"].size(), 1u);
  EXPECT_THROW(intake::add_files(at("nope"), {sources[0]}), core::NotFound);
}

TEST_F(Intake, AnExistingBlobIsLeftInPlaceWhenItsSizeFits) {
  std::string big(3 * intake::CHUNK_BYTES + 5, 'g');
  fs::path source = file("scan.tif", big);
  auto first = intake::add_file(at(), source);
  struct stat before {};
  ASSERT_EQ(::stat(first.blob.c_str(), &before), 0);
  auto again = intake::add_file(at(), source);
  struct stat after {};
  ASSERT_EQ(::stat(again.blob.c_str(), &after), 0);
  EXPECT_FALSE(again.copied);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not rewritten under a new inode
}

TEST_F(Intake, ABlobCutShortIsReplacedWhole) {
  fs::path source = file("a.txt", "hello\n");
  fs::create_directories(project / "raw");
  core::write_file_atomic(project / "raw" / (HELLO_SHA + ".txt"), "hel");
  auto r = intake::add_file(at(), source);
  EXPECT_TRUE(r.copied);
  EXPECT_EQ(core::read_file(r.blob), "hello\n");
}

TEST_F(Intake, TheBlobIsNamedByTheBytesWrittenAndNoTemporaryIsLeft) {
  fs::create_directories(project / "raw");
  intake::SourceFile source(file("a.txt", "hello\n"));
  auto stored = intake::store_blob(source, project / "raw", "a.txt");
  EXPECT_EQ(stored.sha256, HELLO_SHA);
  EXPECT_TRUE(stored.copied);
  EXPECT_EQ(raw_names(), (std::vector<std::string>{HELLO_SHA + ".txt"}));
  // The same bytes again: the copy is discarded, the blob kept.
  auto again = intake::store_blob(source, project / "raw", "b.txt");
  EXPECT_FALSE(again.copied);
  EXPECT_EQ(raw_names(), (std::vector<std::string>{HELLO_SHA + ".txt"}));
}

TEST_F(Intake, ALinkToAPersonAndFactIsKeptOnceAndSurvivesAPlainReAdd) {
  fs::path scan = file("atto.jpg", "hello\n");
  vesk::vault::Project p = vesk::vault::Project::at("p", root);
  auto link = intake::check_link(" @I9@ ", "birt");
  EXPECT_EQ(link.person, "@I9@");
  EXPECT_EQ(link.fact, "BIRT");
  auto first = intake::add_files(p, {scan}, intake::DEFAULT_TIER, "", {}, link);
  EXPECT_EQ(first[0].linked, "@I9@ BIRT");
  intake::add_files(p, {scan}, intake::DEFAULT_TIER, "", {}, link);
  intake::add_files(p, {scan}, intake::DEFAULT_TIER, "", {}, intake::check_link("@I9@", ""));
  intake::add_files(p, {scan});  // a plain re-add keeps the links
  core::Json items = intake::list_items(p)["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["links"], core::parse_json(R"([{"person": "@I9@", "fact": "BIRT"}, {"person": "@I9@", "fact": ""}])"));
  for (const auto& [person, fact] : std::vector<std::pair<std::string, std::string>>{{"I9", "BIRT"}, {"@I9@", "BI RT"}}) {
    EXPECT_THROW(intake::check_link(person, fact), core::InvalidValue) << person << " " << fact;
  }
}
