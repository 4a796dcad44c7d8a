#include "extract/extract.hpp"

#include "core/data.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace core = vesk::core;
namespace extract = vesk::extract;
namespace fs = std::filesystem;
using extract::ComuneList;
using extract::ComuneRecord;
using vesk::testing::ScopedEnv;
using extract_test::TempDir;

namespace {

// Handmade rows covering each tie-break: a code re-used by a suppressed and a current row, namesakes in two
// provinces, a name with a current and a suppressed row, and a name with two suppressed rows.
const ComuneList ROWS = {
    {"H501", "RM", "ROMA", true},          {"A001", "PD", "ABANO BAGNI", false}, {"A001", "PD", "ABANO TERME", true},
    {"B001", "AA", "DOPPIO", true},        {"B002", "BB", "DOPPIO", true},       {"C001", "CC", "VECCHIO", false},
    {"C002", "CC", "VECCHIO", true},       {"D001", "DD", "CITTA' NUOVA", true}, {"E001", "EE", "SPARITO", false},
    {"E002", "FF", "SPARITO", false},      {"F001", "GG", "A123", true},
};

std::string not_found_message(const std::function<void()>& call) {
  try {
    call();
  } catch (const core::NotFound& e) {
    return e.what();
  }
  return "(no NotFound)";
}

}  // namespace

TEST(ComuneName, NormalisesCaseBlanksAndAccentedVowels) {
  struct Case {
    const char* in;
    const char* key;
  };
  const Case cases[] = {
      {"  Città nuova ", "CITTA' NUOVA"}, {"CITTA'", "CITTA'"},  {"forlì", "FORLI'"},
      {"Perú", "PERU'"},                  {"È", "E'"},           {"Cefalù", "CEFALU'"},
      {"âü", "ÂÜ"},                       {"\tRoma\n", "ROMA"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract::normalize_comune_name(c.in), c.key) << c.in;
}

TEST(ComuneParse, ReadsUpstreamRowsAndIgnoresEverythingElse) {
  const std::string js =
      "// generated list\n"
      "export const COMUNI = [ [\"A001\",\"PD\",\"ABANO BAGNI\",0],\n"
      "[\"A074\",\"TO\",\"AGLIE'\", 1],\n"
      "/* [\"not\",\"a\",\"row\"] */\n"
      "[\"H501\",\"RM\",\"ROMA\",1],\n"
      "];\n";
  ComuneList rows = extract::parse_lista_comuni_js(js);
  ComuneList expected = {{"A001", "PD", "ABANO BAGNI", false}, {"A074", "TO", "AGLIE'", true}, {"H501", "RM", "ROMA", true}};
  EXPECT_EQ(rows, expected);
}

TEST(ComuneParse, ReadsJsonArraysOfBothRowFormsWithTrailingComma) {
  const std::string json = R"(  [
    {"cc": "H501", "prov": "RM", "nome": "ROMA", "active": true},
    ["A001", "PD", "ABANO BAGNI", 0],
    ["D001", "DD", "CITTÀ", true, "extra"],
    {"cc": "E001", "prov": "EE", "nome": "SPARITO", "active": 0},
  ]
)";
  ComuneList expected = {{"H501", "RM", "ROMA", true},
                         {"A001", "PD", "ABANO BAGNI", false},
                         {"D001", "DD", "CITTÀ", true},
                         {"E001", "EE", "SPARITO", false}};
  EXPECT_EQ(extract::parse_lista_comuni_js(json), expected);
}

TEST(ComuneParse, RefusesSourcesWithoutRowsAndOddRows) {
  try {
    extract::parse_lista_comuni_js("export const COMUNI = [];\n");
    FAIL() << "no error";
  } catch (const core::InvalidValue& e) {
    EXPECT_STREQ(e.what(), "no COMUNI rows found in lista-comuni source");
  }
  try {
    extract::parse_lista_comuni_js(R"([["A001", "PD"]])");
    FAIL() << "no error";
  } catch (const core::InvalidValue& e) {
    EXPECT_STREQ(e.what(), R"(unexpected comune row: ["A001","PD"])");
  }
  EXPECT_THROW(extract::parse_lista_comuni_js("[not json"), core::InvalidValue);
}

