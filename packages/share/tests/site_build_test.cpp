#include "share/share.hpp"
#include "share_test_support.hpp"

#include "core/crypto.hpp"
#include "core/text.hpp"

namespace share = vesk::share;
namespace core = vesk::core;
namespace vault = vesk::vault;
using namespace vesk::share::testing;

namespace {

class ShareBuild : public ShareVault {
 protected:
  void SetUp() override {
    ShareVault::SetUp();
    data_env = std::make_unique<ScopedEnv>("VESK_DATA_DIR", data.string());
  }
  void TearDown() override {
    data_env.reset();
    ShareVault::TearDown();
  }
  fs::path dist() const { return project / "share" / "dist"; }
  fs::path staging() const { return project / "share" / "dist.staging"; }
  std::string template_text(const std::string& name) const {
    return core::read_file(fs::path(source_dir()) / "packages/share/templates" / name);
  }

  // A copy of the program in an installed layout (<prefix>/bin/vesk, data under <prefix>/share/vesk), holding
  // the stand-in viewer and only the named templates: there no checkout stands behind a missing file.
  fs::path install(const std::vector<std::string>& templates) {
    fs::path prefix = base / "inst";
    fs::create_directories(prefix / "bin");
    fs::copy_file(VESK_BIN, prefix / "bin/vesk", fs::copy_options::overwrite_existing);
    // Its plug-in modules where an installed program finds them.
    if (!fs::exists(prefix / "lib")) fs::create_directory_symlink(fs::path(VESK_BIN).parent_path() / "lib", prefix / "lib");
    fs::path share_data = prefix / "share/vesk/share";
    fs::remove_all(share_data);
    fs::create_directories(share_data / "templates");
    fs::create_directories(share_data / "vendor");
    fs::copy(viewer, share_data / "vendor/topola", fs::copy_options::recursive);
    for (const auto& name : templates) fs::copy_file(data / "share/templates" / name, share_data / "templates" / name);
    return prefix;
  }
  CliRun installed_build(const fs::path& prefix, const std::string& mode = "family") {
    return run_cli({(prefix / "bin/vesk").string(), "--vault-root", root.string(), "share", "build", "--project", "p",
                        "--mode", mode});
  }

  std::unique_ptr<ScopedEnv> data_env;
};

std::string render(std::string text, const std::string& focus, const std::string& version) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"{{FOCUS_INDI}}", focus}, {"{{GEDCOM_VERSION}}", version}}) {
    for (size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos)) text.replace(pos, key.size(), value);
  }
  return text;
}

}  // namespace

