// The image resampler: contributor weights worked out by hand from the filters' formulas, the
// boundary modes, streaming order, every named filter keeping a flat image flat, and the image
// routine's gamma tables, premultiplied alpha and failures.
#include "editor/image_resampler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Both heights are 1, so the horizontal weights can be studied on their own; a test that needs
// several rows changes the heights afterwards. Clamp is the default boundary, so a source left of
// the row counts as source 0 unless a test passes another mode.
ImageResampler::Setup setup_of(int source_width, int destination_width, const char* filter,
                               ImageResampler::Boundary boundary = ImageResampler::kClamp) {
  ImageResampler::Setup setup;
  setup.source_width = source_width;
  setup.source_height = 1;
  setup.destination_width = destination_width;
  setup.destination_height = 1;
  setup.boundary = boundary;
  setup.filter = filter;
  return setup;
}

// Returns a copy of one destination's list, because the resampler it is read from ends with this
// call. A failed setup is reported here and gives an empty list, so the list pointer is not
// followed in that case.
std::vector<t_contributor> x_entries(const ImageResampler::Setup& setup, int destination) {
  ImageResampler resampler(setup);
  EXPECT_EQ(resampler.status(), ImageResampler::kOk);
  return resampler.status() == ImageResampler::kOk ? (*resampler.xList())[destination]
                                                   : std::vector<t_contributor>{};
}

void expect_entries(const std::vector<t_contributor>& actual,
                    const std::vector<t_contributor>& expected, const std::string& what) {
  // The sizes must match before the loop indexes both lists. ASSERT leaves only this helper, so
  // the calling test goes on with its next case. Entries are compared in order, and two entries
  // for the same source are not merged.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(actual[k].index, expected[k].index) << what << " entry " << k;
    EXPECT_NEAR(actual[k].weight, expected[k].weight, 1e-6) << what << " entry " << k;
  }
}

// The same sixteen names appear in the cases of EachFilterAtTheSameSize, so a filter added here
// needs its neighbour weight there as well.
const char* const kFilterNames[] = {
    "box",      "tent",      "bell",   "b-spline", "mitchell",   "lanczos3",
    "blackman", "lanczos4",  "lanczos6", "lanczos12", "kaiser",   "gaussian",
    "catmullrom", "quadratic_interp", "quadratic_approx", "quadratic_mix"};

// A destination d is centred at (d + 0.5) * source / destination - 0.5, so d = 1 in 4 -> 8 gives
// 1.5 * 0.5 - 0.5 = 0.25. For bell, sources -1, 0 and 1 then lie 1.25, 0.25 and 0.75 away: 0.5 *
// 0.25^2 = 0.03125, 0.75 - 0.25^2 = 0.6875 and 0.5 * 0.75^2 = 0.28125.
TEST(ResamplerWeights, FollowTheFiltersAtTheSamplesCentre) {
  // 4 -> 8: destination 1 is centred at source 0.25; source -1 clamps to 0.
  expect_entries(x_entries(setup_of(4, 8, "bell"), 1), {{0, 0.03125f}, {0, 0.6875f}, {1, 0.28125f}},
                 "bell");
  // Catmull-Rom reaches two sources each way, so source 2, at distance 1.75, joins in. Its outer
  // lobes are negative, and the four weights still add up to 1.
  expect_entries(x_entries(setup_of(4, 8, "catmullrom"), 1),
                 {{0, -0.0703125f}, {0, 0.8671875f}, {1, 0.2265625f}, {2, -0.0234375f}},
                 "catmullrom");
  // Box reaches only half a source each way: source 0 at 0.25 is inside, source 1 at 0.75 is not.
  expect_entries(x_entries(setup_of(4, 8, "box"), 1), {{0, 1.0f}}, "box");
  // 4 -> 2 widens the filter: tent over four sources, centred at 0.5, weights over their total 2.
  expect_entries(x_entries(setup_of(4, 2, "tent"), 0),
                 {{0, 0.125f}, {0, 0.375f}, {1, 0.375f}, {2, 0.125f}}, "tent down");
}

// At the same size a sample sits on a source: interpolating filters take that source alone, the
// smoothing ones f(0) and f(+-1) over their total.
TEST(ResamplerWeights, EachFilterAtTheSameSize) {
  const struct {
    const char* name;
    float side;  // weight of each neighbour; the centre takes the rest
  } cases[] = {{"box", 0},           {"tent", 0},          {"catmullrom", 0},
               {"lanczos3", 0},      {"blackman", 0},      {"lanczos4", 0},
               {"lanczos6", 0},      {"lanczos12", 0},     {"kaiser", 0},
               {"quadratic_interp", 0}, {"bell", 0.125f},  {"b-spline", 1.0f / 6},
               {"mitchell", 1.0f / 18}, {"quadratic_approx", 0.125f}, {"quadratic_mix", 0.05f},
               {"gaussian", 0.0064935f}};
  for (const auto& c : cases) {
    // Destination 2 is the middle of five, so no boundary mode takes part. A zero side expects one
    // entry, not three: neighbours of weight zero must be absent from the list. Mitchell, for
    // instance, gives 1/18, 8/9, 1/18.
    const std::vector<t_contributor> expected =
        c.side == 0 ? std::vector<t_contributor>{{2, 1.0f}}
                    : std::vector<t_contributor>{{1, c.side}, {2, 1 - 2 * c.side}, {3, c.side}};
    expect_entries(x_entries(setup_of(5, 5, c.name), 2), expected, c.name);
  }
}