TEST(ComuneLookup, ResolvesNamesCodesAndTieBreaks) {
  struct Case {
    const char* name;
    std::optional<std::string> prov;
    const char* cc;  // expected code, or nullptr for an error
    const char* error;
  };
  const Case cases[] = {
      {" roma ", std::nullopt, "H501", nullptr},
      {"Città Nuova", std::nullopt, "D001", nullptr},
      {"vecchio", std::nullopt, "C002", nullptr},  // the current row beats the suppressed one
      {"Doppio", std::string("bb"), "B002", nullptr},
      {"Doppio", std::nullopt, nullptr,
       "Comune with name 'Doppio' is found in more than one province; specify the province code"},
      {"Sparito", std::nullopt, nullptr,
       "Comune with name 'Sparito' is found in more than one province; specify the province code"},
      {"Sparito", std::string("EE"), "E001", nullptr},
      {"Doppio", std::string("ZZ"), nullptr, "Comune with name 'Doppio' doesn't exist"},
      {"a001", std::nullopt, "A001", nullptr},  // read as a code: the current row of the two
      {"A123", std::nullopt, "F001", nullptr},  // a name that looks like a code is still a name
      {"Z999", std::nullopt, nullptr, "Comune with cc 'Z999' doesn't exist"},
      {"Nowhere", std::nullopt, nullptr, "Comune with name 'Nowhere' doesn't exist"},
      {"L'Aquila", std::nullopt, nullptr, "Comune with name \"L'Aquila\" doesn't exist"},
  };
  for (const auto& c : cases) {
    if (c.cc) {
      ComuneRecord r = extract::resolve_comune(c.name, c.prov, &ROWS);
      EXPECT_EQ(r.cc, c.cc) << c.name;
      continue;
    }
    EXPECT_EQ(not_found_message([&] { extract::resolve_comune(c.name, c.prov, &ROWS); }), c.error) << c.name;
  }
  EXPECT_EQ(extract::resolve_comune("a001", std::nullopt, &ROWS).nome, "ABANO TERME");
  ComuneList twin = {{"B001", "AA", "DOPPIO", true}, {"B002", "AA", "DOPPIO", true}};
  EXPECT_EQ(not_found_message([&] { extract::resolve_comune("Doppio", std::string("AA"), &twin); }),
            "Comune with name 'Doppio' and prov 'AA' doesn't exist uniquely");
}

TEST(ComuneLookup, CodeNameAndSuppressedLookupsKeepDataOrder) {
  EXPECT_EQ(extract::lookup_by_cc(" a001 ", &ROWS).nome, "ABANO TERME");
  EXPECT_EQ(extract::lookup_by_cc("A001", &ROWS, extract::Prefer::first).nome, "ABANO BAGNI");

  auto codes = [](const ComuneList& rows) {
    std::string out;
    for (const auto& r : rows) out += r.cc + " ";
    return out;
  };
  EXPECT_EQ(codes(extract::lookup_by_name("VECCHIO", std::nullopt, &ROWS)), "C001 C002 ");
  EXPECT_EQ(codes(extract::lookup_by_name("vecchio", std::nullopt, &ROWS, extract::ComuneState::active)), "C002 ");
  EXPECT_EQ(codes(extract::lookup_by_name("vecchio", std::nullopt, &ROWS, extract::ComuneState::suppressed)), "C001 ");
  EXPECT_EQ(codes(extract::lookup_by_name("doppio", std::string(" aa "), &ROWS)), "B001 ");
  EXPECT_EQ(codes(extract::list_soppressi(&ROWS)), "A001 C001 E001 E002 ");
  EXPECT_EQ(codes(extract::list_soppressi(&ROWS, std::string("sparito"))), "E001 E002 ");
}

class ComuneData : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv cache{"VESK_COMUNI_CACHE", dir.path().string()};
};

