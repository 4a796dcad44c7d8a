#include "htr_test_support.hpp"

#include "core/tests/support.hpp"

#include <chrono>

namespace vesk::htr::testing {
namespace {

using vesk::testing::expect_error;

const fs::path CORPUS = VESK_CORPUS_DIR;

class Layouts : public HtrFolder {
 protected:
  fs::path xml(const std::string& name, const std::string& text) {
    fs::path path = dir / name;
    write(path, text);
    return path;
  }
};

TEST(Corpus, EveryPageAndAltoFileParsesAsItsOwnFormat) {
  int files = 0;
  for (const auto& [folder, format] : {std::pair{"page", "PAGE"}, std::pair{"alto", "ALTO"}}) {
    for (const auto& name : core::list_dir_sorted(CORPUS / folder)) {
      SCOPED_TRACE(name);
      ++files;
      Layout layout = parse_layout_xml(CORPUS / folder / name);
      EXPECT_EQ(layout.format, format);
      EXPECT_FALSE(layout.regions.empty());
      // The transcript is exactly the non-empty line texts, and every line belongs to a listed region.
      std::string transcript;
      for (const auto& line : layout.lines) {
        if (!line.text.empty()) transcript += (transcript.empty() ? "" : "\n") + line.text;
        bool known = false;
        for (const auto& region : layout.regions) known = known || region.id == line.region_id;
        EXPECT_TRUE(known) << line.id;
      }
      EXPECT_EQ(layout.transcript, transcript);
      EXPECT_NO_THROW(core::dump_json(layout.as_dict()));
    }
  }
  EXPECT_EQ(files, 8);
}

TEST(Corpus, SimplePageHasTwelveTextRegionsAndOneEmptyLine) {
  Layout layout = parse_layout_xml(CORPUS / "page" / "SimplePage.xml");
  ASSERT_EQ(layout.regions.size(), 12u);  // TextRegions nested in the TableRegion count too
  EXPECT_EQ(layout.regions[0].id, "r0");
  EXPECT_EQ(layout.regions[0].type, "heading");
  EXPECT_EQ(layout.regions[0].coords, "25,30 25,55 235,55 235,30");
  EXPECT_EQ(layout.regions[0].line_count, 0);
  EXPECT_EQ(layout.regions[3].id, "r5");
  EXPECT_EQ(layout.regions[3].coords, "40,485 40,500 120,500 120,485");
  EXPECT_EQ(layout.regions[11].id, "r13");
  ASSERT_EQ(layout.lines.size(), 1u);
  EXPECT_EQ(layout.lines[0].id, "l0");
  EXPECT_EQ(layout.lines[0].region_id, "r0");
  EXPECT_EQ(layout.lines[0].text, "");
  EXPECT_EQ(layout.lines[0].coords, "25,30 25,55 235,55 235,30");
  EXPECT_EQ(layout.transcript, "");
}

TEST(Corpus, PrefixedPageNamespaceAndEscapedText) {
  Layout layout = parse_layout_xml(CORPUS / "page" / "mixed-regions.page.xml");
  EXPECT_EQ(layout.format, "PAGE");
  ASSERT_FALSE(layout.regions.empty());
  EXPECT_EQ(layout.regions[0].id, "region0001");
  EXPECT_EQ(layout.regions[0].type, std::nullopt);
  EXPECT_EQ(layout.regions[0].coords, "184,196 1338,196 1338,1969 184,1969");
  EXPECT_EQ(layout.lines.size(), 35u);
  ASSERT_GE(layout.lines.size(), 5u);
  EXPECT_EQ(layout.lines[0].id, "region0001_line0000");
  EXPECT_EQ(layout.lines[0].coords, "217,204 1324,204 1324,264 217,264");
  EXPECT_EQ(layout.lines[0].text, "phari\u017fei hypocrit\u00e6, qui comeditis domos uiduar\u00e3 \u017fub");
  EXPECT_EQ(layout.lines[4].text, "& ueritate \u017fed iuxta ue\u017ftram propriam con\u017ftitution\u1ebd,");
  EXPECT_EQ(layout.transcript.substr(0, layout.lines[0].text.size() + 1), layout.lines[0].text + "\n");
}

TEST(Corpus, AletheiaLineTextsGlyphsThenWordsThenTheLine) {
  Layout layout = parse_layout_xml(CORPUS / "page" / "aletheiaexamplepage.xml");
  EXPECT_EQ(layout.regions.size(), 30u);
  EXPECT_EQ(layout.lines.size(), 106u);
  EXPECT_EQ(layout.regions[0].id, "r1");
  EXPECT_EQ(layout.regions[0].type, "heading");
  EXPECT_EQ(layout.regions[0].line_count, 1);
  EXPECT_EQ(layout.lines[0].id, "l69");
  EXPECT_EQ(layout.lines[0].region_id, "r1");
  EXPECT_EQ(layout.lines[0].text,
            "A l e t h e i a Aletheia D o c u m e n t Document A n a l y s i s Analysis S y s t e m System "
            "Aletheia Document Analysis System");
}

TEST(Corpus, AltoBlocksLinesAndRectangles) {
  Layout small = parse_layout_xml(CORPUS / "alto" / "test.alto3.xml");
  ASSERT_EQ(small.regions.size(), 3u);
  ASSERT_EQ(small.lines.size(), 3u);
  EXPECT_EQ(small.regions[0].id, "block_3");
  EXPECT_EQ(small.regions[0].type, "block");
  EXPECT_EQ(small.regions[0].coords, "135,251 876,251 876,298 135,298");
  EXPECT_EQ(small.regions[0].line_count, 1);
  EXPECT_EQ(small.lines[1].id, "line_4");
  EXPECT_EQ(small.lines[1].region_id, "block_4");
  EXPECT_EQ(small.lines[1].coords, "134,304 874,304 874,344 134,344");
  EXPECT_EQ(small.transcript,
            "\u00fcber die vielen Sorgen wegen de\u017f\u017felben verga\u00df\n"
            "Hartkopf, der Frau Amtm\u00e4nnin das ver-\n"
            "\u017fprochene zu \u00fcberliefern.");

  // Byte-order mark, CRLF line ends and lines without ids.
  Layout bom = parse_layout_xml(CORPUS / "alto" / "417576986_0078.alto");
  ASSERT_EQ(bom.regions.size(), 1u);
  EXPECT_EQ(bom.regions[0].id, "Page1_Block1");
  EXPECT_EQ(bom.regions[0].coords, "313,218 1204,218 1204,1715 313,1715");
  ASSERT_EQ(bom.lines.size(), 30u);
  EXPECT_EQ(bom.lines[0].id, "l1");
  EXPECT_EQ(bom.lines[29].id, "l30");
  EXPECT_EQ(bom.lines[0].text, "\u00ee & Institution");
  EXPECT_EQ(bom.lines[0].coords, "536,224 961,224 961,276 536,276");
}

TEST_F(Layouts, DetectionByRootNameAndLocalElementNames) {
  struct Case {
    std::string text, format;
  };
  const Case cases[] = {
      {"<ALTO/>", "ALTO"},
      {"<x:myAltoDoc xmlns:x='urn:x'/>", "ALTO"},
      {"<doc><TextBlock ID='b'/></doc>", "ALTO"},
      {"<doc><Layout/></doc>", "ALTO"},
      {"<doc><TextBlock ID='b'/><p:TextRegion xmlns:p='urn:p' id='r'/></doc>", "PAGE"},
      {"<alto><TextRegion id='r'/></alto>", "PAGE"},
      {"<doc/>", "PAGE"},
  };
  for (const auto& c : cases) {
    Layout layout = parse_layout_xml(xml("d.xml", c.text));
    EXPECT_EQ(layout.format, c.format) << c.text;
  }
  Layout empty = parse_layout_xml(xml("e.xml", "<PcGts/>"));
  EXPECT_TRUE(empty.regions.empty());
  EXPECT_TRUE(empty.lines.empty());
  EXPECT_EQ(empty.transcript, "");
}

TEST_F(Layouts, AltoRectanglesNeedFourWholeNumbers) {
  Layout layout = parse_alto_xml(xml("a.xml", R"(<alto><Layout>
    <TextBlock HPOS="10" VPOS="20" WIDTH="100" HEIGHT="30">
      <TextLine HPOS="10" VPOS="20" WIDTH="100.5" HEIGHT="30"><String CONTENT="a"/></TextLine>
      <TextLine HPOS="10" VPOS="20" WIDTH="100"><String CONTENT=" b "/><HYP CONTENT="-"/></TextLine>
    </TextBlock>
    <TextBlock ID="named"><TextLine ID="x"><String CONTENT="c"/><SP/><String CONTENT="d"/></TextLine></TextBlock>
  </Layout></alto>)"));
  ASSERT_EQ(layout.regions.size(), 2u);
  EXPECT_EQ(layout.regions[0].id, "r1");
  EXPECT_EQ(layout.regions[0].coords, "10,20 110,20 110,50 10,50");
  EXPECT_EQ(layout.regions[1].coords, std::nullopt);
  ASSERT_EQ(layout.lines.size(), 3u);
  EXPECT_EQ(layout.lines[0].id, "l1");
  EXPECT_EQ(layout.lines[0].coords, std::nullopt);  // fractional WIDTH
  EXPECT_EQ(layout.lines[1].id, "l2");
  EXPECT_EQ(layout.lines[1].coords, std::nullopt);  // no HEIGHT
  EXPECT_EQ(layout.lines[1].text, "b");             // hyphenation marks are left out
  EXPECT_EQ(layout.lines[2].text, "c d");
  EXPECT_EQ(layout.transcript, "a\nb\nc d");
}

TEST_F(Layouts, PageNumbersMissingIdsOverTheWholeFileAndNestsRegions) {
  Layout layout = parse_page_xml(
      xml("p.xml", R"(<PcGts xmlns="http://schema.primaresearch.org/PAGE/gts/pagecontent/2019-07-15"><Page>
    <TextRegion type="paragraph">
      <Coords points="  1,1 2,2  "/>
      <TextLine><Coords points="3,3 4,4"/><TextEquiv><Unicode>first</Unicode></TextEquiv></TextLine>
      <TextLine><TextEquiv><Unicode>   </Unicode></TextEquiv></TextLine>
      <TextRegion ID="inner">
        <TextLine id="deep"><Word><TextEquiv><Unicode>w1</Unicode></TextEquiv></Word>
          <Word><TextEquiv><Unicode>w2</Unicode></TextEquiv></Word>
          <TextEquiv><Unicode>w1 w2</Unicode></TextEquiv></TextLine>
      </TextRegion>
    </TextRegion>
    <TextRegion><TextLine>  own text <Coords points="5,5"/></TextLine></TextRegion>
  </Page></PcGts>)"));
  ASSERT_EQ(layout.regions.size(), 3u);
  EXPECT_EQ(layout.regions[0].id, "r1");
  EXPECT_EQ(layout.regions[0].type, "paragraph");
  EXPECT_EQ(layout.regions[0].coords, "1,1 2,2");
  EXPECT_EQ(layout.regions[0].line_count, 2);  // the blank line is listed but not counted
  EXPECT_EQ(layout.regions[1].id, "inner");
  EXPECT_EQ(layout.regions[1].type, std::nullopt);
  EXPECT_EQ(layout.regions[1].line_count, 1);
  EXPECT_EQ(layout.regions[2].id, "r3");
  EXPECT_EQ(layout.regions[2].coords, std::nullopt);

  // The nested region's line appears under each enclosing region.
  std::vector<std::string> seen;
  for (const auto& line : layout.lines) seen.push_back(line.id + "@" + line.region_id + "=" + line.text);
  EXPECT_EQ(seen, (std::vector<std::string>{"l1@r1=first", "l2@r1=", "deep@r1=w1 w2 w1 w2", "deep@inner=w1 w2 w1 w2",
                                            "l5@r3=own text"}));
  EXPECT_EQ(layout.lines[0].coords, "3,3 4,4");
  EXPECT_EQ(layout.lines[1].coords, std::nullopt);
  EXPECT_EQ(layout.transcript, "first\nw1 w2 w1 w2\nw1 w2 w1 w2\nown text");
}

TEST_F(Layouts, DeepNestingAndDeclaredEncodings) {
  // Crafted depth must not exhaust the stack.
  std::string deep = "<PcGts><TextRegion id='r'>";
  for (int i = 0; i < 100000; ++i) deep += "<g>";
  deep += "<TextLine id='l'><TextEquiv><Unicode>x</Unicode></TextEquiv></TextLine>";
  for (int i = 0; i < 100000; ++i) deep += "</g>";
  deep += "</TextRegion></PcGts>";
  Layout layout = parse_layout_xml(xml("deep.xml", deep));
  EXPECT_EQ(layout.transcript, "x");

  Layout latin =
      parse_layout_xml(xml("latin.xml",
                           "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                           "<alto><TextBlock><TextLine><String CONTENT=\"caf\xe9\"/></TextLine></TextBlock></alto>"));
  EXPECT_EQ(latin.transcript, "caf\u00e9");
}

// Nesting costs time in proportion to what the file lists, never to the depth squared: each case is read,
// or refused, well within the bound however deep it goes.
TEST_F(Layouts, DeeplyNestedRegionsAndLinesAreReadInLinearTime) {
  auto nested = [](size_t depth, const std::string& open, const std::string& close, const std::string& middle) {
    std::string text;
    text.reserve(depth * (open.size() + close.size()) + middle.size() + 32);
    text += "<PcGts>";
    for (size_t i = 0; i < depth; ++i) text += open;
    text += middle;
    for (size_t i = 0; i < depth; ++i) text += close;
    return text + "</PcGts>";
  };
  const std::string line = "<TextLine><TextEquiv><Unicode>x</Unicode></TextEquiv></TextLine>";
  struct Case {
    std::string name;
    std::string text;
    size_t regions;  // 0: refused
    size_t lines;
    std::string line_text;  // of every line
    int last_line_count;    // of the last region
  };
  const size_t depth = 50000;
  const Case cases[] = {
      // Every region holds a line: each line is listed under every enclosing region, more than any page holds.
      {"each", nested(depth, "<TextRegion>" + line, "</TextRegion>", ""), 0, 0, "", 0},
      // A million bare regions are a million records, read in one pass.
      {"million", nested(1000000, "<TextRegion>", "</TextRegion>", ""), 1000000, 0, "", 0},
      // One line at the bottom is listed once per enclosing region.
      {"bottom", nested(depth, "<TextRegion>", "</TextRegion>", line), depth, depth, "x", 1},
      // Lines inside lines each take the word below them.
      {"lines", "<PcGts><TextRegion>" + nested(depth, "<TextLine>", "</TextLine>", "<Unicode>w</Unicode>") +
                    "</TextRegion></PcGts>", 1, depth, "w", static_cast<int>(depth)},
  };
  for (const auto& c : cases) {
    const fs::path path = xml(c.name + ".xml", c.text);
    const auto start = std::chrono::steady_clock::now();
    if (c.regions == 0) {
      EXPECT_THROW(parse_layout_xml(path), LayoutXmlError) << c.name;
    } else {
      Layout layout = parse_layout_xml(path);
      ASSERT_EQ(layout.regions.size(), c.regions) << c.name;
      ASSERT_EQ(layout.lines.size(), c.lines) << c.name;
      EXPECT_EQ(layout.regions.back().id, "r" + std::to_string(c.regions)) << c.name;
      EXPECT_EQ(layout.regions.back().line_count, c.last_line_count) << c.name;
      if (c.lines > 0) {
        EXPECT_EQ(layout.lines.front().text, c.line_text) << c.name;
        EXPECT_EQ(layout.lines.back().text, c.line_text) << c.name;
        EXPECT_EQ(layout.lines.back().id, "l" + std::to_string(c.lines)) << c.name;
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 10.0) << c.name;
  }
}

TEST_F(Layouts, MissingAndMalformedFiles) {
  fs::path missing = dir / "nope.xml";
  expect_error<core::NotFound>([&] { parse_layout_xml(missing); }, "layout XML not found: " + missing.string());
  for (const std::string text : {"<PcGts><TextRegion></PcGts>", "", "not xml", "<a>\xff\xfe</a>"}) {
    fs::path bad = xml("bad.xml", text);
    EXPECT_THROW(parse_layout_xml(bad), LayoutXmlError) << text;
  }
  try {
    parse_layout_xml(xml("bad.xml", "<PcGts>\n<TextRegion></PcGts>"));
  } catch (const LayoutXmlError& e) {
    EXPECT_EQ(std::string(e.what()), "Start-end tags mismatch: line 2, column 15");
  }
}

}  // namespace
}  // namespace vesk::htr::testing
