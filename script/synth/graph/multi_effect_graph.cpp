// The multi-effect's inner graph: the 25 effect slots with their wiring, presets and control
// targets, the shared delay lines, and the chunk routine that runs only the selected slot.
#include "script/synth/graph/multi_effect_graph.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <sstream>
#include <string>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/module_tree.h"
#include "modules/analog/distortion.h"
#include "modules/analog/phaser.h"
#include "modules/analog/ping_pong_delay.h"
#include "modules/analog/reverberator.h"
#include "modules/analog/selector.h"
#include "modules/analog/sync_chorus.h"
#include "modules/analog/tremolo.h"
#include "modules/analog/wahs.h"
#include "modules/classes/dist_waveshaper_with_tone.h"
#include "modules/classes/equalisers.h"
#include "modules/midi_io/audio_ports.h"
#include "modules/sequencers/transport.h"

namespace {

// What feeds one input of an effect: output 1 or 3 of the clock, the left or right audio input,
// or audio input k into voice k of a two-voice effect.
enum class Feed { None, Clock1, Clock3, Left, Right, PerVoice };
using Feeds = std::array<Feed, 4>;
using Targets = std::array<int, MultiEffectImp::kControls>;  // Param1..Param3's parameter ids

// Position n of a feed list stands for input n + 1, and entries left out become Feed::None. Here
// clock output 1 goes to input 1, left to input 2, right to input 3, and input 4 stays
// unconnected.
constexpr Feeds kClockedStereo = {Feed::Clock1, Feed::Left, Feed::Right};
// The two clock outputs go to inputs 1 and 2 of the effect; input 3 differs by voice, the first
// taking the left signal and the second the right.
constexpr Feeds kClockedPerVoice = {Feed::Clock1, Feed::Clock3, Feed::PerVoice};
constexpr Feeds kPerVoice = {Feed::PerVoice};
constexpr Feeds kClockPairStereo = {Feed::Clock1, Feed::Clock3, Feed::Left, Feed::Right};
constexpr Feeds kStereo = {Feed::Left, Feed::Right};

// A preset: the state text's header line and its name/value pairs.
struct Preset {
  // Null for a type that keeps its defaults; loadPresets tests it before the pairs are read.
  const char* header;
  const char* pairs;
};

// One row of the table that addEffect turns into a module. The slot is stored in the row because
// row order and slot numbers differ: row 16 describes slot 17.
struct SlotDesign {
  int slot;
  const char* name;
  ModuleCreator creator;  // null: a delay on the shared lines
  const char* init;
  // Decides how the module is added and how feedSelector finds its two output channels; addEffect
  // rejects a module with another voice count.
  int voices;
  Feeds feeds;
  Targets targets;
  int syncId;  // 0: none
  Preset preset;  // null header: the type's defaults
};

// Gives the class-based equaliser the plain creator signature that the table stores.
ModuleRecord* create_effect_eq_3(const char* text) {
  return StandardModuleBridge<EffectEq3>::create(text);
}

// The pairs are split at whitespace, so each literal that is continued must end in a space.
// Without the one after "steps_param 0" the text would read "0delay", and each name after it would
// be taken for a value.
constexpr const char* kChorusA =
    "clock_source_param 0 tempo_coarse_param 35 tempo_fine_param 0 steps_param 0 "
    "delay 0.00313981 mix 0.5 spread 0.5 depth 0.000554384 feedback 0.0160206 mode 1";
constexpr const char* kChorusB =
    "clock_source_param 0 tempo_coarse_param 35 tempo_fine_param 0 steps_param 0 "
    "delay 0.00313981 mix 0.5 spread 0.826772 depth 0.000554384 feedback 0.0160206 mode 1";
constexpr const char* kFlangerA =
    "clock_source_param 0 tempo_coarse_param 5 tempo_fine_param 4 steps_param 0 "
    "delay 0.009477 mix 0.5 spread 0.5 depth 0.0140096 feedback 0.646592 mode 2";
constexpr const char* kFlangerB =
    "clock_source_param 0 tempo_coarse_param 5 tempo_fine_param 4 steps_param 0 "
    "delay 0.009477 mix 0.5 spread 0.893701 depth 0.0140096 feedback 0.646592 mode 0";
constexpr const char* kVibrato =
    "clock_source_param 0 tempo_coarse_param 160 tempo_fine_param 0 steps_param 0 "
    "delay 0.0054549 mix 1 spread 1 depth 0.000241285 feedback 0.0160206 mode 2";
constexpr const char* kPingPong =
    "steps_param 0 delay 22050 feedback 0.390625 cutoff 3309.29 angle 0.85 dry 1.0 wet 0.5 "
    "sync 0 bypass 0";
constexpr const char* kDigital =
    "steps_param 0 delay 22050 feedback 0.33 cutoff 13962.1 angle 0.5 dry 1.0 wet 0.5 "
    "sync 0 bypass 0";
constexpr const char* kTape =
    "steps_param 0 delay 22050 feedback 0.484375 cutoff 500.0 angle 0.5 dry 1.0 wet 0.5 "
    "sync 0 bypass 0";
constexpr const char* kTremoloMono =
    "on_off 1 speed 240.0 depth 0.5 mono_stereo 0 wave_mix 0.5";
constexpr const char* kTremoloStereo =
    "on_off 1 speed 240.0 depth 0.5 mono_stereo 1 wave_mix 0.5";
constexpr const char* kAutoWah2 =
    "on_off 1 cutoff 972.6 resonance 4.21163 depth 1 env_follow_freq 20 filter_selector 5";
constexpr const char* kAutoWah3 =
    "on_off 1 cutoff 972.6 resonance 4.21163 depth 1 env_follow_freq 20 filter_selector 6";

// The controls' targets shared by several slots.
constexpr Targets kChorusTargets = {17, 20, 10};
// The index is the control and the entry the parameter id: control 0 of a delay slot drives
// parameter 10, control 1 parameter 6 and control 2 parameter 5.
constexpr Targets kDelayTargets = {10, 6, 5};
constexpr Targets kAutoWahTargets = {1, 3, 4};
constexpr Targets kWahTargets = {1, 3, 5};
constexpr Targets kShaperTargets = {3, 100, 4};
constexpr Targets kReverbTargets = {6, 2, 4};

// In the order the graph adds them (slots 15, 17, 16 in that order).
const SlotDesign kDesigns[] = {
    {0, "ChorusMono", create_vn_sync_chorus, nullptr, 1, kClockedStereo, kChorusTargets, 4,
     {"vn_sync_chorus Chorus version 1", kChorusA}},
    {1, "ChorusStereo", create_vn_sync_chorus, nullptr, 1, kClockedStereo, kChorusTargets, 4,
     {"vn_sync_chorus Chorus version 1", kChorusB}},
    {2, "FlangerMono", create_vn_sync_chorus, nullptr, 1, kClockedStereo, kChorusTargets, 4,
     {"vn_sync_chorus Chorus version 1", kFlangerA}},
    {3, "FlangerStereo", create_vn_sync_chorus, nullptr, 1, kClockedStereo, kChorusTargets, 4,
     {"vn_sync_chorus Chorus version 1", kFlangerB}},
    {4, "Vibrato", create_vn_sync_chorus, nullptr, 1, kClockedStereo, kChorusTargets, 4,
     {"vn_sync_chorus Chorus version 1", kVibrato}},
    {5, "PingPongDelay", nullptr, nullptr, 1, kClockedStereo, kDelayTargets, 1,
     {"sync_ping_pong_delay Delay version 1", kPingPong}},
    {6, "DigitalDelay", nullptr, nullptr, 1, kClockedStereo, kDelayTargets, 1,
     {"sync_ping_pong_delay Delay version 1", kDigital}},
    {7, "TapeDelay", nullptr, nullptr, 1, kClockedStereo, kDelayTargets, 1,
     {"sync_ping_pong_delay Delay version 1", kTape}},
    {8, "Phaser", create_phaser_mode2, "550.0 0.5 0.0 0.0", 2, kClockedPerVoice, {4, 2, 8}, 7,
     {"phaser Phaser version 2",
      "frequency 120 feedback 0.5 modulation 2 inverter 1 depth 0.503937 on_off 1 sync_index 0 "
      "speed 43 external_lfo 0"}},
    {9, "AutoWah", create_auto_wah, nullptr, 2, kPerVoice, kAutoWahTargets, 0,
     {"auto_wah AutoWah version 1",
      "on_off 1 cutoff 400 resonance 4.21163 depth 4 env_follow_freq 20 filter_selector 0"}},
    {10, "LfoWah", create_wah, nullptr, 2, kClockedPerVoice, kWahTargets, 4,
     {"wah WahWah version 1",
      "on_off 1 cutoff 600 resonance 4.21163 depth 0.6 sync_index 0 speed 120 filter_selector 0"}},
    {11, "LfoNotch", create_wah, nullptr, 2, kClockedPerVoice, kWahTargets, 4,
     {"wah WahWah version 1",
      "on_off 1 cutoff 600 resonance 0.5 depth 0.6 sync_index 0 speed 60 filter_selector 4"}},
    {12, "BrokenDistortion", create_distortion, nullptr, 2, kPerVoice, {1, 2, 3}, 0,
     {"distortion Disto version 1",
      "on_off 1 drive 2.79574 tone 1 level 0.431645 distortion_type 6 bank 0"}},
    {13, "TremoloMono", create_tremolo_with_wave_mix, nullptr, 1, kClockPairStereo, {4, 2, 9}, 10,
     {"tremolo MonoTremolo version 3", kTremoloMono}},
    {14, "TremoloStereo", create_tremolo_with_wave_mix, nullptr, 1, kClockPairStereo, {4, 2, 9},
     10, {"tremolo StereoTremolo version 3", kTremoloStereo}},
    {15, "AutoWah2", create_auto_wah_minus_20_db, nullptr, 2, kPerVoice, kAutoWahTargets, 0,
     {"auto_wah AutoWah version 1", kAutoWah2}},
    {17, "AutoWah3", create_auto_wah_minus_20_db, nullptr, 2, kPerVoice, kAutoWahTargets, 0,
     {"auto_wah AutoWah version 1", kAutoWah3}},
    {16, "LfoWah2", create_wah, nullptr, 2, kClockedPerVoice, kWahTargets, 4,
     {"wah WahWah version 1",
      "on_off 1 cutoff 972.6 resonance 4.21163 depth 0.6 sync_index 0 speed 120 "
      "filter_selector 5"}},
    {18, "ThreeBandEq", create_effect_eq_3, nullptr, 2, kPerVoice, {1, 2, 3}, 0, {}},
    {19, "Distortion2", create_dist_waveshaper_with_tone, nullptr, 2, kPerVoice, kShaperTargets, 0,
     {"dist_waveshaper_with_tone Distortion2 version 1",
      "shape 7 tone 1 pre_gain 1 post_gain 1 bias 0 oversampling 3"}},
    {20, "Distortion3", create_dist_waveshaper_with_tone, nullptr, 2, kPerVoice, kShaperTargets, 0,
     {"dist_waveshaper_with_tone Distortion3 version 1",
      "shape 4 tone 1 pre_gain 1 post_gain 1 bias 0 oversampling 3"}},
    {21, "Distortion4", create_dist_waveshaper_with_tone, nullptr, 2, kPerVoice, kShaperTargets, 0,
     {"dist_waveshaper_with_tone Distortion4 version 1",
      "shape 3 tone 1 pre_gain 1 post_gain 1 bias 0 oversampling 3"}},
    {22, "ClubReverb", create_reverberator, nullptr, 1, kStereo, kReverbTargets, 0,
     {"reverberator ReverbClub version 1",
      "decay 1.60371 cutoff 0.187834 diffusion -0.390787 size 0.377953 size_ratio 1 "
      "low_freq_cutoff 61.0036 mix 0.346317 bypass 0"}},
    {23, "HallReverb", create_reverberator, nullptr, 1, kStereo, kReverbTargets, 0,
     {"reverberator ReverbHall version 1",
      "decay 1.75926 cutoff 0.17789 diffusion -0.512835 size 0.629921 size_ratio 1.5 "
      "low_freq_cutoff 69.2457 mix 0.346317 bypass 0"}},
    {24, "LargeHallReverb", create_reverberator, nullptr, 1, kStereo, kReverbTargets, 0,
     {"reverberator ReverbLargeHall version 1",
      "decay 2.7948 cutoff 0.135532 diffusion -0.493307 size 0.88189 size_ratio 2 "
      "low_freq_cutoff 74.7162 mix 0.346317 bypass 0"}},
};
// Checks the number of rows only. Each slot from 0 to 24 must also appear exactly once, since the
// later wiring and preset steps expect an effect in every slot.
static_assert(std::size(kDesigns) == MultiEffectImp::kSlots);

constexpr Preset kClockPreset = {"transport Clock version 1", "tempo 120 sync_on_off 1"};
// The choruses and delays, one voice each, are added before the polyphony is raised to two.
constexpr int kFirstTwoVoiceDesign = 8;
// Shared by selectEffect, which writes the position, and selectedSlot, which reads it back.
constexpr int kSelectorPositionParameter = 1;

// The header line, "{", one pair per line, "}".
std::string preset_text(const Preset& preset) {
  // Reads names and values two words at a time, so a name left without a value at the end is not
  // written. The clock preset gives its header, an opening brace, the lines "tempo 120" and
  // "sync_on_off 1", each indented by two spaces, and a closing brace.
  std::istringstream pairs(preset.pairs);
  std::string text = std::string(preset.header) + "\n{\n";
  std::string name, value;
  while (pairs >> name >> value) text += "  " + name + " " + value + "\n";
  return text + "}\n";
}

}  // namespace

