#include "portal/portal.hpp"

#include "core/time.hpp"

#include <cmath>
#include <cstdio>

namespace vesk::portal {

namespace {

// Two decimals, as the refusal message shows elapsed minutes.
std::string two_decimals(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

}  // namespace

BudgetTracker BudgetTracker::from_task_budget(const playbook::TaskBudget& budget) {
  BudgetTracker tracker;
  tracker.budget = budget;
  tracker.started = core::monotonic_seconds();
  return tracker;
}

double BudgetTracker::elapsed_minutes() const { return (core::monotonic_seconds() - started) / 60.0; }

void BudgetTracker::check() const {
  if (requests >= budget.max_requests) {
    throw BudgetExceededError("max_requests exceeded (" + std::to_string(requests) + "/" +
                              std::to_string(budget.max_requests) + ")");
  }
  double elapsed = elapsed_minutes();
  if (elapsed >= budget.max_minutes) {
    throw BudgetExceededError("max_minutes exceeded (" + two_decimals(elapsed) + "/" +
                              std::to_string(budget.max_minutes) + ")");
  }
}

void BudgetTracker::charge_request() {
  check();
  ++requests;
}

BudgetSpent BudgetTracker::spent() const {
  return {requests, budget.max_requests, std::round(elapsed_minutes() * 10000.0) / 10000.0, budget.max_minutes};
}

core::Json BudgetTracker::snapshot() const { return spent().to_json(); }

core::Json BudgetSpent::to_json() const {
  core::Json j = core::Json::object();
  j["requests"] = requests;
  j["max_requests"] = max_requests;
  j["elapsed_minutes"] = elapsed_minutes;
  j["max_minutes"] = max_minutes;
  return j;
}

}  // namespace vesk::portal
