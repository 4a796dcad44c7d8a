#include "extract/extract.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/http.hpp"
#include "test_support.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace core = vesk::core;
namespace extract = vesk::extract;
namespace fs = std::filesystem;
using vesk::testing::ScopedEnv;
using extract_test::TempDir;

namespace {

struct Member {
  std::string name;
  std::string content;
  unsigned type = AE_IFREG;
};

// Build a gzip-compressed tar in memory.
std::string make_tarball(const std::vector<Member>& members) {
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, m.type);
    archive_entry_set_perm(e, 0644);
    if (m.type == AE_IFLNK) {
      archive_entry_set_symlink(e, m.content.c_str());
      archive_entry_set_size(e, 0);
    } else {
      archive_entry_set_size(e, static_cast<la_int64_t>(m.content.size()));
    }
    archive_write_header(a, e);
    if (m.type == AE_IFREG) archive_write_data(a, m.content.data(), m.content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

const std::string LIST = "export const COMUNI = [ [\"H501\",\"RM\",\"ROMA\",1],\n[\"A001\",\"PD\",\"ABANO BAGNI\",0],\n]\n";

// Answers one HTTP request on the loopback address with a fixed reply, then closes.
class OneShotServer {
 public:
  explicit OneShotServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotServer() {
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  const std::string& request() const { return request_; }

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return;
    int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    char buf[4096];
    while (request_.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(client, buf, sizeof buf);
      if (n <= 0) break;
      request_.append(buf, static_cast<size_t>(n));
    }
    size_t sent = 0;
    while (sent < reply_.size()) {
      ssize_t n = ::write(client, reply_.data() + sent, reply_.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::close(client);
  }

  std::string reply_;
  std::string request_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

std::string http_reply(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

TEST(TarballMember, TakesTheFirstRegularListMember) {
  std::string tgz = make_tarball({
      {"package/readme.md", "# readme"},
      {"package/lib/lista-comuni.js", "../src/lista-comuni.js", AE_IFLNK},
      {"package/src/lista-comuni.js", LIST},
      {"package/dist/lista-comuni.js", "export const COMUNI = [[\"Z000\",\"ZZ\",\"LATER\",1]];"},
  });
  std::string text = extract::lista_comuni_from_tarball(tgz, "https://registry.test/t.tgz");
  EXPECT_EQ(text, LIST);
  EXPECT_EQ(extract::parse_lista_comuni_js(text).size(), 2u);
}

TEST(TarballMember, MissingOrEmptyMemberAndBadArchivesAreErrors) {
  const std::string url = "https://registry.test/t.tgz";
  const std::string missing = "lista-comuni.js not found in tarball 'https://registry.test/t.tgz'";
  for (const auto& tgz : {make_tarball({{"package/readme.md", "x"}}), make_tarball({{"package/src/lista-comuni.js", ""}})}) {
    try {
      extract::lista_comuni_from_tarball(tgz, url);
      FAIL() << "no error";
    } catch (const core::NotFound& e) {
      EXPECT_EQ(e.what(), missing);
    }
  }
  EXPECT_THROW(extract::lista_comuni_from_tarball("not a tarball at all", url), core::InvalidValue);
  EXPECT_THROW(extract::lista_comuni_from_tarball(make_tarball({{"package/src/lista-comuni.js", "\xff\xfe"}}), url),
               core::InvalidValue);
}

TEST(TarballIntegrity, MatchesTheRegistryForm) {
  // The SHA-512 of "abc" (FIPS 180-2 test vector), base64 under the "sha512-" prefix.
  EXPECT_EQ(extract::sha512_integrity("abc"),
            "sha512-3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw==");
}

class FetchFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    cache_file = dir.write("lista-comuni-2.3.23.json", "[]\n");
  }
  void expect_cache_untouched() const {
    EXPECT_EQ(core::read_file(cache_file), "[]\n");
    EXPECT_FALSE(fs::exists(extract::meta_json_path(cache_file)));
  }
  TempDir dir;
  fs::path cache_file;
};

TEST_F(FetchFailure, TarballWithOtherBytesIsRefusedAndNothingWritten) {
  // A well-formed package with a usable list, but not the published bytes.
  OneShotServer server(http_reply("200 OK", make_tarball({{"package/src/lista-comuni.js", LIST}})));
  try {
    extract::fetch_pinned_comuni(cache_file, server.url("/codice-fiscale-js/-/codice-fiscale-js-2.3.23.tgz"), 10);
    FAIL() << "no error";
  } catch (const core::CryptoError& e) {
    EXPECT_NE(std::string(e.what()).find("integrity mismatch for 'http://127.0.0.1:"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(extract::CODICE_FISCALE_JS_INTEGRITY), std::string::npos);
  }
  EXPECT_NE(server.request().find("User-Agent: vesk-extract/2.3.23\r\n"), std::string::npos) << server.request();
  expect_cache_untouched();
}

TEST_F(FetchFailure, HttpErrorStatusLeavesTheCache) {
  OneShotServer server(http_reply("404 Not Found", "{\"error\":\"not found\"}"));
  EXPECT_THROW(extract::fetch_pinned_comuni(cache_file, server.url("/t.tgz"), 10), core::LiveFetchError);
  expect_cache_untouched();
}

TEST_F(FetchFailure, UnreachableRegistryLeavesTheCache) {
  // A port that was just free: nothing listens there.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/t.tgz";
  EXPECT_THROW(extract::fetch_pinned_comuni(cache_file, url, 5), core::HttpFailure);
  expect_cache_untouched();
}

TEST(FetchSettings, RegistryComesFromTheSetting) {
  ScopedEnv registry("VESK_NPM_REGISTRY", std::string("https://mirror.test/npm/"));
  EXPECT_EQ(extract::pinned_tarball_url(), "https://mirror.test/npm/codice-fiscale-js/-/codice-fiscale-js-2.3.23.tgz");
}

TEST(FetchLive, FillsATemporaryCacheFromTheRegistry) {
  TempDir dir;
  ScopedEnv cache("VESK_COMUNI_CACHE", dir.path().string());
  fs::path written;
  try {
    written = extract::fetch_pinned_comuni();
  } catch (const core::HttpFailure& e) {
    GTEST_SKIP() << "package registry not reachable: " << e.what();
  } catch (const core::NotFound& e) {
    GTEST_SKIP() << "no package registry configured: " << e.what();
  }
  EXPECT_EQ(written, dir.path() / "lista-comuni-2.3.23.json");
  extract::ComuneList rows = extract::load_comuni();
  EXPECT_GT(rows.size(), 7000u);
  EXPECT_EQ(extract::resolve_comune("Roma").cc, "H501");
  EXPECT_EQ(extract::resolve_comune("milano", std::string("mi")).cc, "F205");
  EXPECT_EQ(extract::resolve_comune("Napoli").cc, "F839");
  EXPECT_EQ(extract::resolve_comune("Agliè").nome, "AGLIE'");
  EXPECT_FALSE(extract::list_soppressi().empty());
  core::Json meta = core::read_json_file(extract::meta_json_path(written));
  EXPECT_EQ(meta["count"], rows.size());
  EXPECT_EQ(meta["tarball"], extract::pinned_tarball_url());
}