MultiEffectImp::MultiEffectImp() : SimpleSynth("MultiEffect") {}

// The qualified call names this class's own version, the one that clears the slots and delay lines
// declared here.
MultiEffectImp::~MultiEffectImp() { MultiEffectImp::destroyGraph(); }

void MultiEffectImp::destroyGraph() {
  // The base tears its graph down first, while the line buffers handed to the three delay effects
  // still exist. Replacing the lines before this would free memory those modules were built on.
  SimpleSynth::destroyGraph();
  for (Slot& slot : slots_) slot.effect = nullptr;
  // A null pointer here is how handleChunk, selectedSlot and selectEffect recognise that there is
  // no graph.
  audioIn_ = clock_ = selector_ = audioOut_ = nullptr;
  for (DelayRing& line : lines_) line = DelayRing{};
  // The mark belongs to the contents of the lines, so it starts afresh along with them.
  linesMark_ = ClearMark{};
}

// The effects are plain modules, not members of a preset class, so their presets load.
bool MultiEffectImp::addEffect(int design) {
  // The argument is a row of the table, not a slot number; the slot is taken from the row further
  // down.
  const SlotDesign& d = kDesigns[design];
  ModuleRecord* effect = nullptr;
  if (!d.creator) {
    const std::string text =
        creation_text(CreationOpening::RateAndBlock, rate(), kCreationBlockSize, nullptr,
                      d.name);
    // Slots 5, 6 and 7 all receive the same two buffers and the same mark, so three delays need
    // the memory of one. This relies on handleChunk running only the selected effect. One length
    // serves both buffers because buildGraph allocates them equally long.
    ModuleRecord* delay = create_sync_ping_pong_delay_on_buffers(
        text.c_str(), lines_[0].data.get(), lines_[1].data.get(), lines_[0].length, &linesMark_);
    effect = adoptModule(d.name, delay, true);
  } else {
    effect = d.voices > 1 ? addPolyModule(d.name, d.creator, true, d.init)
                          : addModule(d.name, d.creator, true, d.init);
  }
  // The wiring below and feedSelector address voices by number, so a module with a different count
  // ends the build here.
  if (!effect || module_voice_count(effect) != d.voices) return false;
  // The first None ends the list, so a feed placed after a gap would not be connected.
  for (int n = 0; n < 4 && d.feeds[n] != Feed::None; ++n) {
    const int input = n + 1;
    switch (d.feeds[n]) {
      case Feed::Clock1: connectModules(clock_, 1, effect, input, false); break;
      case Feed::Clock3: connectModules(clock_, 3, effect, input, false); break;
      case Feed::Left: connectModules(audioIn_, 1, effect, input, true); break;
      case Feed::Right: connectModules(audioIn_, 2, effect, input, true); break;
      default:
        // For the phaser in slot 8 this is input 3: audio output 1 goes to voice 0 and output 2 to
        // voice 1, which keeps left and right apart in a two-voice effect.
        for (int k = 0; k < d.voices; ++k)
          connectModules(audioIn_, k + 1, module_voice(effect, k), input, true);
    }
  }
  // Filed under the slot number, so all code after this step can ignore the order of the rows.
  Slot& slot = slots_[d.slot];
  slot.effect = effect;
  std::copy(d.targets.begin(), d.targets.end(), slot.targets);
  slot.syncId = d.syncId;
  return true;
}

