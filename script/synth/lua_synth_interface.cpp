// The script synth interface: its lifecycle around one script-built graph, the block call, the
// special requests, the binding of the graph script, and the custom module types it registers.
#include "script/synth/lua_synth_interface.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "catalogue/categories.h"
#include "catalogue/creator_table.h"
#include "catalogue/scale_notes.h"
#include "modular/audio_in_source.h"
#include "modular/midi_events.h"
#include "modular/midi_state.h"
#include "modular/midimap.h"
#include "modular/module_tree.h"
#include "modular/parameter.h"
#include "modular/sync_ports.h"
#include "modular/type_repository.h"
#include "modules/analog/control/vn_amp.h"
#include "modules/analog/dynamics/compressor_limiter.h"
#include "modules/analog/dynamics/distortion.h"
#include "modules/analog/equalisers/parametric_eq.h"
#include "modules/analog/modulation/phaser.h"
#include "modules/analog/modulation/tremolo.h"
#include "modules/analog/modulation/wahs.h"
#include "modules/analog/oscillators/noise.h"
#include "modules/analog/oscillators/vn_sync_lfo.h"
#include "modules/guitar/guitar_strings.h"
#include "modules/guitar/soundboard.h"
#include "modules/guitar/string_machine.h"
#include "modules/midi_io/audio_ports.h"
#include "modules/midi_io/vn_polyvkey.h"
#include "modules/modal/electric_piano.h"
#include "modules/modal/mallet.h"
#include "modules/sequencers/transport.h"
#include "script/synth/buffered_gui_queue_writer.h"
#include "script/synth/graph/engine_queue.h"
#include "script/synth/lua_synth.h"
#include "script/synth/script_run_module.h"
#include "script/synth/synth_graph_lib.h"
#include "script/runtime/script_capabilities.h"

