// Key names, cursor shapes, the wheel step and the timer's catch-up rule.
#include "editor/editor_input.h"

#include <cmath>
#include <utility>
#include <vector>

namespace {

// At most this many calls beyond the first are made in one tick; a backlog is paid off over
// later ticks.
constexpr int kMaxCatchUpCalls = 3;
// Three lines at this step come to 128, the same as kDefaultWheelStep, so the two constants must
// be changed together.
constexpr float kWheelStepPerLine = 42.666668f;
// Three lines' worth, for a system that cannot tell or scrolls by pages.
constexpr float kDefaultWheelStep = 128.0f;
// Sizes the name array, the code array and the loop that pairs them. Raising it without extending
// both lists would leave null names and zero codes in the table.
constexpr int kFunctionKeys = 16;

using KeyNames = std::vector<std::pair<int, const char*>>;

// The framework's key codes are run-time constants, so the table is built on first use.
KeyNames build_key_names() {
  using K = juce::KeyPress;
  // Two codes share the name "delete", so a script cannot tell the number pad's delete from the
  // main one.
  KeyNames names = {
      {K::backspaceKey, "backspace"},
      {K::deleteKey, "delete"},
      {K::numberPadDelete, "delete"},
      {K::downKey, "down"},
      {K::upKey, "up"},
      {K::leftKey, "left"},
      {K::rightKey, "right"},
      {K::endKey, "end"},
      {K::homeKey, "home"},
      {K::escapeKey, "escape"},
      {K::insertKey, "insert"},
      {K::tabKey, "tab"},
      {K::returnKey, "return"},
      {K::spaceKey, "space"},
      {K::pageUpKey, "pageUp"},
      {K::pageDownKey, "pageDown"},
      {K::numberPadMultiply, "numberPadMultiply"},
      {K::numberPadAdd, "numberPadAdd"},
      {K::numberPadSeparator, "numberPadSeparator"},
      {K::numberPadSubtract, "numberPadSubtract"},
      {K::numberPadDecimalPoint, "numberPadDecimalPoint"},
      {K::numberPadDivide, "numberPadDivide"},
      {K::numberPadEquals, "numberPadEquals"},
  };
  static const char* const function_names[kFunctionKeys] = {
      "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14",
      "F15", "F16"};
  const int function_codes[kFunctionKeys] = {K::F1Key,  K::F2Key,  K::F3Key,  K::F4Key,
                                             K::F5Key,  K::F6Key,  K::F7Key,  K::F8Key,
                                             K::F9Key,  K::F10Key, K::F11Key, K::F12Key,
                                             K::F13Key, K::F14Key, K::F15Key, K::F16Key};
  // Pairs code and name by index, so both arrays must keep the same order.
  for (int i = 0; i < kFunctionKeys; ++i) names.push_back({function_codes[i], function_names[i]});
  static const char* const pad_names[10] = {"numberPad0", "numberPad1", "numberPad2", "numberPad3",
                                            "numberPad4", "numberPad5", "numberPad6", "numberPad7",
                                            "numberPad8", "numberPad9"};
  const int pad_codes[10] = {K::numberPad0, K::numberPad1, K::numberPad2, K::numberPad3,
                             K::numberPad4, K::numberPad5, K::numberPad6, K::numberPad7,
                             K::numberPad8, K::numberPad9};
  for (int i = 0; i < 10; ++i) names.push_back({pad_codes[i], pad_names[i]});
  return names;
}

// The codes the framework reports for the number pad's keys, and the number-pad codes. Its minus
// comes as the soft hyphen; the decimal point, separator and equals sign as the characters typed.
std::vector<std::pair<int, int>> build_number_pad_codes() {
  using K = juce::KeyPress;
  // A typed '-' is not in the table, so number_pad_code('-') gives 0 and the main keyboard's minus
  // is left alone.
  constexpr int kSoftHyphen = 0xad;
  std::vector<std::pair<int, int>> codes = {
      {'*', K::numberPadMultiply}, {'+', K::numberPadAdd},         {',', K::numberPadSeparator},
      {kSoftHyphen, K::numberPadSubtract}, {'.', K::numberPadDecimalPoint},
      {'/', K::numberPadDivide},   {'=', K::numberPadEquals}};
  const int digits[10] = {K::numberPad0, K::numberPad1, K::numberPad2, K::numberPad3,
                          K::numberPad4, K::numberPad5, K::numberPad6, K::numberPad7,
                          K::numberPad8, K::numberPad9};
  // Relies on the digits' character codes being consecutive: '0' + 7 is '7', which maps to
  // numberPad7.
  for (int i = 0; i < 10; ++i) codes.push_back({'0' + i, digits[i]});
  return codes;
}

}  // namespace