// Slot s feeds input s + 1 of both selector voices: outputs 1 and 2 of a one-voice effect, or
// output 1 of each voice of a two-voice one.
void MultiEffectImp::feedSelector(int slot) {
  ModuleRecord* effect = slots_[slot].effect;
  const bool oneVoice = module_voice_count(effect) == 1;
  for (int k = 0; k < 2; ++k) {
    ModuleRecord* source = oneVoice ? effect : module_voice(effect, k);
    // Selector voice 0 carries left and voice 1 right. Slot 5 has one voice, so its outputs 1 and
    // 2 go to input 6 of selector voices 0 and 1; slot 8 has two, so output 1 of each goes to
    // input 9 of the matching selector voice.
    connectModules(source, oneVoice ? k + 1 : 1, module_voice(selector_, k), slot + 1, true);
  }
}

bool MultiEffectImp::loadPresets() {
  // Any result other than zero counts as a failure and ends the loading, with the presets before
  // it already applied.
  if (loadModulePreset(clock_->module_id, preset_text(kClockPreset)) != 0) return false;
  for (const SlotDesign& d : kDesigns) {
    if (d.preset.header &&
        loadModulePreset(slots_[d.slot].effect->module_id, preset_text(d.preset)) != 0)
      return false;
  }
  return true;
}

