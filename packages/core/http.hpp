#pragma once

#include "core/errors.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::core {

// The largest answer a request accepts unless it names another limit.
inline constexpr size_t DEFAULT_MAX_BODY_BYTES = size_t{32} << 20;

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  std::vector<std::pair<std::string, std::string>> headers{};
  std::optional<std::string> body{};
  double timeout_seconds = 60;
  // Fail as soon as the body grows past this many bytes. Every answer is bounded: a server that never stops
  // sending must not grow our memory without end; a caller expecting more says so.
  std::optional<size_t> max_bytes = DEFAULT_MAX_BODY_BYTES;
  // Redirects are followed only when this is set and approves each new absolute URL.
  std::function<bool(const std::string& url)> allow_redirect{};
  int max_redirects = 5;
  // Called as the body arrives with the bytes so far and the announced length (0 when unknown).
  std::function<void(size_t received, size_t expected)> on_progress{};
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::string url;  // the URL that answered, after any redirects
  std::vector<std::pair<std::string, std::string>> headers;
  // Return a header's value (case-insensitive name), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

// A request that got no complete answer, a failed live fetch of the kit's one error type. An HTTP error status is
// not a failure here: it comes back in the response for the caller to word.
class HttpFailure : public Error {
 public:
  enum class Kind {
    unreachable,       // no connection: name resolution, refused, TLS handshake
    io,                // the exchange broke off: time-out, reset, bad answer
    too_large,         // the body passed max_bytes
    redirect_refused,  // a redirect target was not approved
    unavailable,       // the HTTP library could not be loaded
  };
  HttpFailure(Kind kind, const std::string& reason) : Error(ErrorKind::live_fetch, reason), kind_(kind) {}
  // Return how the exchange failed (the error's kind as the kit counts it is core::Error::kind()).
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Perform one HTTP(S) exchange. Only http and https are spoken; the body is read in 64 KiB pieces.
HttpResponse http_request(const HttpRequest& request);

// Split a URL into scheme (lower case) and host (lower case, without port or brackets); empty parts when absent.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::optional<int> port;
  std::string path;  // path, query and fragment, beginning with "/" when present
};
UrlParts parse_url(std::string_view url);

// Whether a host is "localhost" or a literal loopback address (127.0.0.0/8, ::1, ::ffff:127.x.y.z): the only
// hosts a token may be sent to over plain HTTP. A name merely starting with "127." may resolve anywhere.
bool is_loopback_host(const std::string& host);

}  // namespace vesk::core