// The code alone cannot tell which keyboard a key was on: '5' gives numberPad5 wherever it was
// typed. The caller has to know that the key came from the pad.
int number_pad_code(int key_code) {
  static const std::vector<std::pair<int, int>> codes = build_number_pad_codes();
  for (const auto& [main, pad] : codes)
    if (key_code == main) return pad;
  return 0;
}

const char* const kCursorNames[] = {"normal",   "wait",     "hidden",    "caret",
                                    "copy",     "crosshair", "updown",   "leftright",
                                    "updownleftright", "finger", "hand", nullptr};

// Matched to kCursorNames by index: "caret" at 3 is the I-beam, "hand" at 10 the dragging hand.
// The null that ends the names has no shape here, so its index must not be used.
const juce::MouseCursor::StandardCursorType kCursorShapes[] = {
    juce::MouseCursor::NormalCursor,         juce::MouseCursor::WaitCursor,
    juce::MouseCursor::NoCursor,             juce::MouseCursor::IBeamCursor,
    juce::MouseCursor::CopyingCursor,        juce::MouseCursor::CrosshairCursor,
    juce::MouseCursor::UpDownResizeCursor,   juce::MouseCursor::LeftRightResizeCursor,
    juce::MouseCursor::UpDownLeftRightResizeCursor, juce::MouseCursor::PointingHandCursor,
    juce::MouseCursor::DraggingHandCursor};

// Compares the key code only, so modifiers held with the key do not change its name. The result is
// a string literal that the caller need not copy or free.
const char* key_name(const juce::KeyPress& key) {
  static const KeyNames names = build_key_names();
  for (const auto& [code, name] : names)
    if (key.getKeyCode() == code) return name;
  return nullptr;
}

// Two lines give about 85.3; zero lines give a step of 0, which is not treated as unknown.
float wheel_step(int lines_per_notch) {
  if (lines_per_notch < 0) return kDefaultWheelStep;
  return static_cast<float>(lines_per_notch) * kWheelStepPerLine;
}

void restart_timer_grid(t_timer_grid& grid, double seconds, double now) {
  // NaN, infinity, zero and negative values all become 0, which take_due_timer_calls reads as
  // stopped. Otherwise seconds become milliseconds: 0.02 gives 20. So now must be in milliseconds
  // too.
  grid.interval = std::isfinite(seconds) && seconds > 0.0 ? seconds * 1000.0 : 0.0;
  grid.carry = 0.0;
  grid.last = now;
}

int take_due_timer_calls(t_timer_grid& grid, double now) {
  if (!(grid.interval > 0.0)) return 0;
  // The carry pulls the next due time forward, which keeps calls on the grid although ticks arrive
  // late. With interval 10, last 0 and a tick at 37, due is 10 and late 27: three calls are made
  // and 7 is carried, so the next is due at 37 + 10 - 7 = 40.
  const double due = grid.last + grid.interval - grid.carry;
  if (now < due) return 0;
  const double late = now - due;
  // The limit is applied before the conversion, so a very long delay over a tiny interval cannot
  // overflow the int.
  const int extra = static_cast<int>(std::fmin(std::floor(late / grid.interval), kMaxCatchUpCalls));
  grid.last = now;
  // Whatever the limit held back stays in the carry. With interval 10 and last 0, a tick at 75
  // makes 4 calls and carries 35; a tick at 76 then makes the other 3 and carries 6, so the next
  // is due at 80.
  grid.carry = late - grid.interval * extra;
  return extra + 1;
}

// Leaves the interval as it is, so the timer keeps running on a grid that now starts at now.
void drop_timer_backlog(t_timer_grid& grid, double now) {
  grid.last = now;
  grid.carry = 0.0;
}
