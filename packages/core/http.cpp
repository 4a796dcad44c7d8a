#include "core/http.hpp"

#define CURL_DISABLE_TYPECHECK
#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <strings.h>

#include <cstdlib>

#include <algorithm>
#include <cctype>
#include <memory>

namespace vesk::core {

namespace {

// libcurl is loaded on first use so that commands which never speak HTTP do not pay for
// loading it and its many dependencies at start-up.
struct CurlApi {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

const CurlApi& curl_api() {
  static const CurlApi api = [] {
    CurlApi a{};
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) throw HttpFailure(HttpFailure::Kind::unavailable, "cannot load libcurl: " + std::string(::dlerror()));
    auto sym = [&](const char* name) {
      void* p = ::dlsym(lib, name);
      if (!p) throw HttpFailure(HttpFailure::Kind::unavailable, std::string("libcurl lacks ") + name);
      return p;
    };
    a.global_init = reinterpret_cast<decltype(a.global_init)>(sym("curl_global_init"));
    a.easy_init = reinterpret_cast<decltype(a.easy_init)>(sym("curl_easy_init"));
    a.easy_setopt = reinterpret_cast<decltype(a.easy_setopt)>(sym("curl_easy_setopt"));
    a.easy_perform = reinterpret_cast<decltype(a.easy_perform)>(sym("curl_easy_perform"));
    a.easy_getinfo = reinterpret_cast<decltype(a.easy_getinfo)>(sym("curl_easy_getinfo"));
    a.easy_cleanup = reinterpret_cast<decltype(a.easy_cleanup)>(sym("curl_easy_cleanup"));
    a.easy_strerror = reinterpret_cast<decltype(a.easy_strerror)>(sym("curl_easy_strerror"));
    a.slist_append = reinterpret_cast<decltype(a.slist_append)>(sym("curl_slist_append"));
    a.slist_free_all = reinterpret_cast<decltype(a.slist_free_all)>(sym("curl_slist_free_all"));
    a.global_init(CURL_GLOBAL_DEFAULT);
    return a;
  }();
  return api;
}

struct Transfer {
  std::string* body;
  std::vector<std::pair<std::string, std::string>>* headers;
  std::optional<size_t> max_bytes;
  const std::function<void(size_t, size_t)>* on_progress = nullptr;
  size_t expected = 0;  // the answer's Content-Length, when it gave one
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->max_bytes && t->body->size() + n > *t->max_bytes) {
    t->too_large = true;
    return 0;  // makes libcurl abort the transfer
  }
  t->body->append(data, n);
  if (t->on_progress && *t->on_progress) (*t->on_progress)(t->body->size(), t->expected);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string line(data, n);
  if (line.starts_with("HTTP/")) {
    t->headers->clear();  // a new response (after a redirect or a 100 Continue)
    t->expected = 0;
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    auto strip = [](std::string& s) {
      while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
      size_t start = s.find_first_not_of(' ');
      s.erase(0, start == std::string::npos ? s.size() : start);
    };
    strip(name);
    strip(value);
    if (name.size() == 14 && strncasecmp(name.c_str(), "content-length", 14) == 0) {
      t->expected = static_cast<size_t>(std::strtoull(value.c_str(), nullptr, 10));
    }
    t->headers->emplace_back(name, value);
  }
  return n;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  std::string wanted = lower(std::string(name));
  for (const auto& [k, v] : headers)
    if (lower(k) == wanted) return v;
  return std::nullopt;
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  unsigned char v4[4];
  if (::inet_pton(AF_INET, host.c_str(), v4) == 1) return v4[0] == 127;
  unsigned char v6[16];
  if (::inet_pton(AF_INET6, host.c_str(), v6) != 1) return false;
  static const unsigned char LOOPBACK[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const unsigned char MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::equal(v6, v6 + 16, LOOPBACK) || (std::equal(v6, v6 + 12, MAPPED) && v6[12] == 127);
}

UrlParts parse_url(std::string_view url) {
  UrlParts parts;
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return parts;
  parts.scheme = lower(std::string(url.substr(0, colon)));
  std::string_view rest = url.substr(colon + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  parts.path = end == std::string_view::npos ? "" : std::string(rest.substr(end));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    port = close != std::string_view::npos && close + 1 < host.size() && host[close + 1] == ':'
               ? host.substr(close + 2)
               : std::string_view();
    host = host.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  } else if (auto c = host.rfind(':'); c != std::string_view::npos) {
    port = host.substr(c + 1);
    host = host.substr(0, c);
  }
  parts.host = lower(std::string(host));
  if (!port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), ::isdigit)) {
    parts.port = std::stoi(std::string(port));
  }
  return parts;
}

HttpResponse http_request(const HttpRequest& request) {
  const CurlApi& api = curl_api();
  HttpResponse response;
  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    std::unique_ptr<CURL, void (*)(CURL*)> curl(api.easy_init(), api.easy_cleanup);
    if (!curl) throw HttpFailure(HttpFailure::Kind::unavailable, "cannot start an HTTP transfer");
    curl_slist* header_list = nullptr;
    for (const auto& [k, v] : request.headers) header_list = api.slist_append(header_list, (k + ": " + v).c_str());
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers_guard(header_list, api.slist_free_all);

    response = HttpResponse{};
    Transfer t{&response.body, &response.headers, request.max_bytes, &request.on_progress};
    char error[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    api.easy_setopt(c, CURLOPT_URL, url.c_str());
    api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
    api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout_seconds * 1000));
    api.easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    api.easy_setopt(c, CURLOPT_WRITEDATA, &t);
    api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    api.easy_setopt(c, CURLOPT_HEADERDATA, &t);
    api.easy_setopt(c, CURLOPT_HTTPHEADER, header_list);
    api.easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "HEAD") api.easy_setopt(c, CURLOPT_NOBODY, 1L);
    if (request.body) {
      api.easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
      api.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }

    CURLcode rc = api.easy_perform(c);
    if (t.too_large) {
      throw HttpFailure(HttpFailure::Kind::too_large, "response exceeds max_bytes=" + std::to_string(*t.max_bytes));
    }
    if (rc != CURLE_OK) {
      std::string reason = error[0] ? error : api.easy_strerror(rc);
      bool unreachable = rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_CONNECT ||
                         rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_SSL_CONNECT_ERROR ||
                         rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_UNSUPPORTED_PROTOCOL ||
                         rc == CURLE_URL_MALFORMAT;
      throw HttpFailure(unreachable ? HttpFailure::Kind::unreachable : HttpFailure::Kind::io, reason);
    }
    api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    response.url = url;
    char* next = nullptr;
    api.easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
    bool redirect = response.status >= 300 && response.status < 400 && next && *next;
    if (!redirect || !request.allow_redirect) return response;
    if (hop >= request.max_redirects) throw HttpFailure(HttpFailure::Kind::io, "too many redirects");
    std::string target = next;
    if (!request.allow_redirect(target)) {
      throw HttpFailure(HttpFailure::Kind::redirect_refused, "redirect refused: " + target);
    }
    url = target;
  }
}

}  // namespace vesk::core
