// Places read as an Italian researcher reads them, against a small list in the form of the downloaded comuni list,
// and the operator's pin of a place kept in the project.
#include "playbook/places.hpp"
#include "playbook_test_support.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/tests/cli_support.hpp"

#include <gtest/gtest.h>

namespace vesk::playbook {
namespace {

namespace fs = std::filesystem;
const fs::path DATA = fs::path(VESK_SOURCE_DIR) / "packages/playbook/tests/data";

class Places : public testing::PlaybookVault {
 protected:
  void SetUp() override {
    PlaybookVault::SetUp();
    use_comuni_cache(DATA / "comuni.json");
  }
};

TEST_F(Places, RealPlaceStringsResolveToTheirComune) {
  struct Case {
    const char* place;
    const char* comune;    // empty: none designated
    const char* frazione;
    const char* country;   // "IT", a foreign code, or empty
  };
  const Case cases[] = {
      // The Veneto form: a frazione named with its comune, then the province.
      {"San Trovaso di Preganziol, Treviso", "PREGANZIOL", "San Trovaso", "IT"},
      {"Biancade di Roncade, Treviso", "RONCADE", "Biancade", "IT"},
      {"Rai di San Polo di Piave, Treviso", "SAN POLO DI PIAVE", "Rai", "IT"},
      {"Stevenà di Caneva, Pordenone", "CANEVA", "Stevenà", "IT"},
      {"San Polo di Piave, Treviso, Veneto, Italia", "SAN POLO DI PIAVE", "", "IT"},
      {"Biancade (Roncade), Veneto, Italia", "RONCADE", "Biancade", "IT"},
      {"frazione Biancade, Roncade, TV", "RONCADE", "Biancade", "IT"},
      {"Treviso", "TREVISO", "", "IT"},
      // The south: province codes and names, and the "fraz. of" form.
      {"Calitri (AV)", "CALITRI", "", "IT"},
      {"Teora, Provincia di Avellino, Campania", "TEORA", "", "IT"},
      {"Borgo Castello, fraz. of San Giovanni in Fiore, Cosenza", "SAN GIOVANNI IN FIORE", "Borgo Castello", "IT"},
      {"Napoli, Campania, Italy", "NAPOLI", "", "IT"},
      // An old name the list keeps under today's code.
      {"Susegana di Sotto, Treviso", "SUSEGANA", "", "IT"},
      // Abroad, whatever comune shares the name: a country, a state, or the list's own foreign states.
      {"Pittsburgh, Pennsylvania, USA", "", "", "US"},
      {"Napoli, Florida", "", "", "US"},
      {"Roncade, Brazil", "", "", "BR"},
      {"Ribeirão Preto, São Paulo, Brasil", "", "", "BR"},
      {"Buenos Aires, Argentina", "", "", "AR"},
      {"Toronto, Ontario, Canada", "", "", "CA"},
      {"Calitri, Brasile", "", "", "BR"},
      {"Guayaquil, Ecuador", "", "", "Z605"},
      {"Somewhere, Italia", "", "", "IT"},
  };
  const ComuneIndex index = place_index();
  ASSERT_FALSE(index.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    PlaceVerdict verdict = index.judge(c.place);
    EXPECT_EQ(verdict.comune ? verdict.comune->nome : "", c.comune);
    EXPECT_EQ(verdict.frazione, c.frazione);
    EXPECT_EQ(verdict.country, c.country);
    EXPECT_EQ(verdict.italian, std::string(c.country) == "IT");
  }
  EXPECT_EQ(index.judge("Susegana di Sotto, Treviso").former_name, "SUSEGANA DI SOTTO");
  // A foreign state's row is never a comune.
  EXPECT_TRUE(index.comuni_named("Brasile").empty());
}

TEST_F(Places, WithoutTheListACountryStillRulesAPlaceOut) {
  fs::remove(cache / vesk::testing::COMUNI_LIST_FILE);
  const ComuneIndex index = place_index();
  ASSERT_TRUE(index.empty());
  EXPECT_TRUE(index.judge("Pittsburgh, Pennsylvania, USA").abroad());
  EXPECT_TRUE(index.judge("Caxias do Sul, Rio Grande do Sul, Brasil").abroad());
  EXPECT_FALSE(index.judge("Calitri").abroad());
  EXPECT_TRUE(index.judge("Calitri, Italia").italian);
}

TEST_F(Places, APinIsKeptInTheProjectAuditedAndWins) {
  vault::Project p = at();
  // Read another way without the pin: "Casa Rossa" is no comune, so the place falls to Treviso.
  EXPECT_EQ(place_index(p).judge("Casa Rossa, Treviso").comune->nome, "TREVISO");
  PlacePin pin = set_place_pin(p, "Casa Rossa", "Preganziol");
  EXPECT_EQ(pin.comune.cc, "H022");
  PlaceVerdict verdict = place_index(p).judge("Casa Rossa, Treviso, Italia");
  ASSERT_TRUE(verdict.comune);
  EXPECT_EQ(verdict.comune->nome, "PREGANZIOL");
  EXPECT_EQ(verdict.frazione, "Casa Rossa");
  EXPECT_TRUE(verdict.pinned);
  // Setting it again replaces the pin; an unknown comune is refused and changes nothing.
  set_place_pin(p, "casa rossa", "Roncade");
  EXPECT_EQ(load_place_pins(p).size(), 1u);
  EXPECT_EQ(place_index(p).judge("Casa Rossa").comune->nome, "RONCADE");
  EXPECT_THROW(set_place_pin(p, "Casa Rossa", "Nowhere"), core::NotFound);
  EXPECT_EQ(place_index(p).judge("Casa Rossa").comune->nome, "RONCADE");
  std::string log = core::read_file(project / vault::AUDIT_LOG);
  EXPECT_NE(log.find("find.place_set"), std::string::npos);
}

}  // namespace
}  // namespace vesk::playbook