namespace {

// The load whose only effect is the graph reset that follows a load of the root.
constexpr const char* kEmptyRootState = "main_synth ls\n{\n}\n";
// The host's transport when it gives none: stopped at the start, 120 beats per minute.
constexpr HostTimeInfo kStoppedTransport{false, 0.0, 120.0};
// The greatest length whose value fits in 32 bits, the width in which moduleData hands it on.
constexpr uint64_t kLargestModuleData = 0xFFFFFFFFu;

// An extra type the builder offers; null creator: a class module of the creator table.
struct CustomType {
  // The type's name in the repository and, for a class row, also the key looked up in the creator
  // table.
  const char* key;
  // The port counts hold for rows with a creator of their own. The zeros of a class row are
  // replaced by the counts in the creator table.
  int inputs;
  int outputs;
  ModuleCreator recordCreator;
};

// The builder's extra types in registration order; a class row registers once its class is in
// the creator table.
constexpr CustomType kCustomTypes[] = {
    {"vn_sync_lfo", 0, 0, create_vn_sync_lfo},
    {"vn_noise", 0, 0, create_vn_noise},
    {"transport", 0, 0, create_transport},
    {"kaspin_custom_lfo", 0, 0, nullptr},
    {"ombrel_filter", 0, 0, nullptr},
    {"ombrel_stereo_crossfade", 0, 0, nullptr},
    {"ombrel_gain", 0, 0, nullptr},
    {"ombrel_modulation_hub", 0, 0, nullptr},
    {"kaspin_stereo_amp", 0, 0, nullptr},
    {"kaspin_noise_source", 0, 0, nullptr},
    {"kaspin_pitch_module", 0, 0, nullptr},
    {"scaler_module", 0, 0, nullptr},
    {"kaspin_midi_modulation_source", 0, 0, nullptr},
    {"res_2_input_mod", 0, 0, nullptr},
    {"res_mixer", 0, 0, nullptr},
    {"kaspin_stereo_volume", 0, 0, nullptr},
    {"drevik_eq", 0, 0, nullptr},
    {"drevik2_low_cut", 0, 0, nullptr},
    {"drevik_string_mixer", 0, 0, nullptr},
    {"drevik_slow_rms", 0, 0, nullptr},
    {"drevik_side_chain_mixer", 0, 0, nullptr},
    {"drevik_tone_modulation_amount", 0, 0, nullptr},
    {"drevik_2_strummer", 0, 0, nullptr},
    {"drevik_strummer_tx4", 0, 0, nullptr},
    {"drevik_strummer_tx4_tolm", 0, 0, nullptr},
    {"drevik_strummer_tx4_vandry", 0, 0, nullptr},
    {"drevik_2_chord_detector", 0, 0, nullptr},
    {"drevik_auto_chord", 0, 0, nullptr},
    {"drevik_auto_chord_immediate_refresh", 0, 0, nullptr},
    {"drevik_2_keyswitch", 0, 0, nullptr},
    {"drevik_sort_keyswitch", 0, 0, nullptr},
    {"drevik_mode_keyswitch", 0, 0, nullptr},
    {"midi_merger_4", 0, 0, nullptr},
    {"mallet_noise_source", 0, 0, nullptr},
    {"DirectModulationMatrixModule", 0, 0, nullptr},
    {"mallet_pitch_modulator", 0, 0, nullptr},
    {"mallet_post_polyphony_mixer", 0, 0, nullptr},
    {"stereo_volume_with_side_chain", 0, 0, nullptr},
    {"repeating_gate_signal", 0, 0, nullptr},
    {"mallet_sf4", 0, 0, create_mallet_sf4},
    {"electric_piano", 0, 0, create_electric_piano},
    {"tremolo_with_wave_mix", 0, 0, create_tremolo_with_wave_mix},
    {"saffrel_tremolo", 0, 0, create_saffrel_tremolo},
    {"dist_waveshaper_with_tone", 0, 0, nullptr},
    {"sync_phaser", 0, 0, create_sync_phaser},
    {"direct_sync_lfo", 0, 0, nullptr},
    {"direct_delay_fade_envelope", 0, 0, nullptr},
    {"auto_wah_minus_20_db", 0, 0, create_auto_wah_minus_20_db},
    {"smooth_stereo_selector", 0, 0, nullptr},
    {"vn_vadsr2", 0, 0, nullptr},
    {"multichannel_audio_in", 0, 0, nullptr},
    {"passthrough", 0, 0, create_passthrough},
    {"level_rms", 0, 0, nullptr},
    {"vn_amp_qm2", 7, 2, create_vn_amp_qm2},
    {"string_machine", 0, 0, create_string_machine_for_script},
    {"corvello_equalizer", 1, 1, create_corvello_equalizer},
    {"corvello_pitch_wheel_handler", 0, 0, nullptr},
    {"corvello_distortion", 1, 1, create_corvello_distortion},
    {"guitar_spring_reverb", 0, 0, nullptr},
    {"guitar_cabinet_2", 0, 0, nullptr},
    {"guitar_string_tx3", 0, 0, create_guitar_string_tx3},
    {"guitar_soundboard_tx3", 0, 0, create_guitar_soundboard_tx3},
    {"mixer_with_gain_3", 0, 0, nullptr},
    {"mixer_with_gain_4", 0, 0, nullptr},
    {"plain_gain", 0, 0, nullptr},
    {"midi_raw_input", 0, 0, nullptr},
    {"midi_raw_to_clean", 0, 0, nullptr},
    {"midi_to_cv_basic", 0, 0, nullptr},
    {"midi_polyphony_manager", 0, 0, nullptr},
    {"direct_midi_to_cv_basic", 0, 0, nullptr},
    {"one_sample_pitch_wheel_source", 0, 0, nullptr},
    {"midi_channel_selector", 0, 0, nullptr},
    {"midi_damper_pedal", 0, 0, nullptr},
    {"midi_all_notes_off", 0, 0, nullptr},
    {"midi_all_sound_off", 0, 0, nullptr},
    {"midi_prepared_input", 0, 0, nullptr},
    {"honest_polyvkey", 1, 3 * 32, create_honest_polyvkey}, // ports of its 32 voices at most
    {"midi_file_player_2", 0, 0, nullptr},
    {"multi_midi_file_player", 0, 0, nullptr},
    {"direct_param_proxy", 0, 0, nullptr},
    {"zub_st_compressor", 4, 2, create_zub_st_compressor},
};

// The row comes by value so that a class row can be completed in place from the creator table. A
// class that is not in the table is passed over without an error, and the remaining rows still
// register.
void register_custom_type(CTypeRepository& repository, CustomType type) {
  if (!type.recordCreator) {
    const ClassCreatorRow* row = class_creator_table().find(type.key);
    if (!row) return;
    type = {type.key, row->inputs, row->outputs, row->creator};
  }
  ZUBModuleTypeFill* entry = register_custom_module_type(repository, type.key, type.recordCreator);
  if (!entry) return;
  // Ports of one direction share one name, so they differ by position alone: vn_amp_qm2 gets seven
  // called In and two called Out.
  for (int i = 0; i < type.inputs; ++i) entry->addInput("In");
  for (int i = 0; i < type.outputs; ++i) entry->addOutput("Out");
}

// lua_cpcall passes a single pointer, so what the bound function needs travels in this struct on
// the caller's stack.
struct t_bind_call {
  LuaSynthInterface* owner;
  bool withFunction;
};

// The functions below run under lua_cpcall, so a script error never reaches a native frame.
void make_buffer_metatable(lua_State* state) {
  // luaL_newmetatable fills in nothing when the name is already registered and returns 0, so the
  // metatable is filled once per state. It pushes the table in both cases, hence the pop after it.
  if (luaL_newmetatable(state, kBufferTypeName)) fill_buffer_metatable(state);
  lua_pop(state, 1);
}

// Stores a table in the registry under the interface's address, which is the key a graph build
// uses to find the creation function and its library.
int bind_library_table(lua_State* state) {
  auto* call = static_cast<t_bind_call*>(lua_touserdata(state, 1));
  lua_pushlightuserdata(state, call->owner);
  lua_newtable(state);
  // Made here so that setting it later, outside protected mode, allocates nothing.
  if (call->withFunction) {
    // A placeholder that is no function: a build that finds it still there calls no script.
    lua_pushboolean(state, 0);
    lua_setfield(state, -2, "synthCreationFunction");
  }
  push_synth_graph_lib(state, call->owner);
  lua_setfield(state, -2, "synthGraphLib");
  // Takes the address and the table off the stack together, which is why the address was pushed
  // before the table was filled.
  lua_rawset(state, LUA_REGISTRYINDEX);
  make_buffer_metatable(state);
  // Comes last, when the library and the buffer metatable are already in the state.
  seal_script_state(state);
  return 0;
}

// The library becomes a global made without an owner, while the interface itself is stored in the
// registry under kInterfaceRegistryKey.
int register_plain_library(lua_State* state) {
  auto* owner = static_cast<LuaSynthInterface*>(lua_touserdata(state, 1));
  lua_pushlightuserdata(state, owner);
  lua_setfield(state, LUA_REGISTRYINDEX, kInterfaceRegistryKey);
  push_synth_graph_lib(state, nullptr);
  lua_setglobal(state, "synthGraph");
  make_buffer_metatable(state);
  seal_script_state(state);
  return 0;
}

}  // namespace