// Builds in the order of dependence: delay lines, sources, effects, selector, output, presets,
// then the control references. Each stage uses pointers made by the one before it, and the first
// failure returns false at once.
bool MultiEffectImp::buildGraph() {
  const int length = sync_ping_pong_delay_line_length(static_cast<float>(rate()));
  // The delay effects are given raw pointers into these buffers, so the lines must be allocated
  // before any effect is added and must not be reallocated while the graph stands.
  if (!lines_[0].allocate(length) || !lines_[1].allocate(length)) return false;
  // Both sources must exist before the first addEffect, which connects them to the new module.
  audioIn_ = addModule("AudioIn", create_stereo_audio_in, false, nullptr);
  clock_ = addModule("Clock", create_transport, true, nullptr);
  if (!audioIn_ || !clock_) return false;
  for (int design = 0; design < MultiEffectImp::kSlots; ++design) {
    // Rows 0 to 7 are added before this point. From row 8, the phaser, addPolyModule is used for
    // rows that ask for two voices, while the reverberators still go through addModule as single
    // voices.
    if (design == kFirstTwoVoiceDesign) setPolyphony(2);
    if (!addEffect(design)) return false;
  }
  // Added after the polyphony was raised, because it needs one voice for each stereo channel.
  // feedSelector connects inputs 1 to 25 on both voices, the same number as in the text given
  // here, so a change of kSlots concerns this text too.
  selector_ = addPolyModule("Selector", create_selector, true, "25");
  if (!selector_ || module_voice_count(selector_) != 2) return false;
  for (int slot = 0; slot < kSlots; ++slot) feedSelector(slot);
  audioOut_ = addModule("AudioOut", create_stereo_audio_out, false, nullptr);
  if (!audioOut_) return false;
  // Voice 0 of the selector feeds input 1 of the output module and voice 1 feeds input 2.
  for (int k = 0; k < 2; ++k) connectModules(module_voice(selector_, k), 1, audioOut_, k + 1, true);
  if (!loadPresets()) return false;
  // Read only after the presets are loaded, so each reference is the preset's value. Read earlier,
  // it would hold the type's default, and setEffectParam would scale from the wrong base.
  for (Slot& slot : slots_)
    for (int n = 0; n < kControls; ++n)
      slot.references[n] = module_get_parameter_float(slot.effect, slot.targets[n]);
  return true;
}