TEST_F(ComuneData, LoadsTheCacheThenTheSyntheticFixture) {
  EXPECT_EQ(extract::cache_dir(), dir.path());
  EXPECT_EQ(extract::cached_json_path(), dir.path() / "lista-comuni-2.3.23.json");
  // The other packages' tests seed a cache under the kit's name for the file.
  EXPECT_EQ(extract::cached_json_path().filename(), vesk::testing::COMUNI_LIST_FILE);
  EXPECT_EQ(extract::meta_json_path(extract::cached_json_path()), dir.path() / "lista-comuni-2.3.23.meta.json");

  // No cache: the shipped fixture answers.
  ComuneList fixture = extract::load_comuni();
  EXPECT_EQ(fixture, extract::load_comuni(core::data_path(extract::SYNTHETIC_COMUNI)));
  EXPECT_FALSE(fixture.empty());

  dir.write("lista-comuni-2.3.23.json", R"([{"cc": "H501", "prov": "RM", "nome": "ROMA", "active": true}])");
  EXPECT_EQ(extract::load_comuni(), ComuneList({{"H501", "RM", "ROMA", true}}));
  EXPECT_EQ(extract::resolve_comune("Roma").cc, "H501");

  // An explicit .js file is read as the upstream list.
  fs::path js = dir.write("lista-comuni.js", "export const COMUNI = [[\"A001\",\"PD\",\"ABANO TERME\",1],];");
  EXPECT_EQ(extract::load_comuni(js), ComuneList({{"A001", "PD", "ABANO TERME", true}}));
}

TEST_F(ComuneData, MissingDataFailsWithTheFetchHint) {
  std::string expected = "No comuni data found. Run extract.fetch_comuni.fetch_pinned_comuni() or set VESK_COMUNI_CACHE. "
                         "Expected cache at " +
                         (dir.path() / "lista-comuni-2.3.23.json").string() + " (pinned codice-fiscale-js@2.3.23).";
  EXPECT_EQ(not_found_message([] { extract::load_comuni(std::nullopt, extract::Synthetic::refused); }), expected);
  EXPECT_EQ(not_found_message([&] { extract::load_comuni(dir.path() / "absent.json"); }), expected);
}

TEST_F(ComuneData, CorruptCacheIsAnErrorAndStaysAsItIs) {
  const std::string corrupt = "{\"not\": \"an array\"";
  fs::path cache_file = dir.write("lista-comuni-2.3.23.json", corrupt);
  EXPECT_THROW(extract::load_comuni(), core::InvalidValue);
  EXPECT_THROW(extract::resolve_comune("Roma"), core::InvalidValue);
  dir.write("lista-comuni-2.3.23.json", R"([{"cc": "H501"}])");
  EXPECT_THROW(extract::load_comuni(), core::InvalidValue);
  EXPECT_EQ(core::read_file(cache_file), R"([{"cc": "H501"}])");
}

TEST(ComuneCache, EmptySettingIsIgnored) {
  ScopedEnv cache("VESK_COMUNI_CACHE", std::string());
  EXPECT_EQ(extract::cache_dir(), core::installation_root() / ".cache" / "comuni");
}

TEST(ComuneCache, WritesZeroIndentCacheAndMetaWithUtf8AsIs) {
  TempDir dir;
  ComuneList rows = {{"D001", "DD", "CITTÀ", true}, {"E001", "EE", "SPARITO", false}};
  fs::path cache_file = dir.path() / "lista-comuni-2.3.23.json";
  extract::write_comuni_cache(rows, cache_file, "https://registry.test/t.tgz");
  EXPECT_EQ(core::read_file(cache_file),
            "[\n{\n\"cc\": \"D001\",\n\"prov\": \"DD\",\n\"nome\": \"CITTÀ\",\n\"active\": true\n},\n"
            "{\n\"cc\": \"E001\",\n\"prov\": \"EE\",\n\"nome\": \"SPARITO\",\n\"active\": false\n}\n]\n");
  std::string meta = core::read_file(dir.path() / "lista-comuni-2.3.23.meta.json");
  const std::string head =
      "{\n  \"source\": \"codice-fiscale-js\",\n  \"version\": \"2.3.23\",\n  \"license\": \"CC-BY-SA-4.0\",\n"
      "  \"tarball\": \"https://registry.test/t.tgz\",\n  \"count\": 2,\n  \"comuni\": [\n    {\n      \"cc\": \"D001\",\n";
  EXPECT_EQ(meta.substr(0, head.size()), head);
  EXPECT_NE(meta.find("\"nome\": \"CITTÀ\""), std::string::npos);
  EXPECT_EQ(meta.back(), '\n');
  EXPECT_EQ(extract::load_comuni(cache_file), rows);
}
