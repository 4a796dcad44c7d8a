#include "share/share.hpp"
#include "share_test_support.hpp"

namespace core = vesk::core;
using namespace vesk::share::testing;

namespace {

// A built site served on the loopback address and read by headless Chromium, as a relative would see it.
class ShareBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    base = vesk::testing::make_temp_dir("vesk-share-browser");
    root = base / "vault";
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(base);
  }

  // Build the site of the small family tree in a mode and return the page's DOM after its scripts ran.
  std::string rendered_tree_page(const std::string& mode) {
    fs::path viewer = fs::path(source_dir()) / "packages/share/vendor/topola";
    if (!fs::exists(viewer / "index.html") || !fs::exists(viewer / "topola.js")) {
      ADD_FAILURE() << "the tree viewer is not built at " << viewer.string()
                    << ": run packages/share/scripts/sync_topola_vendor.sh";
      return {};
    }
    std::optional<fs::path> chromium = core::find_executable("chromium");
    if (!chromium) chromium = core::find_executable("chromium-browser");
    if (!chromium) {
      ADD_FAILURE() << "headless Chromium is needed for this test (Debian package chromium)";
      return {};
    }
    if (!fs::exists(root / "p")) {
      EXPECT_EQ(run_vesk(root, {"project", "new", "p"}).status, 0);
    }
    write(root / "p/gedcom/truth.ged", family_tree());
    CliRun built = run_vesk(root, {"share", "build", "--project", "p", "--mode", mode});
    EXPECT_EQ(built.status, 0) << built.err;

    fs::path port_file = base / ("port-" + mode);
    Child server({"python3", source_dir() + "/packages/share/tests/site_server.py",
                  (root / "p/share/dist").string(), port_file.string()});
    auto port = wait_for_file(port_file);
    if (!server.started() || !port) {
      ADD_FAILURE() << "the site server did not start";
      return {};
    }
    fs::path profile = base / ("profile-" + mode);
    fs::create_directories(profile);
    core::ProcessResult run = vesk::testing::run_program(
        {chromium->string(), "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                    "--no-first-run", "--disable-background-networking", "--disable-component-update",
                    "--disable-sync", "--user-data-dir=" + profile.string(),
                    // Let the page fetch the tree and draw before the DOM is taken.
                    "--virtual-time-budget=10000", "--dump-dom",
                    "http://127.0.0.1:" + *port + "/tree/index.html"},
        {.timeout_seconds = 120});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
  }

  // The chart part of the page.
  static std::string chart_of(const std::string& dom) {
    size_t start = dom.find("<svg id=\"vt-svg\"");
    size_t end = dom.find("</svg>", start);
    if (start == std::string::npos || end == std::string::npos) return {};
    return dom.substr(start, end - start);
  }

  fs::path base;
  fs::path root;
};

}  // namespace

TEST_F(ShareBrowser, TheTreePageDrawsEveryoneAroundTheFocusPerson) {
  std::string dom = rendered_tree_page("family");
  std::string chart = chart_of(dom);
  ASSERT_FALSE(chart.empty()) << "no chart in the page:\n" << dom;
  for (const char* name : {"Giulia", "Marco", "Anna", "Giuseppe", "Teresa", "Rossi", "Bianchi", "Conti"}) {
    EXPECT_NE(chart.find(std::string(">") + name + "<"), std::string::npos) << name << " is not drawn";
  }
  EXPECT_NE(chart.find("Lucca"), std::string::npos);
  // The page opens on the focus individual of build.json, and lists everyone to jump to.
  EXPECT_NE(dom.find("<h2 class=\"vt-name\">Giulia Rossi</h2>"), std::string::npos);
  EXPECT_NE(dom.find(">Teresa Conti<"), std::string::npos);
}

TEST_F(ShareBrowser, APublicSiteShowsLivingRelativesOnlyAsPlaceholders) {
  std::string dom = rendered_tree_page("public");
  std::string chart = chart_of(dom);
  ASSERT_FALSE(chart.empty()) << "no chart in the page:\n" << dom;
  EXPECT_NE(chart.find(">Living<"), std::string::npos);
  EXPECT_NE(chart.find(">Giuseppe<"), std::string::npos);
  for (const char* name : {"Giulia", "Marco", "Anna", "Bianchi", "1988"}) {
    EXPECT_EQ(dom.find(name), std::string::npos) << name << " is shown on a public site";
  }
}