void register_lua_synth_custom_types(CTypeRepository& repository) {
  for (const CustomType& type : kCustomTypes) register_custom_type(repository, type);
}

// Lists each row's key, also those of class rows that register_custom_type passed over, so a key
// in this list need not be in the repository.
std::vector<std::string> lua_synth_custom_type_keys() {
  std::vector<std::string> keys;
  for (const CustomType& type : kCustomTypes) keys.emplace_back(type.key);
  return keys;
}

// A repository handed in is borrowed and used as it is. Without one the interface makes its own,
// fills it with the standard types and then the custom ones, and deletes it at the end.
LuaSynthInterface::LuaSynthInterface(CTypeRepository* repository)
    : syncPort_(std::make_unique<ZubSyncInputPort>()), repository_(repository) {
  if (repository_) return;
  repository_ = new CTypeRepository();
  ownsRepository_ = true;
  register_all_module_types(*repository_);
  register_lua_synth_custom_types(*repository_);
}

LuaSynthInterface::~LuaSynthInterface() {
  // An owner that forgot to release leaks no graph.
  release();
  // After release, because the graph was built with this repository.
  if (ownsRepository_) delete repository_;
}

// The pointer leads into the map, so registering the same name again changes what it shows.
const LuaSynthInterface::SubSynthFunctions* LuaSynthInterface::findSubSynthType(
    const std::string& name) const {
  const auto found = subSynthTypes_.find(name);
  return found == subSynthTypes_.end() ? nullptr : &found->second;
}