int MultiEffectImp::selectedSlot() {
  if (!selector_) return 0;
  const float position = getParameterMidi(selector_->module_id, kSelectorPositionParameter);
  // The fraction is cut off before the limits apply: position 7.9 gives slot 7, 30 gives 24 and -1
  // gives 0.
  return std::clamp(static_cast<int>(position), 0, kSlots - 1);
}

bool MultiEffectImp::handleChunk(int frames) {
  // The output is the last module buildGraph makes, so once it is set the slots and the selector
  // are filled as well.
  if (!audioOut_) return true;
  ModuleRecord* effect = slots_[selectedSlot()].effect;
  // The order follows the signal, so each module reads what the one before it produced in the same
  // chunk: sources, both voices of the effect, both selector voices, output. A null entry, or a
  // record without a process routine, is skipped. The other 24 effects do not run and cost no
  // processing time.
  ModuleRecord* chain[] = {audioIn_, clock_, effect, module_voice(effect, 1),
                           module_voice(selector_, 0), module_voice(selector_, 1), audioOut_};
  for (ModuleRecord* record : chain)
    if (record && record->process) record->process(record, frames);
  return true;
}

void MultiEffectImp::setEffectParam(int slot, int control, float amount) {
  // A slot or control out of range is ignored without a report.
  if (slot < 0 || slot >= kSlots || control < 0 || control >= kControls) return;
  const Slot& s = slots_[slot];
  // Maps the amount to a factor from 0 to 2: 0 gives 1, 0.25 gives 1.25, and -3 is limited to -1
  // and gives 0. The factor is passed with the stored reference, not with the current value, so
  // repeated calls do not build on one another.
  const float a = 1.0f + std::clamp(amount, -1.0f, 1.0f);
  module_set_parameter_scaled(s.effect, s.targets[control], a, s.references[control]);
}

