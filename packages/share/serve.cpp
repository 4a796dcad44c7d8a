#include "share/serve.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include "core/errors.hpp"
#include "core/posix.hpp"
#include "vault/vault.hpp"

namespace vesk::share {

namespace {

constexpr size_t MAX_REQUEST_HEAD = 16 * 1024;
constexpr int CLIENT_TIMEOUT_MS = 5000;

volatile sig_atomic_t g_stop = 0;

void on_stop_signal(int) { g_stop = 1; }

const std::map<std::string, std::string>& content_types() {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},   {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},     {".json", "application/json"},
      {".map", "application/json"},            {".svg", "image/svg+xml"},
      {".png", "image/png"},                   {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},                 {".gif", "image/gif"},
      {".webp", "image/webp"},                 {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},   {".md", "text/plain; charset=utf-8"},
      {".ged", "text/plain; charset=utf-8"},   {".xml", "application/xml"},
      {".woff", "font/woff"},                  {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  };
  return types;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The headers the deployed site's _headers file sends: no inline script, no guessed types, no referrer.
constexpr const char* SECURITY_HEADERS =
    "\r\nContent-Security-Policy: default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'"
    "\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer";

void send_status(int fd, int status, const char* reason, bool head_only) {
  std::string body = std::to_string(status) + " " + reason + "\n";
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                     "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                     SECURITY_HEADERS + "\r\nConnection: close\r\n\r\n";
  send_all(fd, head_only ? head : head + body);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The request path percent-decoded, or nothing when it is malformed.
std::optional<std::string> decode_path(std::string_view target) {
  std::string out;
  for (size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      out += target[i];
      continue;
    }
    if (i + 2 >= target.size()) return std::nullopt;
    int hi = hex_value(target[i + 1]), lo = hex_value(target[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// True when `inner` is `outer` or lies below it (both canonical).
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

SiteFile resolve_site_path(const fs::path& site_root, std::string_view target) {
  size_t cut = target.find_first_of("?#");
  std::optional<std::string> decoded = decode_path(target.substr(0, cut));
  if (!decoded || decoded->empty() || decoded->front() != '/' || decoded->find('\0') != std::string::npos ||
      decoded->find('\\') != std::string::npos) {
    return {SiteFile::Status::bad_request, {}, {}};
  }
  fs::path relative;
  std::string_view rest = std::string_view(*decoded).substr(1);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    if (segment == "..") return {SiteFile::Status::forbidden, {}, {}};
    if (!segment.empty() && segment != ".") relative /= std::string(segment);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
  }
  std::error_code ec;
  fs::path root = fs::canonical(site_root, ec);
  if (ec) return {SiteFile::Status::not_found, {}, {}};
  fs::path candidate = root / relative;
  if (fs::is_directory(candidate, ec)) candidate /= "index.html";
  // A link may point anywhere: what it resolves to must still be inside the site.
  fs::path real = fs::canonical(candidate, ec);
  if (ec) return {SiteFile::Status::not_found, {}, {}};
  if (!is_within(real, root)) return {SiteFile::Status::forbidden, {}, {}};
  if (!fs::is_regular_file(real, ec)) return {SiteFile::Status::not_found, {}, {}};
  return {SiteFile::Status::ok, real, candidate};
}

std::string content_type_for(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  auto it = content_types().find(ext);
  return it == content_types().end() ? "application/octet-stream" : it->second;
}

fs::path site_dir(const vault::Project& project) {
  fs::path dist = project.ensure() / "share" / "dist";
  std::error_code ec;
  if (!fs::is_directory(dist, ec)) {
    throw core::NotFound("no built site for project " + project.id() +
                         "; build it first: vesk share build --project " + project.id());
  }
  return dist;
}

namespace {

void answer(int client, const fs::path& root) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos) {
    if (head.size() > MAX_REQUEST_HEAD) return send_status(client, 431, "Request Header Fields Too Large", false);
    pollfd p{client, POLLIN, 0};
    int ready = ::poll(&p, 1, CLIENT_TIMEOUT_MS);
    if (ready <= 0) return;  // a silent or interrupted client is dropped
    ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  std::string_view line = std::string_view(head).substr(0, head.find_first_of("\r\n"));
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return send_status(client, 400, "Bad Request", false);
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  bool head_only = method == "HEAD";
  if (method != "GET" && !head_only) return send_status(client, 405, "Method Not Allowed", false);
  SiteFile file = resolve_site_path(root, target);
  switch (file.status) {
    case SiteFile::Status::bad_request:
      return send_status(client, 400, "Bad Request", head_only);
    case SiteFile::Status::forbidden:
      return send_status(client, 403, "Forbidden", head_only);
    case SiteFile::Status::not_found:
      return send_status(client, 404, "Not Found", head_only);
    case SiteFile::Status::ok:
      break;
  }
  std::ifstream in(file.path, std::ios::binary);
  std::error_code ec;
  auto size = fs::file_size(file.path, ec);
  if (!in || ec) return send_status(client, 404, "Not Found", head_only);
  std::string response = "HTTP/1.1 200 OK\r\nContent-Type: " + content_type_for(file.name) +
                         "\r\nContent-Length: " + std::to_string(size) +
                         "\r\nCache-Control: no-store" + SECURITY_HEADERS + "\r\nConnection: close\r\n\r\n";
  if (!send_all(client, response) || head_only) return;
  while (in) {
    in.read(buf, sizeof buf);
    if (in.gcount() > 0 && !send_all(client, std::string_view(buf, static_cast<size_t>(in.gcount())))) return;
  }
}

}  // namespace

void serve_site(const fs::path& site_root, long long port, const std::function<void(const std::string&)>& on_listening) {
  if (port < 0 || port > 65535) throw core::InvalidValue("--port must be between 0 and 65535, got " + std::to_string(port));
  core::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // No path to name here, so not the "cannot <what> <path>" form.
  if (listener.get() < 0) throw core::SystemError(std::string("cannot open a socket: ") + std::strerror(errno));
  int yes = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  // Only this machine: the preview shows living people's data.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 64) != 0) {
    int err = errno;
    core::throw_errno("listen on", "127.0.0.1:" + std::to_string(port), err);
  }
  socklen_t length = sizeof address;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);

  // Ctrl-C and a polite kill end the loop; the command then returns as any other.
  g_stop = 0;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  struct sigaction old_int {}, old_term {};
  ::sigaction(SIGINT, &action, &old_int);
  ::sigaction(SIGTERM, &action, &old_term);
  on_listening("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
  while (!g_stop) {
    pollfd p{listener.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, 500);
    if (ready <= 0) continue;
    core::Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() < 0) continue;
    answer(client.get(), site_root);
  }
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGTERM, &old_term, nullptr);
}

}  // namespace vesk::share
