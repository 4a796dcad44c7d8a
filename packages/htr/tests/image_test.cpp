#include "htr_test_support.hpp"

#include "core/crypto.hpp"
#include "core/tests/support.hpp"

namespace vesk::htr::testing {
namespace {

using vesk::testing::expect_error;

class Preprocess : public HtrFolder {};

TEST_F(Preprocess, EnlargesSmallPagesToTheShortSideAndNeverShrinks) {
  struct Case {
    int width, height, out_width, out_height;
    bool upscaled;
  };
  const Case cases[] = {
      {1000, 2000, 1500, 3000, true},
      {1500, 900, 2500, 1500, true},
      {1499, 3000, 1500, 3002, true},  // 3000 * 1500/1499 = 3002.001…, truncated
      {1600, 1600, 1600, 1600, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    fs::path input = dir / (std::to_string(c.width) + "x" + std::to_string(c.height) + ".png");
    write_ramp_png(input, c.width, c.height);
    PreprocessResult r = preprocess_image(input);
    EXPECT_EQ(r.width, c.out_width);
    EXPECT_EQ(r.height, c.out_height);
    EXPECT_EQ(r.upscaled, c.upscaled);
    EXPECT_EQ(r.path, fs::path(input.string() + ".prepped.png"));
    PngHeader header = read_png_header(r.path);
    EXPECT_EQ(header.width, static_cast<uint32_t>(c.out_width));
    EXPECT_EQ(header.height, static_cast<uint32_t>(c.out_height));
    EXPECT_EQ(header.bit_depth, 8);
    EXPECT_EQ(header.colour_type, 0);
    EXPECT_EQ(r.sha256_before, core::sha256_hex(core::read_file(input)));
    EXPECT_EQ(r.sha256_after, core::sha256_hex(core::read_file(r.path)));
    fs::remove(input);
    fs::remove(r.path);
  }
}

TEST_F(Preprocess, ColourBecomesOneGrayChannelWithLumaThenStretchedContrast) {
  // Red, green, blue, white: luma 76, 149, 29, 255; stretched from 29..255 to 0..255 with truncation.
  fs::path input = dir / "colour.png";
  write_png(input, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}, 2, 2, 3);
  const std::string before = core::read_file(input);
  PreprocessResult r = preprocess_image(input, std::nullopt, 1);
  EXPECT_FALSE(r.upscaled);
  PngHeader header = read_png_header(r.path);
  EXPECT_EQ(header.colour_type, 0);
  EXPECT_EQ(header.bit_depth, 8);
  Pixels out = read_pixels(r.path);
  EXPECT_EQ(out.bands, 1);
  EXPECT_EQ(out.data, (std::vector<uint8_t>{53, 135, 0, 255}));
  EXPECT_EQ(core::read_file(input), before);

  core::Json dict = r.as_dict();
  std::vector<std::string> keys;
  for (const auto& item : dict.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "recipe", "sha256_before", "sha256_after", "width", "height",
                                            "upscaled"}));
  EXPECT_EQ(dict["path"], r.path.string());
  EXPECT_EQ(dict["recipe"], RECIPE_ID);
  EXPECT_TRUE(std::string(RECIPE_ID).ends_with("_v1_gray_autocontrast_upscale"));
}

TEST(Luma, UsesTheWholeWeightedSumTruncatedOnce) {
  const std::vector<uint8_t> rgb = {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 1, 1, 10, 20, 30, 0, 0, 0};
  GrayImage gray = luma_from_rgb(rgb.data(), 7, 1);
  // (1,1,1) stays 1 and white stays 255: each weight is not truncated on its own.
  EXPECT_EQ(gray.pixels, (std::vector<uint8_t>{255, 76, 149, 29, 1, 18, 0}));
}

TEST(Autocontrast, StretchesLevelsPresentAndLeavesOneLevelAlone) {
  struct Case {
    std::vector<uint8_t> in, out;
  };
  const Case cases[] = {
      {{100, 150, 150, 100}, {0, 255, 255, 0}},
      {{100, 120, 150}, {0, 102, 255}},  // 20 * 255 / 50 = 102
      {{0, 1, 254}, {0, 1, 255}},        // 255 / 254 = 1.004 truncates to 1
      {{77, 77, 77}, {77, 77, 77}},
  };
  for (const auto& c : cases) {
    GrayImage image{static_cast<int>(c.in.size()), 1, c.in};
    autocontrast(image);
    EXPECT_EQ(image.pixels, c.out);
  }
}