void MultiEffectImp::setEffectSync(int slot, int index) {
  // A sync id of 0 marks an effect without a sync parameter, such as the distortions and reverbs,
  // and the call then does nothing.
  if (slot < 0 || slot >= kSlots || slots_[slot].syncId <= 0) return;
  module_set_parameter_first_voice(slots_[slot].effect, slots_[slot].syncId,
                                   static_cast<float>(index));
}

void MultiEffectImp::resetEffect(int slot) {
  if (slot < 0 || slot >= kSlots || !slots_[slot].effect) return;
  // Two passes cover the largest voice count in the table; a voice that comes back null is passed
  // over.
  for (int k = 0; k < 2; ++k)
    if (ModuleRecord* voice = module_voice(slots_[slot].effect, k)) voice->reset(voice);
}

void MultiEffectImp::selectEffect(int slot) {
  // Writes only the selector's position, limited to the valid slots, so 40 selects slot 24.
  // handleChunk reads it back on its next run, so this one parameter decides both which effect is
  // processed and which selector input is heard.
  if (selector_)
    module_set_parameter_first_voice(selector_, kSelectorPositionParameter,
                                     static_cast<float>(std::clamp(slot, 0, kSlots - 1)));
}

ModuleRecord* MultiEffectImp::effectModule(int slot) const {
  // Null both for a slot out of range and for one whose effect has been torn down.
  return slot >= 0 && slot < kSlots ? slots_[slot].effect : nullptr;
}
