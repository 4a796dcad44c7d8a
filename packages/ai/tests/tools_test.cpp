// `vesk ai tools` loads every shipped capability manifest and refuses a tool offered by two domains.
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/tests/support.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace vesk;

TEST(AiTools, ListsEveryDomainAndRefusesASharedTool) {
  fs::path dir = vesk::testing::make_temp_dir("vesk-ai-tools");
  auto listed = vesk::testing::run_vesk(dir / "vault", {"ai", "tools", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  core::Json all = core::parse_json(listed.out);
  EXPECT_EQ(all.size(), 11u);
  EXPECT_TRUE(all.contains("truth") && all["truth"].is_array() && !all["truth"].empty());

  // A data folder whose manifests give one tool to two domains.
  fs::path data = dir / "data";
  fs::create_directories(data / "capability" / "manifests");
  for (const auto& e : fs::directory_iterator(fs::path(VESK_SOURCE_DIR) / "packages/capability/manifests")) {
    fs::copy_file(e.path(), data / "capability" / "manifests" / e.path().filename());
  }
  core::Json vault = core::read_json_file(data / "capability/manifests/vault.json");
  std::string stolen = all["truth"][0].get<std::string>();
  vault["tools"].push_back(stolen);
  core::write_json_file(data / "capability/manifests/vault.json", vault);
  auto refused = vesk::testing::run_vesk(dir / "vault", {"ai", "tools"}, {.env = {{"VESK_DATA_DIR", data.string()}}});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("capability tools must be mutually exclusive: '" + stolen + "'"), std::string::npos)
      << refused.err;
  fs::remove_all(dir);
}
