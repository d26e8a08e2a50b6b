// The polyphony manager's creator and its row of the class creator table.
#include "parameters/polyphony/polyphony_creators.h"

#include "parameters/polyphony/midi_polyphony_manager.h"

namespace {

constexpr ClassCreatorRow kRows[] = {
    class_creator_row<MidiPolyphonyManagerModule>("MidiPolyphonyManagerModule", 2, kReachCustom),
};

}  // namespace

ModuleRecord* create_midi_polyphony_manager(const char* creation_text) {
  return StandardModuleBridge<MidiPolyphonyManagerModule>::create(creation_text);
}

ClassCreatorRows polyphony_class_creator_rows() { return class_creator_rows(kRows); }
