// Effects category, dynamics family: the older compressor with its control input and the `zub_`
// compressors and limiter.
#include "catalogue/effects_common.h"
#include "modules/analog/dynamics/compressor.h"
#include "modules/analog/dynamics/compressor_limiter.h"

namespace effects {

namespace {
// The parameter ids of one compressor front panel.
struct CompressorIds {
  // Both panel functions fill this struct by position, and each of these nine members is a plain
  // int. Swapping two ids still compiles and silently puts a knob, meter or caption on the wrong
  // parameter, so a member added or moved here must be matched in both initialisers.
  int gainIn, gainOut, threshold, ratio, attack, release, buttonA, buttonB, reduction;
  // One level meter with its own caption and scale is drawn per entry: the older compressor lists
  // one, the `zub_` panel two, input before output.
  std::vector<int> levels;
  // Printed beside both gain sliders in list order. The length matters too, since it decides the
  // row of the "db" caption.
  std::vector<int> gainScale;
  // Count of the minor ticks between the ten dark ones; 0 leaves them out. Nine still fit between
  // dark ticks, while a tenth would land at 114, past the last dark tick at 108.
  int lightTicks;
};

constexpr int kScaleOffset = 22;  // right of the element the scale belongs to
constexpr int kScaleStep = 10;    // between two scale rows
// Horizontal advance per character, the sign included. For -18 the "minus" word sits at 22, the 1
// at 28 and the 8 at 34, so negative numbers start in the same column as positive ones and their
// digits shift right by one place.
constexpr int kDigitWidth = 6;

// One scale number per row beside the element: one word per digit, "minus" for the sign.
void scale(PanelLayout& panel, int id, const std::vector<int>& numbers) {
  // The first number sits level with the element's own offset 0 and each later one a further
  // kScaleStep away, so callers list values in the order in which they should appear. An empty
  // list adds nothing.
  int row = 0;
  for (int n : numbers) {
    int column = 0;
    // The temporary string stays alive for the whole loop because the range-for binds it directly.
    // Its minus sign comes first and needs a word of its own, while digits are passed on as
    // one-character strings.
    for (char c : std::to_string(n))
      panel.word_at(c == '-' ? "minus" : std::string(1, c), id,
                    kScaleOffset + kDigitWidth * column++, kScaleStep * row);
    ++row;
  }
}

// Numbers and ticks use separate spacings, 10 for the rows and 12 for the ticks, so the two do not
// line up one to one along the slider.
void gain_scale(PanelLayout& panel, int slider, const CompressorIds& ids) {
  scale(panel, slider, ids.gainScale);
  // The unit takes the row after the last number: five numbers occupy offsets 0 to 40 and "db"
  // goes to 50. The cast turns the unsigned size into the int used for offsets.
  panel.word_at("db", slider, kScaleOffset, kScaleStep * static_cast<int>(ids.gainScale.size()));
  // Dark ticks run from 0 to 108 on the other side of the slider from the numbers, hence the
  // negative horizontal offset.
  for (int i = 0; i < 10; ++i) panel.decoration_at("DARK_TICK", slider, -4, 12 * i);
  // The extra 6 is half a tick step, which centres each light tick between two dark ones: with
  // eight of them the offsets are 6, 18 and so on up to 90.
  for (int i = 0; i < ids.lightTicks; ++i)
    panel.decoration_at("LIGHT_TICK", slider, -4, 12 * i + 6);
}

// Controls, meters, their captions and the scales both compressor panels share.
PanelLayout compressor_controls(int width, const CompressorIds& ids) {
  // The layout is built up in place and returned by value, so each panel function can go on
  // chaining the captions that only its own model has.
  PanelLayout panel(width);
  // The elements are all added before the words and scales that refer to them by id. Keep that
  // order when adding a control, so that each caption names something already on the panel.
  panel.element("SLIDER", ids.gainIn, 0, 127, "120")
      .element("SLIDER", ids.gainOut, 0, 127, "120")
      .knob("MEDIUM_BLUE_KNOB", ids.threshold)
      .knob("MEDIUM_BLUE_KNOB", ids.ratio)
      .knob("SMALL_BLACK_KNOB", ids.attack)
      .knob("SMALL_BLACK_KNOB", ids.release)
      .element("MINI_ROUNDED_BUTTON", ids.buttonA, 0, 2)
      .element("MINI_ROUNDED_BUTTON", ids.buttonB, 0, 2)
      .element("GROUP_LEDS_REDUCTION", ids.reduction, 0, 11, "11, true");
  // Level meters take the same range and options as the reduction meter, which lets the three
  // kinds of scale rows below share one spacing.
  for (int level : ids.levels) panel.element("GROUP_LEDS_LEVEL", level, 0, 11, "11, true");
  for (int level : ids.levels) panel.word("level", level);
  panel.word("att", ids.reduction)
      .word("threshold", ids.threshold)
      .word("ratio", ids.ratio)
      .word("attack", ids.attack)
      .word("release", ids.release);
  // A negative offset puts "th" one row before the first number. With the ten numbers that follow,
  // from 2 at offset 0 to 20 at offset 90, the reduction meter gets eleven rows, matching its
  // range of 11.
  panel.word_at("th", ids.reduction, kScaleOffset, -kScaleStep);
  scale(panel, ids.reduction, {2, 4, 6, 8, 10, 12, 14, 16, 18, 20});
  // Eleven numbers for a range of 11: -18 lands at offset 0 and 20 at offset 100. The last step
  // jumps from 9 to 20, so the numbers cannot be computed from the row.
  for (int level : ids.levels) scale(panel, level, {-18, -15, -12, -9, -6, -3, 0, 3, 6, 9, 20});
  gain_scale(panel, ids.gainIn, ids);
  gain_scale(panel, ids.gainOut, ids);
  return panel;
}

std::string compressor_panel() {
  // In this model buttonA is the on/off switch and buttonB the input/output switch of the level
  // display; the captions added below depend on that pairing.
  const CompressorIds ids = {kCompressorInGainId,      kCompressorOutGainId,
                             kCompressorThresholdId,   kCompressorRatioId,
                             kCompressorAttackId,      kCompressorReleaseId,
                             kCompressorOnOffId,       kCompressorLevelInOutId,
                             kCompressorReductionLeds, {kCompressorLevelLeds},
                             {6, 0, -6, -20, -60},     8};
  // The returned layout is a temporary that lives until the end of this statement, so str() must
  // close the chain. Two-word captions are passed as two separate words with the same id.
  return compressor_controls(280, ids)
      .word("bypass", kCompressorOnOffId)
      .word("source", kCompressorLevelInOutId)
      .word("gain", kCompressorInGainId)
      .word("in", kCompressorInGainId)
      .word("gain", kCompressorOutGainId)
      .word("out", kCompressorOutGainId)
      .str();
}

std::string zub_compressor_panel() {
  // The side-chain gain takes the gainIn slot, and the two buttons mean RMS and soft knee instead
  // of bypass and source. The final 0 suppresses the light ticks.
  const CompressorIds ids = {kDynSideChainGainId, kDynOutputGainId,
                             kDynThresholdId,     kDynRatioId,
                             kDynAttackId,        kDynReleaseId,
                             kDynRmsOnId,         kDynSoftKneeOnId,
                             kDynReductionLeds,   {kDynInputLeds, kDynOutputLeds},
                             {20, 10, 0, -10, -20}, 0};
  return compressor_controls(350, ids)
      .placed_label("rms ", kDynRmsOnId)
      .placed_label("soft knee", kDynSoftKneeOnId)
      .str();
}

// Display only: it has two LEDs and no control, so nothing from the shared compressor layout is
// used.
std::string zub_limiter_panel() {
  return PanelLayout(80)
      .element("LED", kLimiterReductionLed, 0, 1, "red").label("Limit")
      .element("LED", kLimiterClipLed, 0, 1, "red").label("Clip")
      .str();
}
}  // namespace

std::vector<TypeEntry> dynamics_types() {
  // Designated initialisers must follow the member order of TypeEntry, and a member left out, such
  // as the messages of the `zub_` types, takes its default. Adjacent string literals join into one
  // help paragraph and only a comma starts the next, so a dropped comma merges two paragraphs
  // without an error. The mono and stereo `zub_` compressors share one panel but differ in their
  // inputs, outputs and creator.
  return {
      {.key = "compressor",
       .title = "Compressor",
       .help = rtf_help(
           "Compressor",
           {"The first input is compressed according to the second one, the control signal.",
            R"(When the control signal exceeds the {\i threshold}, the first input is )"
            R"(attenuated by the {\i ratio} knob.)",
            R"(The {\i attack} knob sets how fast the unit attenuates once the threshold is )"
            R"(crossed, the {\i release} knob how fast it restores the gain once the control )"
            R"(signal falls below it.)",
            R"(The {\i in gain} and {\i out gain} sliders set the levels before and after )"
            R"(compression.)",
            R"(The {\i bypass} switch takes the unit out of the chain, and the input/output )"
            R"(switch selects what the level display monitors.)"}),
       .inputs = {"Input Signal", "Input Control Signal"},
       .outputs = {"Output Signal"},
       .constants = standard_constants(),
       .messages = {{kCompressorInGainId, "In Gain", "Set the input gain"},
                    {kCompressorOutGainId, "Out Gain", "Set the output gain"},
                    {kCompressorThresholdId, "Threshold", "Set the compression threshold"},
                    {kCompressorRatioId, "Ratio", "Set the compression ratio"},
                    {kCompressorOnOffId, "On/Off", "Switch the compressor in/out"},
                    {kCompressorAttackId, "Attack", "Set the attack time of the detection unit"},
                    {kCompressorReleaseId, "Release",
                     "Set the release time of the detection unit"},
                    {kCompressorLevelInOutId, "Level In/Out",
                     "Toggle the display between input and output level"}},

       .creator = create_compressor,
       .panel = compressor_panel()},
      {.key = "zub_compressor",
       .title = "Zub Compressor",
       .help = rtf_help("Zub Compressor", {"Le nouveau compresseur."}),
       .inputs = {"Input Signal", "Input Control Signal"},
       .outputs = {"Output Signal"},
       .constants = standard_constants(),
       .creator = create_zub_compressor,
       .panel = zub_compressor_panel()},
      {.key = "zub_st_compressor",
       .title = "Zub Stereo Compressor",
       .help = rtf_help("Zub Stereo Compressor", {R"(Le nouveau compresseur st\'e9r\'e9o.)"}),
       .inputs = {"Input Left Signal", "Input Right Signal", "Input Left Control Signal",
                  "Input Right Control Signal"},
       .outputs = {"Output Left Signal", "Output Right Signal"},
       .constants = standard_constants(),
       .creator = create_zub_st_compressor,
       .panel = zub_compressor_panel()},
      {.key = "zub_limiter",
       .title = "Zub Limiter",
       .help = rtf_help("Zub Limiter", {"Le nouveau limiteur."}),
       .inputs = {"Input Left Signal", "Input Right Signal"},
       .outputs = {"Output Left Signal", "Output Right Signal"},
       .constants = standard_constants(),
       .creator = create_zub_limiter,
       .panel = zub_limiter_panel()},
  };
}

}  // namespace effects