TEST_F(ShareBuild, AssemblesTheSiteAroundTheScrubbedTree) {
  write_truth(family_tree());
  EXPECT_EQ(share::build_share(at(), "family"), dist());

  auto files = snapshot(dist());
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"_headers", "build.json", "index.html", "tree/family.ged",
                                             "tree/index.html", "tree/topola/app.js", "tree/topola/family.ged",
                                             "tree/topola/index.html", "tree/topola/sub/keep.txt", "tree/view.html"}));
  const std::string body = files["tree/family.ged"];
  EXPECT_EQ(body, share::export_gedcom_text(family_tree(), "family").body);
  EXPECT_NE(body.find("1 FILE family.ged\n"), std::string::npos);
  EXPECT_EQ(files["tree/topola/family.ged"], body);
  const std::string version = core::sha256_hex(body).substr(0, 12);
  EXPECT_EQ(files["build.json"], core::dump_json({{"project_id", "p"},
                                                  {"mode", "family"},
                                                  {"living_count", 3},
                                                  {"gedcom", "tree/family.ged"},
                                                  {"focus_indi", "I1"},
                                                  {"gedcom_version", version},
                                                  {"topola", "tree/topola/"}}));
  EXPECT_EQ(files["tree/index.html"], render(template_text("tree-shell.html"), "I1", version));
  EXPECT_NE(files["tree/index.html"].find("family.ged?v=" + version), std::string::npos);
  EXPECT_EQ(files["index.html"], template_text("index.html"));
  EXPECT_EQ(files["_headers"], template_text("_headers"));
  EXPECT_EQ(files["tree/view.html"], template_text("tree-view.html"));
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(ShareBuild, ALargeTreeReadInPiecesGivesTheSiteOfTheWholeText) {
  // The build reads the tree a megabyte at a time. Put a blank line right where the first piece ends, then an
  // unreadable line, CR LF line ends, a line longer than a piece and blank lines at the end: the site's tree
  // is still the export of the whole text at once.
  const size_t piece = size_t{1} << 20;
  int n = 0;
  auto people = [&](std::string& tree, size_t until, const std::string& end) {
    while (tree.size() < until) {
      ++n;
      tree += "0 @I" + std::to_string(n) + "@ INDI" + end + "1 NAME P" + std::to_string(n) + " /Rossi/" + end +
              "1 DEAT Y" + end;
    }
  };
  std::string tree = "0 HEAD\n1 CHAR UTF-8\n";
  people(tree, piece - 200, "\n");
  tree += "1 NOTE " + std::string(piece - 9 - tree.size(), 'x') + "\n\n";
  ASSERT_EQ(tree.size(), piece);
  tree += "not a GEDCOM line\n";
  people(tree, piece + 100000, "\r\n");
  tree += "1 NOTE " + std::string(piece + piece / 2, 'y') + "\n\n\n";
  people(tree, 3 * piece, "\n");
  tree += "0 TRLR\n\n";
  write_truth(tree);
  ASSERT_EQ(share::build_share(at(), "family"), dist());

  const std::string body = core::read_file(fs::path(dist()) / "tree/family.ged");
  EXPECT_TRUE(body == share::export_gedcom_text(tree, "family").body) << "the site's tree differs from the export";
  // The blank line and the unreadable one stay, empty.
  EXPECT_NE(body.find("x\n\n\n0 @I"), std::string::npos);
  EXPECT_NE(body.find(std::string(piece + piece / 2, 'y') + "\n\n\n0 @I"), std::string::npos);
  EXPECT_EQ(body.find("not a GEDCOM line"), std::string::npos);
  EXPECT_EQ(body.find('\r'), std::string::npos);
  EXPECT_NE(body.find("1 NAME P" + std::to_string(n) + " /Rossi/\n1 DEAT Y\n0 TRLR\n"), std::string::npos);
}

TEST_F(ShareBuild, FallbacksStandInForMissingPageTemplatesAndTheFocusFollowsTheBody) {
  fs::path prefix = install({"tree-shell.html"});
  write(prefix / "share/vesk/share/templates/tree-shell.html", "{{FOCUS_INDI}}|{{GEDCOM_VERSION}}|{{FOCUS_INDI}}\n");
  write_truth("0 HEAD\n0 @S1@ SOUR\n0 @ab c@ INDI\n1 NAME X /Y/\n1 DEAT\n0 @I7@ INDI\n0 TRLR\n");
  CliRun r = installed_build(prefix, "public");
  ASSERT_EQ(r.status, 0) << r.err;
  auto files = snapshot(dist());
  EXPECT_EQ(files["index.html"], "<!DOCTYPE html><html><body><p><a href='tree/'>Family tree</a></p></body></html>\n");
  EXPECT_EQ(files["_headers"],
            "/tree/*.ged\n  Content-Type: text/plain; charset=utf-8\n  Content-Disposition: inline\n");
  EXPECT_EQ(files["tree/view.html"],
            "<!DOCTYPE html><html><body><p><a href='family.ged'>family.ged</a></p></body></html>\n");
  const std::string version = core::sha256_hex(files["tree/family.ged"]).substr(0, 12);
  EXPECT_EQ(files["tree/index.html"], "ab c|" + version + "|ab c\n");
  auto build = core::parse_json(files["build.json"]);
  EXPECT_EQ(build["focus_indi"], "ab c");
  EXPECT_EQ(build["mode"], "public");
  EXPECT_FALSE(build.contains("living_count"));  // a public site does not say how many it hides

  // A blank first individual, or none at all, gives I1.
  write_truth("0 HEAD\n0 @ @ INDI\n0 @I9@ INDI\n");
  share::build_share(at(), "family");
  EXPECT_EQ(core::read_json_file(dist() / "build.json")["focus_indi"], "I1");
  write_truth("0 HEAD\n0 TRLR\n");
  share::build_share(at(), "family");
  EXPECT_EQ(core::read_json_file(dist() / "build.json")["focus_indi"], "I1");
}

