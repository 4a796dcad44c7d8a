#include "share/detail.hpp"
#include "share/share.hpp"

#include "core/process.hpp"

namespace vesk::share {

namespace {

constexpr size_t DETAIL_CHARS = 240;
constexpr double WHOAMI_TIMEOUT_SECONDS = 30;

// Whether the answer of a token check says the token is active.
bool active(const core::Json& answer) {
  auto result = answer.find("result");
  if (result == answer.end() || !result->is_object()) return false;
  auto status = result->find("status");
  return status != result->end() && status->is_string() && *status == "active";
}

// Ask Cloudflare itself whether the token works: a token merely being set proves nothing. A user token
// answers at the user path, an account token at its account's; nothing when either says active, else why not.
std::optional<std::string> token_problem(const detail::Credentials& creds) {
  std::string first;
  for (const std::string& path : {std::string("/user/tokens/verify"),
                                 "/accounts/" + detail::path_segment(creds.account_id) + "/tokens/verify"}) {
    try {
      if (active(detail::cf_request("GET", path, creds.api_token))) return std::nullopt;
      if (first.empty()) first = "the token is not active";
    } catch (const CloudflareApiError& e) {
      if (first.empty()) first = e.what();
    } catch (const core::Error& e) {
      // Unreachable or misconfigured: asking again elsewhere would only say the same.
      return first.empty() ? std::string(e.what()) : first;
    }
  }
  return first;
}

}  // namespace

core::Json cloudflare_preflight() {
  detail::Credentials creds = detail::resolve_credentials();
  const bool token_set = !creds.api_token.empty();
  const bool account_set = !creds.account_id.empty();
  auto wrangler = core::find_executable("wrangler");
  bool wrangler_ok = false;
  core::Json wrangler_detail = nullptr;
  if (wrangler) {
    try {
      core::ProcessRequest request;
      request.argv = {wrangler->string(), "whoami"};
      request.timeout_seconds = WHOAMI_TIMEOUT_SECONDS;
      request.env_pass = {"CLOUDFLARE_*", "WRANGLER_*"};
      core::ProcessResult run = core::run_process(request);
      if (run.timed_out) {
        wrangler_detail = "wrangler whoami timed out after 30 seconds";
      } else {
        wrangler_ok = run.exit_code == 0;
        std::string text = detail::first_code_points(
            detail::strip(detail::decode_utf8_replace(run.out.empty() ? run.err : run.out)), DETAIL_CHARS);
        if (!text.empty()) wrangler_detail = text;
      }
    } catch (const core::Error& e) {
      // wrangler missing or not startable: the preflight says why instead of failing.
      wrangler_detail = detail::first_code_points(detail::decode_utf8_replace(e.what()), DETAIL_CHARS);
    }
  }
  std::optional<std::string> refused;
  if (token_set && account_set) refused = token_problem(creds);
  const bool ok = (token_set && account_set && !refused) || wrangler_ok;
  std::string hint;
  if (ok) {
    hint = "Cloudflare looks connected \u2014 you can turn on login or publish.";
  } else if (refused) {
    hint = "Cloudflare did not accept CLOUDFLARE_API_TOKEN (" +
           detail::first_code_points(detail::decode_utf8_replace(*refused), DETAIL_CHARS) +
           ") \u2014 set a working token, or run `wrangler login`.";
  } else if (!token_set && !account_set && !wrangler) {
    hint = "Connect Cloudflare: run `wrangler login` in a terminal, or set CLOUDFLARE_API_TOKEN and "
           "CLOUDFLARE_ACCOUNT_ID.";
  } else if (wrangler) {
    hint = "Connect Cloudflare: run `wrangler login`, or set CLOUDFLARE_API_TOKEN and CLOUDFLARE_ACCOUNT_ID.";
  } else {
    hint = "Connect Cloudflare: set CLOUDFLARE_API_TOKEN and CLOUDFLARE_ACCOUNT_ID (or run `wrangler login`).";
  }
  core::Json out = core::Json::object();
  out["ok"] = ok;
  out["hint"] = hint;
  out["token_set"] = token_set;
  out["account_set"] = account_set;
  out["wrangler_present"] = wrangler.has_value();
  out["wrangler_ok"] = wrangler_ok;
  out["wrangler_detail"] = wrangler_detail;
  return out;
}

}  // namespace vesk::share
