// Editor drawing costs: a command list of 1000 mixed operations onto an 800 x 600 image, text
// measurement through the script function, one paint of the example editor (which must stay
// under 4 ms, a quarter of a 60 Hz frame), and a text field's layout of a long word. Times per
// operation are in the per_op column.
#include "benchmarks/bench_counters.h"
#include "editor/fonts.h"
#include "editor/freetype_look_and_feel.h"
#include "editor/graphics_commands.h"
#include "editor/lua_component.h"
#include "editor/script_objects.h"
#include "editor/text_field.h"
#include "tests/support/tree_paths.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr int kOperations = 1000;

// The framework and the editor look-and-feel, once for the program.
void start_framework() {
  static juce::ScopedJuceInitialiser_GUI framework;
  static FreetypeLookAndFeel look;
  juce::LookAndFeel::setDefaultLookAndFeel(&look);
}

// Ten kinds of operation in turn, spread over the image; the text is keyed, as editors draw it.
const char* kMixedList = R"(
  local font = createFont(FONT, 0, 14)
  local picture = picture
  local kinds = {
    function(x, y) return {250, x, y, 40, 30, 200, 60, 60, 255} end,
    function(x, y) return {251, x, y, 40, 30, 60, 60, 200, 255, 20, 20, 20, 255} end,
    function(x, y) return {260, x, y, 40, 30, 90, 200, 90, 255, 6} end,
    function(x, y) return {210, x, y, 40, 30, 220, 220, 220, 255, 2, 6} end,
    function(x, y) return {100, x, y, x + 40, y + 30, 255, 255, 255, 255, 1.5} end,
    function(x, y) return {110, x, y, 60, 255, 255, 0, 255, 1, 2} end,
    function(x, y) return {500, x, y, 36, 36, 240, 160, 40, 255, 4, -2.3, 1.0} end,
    function(x, y) return {270, x, y, 36, 36, 80, 80, 90, 255, 0, 4.0} end,
    function(x, y) return {300, picture, x, y, 32, 32, 0, 0, 16, 16, 200} end,
    function(x, y) return {410, x, y, 80, 230, 230, 230, 255, 'Label', 1, font, 0, 0, 1, 'label'} end,
  }
  local list = {}
  for i = 1, OPERATIONS do
    local x, y = (i * 37) % 760, (i * 53) % 570
    list[i] = kinds[(i - 1) % #kinds + 1](x, y)
  end
  mixedList = list
)";

constexpr const char* kFontFile = KESTREL_DEJAVU_FONTS "/DejaVuSansMono.ttf";

// A run without the font would time text that draws nothing.
bool font_installed(benchmark::State& state) {
  if (std::filesystem::is_regular_file(kFontFile)) return true;
  state.SkipWithError((std::string(kFontFile) + " is missing: install Debian's fonts-dejavu-core").c_str());
  return false;
}

class ScriptState {
 public:
  ScriptState() : state_(luaL_newstate()) {
    luaL_openlibs(state_);
    register_bitmap_metatable(state_);
    register_font_metatable(state_);
    lua_register(state_, "createFont", create_font);
    lua_register(state_, "measureText", measure_text);
    lua_pushstring(state_, KESTREL_DEJAVU_FONTS "|DejaVu Sans Mono");
    lua_setglobal(state_, "FONT");
  }
  ~ScriptState() { lua_close(state_); }
  lua_State* get() const { return state_; }

 private:
  lua_State* state_;
};

void command_list_of_mixed_operations(benchmark::State& state) {
  if (!font_installed(state)) return;
  start_framework();
  ScriptState script;
  juce::Image picture(juce::Image::ARGB, 16, 16, true);
  picture.clear(picture.getBounds(), juce::Colours::orange.withAlpha(0.8f));
  push_bitmap_object(script.get(), picture);
  lua_setglobal(script.get(), "picture");
  lua_pushinteger(script.get(), kOperations);
  lua_setglobal(script.get(), "OPERATIONS");
  if (luaL_dostring(script.get(), kMixedList) != 0) {
    state.SkipWithError(lua_tostring(script.get(), -1));
    return;
  }
  juce::Image target(juce::Image::ARGB, 800, 600, true);
  juce::Graphics graphics(target);
  TextImageCache cache;
  lua_getglobal(script.get(), "mixedList");
  for (auto _ : state) {
    if (!execute_command_list(script.get(), graphics, cache)) {
      state.SkipWithError(lua_tostring(script.get(), -1));
      return;
    }
  }
  state.counters["per_op"] = time_per_unit(kOperations);
}
BENCHMARK(command_list_of_mixed_operations)->Unit(benchmark::kMillisecond);

void measure_text_call(benchmark::State& state) {
  if (!font_installed(state)) return;
  start_framework();
  ScriptState script;
  luaL_dostring(script.get(), "font = createFont(FONT, 0, 15)");
  lua_State* lua = script.get();
  for (auto _ : state) {
    lua_getglobal(lua, "measureText");
    lua_pushstring(lua, "A label of a few words, broken over lines");
    lua_pushnumber(lua, 120);
    lua_pushinteger(lua, 2);
    lua_getglobal(lua, "font");
    lua_pcall(lua, 4, 2, 0);
    benchmark::DoNotOptimize(lua_tointeger(lua, -1));
    lua_settop(lua, 0);
  }
  state.counters["per_op"] = time_per_unit(1.0);
}
BENCHMARK(measure_text_call)->Unit(benchmark::kMicrosecond);

// The framework's layout of a multi-line field 2 pixels wide holding one word of range(0) 'W's,
// as showTextField makes it: each setText lays the text out twice (its height and its right
// edge), and a word wider than the field again from each line it breaks onto. per_glyph is the
// time of one glyph of the layout work a pass counts (kTextFieldLayoutBound).
void text_field_layout_of_a_long_word(benchmark::State& state) {
  start_framework();
  TabAwareTextEditor field;
  field.setIndents(0, 0);
  field.setScrollbarsShown(false);
  field.setMultiLine(true, true);
  field.setBounds(0, 0, 6, 20);
  const juce::String word = juce::String::repeatedString("W", static_cast<int>(state.range(0)));
  for (auto _ : state) {
    field.setText(word, false);
    field.clear();
  }
  state.counters["glyphs"] = static_cast<double>(field.layoutWork(word, field.getFont()));
  state.counters["per_glyph"] = time_per_unit(2.0 * state.counters["glyphs"]);
}
BENCHMARK(text_field_layout_of_a_long_word)
    ->RangeMultiplier(2)
    ->Range(64, 4096)
    ->Unit(benchmark::kMillisecond);

// One paint of the example editor at its default size, text images cached as on screen.
void example_editor_paint(benchmark::State& state) {
  start_framework();
  const std::string start = std::string("package.path = [[") + KESTREL_EXAMPLE_SUPPORT + "/?.lua;" +
                            KESTREL_TEST_FIXTURES + "/editor/example_stand_ins/?.lua;]] .. "
                            "package.path require 'app'";
  auto editor = std::make_unique<LuaComponent>(nullptr, nullptr, start.c_str(), 0, 0);
  juce::Image target(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
  for (auto _ : state) {
    juce::Graphics graphics(target);
    editor->paint(graphics);
  }
  state.counters["per_op"] = time_per_unit(1.0);
}
BENCHMARK(example_editor_paint)->Unit(benchmark::kMillisecond);

}  // namespace