// Destination 0 of 4 -> 8 is centred at -0.25, so tent gives source -1 the weight 0.25 and source
// 0 the weight 0.75. Wrap turns -1 into 3, reflect into 1 without repeating the edge, and clamp
// into 0, which leaves two separate entries for source 0.
TEST(ResamplerWeights, BoundaryModesMapSourcesOutsideTheRow) {
  const struct {
    ImageResampler::Boundary boundary;
    uint16_t left_neighbour;
  } cases[] = {{ImageResampler::kWrap, 3}, {ImageResampler::kReflect, 1}, {ImageResampler::kClamp, 0}};
  for (const auto& c : cases)
    expect_entries(x_entries(setup_of(4, 8, "tent", c.boundary), 0),
                   {{c.left_neighbour, 0.25f}, {0, 0.75f}}, "mode " + std::to_string(c.boundary));
}

TEST(ResamplerWeights, EveryNamedFilterSumsToOneAndUnknownNamesFail) {
  for (const char* name : kFilterNames) {
    EXPECT_TRUE(is_resampler_filter(name)) << name;
    // One enlargement, one reduction and one equal size, the first two with ratios that are not
    // whole, so the samples fall at many different offsets from the sources.
    for (const auto& sizes : {std::pair{7, 11}, std::pair{13, 4}, std::pair{5, 5}}) {
      ImageResampler resampler(setup_of(sizes.first, sizes.second, name));
      ASSERT_EQ(resampler.status(), ImageResampler::kOk) << name;
      for (const std::vector<t_contributor>& entries : *resampler.xList()) {
        float sum = 0.0f;
        for (const t_contributor& entry : entries) sum += entry.weight;
        EXPECT_FLOAT_EQ(sum, 1.0f) << name << " " << sizes.first << " -> " << sizes.second;
      }
    }
  }
  // Names match in full and by case: neither a capital letter nor the bare start of a name is
  // accepted.
  for (const char* name : {"Lanczos4", "lanczos", ""}) {
    EXPECT_FALSE(is_resampler_filter(name)) << name;
    EXPECT_EQ(ImageResampler(setup_of(4, 8, name)).status(), ImageResampler::kBadFilterName);
  }
  EXPECT_EQ(ImageResampler(setup_of(4, 8, nullptr)).status(), ImageResampler::kOk);  // lanczos4
}

TEST(ResamplerStreaming, RowsComeOutOnceTheirSourcesArePut) {
  ImageResampler::Setup setup = setup_of(3, 3, "tent");
  setup.source_height = 2;
  setup.destination_height = 4;
  setup.low = 0.0f;
  setup.high = 1.0f;
  ImageResampler resampler(setup);
  ASSERT_EQ(resampler.status(), ImageResampler::kOk);
  const float top[] = {0.0f, 0.0f, 0.0f};
  const float bottom[] = {1.0f, 1.0f, 1.0f};
  ASSERT_TRUE(resampler.putLine(top));
  const float* row = resampler.getLine();  // destination 0 needs source 0 only
  ASSERT_NE(row, nullptr);
  EXPECT_FLOAT_EQ(row[1], 0.0f);
  // A null here means more input is needed, and it uses up no row: the next successful call still
  // gives destination 1.
  EXPECT_EQ(resampler.getLine(), nullptr);  // destination 1 needs source 1 as well
  ASSERT_TRUE(resampler.putLine(bottom));
  // Both source rows are already in, so a third is refused, and the rows still due are unaffected.
  EXPECT_FALSE(resampler.putLine(bottom));
  // Destinations 1 to 3 are centred at 0.25, 0.75 and 1.25 between a row of zeros and a row of
  // ones. The last one mixes source 1 with source 2, which clamps to 1, hence a full 1.0.
  const float expected[] = {0.25f, 0.75f, 1.0f};
  for (float value : expected) {
    row = resampler.getLine();
    ASSERT_NE(row, nullptr);
    EXPECT_FLOAT_EQ(row[2], value);
  }
  EXPECT_EQ(resampler.getLine(), nullptr);
}

// Pixels are given row by row from the top left, and the vector must hold at least width * height
// of them, as the index is not checked.
juce::Image image_of(juce::Image::PixelFormat format, int width, int height,
                     const std::vector<juce::Colour>& pixels) {
  juce::Image image(format, width, height, true);
  for (int i = 0; i < width * height; ++i) image.setPixelAt(i % width, i / width, pixels[i]);
  return image;
}