// --- lifecycle ---

bool LuaSynthInterface::prepare(float samplingRate) {
  // A second prepare replaces the graph: release the first so nothing leaks.
  release();
  // The synth takes the script state known at this moment, so a script has to be bound before
  // prepare. Without a state the graph build fails.
  synth_ = new LuaSynth(this, scriptState_, repository_);
  guiWriter_ = new BufferedGuiQueueWriter();
  synthQueue_ = new ZubSimpleSynthQueue();
  midiState_ = create_midi_state();
  // On this and the next failure the objects made so far stay allocated. The following release,
  // from a new prepare or the destructor, frees them, and until then graphReady_ keeps the blocks
  // silent.
  if (!midiState_) return false;
  midi_state_select_channel(midiState_, 0);
  // Omni makes the graph listen on all channels, whatever channel was selected before.
  midi_state_set_omni(midiState_, 1);
  // The rate loses its fraction here, and reset compares in the same way.
  graphReady_ = synth_->initialize(static_cast<int>(samplingRate), guiWriter_, synthQueue_,
                                   midiState_, syncPort_.get());
  if (!graphReady_) return false;
  synth_->loadModulePreset(1, kEmptyRootState);
  return true;
}

// The graph goes first, while the writer, the queue and the MIDI state it was initialized with
// still exist. Clearing the pointers makes a further call do nothing, which prepare, reset and the
// destructor rely on.
void LuaSynthInterface::release() {
  if (synth_) synth_->destroyGraph();
  delete synth_;
  delete guiWriter_;
  delete synthQueue_;
  if (midiState_) free_midi_state(midiState_);
  synth_ = nullptr;
  guiWriter_ = nullptr;
  synthQueue_ = nullptr;
  midiState_ = nullptr;
  graphReady_ = false;
}

void LuaSynthInterface::reset(float samplingRate) {
  if (!synth_) return;
  // Whole rates are compared, so 48000.4 against a graph running at 48000 causes no rebuild.
  if (static_cast<int>(samplingRate) != synth_->rate()) {
    // Saved before release destroys the graph, so that the rebuilt one gets its parameters back.
    const std::string saved = graphReady_ ? synth_->saveModulePreset(1) : std::string();
    release();
    prepare(samplingRate);
    // When the graph cannot be built at the new rate, there is nothing to load into, and process
    // gives silence from here on.
    if (!graphReady_) return;
    synth_->loadModulePreset(1, saved);
  }
  if (graphReady_) synth_->reset();
}

// --- the block ---

namespace {

constexpr uint8_t kControlChange = 0xB0, kAllSoundOff = 120, kAllNotesOff = 123;

bool is_controller(const MidiEvent& event, uint8_t controller) {
  // The low four bits of the status are the channel and are masked away: 0xB3, a control change on
  // the fourth channel, becomes 0xB0 and matches.
  return (event.status & 0xF0) == kControlChange && event.data1 == controller;
}

}  // namespace

