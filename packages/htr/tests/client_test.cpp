#include "htr_test_support.hpp"

#include "core/tests/support.hpp"

namespace vesk::htr::testing {
namespace {

using vesk::testing::expect_error;
using vesk::testing::ScopedEnv;

TEST(Credits, ChargesRefusesAndKeepsTheBalance) {
  MockCreditRouter router;
  EXPECT_EQ(router.balance(), 100);
  CreditReceipt receipt = router.charge();
  EXPECT_EQ(receipt.units, 1);
  EXPECT_EQ(receipt.reason, "htr");
  EXPECT_EQ(receipt.balance_before, 100);
  EXPECT_EQ(receipt.balance_after, 99);
  receipt = router.charge(9, "pages");
  EXPECT_EQ(receipt.reason, "pages");
  EXPECT_EQ(router.balance(), 90);

  expect_error<std::invalid_argument>([&] { router.charge(0); }, "units must be >= 1");
  expect_error<InsufficientCreditsError>([&] { router.charge(91); }, "insufficient credits: need 91, have 90");
  EXPECT_EQ(router.balance(), 90);

  MockCreditRouter empty(0);
  expect_error<InsufficientCreditsError>([&] { empty.charge(); }, "insufficient credits: need 1, have 0");
  expect_error<std::invalid_argument>([] { MockCreditRouter bad(-1); }, "initial_balance must be >= 0");
}

class Clients : public HtrFolder {};

TEST_F(Clients, KeyVariableChoosesMockOrLiveStub) {
  fs::path image = dir / "page.png";
  write(image, "bytes are not read by the clients");
  struct Case {
    std::optional<std::string> key;
    std::string prefix, mode;
  };
  const Case cases[] = {
      {std::nullopt, "mock_", "mock"},
      {"", "mock_", "mock"},
      {" \t ", "mock_", "mock"},
      {"sekret-key-123", "stub_", "live_stub"},
  };
  for (const auto& c : cases) {
    ScopedEnv env(ENV_API_KEY, c.key);
    auto router = std::make_shared<MockCreditRouter>(5);
    HTRJobResult job = get_client(router)->submit_image(image);
    EXPECT_EQ(job.mode, c.mode);
    EXPECT_EQ(job.provider, "transkribus");
    ASSERT_EQ(job.job_id.size(), c.prefix.size() + 12) << job.job_id;
    EXPECT_EQ(job.job_id.substr(0, c.prefix.size()), c.prefix);
    EXPECT_EQ(job.job_id.find_first_not_of("0123456789abcdef", c.prefix.size()), std::string::npos) << job.job_id;
    EXPECT_EQ(job.credits_charged, 1);
    EXPECT_EQ(job.credits_remaining, 4);
    EXPECT_EQ(router->balance(), 4);
    EXPECT_EQ(job.transcript.find("sekret"), std::string::npos);
  }
  {
    ScopedEnv env(ENV_API_KEY, "k");
    EXPECT_EQ(get_client()->submit_image(image).transcript,
              "[live_stub HTR] key_present=yes image=page.png \u2014 Transkribus REST not wired in v1; "
              "mock-shaped transcript only");
  }
  // Without a router each client starts from a fresh balance of 100.
  ScopedEnv env(ENV_API_KEY, std::nullopt);
  EXPECT_EQ(get_client()->submit_image(image).credits_remaining, 99);
  EXPECT_EQ(get_client()->submit_image(image).credits_remaining, 99);
}

TEST_F(Clients, MockFindsTheTranscriptBesideTheImage) {
  fs::path act = dir / "act.png";
  write(act, "png");
  MockTranskribusClient client;
  EXPECT_EQ(client.submit_image(act).transcript,
            "[mock HTR transcript] image=act.png \u2014 synthetic placeholder; not a live Transkribus result");

  // The prepared copy act.png.prepped.png finds act.txt through its source name.
  fs::path prepped = dir / "act.png.prepped.png";
  write(prepped, "png");
  write(dir / "act.txt", "\n  Atto di nascita n. 12 \u2014 Rossi Maria\n\n");
  EXPECT_EQ(transcript_fixture(prepped), dir / "act.txt");
  EXPECT_EQ(client.submit_image(prepped).transcript, "Atto di nascita n. 12 \u2014 Rossi Maria");
  // The image's own .txt comes first.
  write(dir / "act.png.prepped.txt", "own");
  EXPECT_EQ(client.submit_image(prepped).transcript, "own");
  EXPECT_EQ(client.submit_image(act).transcript, "Atto di nascita n. 12 \u2014 Rossi Maria");
}

TEST_F(Clients, RefusalsBeforeAnyCharge) {
  auto router = std::make_shared<MockCreditRouter>(3);
  MockTranskribusClient mock(router);
  fs::path missing = dir / "missing.png";
  expect_error<core::NotFound>([&] { mock.submit_image(missing); }, "image not found: " + missing.string());
  fs::path image = dir / "page.png";
  write(image, "png");
  expect_error<std::invalid_argument>([&] { mock.submit_image(image, 0); }, "page_limit must be >= 1");
  EXPECT_EQ(router->balance(), 3);
  EXPECT_EQ(mock.submit_image(image, 3).credits_remaining, 0);
  expect_error<InsufficientCreditsError>([&] { mock.submit_image(image); }, "insufficient credits: need 1, have 0");

  expect_error<core::InvalidValue>([] { StubLiveTranskribusClient stub(""); }, "TRANSKRIBUS_API_KEY is empty");
  StubLiveTranskribusClient stub("key", std::make_shared<MockCreditRouter>(3));
  expect_error<std::invalid_argument>([&] { stub.submit_image(image, 0); }, "units must be >= 1");
}

}  // namespace
}  // namespace vesk::htr::testing