TEST(Lanczos, KeepsFlatAreasExactAndRampsInOrder) {
  GrayImage flat{3, 2, std::vector<uint8_t>(6, 90)};
  GrayImage big = resample_lanczos3(flat, 7, 5);
  EXPECT_EQ(big.width, 7);
  EXPECT_EQ(big.height, 5);
  EXPECT_EQ(big.pixels, std::vector<uint8_t>(35, 90));

  GrayImage ramp{10, 1, {}};
  for (int x = 0; x < 10; ++x) ramp.pixels.push_back(static_cast<uint8_t>(x * 25));
  GrayImage wide = resample_lanczos3(ramp, 30, 1);
  ASSERT_EQ(wide.pixels.size(), 30u);
  for (size_t i = 4; i + 4 < wide.pixels.size(); ++i) EXPECT_LE(wide.pixels[i - 1], wide.pixels[i]) << i;
  // Output pixel 16 has its centre on input pixel 5 (value 125): an interpolating filter gives it back.
  EXPECT_EQ(wide.pixels[16], 125);
  // An axis that keeps its size keeps its samples.
  GrayImage tall = resample_lanczos3(ramp, 10, 3);
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(std::vector<uint8_t>(tall.pixels.begin() + y * 10, tall.pixels.begin() + y * 10 + 10), ramp.pixels);
  }
}

TEST(Destination, AppendsPreppedPngAndForcesThePngSuffix) {
  struct Case {
    std::string image;
    std::optional<std::string> output;
    std::string expected;
  };
  const Case cases[] = {
      {"scans/scan.tif", std::nullopt, "scans/scan.tif.prepped.png"},
      {"page.jpg", std::nullopt, "page.jpg.prepped.png"},
      {"page", std::nullopt, "page.prepped.png"},
      {"./a//b/page.png", std::nullopt, "a/b/page.png.prepped.png"},
      {"page.jpg", "out/prepared.jpg", "out/prepared.png"},
      {"page.jpg", "out/prepared.PNG", "out/prepared.PNG"},
      {"page.jpg", "out/prepared", "out/prepared.png"},
  };
  for (const auto& c : cases) {
    std::optional<fs::path> output;
    if (c.output) output = fs::path(*c.output);
    EXPECT_EQ(prepared_destination(c.image, output).string(), c.expected) << c.image;
  }
}

TEST_F(Preprocess, OutputPathEndingInJpgIsWrittenAsPng) {
  fs::path input = dir / "act.png";
  write_ramp_png(input, 20, 10);
  PreprocessResult r = preprocess_image(input, dir / "deep" / "folder" / "prepared.jpg", 10);
  EXPECT_EQ(r.path, dir / "deep" / "folder" / "prepared.png");
  EXPECT_EQ(read_png_header(r.path).colour_type, 0);
  EXPECT_FALSE(fs::exists(dir / "deep" / "folder" / "prepared.jpg"));
}

TEST_F(Preprocess, FailuresNameTheImageAndChangeNothing) {
  fs::path missing = dir / "missing.png";
  expect_error<core::NotFound>([&] { preprocess_image(missing); }, "image not found: " + missing.string());
  expect_error<core::NotFound>([&] { preprocess_image(dir); }, "image not found: " + dir.string());

  fs::path bad = dir / "bad.png";
  write(bad, "not an image at all");
  try {
    preprocess_image(bad);
    ADD_FAILURE() << "no error for an unreadable image";
  } catch (const core::InvalidValue& e) {
    const std::string prefix = "unreadable image: " + bad.string() + ": ";
    EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
    EXPECT_GT(std::string(e.what()).size(), prefix.size());
  }
  EXPECT_EQ(core::read_file(bad), "not an image at all");
  EXPECT_FALSE(fs::exists(dir / "bad.png.prepped.png"));

  // A PNG cut short is not decoded halfway.
  fs::path whole = dir / "whole.png";
  write_ramp_png(whole, 200, 100);
  std::string bytes = core::read_file(whole);
  fs::path cut = dir / "cut.png";
  write(cut, bytes.substr(0, bytes.size() / 2));
  EXPECT_THROW(preprocess_image(cut), core::InvalidValue);
  EXPECT_FALSE(fs::exists(dir / "cut.png.prepped.png"));
}

TEST_F(Preprocess, RefusesToReplaceTheInputOrToGrowBeyondTheLimit) {
  fs::path input = dir / "act.png";
  write_ramp_png(input, 20, 10);
  const std::string before = core::read_file(input);
  expect_error<core::InvalidValue>([&] { preprocess_image(input, input); },
                                   "unreadable image: " + input.string() + ": the output path is the input image");
  EXPECT_EQ(core::read_file(input), before);

  // A sliver 1 pixel wide would need 1500 x 3,000,000 pixels.
  fs::path sliver = dir / "sliver.png";
  write_png(sliver, std::vector<uint8_t>(2000, 128), 1, 2000, 1);
  try {
    preprocess_image(sliver);
    ADD_FAILURE() << "no error for an oversized enlargement";
  } catch (const core::InvalidValue& e) {
    EXPECT_EQ(std::string(e.what()).rfind("unreadable image: " + sliver.string() + ": image too large", 0), 0u)
        << e.what();
  }
  EXPECT_FALSE(fs::exists(dir / "sliver.png.prepped.png"));
}

}  // namespace
}  // namespace vesk::htr::testing
