// The script-built synth graph: adding and copying modules by name, wiring by name, the CPU
// time-saver groups and analyzers, the resets of noted modules, and module presets.
#include "script/synth/graph/simple_synth.h"

#include <algorithm>
#include <climits>
#include <locale>
#include <new>
#include <sstream>

#include "modular/connection_pool.h"
#include "modular/midimap.h"
#include "modular/module_factory.h"
#include "modular/module_tree.h"
#include "modular/record_noise.h"
#include "modular/wires.h"

namespace {

// The top bit of a module index; wakeModule strips it before looking the module up.
constexpr int kHostMark = static_cast<int>(0x80000000u);
constexpr int kDefaultVoiceHold = 2000;
constexpr int kDefaultMonoHold = 4000;
// Below this the time saver's analyzers count a sample as silent.
constexpr float kDefaultThreshold = 0.00001f;
// What a delay of no positive length gives.
constexpr int kFallbackHold = 4000;

// Builds a group in the state fall_asleep leaves it in, which agrees with the awake count of 0 the
// constructor gives the counter.
TimeSaverChain asleep_group(int hold, TimeSaverCounter* counter) {
  return TimeSaverChain{hold, kDefaultThreshold, 0, false, counter, 0.0f, nullptr};
}

// NaN is not positive; a hold beyond int (a script's 1e19 seconds) is the longest one.
int hold_of(float seconds, int rate) {
  // 2^31 is exact as a float while INT_MAX is not, so the comparison below is precise. At 44100
  // Hz, 0.5 s gives 22050 samples; 0.00001 s gives 0.441, less than one sample, and so 4000.
  constexpr float kPastInt = 2147483648.0f;
  const float samples = seconds * static_cast<float>(rate);
  if (!(samples >= 1)) return kFallbackHold;
  return samples < kPastInt ? static_cast<int>(samples) : INT_MAX;
}

// Whether the creator took the module's name from the text's last word: a text with more or
// fewer fields than the type reads leaves another word there, and no call could find the module.
bool carries_name(const ModuleRecord* record, const char* name) {
  // Compares with the first word of the name only, so "Osc A" is matched by a record called "Osc".
  // A name cut to kMaxCreationName characters passes too, and so does a blank one, which has no
  // word to compare.
  std::istringstream words = creation_text_stream(name ? name : "anonymous");
  std::string word;
  if (!(words >> word)) return true;
  const std::string given = record->name ? record->name : "";
  return given == word || given == word.substr(0, kMaxCreationName);
}

// Puts an awake group to sleep and lowers the count it is a member of.
void fall_asleep(TimeSaverChain& group) {
  // A second call lowers nothing, because the group is no longer active by then. This keeps
  // awake_count equal to the number of awake groups.
  group.hold_count = 0;
  if (!group.active) return;
  group.active = false;
  if (group.counter && group.counter->awake_count > 0) --group.counter->awake_count;
}

// The classic locale reads numbers with a decimal point whatever the global locale is.
std::istringstream classic_input(const std::string& text) {
  std::istringstream stream(text);
  stream.imbue(std::locale::classic());
  return stream;
}

}  // namespace

SimpleSynth::SimpleSynth(const char* name)
    : monoGroup_(asleep_group(kDefaultMonoHold, nullptr)),
      name_(name && *name ? name : "MainSynth") {
  // All voice groups share one counter; the mono group has none. The counter's parent stays null
  // until createGraph links the two.
  for (TimeSaverChain& group : voiceTable_.groups)
    group = asleep_group(kDefaultVoiceHold, &voiceTable_.counter);
  voiceTable_.counter = {voiceTable_.groups, 0, VoiceTimeSaverTable::kGroups, nullptr};
  voiceTable_.default_hold = kDefaultVoiceHold;
  voiceTable_.default_threshold = kDefaultThreshold;
  // noteRecord refuses entries beyond this capacity instead of growing the list. Clearing the
  // vector keeps the room.
  noted_.reserve(kNotedCapacity);
}

// A destructor does not reach a derived class's override, so a derived class must release its own
// resources in its own destructor.
SimpleSynth::~SimpleSynth() { SimpleSynth::destroyGraph(); }