// Reads the top row only. In a single-channel image the alpha is the stored value itself, so this
// serves for those as well as for ARGB.
std::vector<int> alpha_row(const juce::Image& image) {
  std::vector<int> values;
  for (int x = 0; x < image.getWidth(); ++x) values.push_back(image.getPixelAt(x, 0).getAlpha());
  return values;
}

TEST(ResampleImage, BoxAtTheSameSizeKeepsEveryPixel) {
  juce::Image source(juce::Image::RGB, 100, 100, true);
  // The fixed seed gives the same picture on every run, and alpha is forced to full because an RGB
  // image keeps none.
  juce::Random random(19);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x)
      source.setPixelAt(x, y, juce::Colour(static_cast<uint32_t>(random.nextInt()) | 0xff000000u));
  const juce::Image result = resample_image(source, 100, 100, "box", 1.0f);
  ASSERT_EQ(result.getFormat(), juce::Image::RGB);
  int changed = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) changed += result.getPixelAt(x, y) != source.getPixelAt(x, y);
  EXPECT_EQ(changed, 0);
}

// With the weights 0.25 and 0.75, white gives 63.75 and 191.25, which round to 64 and 191.
TEST(ResampleImage, TentDoublesASingleChannelRow) {
  juce::Image source(juce::Image::SingleChannel, 2, 1, true);
  source.setPixelAt(1, 0, juce::Colours::white);
  const juce::Image result = resample_image(source, 4, 1, "tent", 1.0f);
  ASSERT_EQ(result.getFormat(), juce::Image::SingleChannel);
  EXPECT_EQ(alpha_row(result), (std::vector<int>{0, 64, 191, 255}));
}

// At gamma 2.2 a value of 1 becomes (1/255)^2.2, about 0.000005 in linear light, and comes back as
// 0, while 128 becomes about 0.22 and returns unchanged. Box at the same size mixes no pixels, so
// only the gamma conversion shows.
TEST(ResampleImage, GammaTablesKeepMidGreyAndLoseTheDarkestStep) {
  const juce::Image source =
      image_of(juce::Image::RGB, 2, 1, {juce::Colour(128, 128, 128), juce::Colour(1, 1, 1)});
  const juce::Image result = resample_image(source, 2, 1, "box", 2.2f);
  EXPECT_EQ(result.getPixelAt(0, 0).getRed(), 128);
  EXPECT_EQ(result.getPixelAt(1, 0).getRed(), 0);
}

TEST(ResampleImage, TransparentPixelsStayBlankAndColourSurvivesAlpha) {
  // Four clear pixels, then four solid ones; the lanczos3 reach of the end samples stays in one
  // half.
  std::vector<juce::Colour> pixels(4, juce::Colour(0x00000000u));
  pixels.resize(8, juce::Colour(0xffc04020u));
  // Destination 0 is centred at -0.25 and reaches to 2.75, within the clear sources 0 to 3;
  // destination 15 is centred at 7.25 and reaches down to 4.25, within the solid ones. The exact
  // colour is therefore expected at both ends.
  const juce::Image result =
      resample_image(image_of(juce::Image::ARGB, 8, 1, pixels), 16, 1, "lanczos3", 1.0f);
  EXPECT_EQ(result.getPixelAt(0, 0).getARGB(), 0u);
  EXPECT_EQ(result.getPixelAt(15, 0).getARGB(), 0xffc04020u);
}

// A refused picture still has the size asked for but is blank, so the sources are white to tell a
// blank result from a resampled one. Only a size of zero gives an invalid image.
TEST(ResampleImage, OversizeSourcesUnknownFiltersAndNoSizeGiveNoPicture) {
  juce::Image wide(juce::Image::SingleChannel, 16385, 1, true);
  wide.clear(wide.getBounds(), juce::Colours::white);
  testing::internal::CaptureStdout();
  const juce::Image result = resample_image(wide, 8, 2, "box", 1.0f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Image is too large!\n");
  EXPECT_EQ(result.getWidth(), 8);
  EXPECT_EQ(alpha_row(result), std::vector<int>(8, 0));
  juce::Image white(juce::Image::SingleChannel, 4, 4, true);
  white.clear(white.getBounds(), juce::Colours::white);
  EXPECT_EQ(alpha_row(resample_image(white, 3, 3, "nearest", 1.0f)), std::vector<int>(3, 0));
  // The same source and size with a known name come out white, which shows that the blank row
  // above is due to the filter name alone.
  EXPECT_EQ(alpha_row(resample_image(white, 3, 3, "mitchell", 1.0f)), std::vector<int>(3, 255));
  EXPECT_FALSE(resample_image(white, 0, 3, "box", 1.0f).isValid());
}

}  // namespace