TEST_F(ShareBuild, RefusalsNameWhatIsMissingAndLeaveThePreviousSite) {
  expect_error<core::InvalidValue>([&] { share::build_share(at(), "private"); }, "invalid share mode: 'private'");
  expect_error<core::NotFound>([&] { share::build_share(at("nope"), "family"); }, "project not found: nope");
  expect_error<core::NotFound>([&] { share::build_share(at(), "family"); }, "truth.ged not found for project p");

  write_truth(family_tree());
  share::build_share(at(), "family");
  const auto before = snapshot(dist());

  fs::path prefix = install({"index.html"});
  fs::path shipped = prefix / "share/vesk/share";
  CliRun no_shell = installed_build(prefix);
  EXPECT_EQ(no_shell.status, 1);
  EXPECT_EQ(no_shell.err, "missing template: " + (shipped / "templates/tree-shell.html").string() + "\n");
  const std::string no_viewer = "vendored Topola missing at " + (shipped / "vendor/topola").string() +
                                " \u2014 run packages/share/scripts/sync_topola_vendor.sh\n";
  fs::remove(shipped / "vendor/topola/index.html");
  EXPECT_EQ(installed_build(prefix).err, no_viewer);
  fs::remove_all(shipped / "vendor");
  EXPECT_EQ(installed_build(prefix).err, no_viewer);
  EXPECT_EQ(snapshot(dist()), before);
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(ShareBuild, APrivacyFindingBlocksTheBuildAndKeepsTheLastGoodSite) {
  write_truth(family_tree());
  share::build_share(at(), "family");
  const auto before = snapshot(dist());

  // The viewer's pages are scanned like the tree; its scripts are not.
  write(viewer / "index.html", "<!DOCTYPE html>\n<p>call 555123456 or see digs/x</p>\n");
  // A left-over staging folder from an interrupted build goes first.
  write(staging() / "junk.txt", "x");
  expect_error<share::PrivacyAssertError>(
      [&] { share::build_share(at(), "family"); },
      "Share dist privacy assert FAILED \u2014 build blocked:\n"
      "  tree/topola/index.html:L2: research dig path: <p>call 555123456 or see digs/x</p>\n"
      "  tree/topola/index.html:L2: full SSN (use last-4 only on site): <p>call 555123456 or see digs/x</p>");
  EXPECT_EQ(snapshot(dist()), before);
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(ShareBuild, RegistrySecretIdsInTheTreeBlockTheBuild) {
  const std::string id = "0f8c2b1e-3a4d-4c5e-9f60-1a2b3c4d5e6f";
  write(project / vault::REGISTRY_JSON,
        core::dump_json({{"secrets", {{{"secret_id", ""}}, {{"secret_id", id}, {"last4", "6789"}}}}}));
  write_truth("0 HEAD\n0 @I1@ INDI\n1 NAME A /B/\n1 _REF " + id + "\n0 TRLR\n");
  expect_error<share::PrivacyAssertError>([&] { share::build_share(at(), "family"); },
                                          "Share dist privacy assert FAILED \u2014 build blocked:\n"
                                          "  tree/family.ged:L4: secret_id leak: " + id + "\n"
                                          "  tree/topola/family.ged:L4: secret_id leak: " + id);
  write(project / vault::REGISTRY_JSON, "{not json");
  EXPECT_THROW(share::build_share(at(), "family"), core::InvalidValue);
  EXPECT_FALSE(fs::exists(dist()));
  fs::remove(project / vault::REGISTRY_JSON);
  EXPECT_NO_THROW(share::build_share(at(), "family"));
}

TEST_F(ShareBuild, TreesInOtherEncodingsAndLineEndsAreReadWithReplacement) {
  // An ANSEL file with CR-only line ends, and a UTF-8 file with a byte order mark.
  for (const char* name : {"TGC55C.ged", "basic.ged"}) {
    fs::copy_file(fs::path(VESK_CORPUS_DIR) / "gedcom" / name, project / "gedcom/truth.ged",
                  fs::copy_options::overwrite_existing);
    share::build_share(at(), "public");
    std::string body = core::read_file(dist() / "tree/family.ged");
    EXPECT_TRUE(core::is_valid_utf8(body)) << name;
    // The public allow-list leaves out what it does not know; the rest of the whole file is there.
    EXPECT_GT(std::count(body.begin(), body.end(), '\n'), 50) << name;
    EXPECT_EQ(body.find('\r'), std::string::npos) << name;
    EXPECT_NE(body.find("1 FILE family.ged\n"), std::string::npos) << name;
  }
  EXPECT_NE(core::read_file(fs::path(VESK_CORPUS_DIR) / "gedcom/TGC55C.ged").find('\xC3'), std::string::npos);
}

TEST(SharePrivacyAssert, ScansTextFilesInPathOrderAndStopsAtTwelveFindings) {
  const fs::path dir = vesk::testing::make_temp_dir("vesk-share-assert");
  const std::string id = "11111111-2222-4333-8444-555555555555";
  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += "see /Users/op/x\n";
  write(dir / "a/b.txt", eleven + "/opt/x research/vault/y AncestryDNA " + id + "\nDig: after the cap\n");
  write(dir / "a-b.txt", "clean\n");
  write(dir / "z.JSON", "123-45-6789\n");  // never reached: the cap was hit in a/b.txt
  write(dir / "a/c.js", "123-45-6789\n");
  write(dir / ".md", "123-45-6789\n");
  std::string long_line = "Digs: " + std::string(200, 'x');
  write(dir / "0.md", long_line + "\n");

  const std::string head = "Share dist privacy assert FAILED \u2014 build blocked:";
  std::string users;
  for (int i = 1; i <= 11; ++i) users += "\n  a/b.txt:L" + std::to_string(i) + ": absolute /Users/ path: see /Users/op/x";
  // 0.md comes first, so the twelfth finding is on line 11 of a/b.txt, where the scan stops.
  expect_error<share::PrivacyAssertError>([&] { share::assert_dist_clean(dir, std::vector<std::string>{id}); },
                                          head + "\n  0.md:L1: Dig(s): breadcrumb: " + long_line.substr(0, 120) + users);
  // Without it, line 12 brings the twelfth pattern finding, which ends the pattern loop, and the id check
  // still adds its own before the scan stops.
  fs::remove(dir / "0.md");
  expect_error<share::PrivacyAssertError>([&] { share::assert_dist_clean(dir, std::vector<std::string>{id}); },
                                          head + users + "\n  a/b.txt:L12: absolute /opt/ path: /opt/x research/vault/y AncestryDNA " +
                                              id + "\n  a/b.txt:L12: secret_id leak: " + id);

  fs::remove(dir / "a/b.txt");
  expect_error<share::PrivacyAssertError>([&] { share::assert_dist_clean(dir); },
                                          "Share dist privacy assert FAILED \u2014 build blocked:\n"
                                          "  z.JSON:L1: full SSN (use last-4 only on site): 123-45-6789");
  fs::remove(dir / "z.JSON");
  EXPECT_NO_THROW(share::assert_dist_clean(dir, std::vector<std::string>{""}));
  expect_error<core::InvalidValue>([&] { share::assert_dist_clean(dir / "missing"); },
                                   "share dist not found: " + (dir / "missing").string());
  fs::remove_all(dir);
}
