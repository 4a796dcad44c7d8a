#include "core/fs.hpp"
#include "core/http.hpp"
#include "core/json.hpp"

#include "core/tests/support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace core = vesk::core;
namespace fs = std::filesystem;

namespace {

// One loopback server for the whole suite.
class Http : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = vesk::testing::make_temp_dir("vesk-http");
    std::string script = std::string(VESK_SOURCE_DIR) + "/packages/core/tests/http_peer.py";
    server = std::make_unique<vesk::testing::Child>(
        std::vector<std::string>{"python3", script, (dir / "port").string()});
    ASSERT_TRUE(server->started());
    auto port = vesk::testing::wait_for_file(dir / "port", 5);
    ASSERT_TRUE(port.has_value());
    base = "http://127.0.0.1:" + *port;
  }
  static void TearDownTestSuite() {
    server.reset();
    fs::remove_all(dir);
  }
  static inline std::unique_ptr<vesk::testing::Child> server;
  static inline fs::path dir;
  static inline std::string base;
};

}  // namespace

TEST_F(Http, PostsBodyAndHeadersAndReadsTheAnswer) {
  auto r = core::http_request({.method = "POST",
                               .url = base + "/echo",
                               .headers = {{"Content-Type", "application/json"}, {"User-Agent", "vesk-test/1"}},
                               .body = std::string("{\"a\": \"\xC3\xA8\"}")});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("x-peer"), "yes");
  auto doc = core::parse_json(r.body);
  EXPECT_EQ(doc["method"], "POST");
  EXPECT_EQ(doc["headers"]["user-agent"], "vesk-test/1");
  EXPECT_EQ(doc["body"], "{\"a\": \"\xC3\xA8\"}");
}

TEST_F(Http, ErrorStatusComesBackWithItsBody) {
  auto r = core::http_request({.url = base + "/status/503"});
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "err body 503");
}

TEST_F(Http, ByteCapAcceptsExactlyTheLimitAndRefusesOneMore) {
  auto exact = core::http_request({.url = base + "/bytes/200000", .max_bytes = 200000});
  EXPECT_EQ(exact.body.size(), 200000u);
  try {
    core::http_request({.url = base + "/bytes/200001", .max_bytes = 200000});
    FAIL();
  } catch (const core::HttpFailure& e) {
    EXPECT_EQ(e.kind(), core::HttpFailure::Kind::too_large);
    EXPECT_STREQ(e.what(), "response exceeds max_bytes=200000");
  }
}

TEST_F(Http, RedirectsAreFollowedOnlyWhenApproved) {
  std::string hop = base + "/redirect?to=" + base + "/bytes/3";
  EXPECT_EQ(core::http_request({.url = hop}).status, 302);
  std::vector<std::string> asked;
  auto followed = core::http_request({.url = hop, .allow_redirect = [&](const std::string& u) {
                                        asked.push_back(u);
                                        return true;
                                      }});
  EXPECT_EQ(followed.body, "xxx");
  EXPECT_EQ(asked, std::vector<std::string>{base + "/bytes/3"});
  EXPECT_EQ(followed.url, base + "/bytes/3");
  try {
    core::http_request({.url = hop, .allow_redirect = [](const std::string&) { return false; }});
    FAIL();
  } catch (const core::HttpFailure& e) {
    EXPECT_EQ(e.kind(), core::HttpFailure::Kind::redirect_refused);
  }
}

TEST_F(Http, TimeOutAndUnreachableServerAreTold) {
  try {
    core::http_request({.url = base + "/slow", .timeout_seconds = 0.3});
    FAIL();
  } catch (const core::HttpFailure& e) {
    EXPECT_EQ(e.kind(), core::HttpFailure::Kind::io);
  }
  try {
    core::http_request({.url = "http://127.0.0.1:1/x", .timeout_seconds = 5});
    FAIL();
  } catch (const core::HttpFailure& e) {
    EXPECT_EQ(e.kind(), core::HttpFailure::Kind::unreachable);
  }
  EXPECT_THROW(core::http_request({.url = "file:///etc/passwd"}), core::HttpFailure);
}

TEST(Url, Parts) {
  auto p = core::parse_url("HTTPS://User@Example.ORG:8443/a/b?q=1#f");
  EXPECT_EQ(p.scheme, "https");
  EXPECT_EQ(p.host, "example.org");
  EXPECT_EQ(p.port, 8443);
  EXPECT_EQ(p.path, "/a/b?q=1#f");
  auto v6 = core::parse_url("http://[::1]:8000");
  EXPECT_EQ(v6.host, "::1");
  EXPECT_EQ(v6.port, 8000);
  EXPECT_EQ(core::parse_url("no scheme").scheme, "");
}

TEST(Url, OnlyLiteralLoopbackHostsCountAsLoopback) {
  for (const char* host : {"localhost", "127.0.0.1", "127.9.8.7", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(core::is_loopback_host(host)) << host;
  }
  for (const char* host : {"127.evil.example", "localhost.example", "128.0.0.1", "::2", "::ffff:10.0.0.1", "",
                           "0x7f.0.0.1", "LOCALHOST.", "127.0.0.1.nip.example"}) {
    EXPECT_FALSE(core::is_loopback_host(host)) << host;
  }
}
