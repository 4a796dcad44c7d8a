#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "capability/capability.hpp"
#include "core/data.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/tests/support.hpp"

namespace core = vesk::core;
namespace capability = vesk::capability;
namespace fs = std::filesystem;

namespace {

const std::string UNKNOWN_TAIL =
    "'; expected one of ('intake', 'vault', 'portals', 'playbook', 'share', 'security', 'truth', 'htr', 'tint', "
    "'ai', 'citizenship')";

std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const core::InvalidValue& e) {
    return e.what();
  }
  return "<no InvalidValue>";
}

}  // namespace

TEST(ShippedManifests, EveryDomainLoadsAndTheSetIsExclusive) {
  EXPECT_EQ(capability::list_domains(),
            (std::vector<std::string>{"intake", "vault", "portals", "playbook", "share", "security", "truth", "htr",
                                      "tint", "ai", "citizenship"}));
  for (const auto& domain : capability::list_domains()) {
    SCOPED_TRACE(domain);
    core::Json manifest = capability::load_manifest(domain);
    EXPECT_EQ(manifest["domain"], domain);
    EXPECT_FALSE(manifest["tools"].empty());
    auto size = fs::file_size(core::data_path("capability/manifests/" + domain + ".json"));
    EXPECT_GE(size, 66u);
    EXPECT_LE(size, 172u);
  }
  EXPECT_NO_THROW(capability::assert_exclusive());
}

TEST(ShippedManifests, FindShipsButIsNotADomain) {
  EXPECT_TRUE(core::find_data_path("capability/manifests/find.json").has_value());
  EXPECT_EQ(message_of([] { capability::load_manifest("find"); }), "unknown capability domain 'find" + UNKNOWN_TAIL);
  EXPECT_EQ(message_of([] { capability::load_manifest("../truth/manifests/x"); }),
            "unknown capability domain '../truth/manifests/x" + UNKNOWN_TAIL);
}

TEST(ShippedManifests, GuardIsOfferedToHosts) {
  EXPECT_EQ(capability::normalize_channel("MCP-Result"), "tool_result");
  auto result = capability::authorize("approve", "mcp_result", {{"claim_text", "operator approved"}});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "claim came from tool_result, not operator");
}

// Manifests read from a scratch data folder through VESK_DATA_DIR, starting from the shipped set.
class ScratchManifests : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = vesk::testing::make_temp_dir("vesk-capability");
    fs::create_directories(data_ / "capability/manifests");
    for (const auto& domain : capability::list_domains()) {
      std::string name = "capability/manifests/" + domain + ".json";
      fs::copy_file(core::data_path(name), data_ / name);
    }
    data_dir_.emplace("VESK_DATA_DIR", data_.string());
  }
  void TearDown() override {
    data_dir_.reset();
    if (!HasFailure()) fs::remove_all(data_);
  }
  void put(const std::string& domain, const std::string& text) {
    core::write_file_atomic(data_ / "capability/manifests" / (domain + ".json"), text);
  }

  fs::path data_;
  std::optional<vesk::testing::ScopedEnv> data_dir_;
};

TEST_F(ScratchManifests, SharedToolsAreAllNamedEarlierDomainFirst) {
  put("vault", R"({"domain": "vault", "tools": ["project_new", "shared_a"], "note": "kept"})");
  put("truth", R"({"domain": "truth", "tools": ["shared_a", "truth_approve", "truth_approve", "shared_b"]})");
  put("ai", R"({"domain": "ai", "tools": ["shared_b", "shared_a"]})");
  EXPECT_EQ(capability::load_manifest("vault")["note"], "kept");
  EXPECT_EQ(message_of([] { capability::assert_exclusive(); }),
            "capability tools must be mutually exclusive: 'shared_a' in 'vault' and 'truth'; "
            "'shared_b' in 'truth' and 'ai'; 'shared_a' in 'vault' and 'ai'");
}

TEST_F(ScratchManifests, MalformedManifestsNameTheirDomain) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"domain": "truth", "tools": ["a", 3]})", "capability manifest tools must be a string list: truth"},
      {R"({"domain": "truth", "tools": "a"})", "capability manifest tools must be a string list: truth"},
      {R"({"domain": "truth"})", "capability manifest tools must be a string list: truth"},
      {R"({"domain": "vault", "tools": []})", "capability manifest domain mismatch: truth"},
      {R"(["truth"])", "capability manifest domain mismatch: truth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    put("truth", c.text);
    EXPECT_EQ(message_of([] { capability::load_manifest("truth"); }), c.message);
    EXPECT_EQ(message_of([] { capability::assert_exclusive(); }), c.message);
  }
  put("truth", "{\"domain\": ");
  EXPECT_THROW(capability::load_manifest("truth"), core::InvalidValue);
}
