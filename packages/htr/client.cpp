#include "htr/detail.hpp"
#include "htr/htr.hpp"

#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"

#include <stdexcept>

namespace vesk::htr {

namespace {

// A job id: the prefix and the first 12 hexadecimal digits of a random UUID.
std::string new_job_id(const std::string& prefix) {
  std::string hex;
  for (char c : core::uuid4()) {
    if (c != '-') hex += c;
  }
  return prefix + hex.substr(0, 12);
}

void require_image(const fs::path& image_path) {
  std::error_code ec;
  if (!fs::is_regular_file(image_path, ec)) throw core::NotFound("image not found: " + image_path.string());
}

std::shared_ptr<CreditRouter> router_or_fresh(std::shared_ptr<CreditRouter> router) {
  return router ? std::move(router) : std::make_shared<MockCreditRouter>();
}

}  // namespace

// ---- Credits ----

MockCreditRouter::MockCreditRouter(long long initial_balance) : balance_(initial_balance) {
  if (initial_balance < 0) throw std::invalid_argument("initial_balance must be >= 0");
}

CreditReceipt MockCreditRouter::charge(long long units, const std::string& reason) {
  if (units < 1) throw std::invalid_argument("units must be >= 1");
  if (balance_ < units) {
    throw InsufficientCreditsError("insufficient credits: need " + std::to_string(units) + ", have " +
                                   std::to_string(balance_));
  }
  CreditReceipt receipt{units, reason.empty() ? "htr" : reason, balance_, balance_ - units};
  balance_ = receipt.balance_after;
  return receipt;
}

// ---- Clients ----

std::optional<fs::path> transcript_fixture(const fs::path& image_path) {
  std::vector<fs::path> candidates{detail::with_suffix(image_path, ".txt")};
  const std::string name = image_path.filename().string();
  const std::string prepped = ".prepped.png";
  if (name.size() > prepped.size() && name.ends_with(prepped)) {
    const fs::path source = image_path.parent_path() / name.substr(0, name.size() - prepped.size());
    candidates.push_back(detail::with_suffix(source, ".txt"));
  }
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

MockTranskribusClient::MockTranskribusClient(std::shared_ptr<CreditRouter> router)
    : router_(router_or_fresh(std::move(router))) {}

HTRJobResult MockTranskribusClient::submit_image(const fs::path& image_path, long long page_limit) {
  require_image(image_path);
  return submit_with_fixture(image_path, transcript_fixture(image_path), page_limit);
}

HTRJobResult MockTranskribusClient::submit_prepared(const fs::path& prepared, const fs::path& source,
                                                    long long page_limit) {
  require_image(prepared);
  auto fixture = transcript_fixture(prepared);
  if (!fixture) fixture = transcript_fixture(source);
  return submit_with_fixture(prepared, fixture, page_limit);
}

HTRJobResult MockTranskribusClient::submit_with_fixture(const fs::path& image_path, std::optional<fs::path> fixture,
                                                        long long page_limit) {
  if (page_limit < 1) throw std::invalid_argument("page_limit must be >= 1");
  CreditReceipt receipt = router_->charge(page_limit, "mock_htr_submit");
  HTRJobResult job;
  job.job_id = new_job_id("mock_");
  if (fixture) {
    const std::string text = core::read_file(*fixture);
    if (!core::is_valid_utf8(text)) throw core::InvalidValue("transcript fixture is not UTF-8: " + fixture->string());
    job.transcript = detail::trim_text(text);
  } else {
    job.transcript = "[mock HTR transcript] image=" + image_path.filename().string() +
                     " \u2014 synthetic placeholder; not a live Transkribus result";
  }
  job.mode = "mock";
  job.credits_charged = receipt.units;
  job.credits_remaining = receipt.balance_after;
  return job;
}

StubLiveTranskribusClient::StubLiveTranskribusClient(std::string api_key, std::shared_ptr<CreditRouter> router)
    : api_key_(std::move(api_key)), router_(router_or_fresh(std::move(router))) {
  if (api_key_.empty()) throw core::InvalidValue("TRANSKRIBUS_API_KEY is empty");
}

StubLiveTranskribusClient::~StubLiveTranskribusClient() { core::wipe(api_key_); }

HTRJobResult StubLiveTranskribusClient::submit_image(const fs::path& image_path, long long page_limit) {
  require_image(image_path);
  // The router refuses fewer than one unit; the stub has no page check of its own.
  CreditReceipt receipt = router_->charge(page_limit, "live_stub_htr_submit");
  HTRJobResult job;
  job.job_id = new_job_id("stub_");
  job.transcript = "[live_stub HTR] key_present=" + std::string(api_key_.empty() ? "no" : "yes") +
                   " image=" + image_path.filename().string() +
                   " \u2014 Transkribus REST not wired in v1; mock-shaped transcript only";
  job.mode = "live_stub";
  job.credits_charged = receipt.units;
  job.credits_remaining = receipt.balance_after;
  return job;
}

std::unique_ptr<HTRClient> get_client(std::shared_ptr<CreditRouter> router) {
  static_assert(!LLM_NAS_IN_V1, "no path trains or searches recognition models");
  std::optional<std::string> value = core::get_env(ENV_API_KEY);
  std::string key = value ? detail::trim_text(*value) : std::string();
  if (value) core::wipe(*value);
  if (key.empty()) return std::make_unique<MockTranskribusClient>(std::move(router));
  auto client = std::make_unique<StubLiveTranskribusClient>(key, std::move(router));
  core::wipe(key);
  return client;
}

}  // namespace vesk::htr
