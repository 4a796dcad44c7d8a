#include "share/serve.hpp"
#include "share_test_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace core = vesk::core;
namespace fs = std::filesystem;
using namespace vesk::share::testing;

namespace {

// Asks the server as a browser would (urllib) and with raw request lines no browser sends; prints one JSON
// object per request: status, content type, body.
const char* const CLIENT = R"PY(
import json, socket, sys, urllib.error, urllib.request
base, port = sys.argv[1], int(sys.argv[2])
out = {}
for path in ["/", "/tree/index.html", "/tree/", "/a%20b.txt", "/data/tree.json", "/style.css?v=2", "/inner.txt", "/missing"]:
    try:
        with urllib.request.urlopen(base + path.lstrip("/")) as r:
            out[path] = [r.status, r.headers["Content-Type"], r.read().decode()]
    except urllib.error.HTTPError as e:
        out[path] = [e.code, e.headers["Content-Type"], ""]
for raw in ["GET /../secret.txt HTTP/1.1", "GET /tree/../../secret.txt HTTP/1.1", "GET /%2e%2e/secret.txt HTTP/1.1",
            "GET /out.txt HTTP/1.1", "GET /outdir/secret.txt HTTP/1.1", "POST /index.html HTTP/1.1", "GET nothing"]:
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall((raw + "\r\nHost: x\r\n\r\n").encode())
    data = b""
    while True:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
    s.close()
    out[raw] = [int(data.split(b" ")[1]), "", ""] if data else [0, "", ""]
print(json.dumps(out))
)PY";

class ShareServe : public ShareVault {
 protected:
  // Start `vesk share serve` with its standard output in a file; return the pid.
  pid_t start(const std::vector<std::string>& extra, const fs::path& out_file) {
    std::vector<std::string> argv = {VESK_BIN, "--vault-root", root.string(), "share", "serve", "--project", "p"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    if (posix_spawn(&pid, VESK_BIN, &actions, nullptr, args.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  // Wait for the address line; return the URL printed.
  std::optional<std::string> address(const fs::path& out_file) {
    for (int i = 0; i < 400; ++i) {
      std::string text = fs::exists(out_file) ? core::read_file(out_file) : "";
      size_t at = text.find(" at http://");
      size_t end = at == std::string::npos ? at : text.find(' ', at + 4);
      if (end != std::string::npos) return text.substr(at + 4, end - at - 4);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return std::nullopt;
  }
  // Interrupt the server as Ctrl-C would; return its exit status.
  static int interrupt(pid_t pid) {
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

TEST_F(ShareServe, ServesTheSiteOnLoopbackAndNothingOutsideIt) {
  fs::path dist = project / "share/dist";
  write(dist / "index.html", "<p>home</p>\n");
  write(dist / "tree/index.html", "<p>tree</p>\n");
  write(dist / "a b.txt", "spaced\n");
  write(dist / "data/tree.json", "{}\n");
  write(dist / "style.css", "p{}\n");
  write(project / "share/secret.txt", "living people\n");
  write(project / "share/inner-target.txt", "x\n");
  fs::create_symlink(project / "share/secret.txt", dist / "out.txt");
  fs::create_directory_symlink(project / "share", dist / "outdir");
  fs::create_symlink("style.css", dist / "inner.txt");
  const auto before = snapshot(project);

  fs::path out = base / "serve.out";
  pid_t pid = start({"--port", "0"}, out);
  ASSERT_GT(pid, 0);
  std::optional<std::string> url = address(out);
  if (!url) interrupt(pid);
  ASSERT_TRUE(url) << "no address printed";
  ASSERT_EQ(url->rfind("http://127.0.0.1:", 0), 0u) << *url;
  std::string port = url->substr(17, url->size() - 18);
  ASSERT_NE(port, "0");  // the port actually bound, not the one asked for

  CliRun client = run_cli({"python3", "-c", CLIENT, *url, port});
  ASSERT_EQ(client.status, 0) << client.err;
  core::Json got = core::parse_json(client.out);
  const std::vector<std::tuple<std::string, int, std::string, std::string>> cases = {
      {"/", 200, "text/html; charset=utf-8", "<p>home</p>\n"},
      {"/tree/index.html", 200, "text/html; charset=utf-8", "<p>tree</p>\n"},
      {"/tree/", 200, "text/html; charset=utf-8", "<p>tree</p>\n"},
      {"/a%20b.txt", 200, "text/plain; charset=utf-8", "spaced\n"},
      {"/data/tree.json", 200, "application/json", "{}\n"},
      {"/style.css?v=2", 200, "text/css; charset=utf-8", "p{}\n"},
      {"/inner.txt", 200, "text/plain; charset=utf-8", "p{}\n"},  // a link that stays inside is followed
      {"/missing", 404, "text/plain; charset=utf-8", ""},
      {"GET /../secret.txt HTTP/1.1", 403, "", ""},
      {"GET /tree/../../secret.txt HTTP/1.1", 403, "", ""},
      {"GET /%2e%2e/secret.txt HTTP/1.1", 403, "", ""},
      {"GET /out.txt HTTP/1.1", 403, "", ""},
      {"GET /outdir/secret.txt HTTP/1.1", 403, "", ""},
      {"POST /index.html HTTP/1.1", 405, "", ""},
      {"GET nothing", 400, "", ""},
  };
  for (const auto& [request, status, type, body] : cases) {
    ASSERT_TRUE(got.contains(request)) << request;
    EXPECT_EQ(got[request][0], status) << request;
    EXPECT_EQ(got[request][1], type) << request;
    EXPECT_EQ(got[request][2], body) << request;
  }
  EXPECT_EQ(interrupt(pid), 0);
  EXPECT_EQ(snapshot(project), before);
  EXPECT_EQ(core::read_file(out), "Serving " + dist.string() + " at " + *url + "  (the tree: " + *url +
                                      "tree/index.html; Ctrl-C stops)\n");
}

TEST_F(ShareServe, RefusesWhatItCannotServe) {
  CliRun none = run_vesk(root, {"share", "serve", "--project", "p", "--port", "0"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "no built site for project p; build it first: vesk share build --project p\n");
  write(project / "share/dist/index.html", "x");
  CliRun bad = run_vesk(root, {"share", "serve", "--project", "p", "--port", "70000"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "--port must be between 0 and 65535, got 70000\n");

  // A port already taken is named.
  fs::path out = base / "first.out";
  pid_t first = start({"--port", "0"}, out);
  std::optional<std::string> url = address(out);
  ASSERT_TRUE(url);
  std::string port = url->substr(17, url->size() - 18);
  CliRun second = run_vesk(root, {"share", "serve", "--project", "p", "--port", port});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err.rfind("cannot listen on 127.0.0.1:" + port + ": ", 0), 0u) << second.err;
  EXPECT_EQ(interrupt(first), 0);
  CliRun ghost = run_vesk(root, {"share", "serve", "--project", "ghost"});
  EXPECT_EQ(ghost.err, "project not found: ghost" + root_note() + "\n");
}

TEST(SiteContentTypes, ByExtensionWhateverTheCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.HTML", "text/html; charset=utf-8"}, {"app.js", "text/javascript; charset=utf-8"},
      {"x.svg", "image/svg+xml"},             {"x.PNG", "image/png"},
      {"f.woff2", "font/woff2"},               {"tree.ged", "text/plain; charset=utf-8"},
      {"noext", "application/octet-stream"},  {"x.bin", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(vesk::share::content_type_for(name), type) << name;
}

}  // namespace
