// The polyphony manager's row of the class creator table.
#include "parameters/polyphony/polyphony_creators.h"

#include "parameters/polyphony/midi_polyphony_manager.h"

namespace {

constexpr ClassCreatorRow kRows[] = {
    class_creator_row<MidiPolyphonyManagerModule>("MidiPolyphonyManagerModule", 2, kReachCustom),
};

}  // namespace

ClassCreatorRows polyphony_class_creators() { return class_creator_rows(kRows); }
