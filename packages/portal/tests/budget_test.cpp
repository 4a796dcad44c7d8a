#include "portal/portal.hpp"

#include "core/tests/support.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vesk::portal {
namespace {

using vesk::testing::expect_error;

playbook::TaskBudget limits(int requests, int minutes) {
  playbook::TaskBudget b;
  b.max_requests = requests;
  b.max_minutes = minutes;
  return b;
}

TEST(Budget, GrantsExactlyMaxRequestsThenRefusesWithoutCounting) {
  for (int n : {0, 1, 3}) {
    BudgetTracker tracker = BudgetTracker::from_task_budget(limits(n, 10));
    for (int i = 0; i < n; ++i) tracker.charge_request();
    EXPECT_EQ(tracker.requests, n);
    std::string expected = "max_requests exceeded (" + std::to_string(n) + "/" + std::to_string(n) + ")";
    expect_error<BudgetExceededError>([&] { tracker.charge_request(); }, expected);
    EXPECT_EQ(tracker.requests, n) << "a refused charge must not count";
  }
  BudgetTracker negative = BudgetTracker::from_task_budget(limits(-1, 10));
  expect_error<BudgetExceededError>([&] { negative.charge_request(); }, "max_requests exceeded (0/-1)");
}

TEST(Budget, MinutesAreTestedAfterRequestsWithTwoDecimals) {
  BudgetTracker zero = BudgetTracker::from_task_budget(limits(5, 0));
  expect_error<BudgetExceededError>([&] { zero.check(); }, "max_minutes exceeded (0.00/0)");

  // A tracker made 12.5 minutes ago, without waiting for it.
  BudgetTracker old = BudgetTracker::from_task_budget(limits(5, 10));
  old.started -= 12.5 * 60;
  expect_error<BudgetExceededError>([&] { old.charge_request(); }, "max_minutes exceeded (12.50/10)");
  EXPECT_EQ(old.requests, 0);

  // Both used up: the request count is reported first.
  BudgetTracker both = BudgetTracker::from_task_budget(limits(0, 0));
  expect_error<BudgetExceededError>([&] { both.check(); }, "max_requests exceeded (0/0)");
}

TEST(Budget, SnapshotMembersInOrderWithRoundedMinutes) {
  BudgetTracker tracker = BudgetTracker::from_task_budget(limits(4, 7));
  tracker.charge_request();
  tracker.started -= 90.123456;  // 1.5020576 minutes
  core::Json snap = tracker.snapshot();
  std::vector<std::string> keys;
  for (const auto& [key, value] : snap.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"requests", "max_requests", "elapsed_minutes", "max_minutes"}));
  EXPECT_EQ(snap["requests"], 1);
  EXPECT_EQ(snap["max_requests"], 4);
  EXPECT_EQ(snap["max_minutes"], 7);
  double minutes = snap["elapsed_minutes"].get<double>();
  EXPECT_GE(minutes, 1.502);
  EXPECT_LT(minutes, 1.6);
  EXPECT_DOUBLE_EQ(minutes * 10000, std::round(minutes * 10000));
}

}  // namespace
}  // namespace vesk::portal