// Drops the pointers into the graph before the base class takes it down. With root_ null,
// building() is false and later adds or connections do nothing.
void SimpleSynth::destroyGraph() {
  nameMap_.clear();
  lastModule_ = nullptr;
  noted_.clear();
  root_ = nullptr;
  Synth::destroyGraph();
}

// --- adding modules ---

bool SimpleSynth::enlist(ModuleRecord* record) {
  const int id = nextModuleId_;
  // On refusal the id is not used up and the record still belongs to the caller, which has to free
  // it.
  if (!midimap_set_module(controllerMap, record, id)) return false;
  ++nextModuleId_;
  record->observer = guiWriter;
  record->module_id = id;
  module_set_saved(record, 1);
  module_add_child(root_, record);
  return true;
}

// The name goes into the creation text as its last field, so the record comes back carrying it. A
// record that took another word as its name is freed here, before it enters the graph.
ModuleRecord* SimpleSynth::addModule(const char* name, ModuleCreator creator, bool plain,
                                     const char* init, CreationOpening opening) {
  if (!building() || !creator) return nullptr;
  const std::string text =
      creation_text(opening, samplingRate, kCreationBlockSize, init, name);
  ModuleRecord* record = creator(text.c_str());
  if (record && !carries_name(record, name)) {
    module_free(record);
    return nullptr;
  }
  return adoptModule(name, record, plain);
}

// Takes ownership of the record in every case: it joins the tree or is freed, so the caller must
// not use it after a null result.
ModuleRecord* SimpleSynth::adoptModule(const char* name, ModuleRecord* record, bool plain) {
  if (!record) return nullptr;
  if (!building() || !enlist(record)) {
    module_free(record);
    return nullptr;
  }
  if (!plain) module_set_flag_all_voices(record, 1);
  if (monoSectionOpen_) module_set_time_saver(record, &monoGroup_);
  lastModule_ = record;
  // A repeated name replaces the map's entry but not the child in the tree. The by-name
  // connections search the tree, so they use the earlier module while findByName gives the later.
  nameMap_[name ? name : "anonymous"] = record;
  return record;
}

// With polyphony 3 and the name "Osc" this adds Osc, Osc_2 and Osc_3, the last two as slaves of
// the first. Only the first must succeed; a copy that fails is skipped and the module has fewer
// voices.
ModuleRecord* SimpleSynth::addPolyModule(const char* name, ModuleCreator creator, bool plain,
                                         const char* init, CreationOpening opening) {
  polyphony_ = std::max(polyphony_, 1);
  ModuleRecord* first = addModule(name, creator, plain, init, opening);
  if (!first) return nullptr;
  // Replaces the mono group that adoptModule sets when both sections are open.
  if (polySectionOpen_) module_set_time_saver(first, &voiceTable_.groups[0]);
  const std::string base = name ? name : "anonymous";
  for (int k = 2; k <= polyphony_; ++k) {
    ModuleRecord* copy =
        addModule((base + "_" + std::to_string(k)).c_str(), creator, plain, init, opening);
    if (!copy) continue;
    // The first voice alone stays marked as saved; the copies are not.
    module_set_saved(copy, 0);
    if (polySectionOpen_) {
      // Copy k uses group k - 1, so Osc_2 gets groups[1]. From copy 129 on there is no group left
      // and the copy gets null.
      const bool grouped = k - 1 < VoiceTimeSaverTable::kGroups;
      module_set_time_saver(copy, grouped ? &voiceTable_.groups[k - 1] : nullptr);
    }
    module_enslave(first, copy);
  }
  // Each copy became the last module when it was added. Calls that default to the last module must
  // find the first voice instead.
  lastModule_ = first;
  return first;
}

// --- connections ---

void SimpleSynth::connectModules(ModuleRecord* source, int output, ModuleRecord* target,
                                 int input, bool plain) {
  if (!source || !target || !building()) return;
  // A target with one voice takes a single wire; one with several is wired voice by voice unless
  // plain is asked for.
  if (plain || module_voice_count(target) == 1) {
    module_connect(source, output, target, input);
  } else {
    module_connect_voices(source, output, target, input);
  }
}

