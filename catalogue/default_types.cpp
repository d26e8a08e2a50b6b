// The category "Default": descriptive entries without factories whose keys stay reserved.
#include "catalogue/categories.h"
#include "catalogue/registration.h"
#include "modular/type_repository.h"
#include "modules/midi_io/audio_ports.h"

using namespace catalogue;

namespace {
// The mover has no module: its ids live here only.
constexpr int kMoverOnId = 1;
// The panel's slider and the "level" message row both take this constant, so renumbering it here
// moves them together. It has to stay different from kMoverOnId, or the two rows would describe
// one parameter.
constexpr int kMoverLevelId = 2;
}  // namespace

void register_default_types(ZUBTypeRepositoryFill& repository) {
  ZUBCategoryFill& category = *repository.category("Default");
  // Designated initialisers have to follow the order in which TypeEntry declares its members, and
  // a member left out takes its default. None of these entries names a creator; `audio_send` also
  // leaves out the title and clears `titled`.
  const TypeEntry entries[] = {
      {.key = "mover",
       .title = "Mover",
       .help = "???",
       .constants = {kSamplingRate, float_constant("Resonance Freq", 3.0f, 0.5f, 10.0f),
                     float_constant("Q Factor", 0.1f, 0.001f, 10.0f)},
       .messages = {{kMoverOnId, "on", "Make the mover moving..."},
                    {kMoverLevelId, "level", "Don't...."}},
       .panel = PanelLayout(70)
                    .element("SLIDER", kMoverLevelId, 0, 127, "120")
                    .element("CLEAR_SQUARE_BUTTON", kMoverOnId, 0, 3)
                    .str()},
      {.key = "mult", .title = "Mult", .help = "", .constants = standard_constants()},
      {.key = "audio_send",
       .messages = {{kAudioOutOnId, "On/Off", "Switch the output on or off"}},
       .panel = on_switch_panel(),
       .titled = false},
  };
  register_types(category, entries);
}