// Hands the synth the events from the frame from up to, but not including, the frame to, with
// times counted from the piece's start. In a piece from 100 to 256 an event at 130 gets offset 30,
// and one at 256 waits. The index next belongs to the caller and carries on over the pieces, so no
// event is fed twice.
void LuaSynthInterface::feedEvents(const MidiEventBuffer& events, uint64_t& next, uint64_t from,
                                   uint64_t to) {
  midi_state_clear_block(midiState_);
  // The release waits for a piece that has frames, so an empty block does not use it up.
  if (releasePending_ && to > from) {
    // What MIDI modules hold of keys and pedals (a reset keeps their tables) is let go too.
    constexpr int kSustain = 64;
    // On each channel the pedal is lifted before All Notes Off, as a held pedal could keep the
    // notes sounding. These 32 events enter at offset 0 ahead of the piece's own, so a note struck
    // at its first frame is not ended by them.
    for (int channel = 0; channel < 16; ++channel)
      for (int controller : {kSustain, int{kAllNotesOff}})
        midi_state_add_event(midiState_, 0, kControlChange | channel, controller, 0);
    releasePending_ = false;
  }
  for (; next < events.size(); ++next) {
    const MidiEvent& event = events.at(next);
    // Stopping at the first later event relies on the buffer being in order of time.
    if (event.time >= to) break;
    if (event.time < from) continue;
    midi_state_add_event(midiState_, static_cast<unsigned int>(event.time - from), event.status,
                         event.data1, event.data2);
  }
}

// Shared by a state load and the soft reset. The flag has the next piece with frames send the
// releases, because a reset alone does not clear what the MIDI modules hold.
void LuaSynthInterface::startFromRest() {
  midi_state_rest_controllers(midiState_);
  releasePending_ = true;
  synth_->reset();
}

// The reset cuts the sound from one sample to the next, so a short fall starts from the last
// samples put out and hides the step.
void LuaSynthInterface::soundOff() {
  synth_->reset();
  fall_.start(lastSample_, static_cast<uint64_t>(kSampleFallSeconds * synth_->rate()));
}

void LuaSynthInterface::fallFromLastSamples(float** outputs, uint64_t frames) {
  // The fall is added before the last samples are noted, so a second cut during a fall starts from
  // what was really put out.
  fall_.addTo(outputs, 2, frames);
  // An empty piece has no last sample. Reading one would index before the buffer, so the earlier
  // values are kept.
  if (frames == 0) return;
  for (int c = 0; c < 2; ++c) lastSample_[c] = outputs[c][frames - 1];
}

void LuaSynthInterface::silence(float** outputs, uint64_t frames) const {
  std::memset(outputs[0], 0, frames * sizeof(float));
  std::memset(outputs[1], 0, frames * sizeof(float));
}

// Renders one stretch of the block in a fixed order: events, clock, synth, then the fall on top.
// Outputs and inputs are shifted by from, which matches the event offsets counted from the piece's
// start.
void LuaSynthInterface::renderPiece(const MidiEventBuffer& events, uint64_t& next,
                                    float** inputs, float** outputs, uint64_t from, uint64_t to,
                                    uint64_t inputChannels) {
  const uint64_t frames = to - from;
  feedEvents(events, next, from, to);
  // The clock moves by the piece and not by the block, so its steps add up to the block however
  // often that is cut.
  syncPort_->advance(static_cast<int>(frames), static_cast<float>(synth_->rate()));
  float* out[2] = {outputs[0] + from, outputs[1] + from};
  if (!inputs) {
    synth_->process(midiState_, out, static_cast<int>(frames), nullptr);
  } else {
    FloatBufferAudioInSource source;
    // With two channels a missing right input takes the left one's signal. With another count each
    // input keeps its own channel, a missing one stays null and those past kChannels are left out.
    if (inputChannels == 2) {
      source.channels[0] = inputs[0] + from;
      source.channels[1] = (inputs[1] ? inputs[1] : inputs[0]) + from;
    } else {
      for (uint64_t c = 0; c < inputChannels && c < FloatBufferAudioInSource::kChannels; ++c)
        source.channels[c] = inputs[c] ? inputs[c] + from : nullptr;
    }
    synth_->process(midiState_, out, static_cast<int>(frames), &source);
  }
  fallFromLastSamples(out, frames);
}