void SimpleSynth::connectByName(const char* source, int output, const char* target, int input,
                                bool plain) {
  connectModules(findChild(source), output, findChild(target), input, plain);
}

void SimpleSynth::connectNameToLast(const char* source, int output, int input) {
  connectModules(findChild(source), output, lastModule_, input, false);
}

void SimpleSynth::connectMonoToPolyByName(const char* mono, int output, int step,
                                          const char* poly, int input) {
  ModuleRecord* source = findChild(mono);
  // A null target name means the last module, while the source has to be named.
  ModuleRecord* target = lookup(poly);
  if (source && target && building()) module_connect_mono_to_poly(source, output, step, target, input);
}

void SimpleSynth::connectPolyToMonoByName(const char* poly, int output, const char* mono,
                                          int input, int step) {
  ModuleRecord* source = findChild(poly);
  ModuleRecord* target = lookup(mono);
  if (source && target && building()) module_connect_poly_to_mono(source, output, target, input, step);
}

void SimpleSynth::enslaveByName(const char* master, const char* slave) {
  ModuleRecord* first = findChild(master);
  ModuleRecord* copy = findChild(slave);
  // The inequality keeps a module from becoming its own slave.
  if (first && copy && first != copy && building()) module_enslave(first, copy);
}

void SimpleSynth::freeSlavesByName(const char* name) {
  ModuleRecord* record = findChild(name);
  if (record && building()) module_free_slaves(record);
}

// --- lookups ---

ModuleRecord* SimpleSynth::findByName(const std::string& name) const {
  const auto found = nameMap_.find(name);
  return found == nameMap_.end() ? nullptr : found->second;
}

ModuleRecord* SimpleSynth::findByPath(const std::string& path) const {
  return module_find_by_path({path}, root_);
}

ModuleRecord* SimpleSynth::findChild(const char* name) const {
  return module_find_child(root_, name);
}

// --- time saver ---

void SimpleSynth::addCheck(CheckList& list, const char* name, int output) {
  ModuleRecord* record = lookup(name);
  if (!record) return;
  // Called from script functions: no exception may leave.
  try {
    // If memory runs out the check is dropped, and the analyzer is later built with one input
    // fewer.
    list.emplace_back(record, output);
  } catch (const std::bad_alloc&) {
  }
}

void SimpleSynth::addTimeSaverCheck(const char* name, int output) {
  // Set even when the name is unknown, unlike in attachTimeSaver, which returns before marking the
  // saver as used.
  monoSaverUsed_ = true;
  addCheck(monoChecks_, name, output);
}

void SimpleSynth::addPolyTimeSaverCheck(const char* name, int output) {
  polySaverUsed_ = true;
  addCheck(polyChecks_, name, output);
}

void SimpleSynth::attachTimeSaver(const char* name) {
  ModuleRecord* record = lookup(name);
  if (!record) return;
  monoSaverUsed_ = true;
  record->special_request(record, kCapabilityCpuTimeSaver, &monoGroup_);
}

void SimpleSynth::attachPolyTimeSaver(const char* name) {
  ModuleRecord* record = lookup(name);
  if (!record) return;
  polySaverUsed_ = true;
  // Hands over the counter shared by all voice groups, not a single group.
  record->special_request(record, kCapabilityPolyCpuTimeSaver, &voiceTable_.counter);
}

void SimpleSynth::openTimeSaverSection() {
  monoSectionOpen_ = true;
  monoSaverUsed_ = true;
}

void SimpleSynth::openPolyTimeSaverSection() {
  polySectionOpen_ = true;
  polySaverUsed_ = true;
}

void SimpleSynth::setTimeSaverDelay(float seconds) {
  // Changes the reload value; a hold already counting keeps its present count.
  monoGroup_.hold_reload = hold_of(seconds, samplingRate);
}

void SimpleSynth::setPolyTimeSaverDelay(float seconds) {
  voiceTable_.default_hold = hold_of(seconds, samplingRate);
  for (TimeSaverChain& group : voiceTable_.groups) group.hold_reload = voiceTable_.default_hold;
}

