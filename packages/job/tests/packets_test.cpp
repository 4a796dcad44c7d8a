// The candidate packets of the three portal adapters side by side: one constructor makes them all, each adapter
// keeps its members in their order, and only a live answer from a portal goes without the synthetic marker.
#include "portal/portal.hpp"
#include "portal_ancestry/portal_ancestry.hpp"
#include "portal_antenati/portal_antenati.hpp"
#include "portal_fs/portal_fs.hpp"

#include "core/json.hpp"
#include "core/time.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vesk::job {
namespace {

const std::vector<std::string> HEAD = {"packet_id", "portal", "person_refs", "claim",
                                       "status",    "source", "added_by",    "merge"};

std::vector<std::string> keys_of(const core::Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(CandidatePackets, EachAdapterThroughTheOneConstructor) {
  const core::Json fs_hit = {{"name", "Maria Rossi"}, {"place", "Castelfinto"}, {"birth_year", 1890},
                             {"ark", "ark:/61903/1:1:X"}, {"collection", "Births"}, {"record_type", "birth"}};
  const portal_antenati::BlobRecord blob{"ab12", "ab12.png", "raw/ab12.png"};
  const core::Json anc_hit = {{"place", "Boston"}, {"year", 1910}, {"url", "https://records.example/1"},
                              {"record_id", "r1"}, {"collection", "Census"}};
  const core::Json query = {{"name", "Maria"}, {"place_hint", "Calitri"}};
  struct Case {
    const char* name;
    std::function<core::Json()> build;
    std::string portal;
    std::string fact;
    std::string prefix;
    std::vector<std::string> tail;  // the adapter's own members after the common head
    bool synthetic;
  };
  const std::vector<std::string> fs_tail = {"task_id", "mode", "cassette", "familysearch", "doctrine"};
  const std::vector<std::string> ant_tail = {"iiif", "doctrine", "task_id"};
  const std::vector<std::string> anc_tail = {"task_id", "cassette", "mode", "doctrine", "ancestry"};
  const Case cases[] = {
      {"fs cassette", [&] { return portal_fs::build_evidence_packet("t", query, {"@I1@"}, fs_hit); }, "fs", "BIRT",
       "ep_fs_", fs_tail, true},
      {"fs live_stub",
       [&] { return portal_fs::build_evidence_packet("t", query, {"@I1@"}, fs_hit, std::nullopt, "live_stub"); },
       "fs", "BIRT", "ep_fs_", fs_tail, true},
      {"fs live_blocked",
       [&] { return portal_fs::build_evidence_packet("t", query, {"@I1@"}, fs_hit, std::nullopt, "live_blocked"); },
       "fs", "BIRT", "ep_fs_", fs_tail, true},
      {"fs live", [&] { return portal_fs::build_evidence_packet("t", query, {"@I1@"}, fs_hit, std::nullopt, "live"); },
       "fs", "BIRT", "ep_fs_", fs_tail, false},
      {"antenati cassette",
       [&] { return portal_antenati::build_evidence_packet(blob, "iiif://1", "m", {"@I1@"}, query, "t"); },
       "antenati", "BIRT", "ep_ant_", ant_tail, true},
      {"antenati live_stub",
       [&] {
         return portal_antenati::build_evidence_packet(blob, "iiif://1", "m", {"@I1@"}, query, "t", std::nullopt,
                                                       "live_stub");
       },
       "antenati", "BIRT", "ep_ant_", ant_tail, true},
      {"antenati live",
       [&] {
         return portal_antenati::build_evidence_packet(blob, "iiif://1", "m", {"@I1@"}, query, "t", std::nullopt,
                                                       " LIVE");
       },
       "antenati", "BIRT", "ep_ant_", ant_tail, false},
      {"ancestry cassette",
       [&] { return portal_ancestry::build_cassette_packet("t", query, {"@I1@"}, std::nullopt, anc_hit); },
       "ancestry", "RESI", "ep_anc_", anc_tail, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const core::Json packet = c.build();
    std::vector<std::string> expected = HEAD;
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    if (c.synthetic) expected.push_back("synthetic");
    EXPECT_EQ(keys_of(packet), expected);
    EXPECT_EQ(packet.contains("synthetic"), c.synthetic);
    if (c.synthetic) {
      EXPECT_EQ(packet["synthetic"], true);
    }
    EXPECT_EQ(packet["packet_id"].get<std::string>().rfind(c.prefix, 0), 0u);
    EXPECT_EQ(packet["packet_id"].get<std::string>().size(), c.prefix.size() + 10);
    EXPECT_EQ(packet["portal"], c.portal);
    EXPECT_EQ(packet["person_refs"], core::Json({"@I1@"}));
    EXPECT_EQ(keys_of(packet["claim"]), (std::vector<std::string>{"fact", "date", "place", "note"}));
    EXPECT_EQ(packet["claim"]["fact"], c.fact);
    EXPECT_EQ(packet["status"], "CANDIDATE");
    EXPECT_EQ(keys_of(packet["source"]), (std::vector<std::string>{"kind", "ref", "retrieved", "local_path"}));
    EXPECT_EQ(packet["source"]["retrieved"], core::local_date_today());
    EXPECT_EQ(packet["added_by"], "agent");
    EXPECT_EQ(packet["merge"], "HUMAN_GATE_REQUIRED");
  }
}

}  // namespace
}  // namespace vesk::job