bool LuaSynthInterface::process(MidiEventBuffer* inputEvents, MidiEventBuffer*, float** inputs,
                                float** outputs, uint64_t frames, uint64_t inputChannels,
                                uint64_t, const HostTimeInfo* timeInfo) {
  // Without both outputs and an event buffer nothing is touched, not even to write silence.
  if (!outputs || !outputs[0] || !outputs[1] || !inputEvents) return true;
  if (!graphReady_) {
    silence(outputs, frames);
    return true;
  }
  // The reports of the previous block are dropped here, so reportedValues shows those gathered
  // since this block began.
  guiWriter_->clear();
  syncPort_->setSource(timeInfo ? timeInfo : &kStoppedTransport);
  const ScriptBlockDeadline deadline(static_cast<double>(frames), synth_->rate());
  // The keyboards close their gates for All Notes Off at the start of a block, and All Sound
  // Off (controller 120, any channel) starts the graph from rest: the block runs in pieces that
  // start at either, so that a note struck just before one in the block ends too. Before any
  // other event, one that follows All Sound Off, or All Notes Off that follows All Notes Off, has
  // nothing left to end: a host's panic on every channel, or a burst of them, costs one reset
  // and one piece. The events are walked once.
  const MidiEventBuffer& events = *inputEvents;
  // The block is rendered up to done, and next is the first event not yet fed. With 256 frames,
  // All Sound Off at 100 on several channels and a note at 120, the pieces are 0 to 100 and 100 to
  // 256 with one reset between them.
  uint64_t done = 0, next = 0;
  enum class Ended { kNothing, kNotes, kSound } ended = Ended::kNothing;
  for (uint64_t i = 0; i < events.size() && events.at(i).time < frames; ++i) {
    const MidiEvent& event = events.at(i);
    const bool soundOffHere = is_controller(event, kAllSoundOff);
    if (!soundOffHere && !is_controller(event, kAllNotesOff)) {
      // Another event may have started something, so the next off message has to count again.
      ended = Ended::kNothing;
      continue;
    }
    // All Sound Off still acts after All Notes Off, since released notes may go on ringing. The
    // other way round nothing is left to end.
    if (ended == Ended::kSound || (ended == Ended::kNotes && !soundOffHere)) continue;
    // An off message at the frame already reached makes no empty piece. At frame 0 the fall then
    // starts from the last samples of the block before.
    if (event.time > done)
      renderPiece(events, next, inputs, outputs, done, event.time, inputChannels);
    // The maximum keeps done from moving back if an event carries an earlier time than the one
    // before it.
    done = std::max<uint64_t>(done, event.time);
    if (soundOffHere) soundOff();
    ended = soundOffHere ? Ended::kSound : Ended::kNotes;
  }
  // Renders what follows the last cut, or the whole block when there was none. A block of 0 frames
  // still makes one empty piece, so the synth is called for it too.
  if (frames > done || frames == 0)
    renderPiece(events, next, inputs, outputs, done, frames, inputChannels);
  return true;
}

// Without a synth and its queue, the message goes to a NoOpSynthQueue made for this one call.
void LuaSynthInterface::postMessage(const t_message& message) {
  if (!synth_ || !synthQueue_) {
    NoOpSynthQueue().write(message);
    return;
  }
  // The writer is the one thread that frees what the blocks hand back.
  synth_->releaseTexts();
  // Must follow the release of texts: LuaSynth sizes its ring of returned texts on that order, one
  // place more than the queue holds.
  synthQueue_->write(message);
}

// --- special requests ---

int LuaSynthInterface::loadState(const char* text) {
  // The graph starts from rest whatever the load answers, and the load's own result is passed on.
  if (!text) return -1;
  const int result = synth_->loadModulePreset(1, text);
  startFromRest();
  return result;
}

int LuaSynthInterface::saveState(char* buffer, uint64_t* capacity) {
  if (!buffer || !capacity || *capacity == 0) return -1;
  // Saving builds strings and may run out of memory. The exception is turned into -1 here and does
  // not reach the host.
  try {
    // A saved graph is never empty: it holds at least the root's block.
    const std::string text = synth_->saveModulePreset(1);
    // The closing zero needs a place as well: a text of 99 characters fits a capacity of 100,
    // while one of 100 is refused and the buffer stays as it was.
    if (text.empty() || text.size() >= *capacity) return -1;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    buffer[*capacity - 1] = 0;
    return 0;
  } catch (...) {
    return -1;
  }
}