void SimpleSynth::setPolyTimeSaverThreshold(float level) {
  voiceTable_.default_threshold = level;
  for (TimeSaverChain& group : voiceTable_.groups) group.threshold = level;
}

// The module and its slaves, up to kMaxSlaves of them, receive the same data pointer.
void SimpleSynth::sendRequest(ModuleRecord* record, int code, void* data) {
  if (!record) record = lastModule_;
  if (!record) return;
  record->special_request(record, code, data);
  ModuleRecord* slaves[kMaxSlaves];
  const int count = module_get_slaves(record, slaves, kMaxSlaves);
  for (int i = 0; i < count; ++i) slaves[i]->special_request(slaves[i], code, data);
}

// The creation text carries the number of checks, and check n, counted from 0, feeds input n + 1:
// three checks give an analyzer created with "3" and wired at inputs 1 to 3.
void SimpleSynth::addMonoAnalyzer() {
  const std::string inputs = std::to_string(monoChecks_.size());
  ModuleRecord* analyzer =
      addModule("MonoTimeSaverAnalyzer", create_cpu_time_saver_analyzer, true, inputs.c_str());
  if (!analyzer) return;
  analyzer->special_request(analyzer, kCapabilityCpuTimeSaver, &monoGroup_);
  for (std::size_t n = 0; n < monoChecks_.size(); ++n)
    connectModules(monoChecks_[n].first, monoChecks_[n].second, analyzer,
                   static_cast<int>(n) + 1, false);
}

void SimpleSynth::addPolyAnalyzer() {
  // Takes the voice count of the first checked module, so the analyzer gets as many voices. The
  // list must not be empty, which addAnalyzers ensures, and the polyphony keeps this value
  // afterwards.
  polyphony_ = module_voice_count(polyChecks_.front().first);
  const std::string inputs = std::to_string(polyChecks_.size());
  ModuleRecord* analyzer =
      addPolyModule("PolyTimeSaverAnalyzer", create_cpu_time_saver_analyzer, true, inputs.c_str());
  if (!analyzer) return;
  const int voices = module_voice_count(analyzer);
  for (int n = 0; n < voices; ++n) {
    ModuleRecord* voice = module_voice(analyzer, n);
    // Voice n watches group n, matching the grouping in addPolyModule; voices from 128 on get
    // null.
    TimeSaverChain* group = n < VoiceTimeSaverTable::kGroups ? &voiceTable_.groups[n] : nullptr;
    if (voice) voice->special_request(voice, kCapabilityCpuTimeSaver, group);
  }
  for (std::size_t n = 0; n < polyChecks_.size(); ++n)
    connectModules(polyChecks_[n].first, polyChecks_[n].second, analyzer,
                   static_cast<int>(n) + 1, false);
}

// Must run after buildGraph, when the lists of checks are complete, and before the processing list
// is filled, since adding modules is refused from then on.
void SimpleSynth::addAnalyzers() {
  if (!monoChecks_.empty()) addMonoAnalyzer();
  if (!polyChecks_.empty()) addPolyAnalyzer();
  if (monoSaverUsed_ || polySaverUsed_) timeSaverEnabled = true;
}

// --- graph creation ---

void SimpleSynth::freeBuiltTree() {
  // The checks hold pointers into the freed tree, so they are cleared along with the name map.
  if (root_) module_free(root_);
  root_ = nullptr;
  nameMap_.clear();
  lastModule_ = nullptr;
  monoChecks_.clear();
  polyChecks_.clear();
}

