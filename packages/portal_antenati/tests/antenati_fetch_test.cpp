#include "antenati_test_support.hpp"

#include <memory>

namespace vesk::portal_antenati::testing {
namespace {

// One loopback image server for the suite, plus a fresh vault per test.
class LiveFetch : public AntenatiVault {
 protected:
  static void SetUpTestSuite() {
    peer_dir = vesk::testing::make_temp_dir("vesk-ant-peer");
    std::string script = std::string(VESK_SOURCE_DIR) + "/packages/portal_antenati/tests/image_peer.py";
    server = std::make_unique<vesk::testing::Child>(
        std::vector<std::string>{"python3", script, (peer_dir / "port").string()});
    ASSERT_TRUE(server->started());
    auto port_file = vesk::testing::wait_for_file(peer_dir / "port");
    ASSERT_TRUE(port_file) << "the image server did not start";
    port = *port_file;
    base = "http://127.0.0.1:" + port;
  }
  static void TearDownTestSuite() {
    server.reset();
    fs::remove_all(peer_dir);
  }

  static inline std::unique_ptr<vesk::testing::Child> server;
  static inline fs::path peer_dir;
  static inline std::string port;
  static inline std::string base;
};

TEST_F(LiveFetch, BodyComesBackWithOurHeaders) {
  EXPECT_EQ(fetch_https_bytes(base + "/bytes/300").size(), 300u);
  EXPECT_EQ(fetch_https_bytes(base + "/agent"), std::string(USER_AGENT) + "|*/*");
  // The loopback host by name is plain-HTTP too.
  EXPECT_EQ(fetch_https_bytes("http://localhost:" + port + "/bytes/5").size(), 5u);
}

TEST_F(LiveFetch, ByteCapHoldsWhileReading) {
  EXPECT_EQ(fetch_https_bytes(base + "/bytes/200000", 200000).size(), 200000u);
  expect_error<core::LiveFetchError>([&] { fetch_https_bytes(base + "/bytes/200001", 200000); },
                                     "response exceeds max_bytes=200000");
}

TEST_F(LiveFetch, RefusalsAndFailuresAreWorded) {
  const std::string https_rule = "live fetch requires https:// (http://localhost and http://127.0.0.1 are allowed for tests)";
  const std::string to_evil = base + "/redirect?to=http://evil.example/x.png";
  const std::pair<std::string, std::string> cases[] = {
      {base + "/status/404", "HTTP 404 for " + base + "/status/404"},
      {base + "/status/503", "HTTP 503 for " + base + "/status/503"},
      {"http://antenati.cultura.gov.it/x.jpg", https_rule},
      {"ftp://127.0.0.1/x", https_rule},
      {"http://user@127.0.0.1:" + port + "/bytes/1", https_rule},
      {"https://evil.example/x.jpg", "host not allowlisted for live fetch: evil.example"},
      {to_evil, "URL error for " + to_evil + ": redirect refused: http://evil.example/x.png (" + https_rule + ")"},
      {"http://127.0.0.1:1/x", ""},  // unreachable: the reason is the library's
  };
  for (const auto& [url, message] : cases) {
    try {
      fetch_https_bytes(url, 1000, 10);
      ADD_FAILURE() << url;
    } catch (const core::LiveFetchError& e) {
      if (message.empty()) {
        EXPECT_EQ(std::string(e.what()).rfind("URL error for http://127.0.0.1:1/x: ", 0), 0u) << e.what();
      } else {
        EXPECT_EQ(std::string(e.what()), message);
      }
    }
  }
  // A redirect to an allowed target is followed.
  EXPECT_EQ(fetch_https_bytes(base + "/redirect?to=" + base + "/bytes/7").size(), 7u);
}

TEST_F(LiveFetch, LiveRunStoresTheImageUnderItsDigest) {
  ScopedEnv stub(ENV_LIVE_STUB, std::nullopt);
  write_task("t", {{"output_dir", "inbox/evidence"},
                   {"query", {{"iiif_image_url", base + "/bytes/64/act.JPEG"}, {"iiif_manifest_url", "urn:m:1"}}}});
  AntenatiOptions o = options("live");
  o.task_id = "t";
  core::Json result = run_antenati(at(), o).to_json();
  const std::string body = fetch_https_bytes(base + "/bytes/64");
  const std::string sha = core::sha256_hex(body);
  EXPECT_EQ(result["mode"], "live");
  EXPECT_EQ(result["sha256"], sha);
  EXPECT_EQ(result["local_path"], "raw/" + sha + ".jpg");
  EXPECT_EQ(result["iiif_ref"], base + "/bytes/64/act.JPEG");
  EXPECT_EQ(core::read_file(project / "raw" / (sha + ".jpg")), body);
  core::Json packet = core::read_json_file(result["packet_path"].get<std::string>());
  EXPECT_EQ(packet["iiif"]["manifest_id"], "urn:m:1");
  EXPECT_EQ(packet["claim"]["note"], "live IIIF \u2192 local vault (no CDN upload)");
  EXPECT_EQ(packet["budget_spent"]["requests"], 1);
  // Bytes fetched from the image service are no rehearsal: no synthetic marker, and the task is not noted as one.
  EXPECT_FALSE(packet.contains("synthetic"));
  EXPECT_FALSE(core::read_json_file(project / playbook::TASKS_DIR / "t.json").contains("rehearsed"));

  // The option's URL wins over the task's; the limit is the option's byte cap.
  o.image_url = base + "/bytes/65/x.tiff";
  o.max_bytes = 64;
  expect_error<core::LiveFetchError>([&] { run_antenati(at(), o); }, "response exceeds max_bytes=64");
  o.max_bytes = 65;
  EXPECT_EQ(run_antenati(at(), o).to_json()["local_path"].get<std::string>().substr(68), ".tiff");
  EXPECT_EQ(inbox().size(), 2u);
}

}  // namespace
}  // namespace vesk::portal_antenati::testing