// The three number kinds call their setters directly and the others go through the general
// dispatch. The answer is 0 in each case, so it does not tell whether the module or parameter
// exists.
int LuaSynthInterface::setModuleParameter(const t_message* message) {
  if (!message) return 0;
  switch (message->kind) {
    case kMessageMidiFloat:
      synth_->setParameterMidi(message->module_id, message->parameter_id, message->value.as_float);
      break;
    case kMessagePhysical:
      synth_->setParameterValue(message->module_id, message->parameter_id,
                                message->value.as_float);
      break;
    case kMessageMidiInt:
      synth_->setParameterMidiInt(message->module_id, message->parameter_id,
                                  message->value.as_int);
      break;
    default: {
      // The caller's message is const, so dispatch works on a copy.
      t_message copy = *message;
      synth_->dispatchMessage(copy);
    }
  }
  return 0;
}

// The message is both question and answer: its kind on entry chooses between the physical value
// and the module's own answer, and the value is written back into it.
int LuaSynthInterface::getModuleParameter(t_message* message) {
  if (!message) return -1;
  ModuleRecord* record = synth_->moduleAt(message->module_id);
  const int answer = !record ? -1
                     : message->kind == kMessagePhysical
                         ? module_query_parameter(record, message->parameter_id, message)
                         : record->get_parameter(record, message->parameter_id, message);
  if (answer == 0) return 0;
  // A failed query leaves a defined integer 0 in the message, so a caller that ignores the -1 does
  // not read its own question back as a value.
  message->kind = kMessageMidiInt;
  message->value.as_int = 0;
  return -1;
}

// 0 stands for not found, whether the query, its name, the module or the parameter is missing.
int LuaSynthInterface::findParameter(const ModuleParameterQuery* query) {
  if (!query || !query->parameterName) return 0;
  ModuleRecord* record = synth_->moduleAt(query->moduleId);
  Parameter* parameter = record ? module_find_parameter_by_name(record, query->parameterName)
                                : nullptr;
  return parameter ? parameter->getId() : 0;
}

int LuaSynthInterface::parameterScaleNote(ParameterScaleQuery* query) {
  if (!query) return 0;
  ModuleRecord* record = synth_->moduleAt(query->moduleId);
  const Parameter* parameter = record ? module_find_parameter(record, query->parameterId) : nullptr;
  // The note is written in each case where the module was looked up, as null when the parameter is
  // missing, so no older pointer is left in the query. The text depends on the scale asked for.
  query->note = parameter ? parameter_scale_note(record->type_key, parameter->getName(),
                                                 query->physical ? ParameterScale::Physical
                                                                 : ParameterScale::Midi)
                          : nullptr;
  return query->note ? 1 : 0;
}

// Hands out the writer's own storage and the number of entries. They must be read before the next
// block, which clears them, and before release, which deletes the writer.
int LuaSynthInterface::reportedValues(const void** entries) {
  if (!guiWriter_ || !entries) return 0;
  *entries = &guiWriter_->at(0);
  return static_cast<int>(guiWriter_->size());
}

int LuaSynthInterface::registerScriptLibrary(lua_State* state) {
  // Kept even when it is null or the registration below fails. It takes effect at the next prepare
  // and leaves a running graph alone.
  scriptState_ = state;
  // A failed registration leaves its message, which nobody reads.
  if (state && lua_cpcall(state, register_plain_library, this) != 0) lua_pop(state, 1);
  return 0;
}

// Expects the creation function on top of the stack, if there is one, and leaves it there on
// success. Binding without a function sets up the library alone.
int LuaSynthInterface::bindGraphLibrary(lua_State* state) {
  if (!state) return -1;
  scriptState_ = state;
  // The stack height is tested first, since index -1 is not valid on an empty stack.
  t_bind_call call{this, lua_gettop(state) > 0 && lua_isfunction(state, -1)};
  if (lua_cpcall(state, bind_library_table, &call) != 0) {
    // Takes off the error message that the failed protected call pushed.
    lua_pop(state, 1);
    return 0;
  }
  if (!call.withFunction) return 0;
  // The field exists already, so this assignment allocates nothing and cannot raise.
  lua_pushlightuserdata(state, this);
  lua_rawget(state, LUA_REGISTRYINDEX);
  // The function lies just below the table that was fetched. A copy is stored, so after the last
  // pop the stack is as the caller left it.
  lua_pushvalue(state, -2);
  lua_setfield(state, -2, "synthCreationFunction");
  lua_pop(state, 1);
  return 0;
}