// Needs an empty processing list at the start, or building() stays false and buildGraph can add
// nothing. Running out of memory on the way counts as a failed build, not as an exception to the
// caller.
bool SimpleSynth::createGraph() {
  // Links the two savers both ways: the voice counter gets the mono group as its parent, and the
  // mono group gets that counter as its keep_awake.
  voiceTable_.counter.parent = &monoGroup_;
  monoGroup_.keep_awake = &voiceTable_.counter;
  // Restarting the numbering gives the modules the same ids on each build that adds them in the
  // same order.
  nextModuleId_ = kFirstModuleId;
  const std::string text = creation_text(CreationOpening::RateAndBlock, samplingRate,
                                         kCreationBlockSize, "0 0 main_synth", name_.c_str());
  root_ = create_container_module(text.c_str());
  if (!root_) return false;
  module_set_saved(root_, 1);
  root_->observer = guiWriter;
  bool built = false;
  try {
    // The root is registered first, then filled, then given its analyzers, and its ports are bound
    // last, so that the binding covers the analyzers too.
    built = registerModule(root_) && buildGraph();
    if (built) addAnalyzers();
    built = built && pool->bindTree(root_);
    // Filling the list ends the building phase.
    if (built) processingList = listModules(root_);
  } catch (const std::bad_alloc&) {
    built = false;
  }
  if (!built) {
    freeBuiltTree();
    processingList.clear();
    return false;
  }
  refreshStructure();
  return true;
}

// --- parameters and noted modules ---

void SimpleSynth::noteRecord(ModuleRecord* record) {
  if (!record->time_saver || record->process_asleep) return;
  // The room was reserved at construction: noting never allocates on the audio thread.
  if (noted_.size() >= noted_.capacity()) return;
  // A module is noted once however many of its parameters change before it is handled.
  if (std::find(noted_.begin(), noted_.end(), record) == noted_.end()) noted_.push_back(record);
}

void SimpleSynth::wakeModule(int moduleIndex) {
  if (!timeSaverEnabled) return;
  // With the mark removed, 0x80000003 looks up module 3.
  ModuleRecord* record = moduleAt(moduleIndex & ~kHostMark);
  if (!record) return;
  noteRecord(record);
  ModuleRecord* slaves[kMaxSlaves];
  const int count = module_get_slaves(record, slaves, kMaxSlaves);
  // Slaves are noted separately because each voice may belong to a different group.
  for (int i = 0; i < count; ++i) noteRecord(slaves[i]);
}

// Resets at most one module per call, the latest noted first, so three sleeping modules take three
// blocks. Entries whose group has woken meanwhile are discarded without a reset and do not use up
// the turn.
void SimpleSynth::processWoken() {
  if (!timeSaverEnabled) return;
  while (!noted_.empty()) {
    ModuleRecord* record = noted_.back();
    noted_.pop_back();
    if (!record || !record->time_saver || record->time_saver->active || record->process_asleep)
      continue;
    // Must be a named local: it has to live until the reset below has returned.
    const VoiceWake wake;
    record->reset(record);
    return;
  }
}

// Only notes the module here; the reset waits for beginBlock, by which time the new value has been
// passed on.
void SimpleSynth::setParameterMidi(int moduleIndex, int parameterId, float value) {
  wakeModule(moduleIndex);
  Synth::setParameterMidi(moduleIndex, parameterId, value);
}

void SimpleSynth::setParameterMidiInt(int moduleIndex, int parameterId, int value) {
  wakeModule(moduleIndex);
  Synth::setParameterMidiInt(moduleIndex, parameterId, value);
}

void SimpleSynth::setParameterValue(int moduleIndex, int parameterId, float value) {
  wakeModule(moduleIndex);
  Synth::setParameterValue(moduleIndex, parameterId, value);
}

// Sleeping voice groups also lower the shared awake count. Resets still waiting in the list are
// dropped.
void SimpleSynth::reset() {
  Synth::reset();
  if (monoSaverUsed_) fall_asleep(monoGroup_);
  if (polySaverUsed_)
    for (TimeSaverChain& group : voiceTable_.groups) fall_asleep(group);
  noted_.clear();
}

// --- presets ---

int SimpleSynth::loadModulePreset(int moduleId, const std::string& text) {
  std::istringstream stream = classic_input(text);
  return loadModuleState(moduleId, stream, true);
}

std::string SimpleSynth::saveModulePreset(int moduleId) {
  std::ostringstream stream;
  // Matches classic_input, so numbers written here are read back the same under any global locale.
  stream.imbue(std::locale::classic());
  if (saveModuleState(moduleId, stream) < 0) return {};
  return stream.str();
}