// The data is a module path, a newline and then raw bytes: the 9 bytes of "main\nABCD" name the
// module main and give it 9 - 4 - 1 = 4 bytes. The answer is 1 when the module took them, -2 when
// it declined, -1 for a bad form or an unknown module and 0 when there is no input.
int LuaSynthInterface::moduleData(const char* bytes, const uint64_t* count) {
  if (!bytes || !count || *count == 0) return 0;
  // The search goes by count and not by a closing zero, because the bytes after the path may hold
  // zeros.
  const void* found = std::memchr(bytes, '\n', *count);
  if (!found) return -1;
  const uint64_t newline = static_cast<const char*>(found) - bytes;
  // A zero inside the path is refused, since the string built by length would carry it into the
  // lookup.
  if (std::memchr(bytes, 0, newline)) return -1;
  ModuleRecord* record = synth_->findModuleByPath(std::string(bytes, newline));
  if (!record) return -1;
  const uint64_t length = *count - newline - 1;
  if (length > kLargestModuleData) return -1;
  const int answer = record->special_request(record, kCapabilityDataBuffer, bytes + newline + 1,
                                             static_cast<int>(length));
  return answer ? 1 : -2;
}

// Without a built graph a request that needs one gets its failure answer, -1 or 0 depending on the
// request. Those that register or bind something work at any time, as they have to come before
// prepare.
int LuaSynthInterface::specialRequest(int code, void* data, uint64_t* size) {
  namespace request = special_request;
  // Requests on the graph need one that was built.
  const bool ready = synth_ && graphReady_;
  switch (code) {
    case request::kLoadState:
      return ready ? loadState(static_cast<const char*>(data)) : -1;
    case request::kSaveState:
      return ready ? saveState(static_cast<char*>(data), size) : -1;
    case request::kSetModuleParameter:
      return ready ? setModuleParameter(static_cast<const t_message*>(data)) : 0;
    case request::kGetModuleParameter:
      return ready ? getModuleParameter(static_cast<t_message*>(data)) : -1;
    case request::kSoftReset:
      if (ready) startFromRest();
      return 0;
    // A null path answers 0, which differs from the -1 for a path that leads to no module.
    case request::kFindModule: {
      if (!data) return 0;
      ModuleRecord* record =
          ready ? synth_->findModuleByPath(static_cast<const char*>(data)) : nullptr;
      return record ? record->module_id : -1;
    }
    case request::kFindParameter:
      return ready ? findParameter(static_cast<const ModuleParameterQuery*>(data)) : 0;
    case request::kParameterScaleNote:
      return ready ? parameterScaleNote(static_cast<ParameterScaleQuery*>(data)) : 0;
    // Needs no built graph: reportedValues tests for the writer itself, so after a failed build it
    // can still answer.
    case request::kReportedValues:
      return reportedValues(static_cast<const void**>(data));
    case request::kRegisterScriptLibrary:
      return registerScriptLibrary(static_cast<lua_State*>(data));
    case request::kRegisterSubSynthType: {
      const auto* type = static_cast<const SubSynthType*>(data);
      if (!type || !type->name) return -1;
      // A name registered before gets the new pair of functions in place of the old one.
      subSynthTypes_[type->name] = {type->creator, type->destroyer};
      return 0;
    }
    case request::kBindGraphLibrary:
      return bindGraphLibrary(static_cast<lua_State*>(data));
    // Here size is the number of bytes given, whereas for kSaveState it is the room in the
    // caller's buffer.
    case request::kModuleData:
      return ready ? moduleData(static_cast<const char*>(data), size) : -1;
    default:
      return 0;
  }
}
