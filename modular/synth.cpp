// The synth graph: initialisation and request lists, the block loop, parameter dispatch, state
// access by module id, the structure refresh, and the controller links with MIDI learn.
#include "modular/synth.h"

#include <algorithm>
#include <istream>
#include <locale>
#include <new>
#include <ostream>
#include <sstream>

#include "modular/connection_pool.h"
#include "modular/midi_state.h"
#include "modular/module_tree.h"
#include "modular/state_text.h"
#include "modular/sync_ports.h"
#include "modular/time_saver.h"
#include "platform/numbers.h"

namespace {

// The top bit of a module index, which makes the int negative. Module ids are looked up without
// it.
constexpr int kHostMark = static_cast<int>(0x80000000u);
constexpr int kLearnChannels = 16;

// 0x80000005 becomes 5, and an index without the bit comes back unchanged.
int clear_host_mark(int moduleIndex) { return moduleIndex & ~kHostMark; }

// The reader splits the header at blanks, so an empty key would make it take the name for the key.
// A dash matches no real key, and the loader then falls back to the record's own version, the very
// one the outline writes.
const char* word_or_dash(const char* text) { return text && *text ? text : "-"; }

// The saved records of a sibling chain as bare blocks, so each passes once through its loader.
void write_outline(std::ostream& out, const ModuleRecord* first) {
  // Each block holds only the blocks of its saved children and no parameter lines. An unsaved
  // record drops out with everything below it, because it is skipped before the recursion.
  for (const ModuleRecord* record = first; record; record = record->next_sibling) {
    if (!record->saved) continue;
    // An empty name stays empty, as in the state text, so the reader finds the record.
    out << word_or_dash(record->type_key) << ' ' << (record->name ? record->name : "-")
        << " version " << record->version << " {\n";
    write_outline(out, record->first_child);
    out << "}\n";
  }
}

// Children come before their parent, and the walk also goes down into unsaved records, where
// write_outline stops.
template <typename Apply>
void for_saved_children_first(ModuleRecord* first, Apply apply) {
  for (ModuleRecord* record = first; record; record = record->next_sibling) {
    for_saved_children_first(record->first_child, apply);
    if (record->saved) apply(record);
  }
}

void append_pre_order(ModuleRecord* first, std::vector<ModuleRecord*>& list) {
  for (ModuleRecord* record = first; record; record = record->next_sibling) {
    list.push_back(record);
    append_pre_order(record->first_child, list);
  }
}

// Everything but the kind and the address starts at zero; the caller then fills the member of
// value that belongs to the kind.
t_parameter_message parameter_message(int kind, int moduleIndex, int parameterId) {
  t_parameter_message message{};
  message.kind = kind;
  message.module_id = clear_host_mark(moduleIndex);
  message.parameter_id = parameterId;
  return message;
}

}  // namespace

Synth::Synth()
    : learnRequested(false),
      unlearnRequested(false),
      learnModuleId(0),
      learnParameterId(0),
      samplingRate(44100),
      maxBlockSize(kBlockSize),
      midiMappingEnabled(true),
      guiWriter(nullptr),
      synthQueue(nullptr),
      controllerMap(nullptr),
      pool(nullptr),
      skipPresetContentOn(true),
      textMessage{},
      timeSaverEnabled(false),
      textReleaseCapacity(kTextReleaseCapacity) {
  // The kind is set from the start, as this one message is kept for the texts of setParameterText.
  textMessage.kind = kMessageText;
}

// The qualified name picks this class's own version: a derived part is already destroyed when this
// runs.
Synth::~Synth() { Synth::destroyGraph(); }

// Builds in the order of need: the map must exist before createGraph, since registerModule refuses
// to work without it, and the request lists are filled from the finished processingList. When
// memory runs out while the lists are filled, the graph stays in place until destroyGraph.
bool Synth::initialize(int rate, ZubGuiQueueWriter* writer, ZubSynthQueue* queue,
                       t_midi_state* midiState, CSyncInputPort* syncSource) {
  if (!releasedTexts.prepare(textReleaseCapacity)) return false;
  controllerMap = create_midimap();
  if (!controllerMap) return false;
  samplingRate = rate;
  guiWriter = writer;
  synthQueue = queue;
  // A string left from an earlier graph or an early text change is reused, not leaked.
  if (!textMessage.value.text) textMessage.value.text = new (std::nothrow) std::string();
  // Reserved now so that later texts of up to kTextCapacity characters are copied in without
  // allocating. If the string could not be made, setParameterText makes it at its first use.
  if (textMessage.value.text) textMessage.value.text->reserve(kTextCapacity);
  textMessage.owns_text = 0;
  maxBlockSize = kBlockSize;
  pool = ConnectionBufferPool::create(kBlockSize);
  // Without a pool createGraph is not even tried. Either failure gives back the map and the pool
  // and nulls both pointers, so that destroyGraph does not free them again.
  if (!pool || !createGraph()) {
    free_midimap(controllerMap);
    controllerMap = nullptr;
    ConnectionBufferPool::free(pool);
    pool = nullptr;
    return false;
  }
  try {
    for (ModuleRecord* record : processingList) {
      if (record->supports_request(record, kCapabilityAudioOut))
        audioOutputModules.push_back(record);
      if (record->supports_request(record, kCapabilityAudioIn))
        audioInputModules.push_back(record);
      // The answer is also the channel, counted from 1: an answer of 10 takes a use of channel 9
      // in the MIDI state, which counts from 0.
      if (const int channel = record->supports_request(record, kCapabilityMidiIn)) {
        midiInputModules.push_back(record);
        if (midiState) {
          midi_state_use_channel(midiState, channel - 1);
          record->special_request(record, kCapabilityMidiIn, midiState, 0);
        }
      }
      if (syncSource && record->supports_request(record, kCapabilityHostSync))
        record->special_request(record, kCapabilityHostSync, syncSource);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The lists hold their records in the reverse of the processing order.
  std::reverse(audioOutputModules.begin(), audioOutputModules.end());
  std::reverse(audioInputModules.begin(), audioInputModules.end());
  std::reverse(midiInputModules.begin(), midiInputModules.end());
  return true;
}

// The lists only borrow their records, so they are emptied rather than freed one by one;
// module_free takes the graph from its root. The map, the pool and the text are set to null
// because the destructor calls this again after an explicit call.
void Synth::destroyGraph() {
  midiInputModules.clear();
  audioOutputModules.clear();
  audioInputModules.clear();
  if (ModuleRecord* first = root()) module_free(first);
  processingList.clear();
  free_midimap(controllerMap);
  controllerMap = nullptr;
  ConnectionBufferPool::free(pool);
  pool = nullptr;
  delete textMessage.value.text;
  textMessage.value.text = nullptr;
  releasedTexts.release();
}

// Works only while the map exists, between initialize and destroyGraph. The id given here is the
// one moduleAt and the parameter messages find the record by.
bool Synth::registerModule(ModuleRecord* record) {
  if (!controllerMap || !record) return false;
  const int id = midimap_new_module_id(controllerMap);
  if (id < 0) return false;
  record->module_id = id;
  return midimap_set_module(controllerMap, record, id);
}

void Synth::dispatch(t_parameter_message& message) {
  midimap_dispatch_parameter(controllerMap, &message);
}

// The pointer is noted before the ownership flag is cleared, as afterwards nothing tells that the
// string has to be freed. It goes to releasedTexts instead of being deleted here, and the caller
// must have checked that there is room for it.
void Synth::dispatchQueued(t_message& message) {
  std::string* owned =
      message.kind == kMessageText && message.owns_text ? message.value.text : nullptr;
  message.owns_text = 0;  // the receivers only read it
  dispatch(message);
  if (owned) releasedTexts.push(owned);
}

// One call first applies the queued messages, then hands the modules this call's buffers and MIDI,
// renders in chunks, and last runs the controller links. A linked parameter moved by a controller
// is therefore heard from the next call on.
int Synth::process(t_midi_state* midiState, float** outputs, int frames, AudioInSource* input) {
  beginBlock(midiState, outputs, frames);
  t_message message{};
  // Room for one more text first: a message taken out must never need freeing here.
  while (synthQueue && releasedTexts.hasRoom() && synthQueue->read(message)) {
    if (message.kind != kMessageNone) dispatchQueued(message);
  }
  for (ModuleRecord* record : audioOutputModules)
    record->special_request(record, kCapabilityAudioOut, outputs);
  // Also without a source: a source lives for one call only, and a reader must not keep it.
  for (ModuleRecord* record : audioInputModules)
    record->special_request(record, kCapabilityAudioIn, input);
  if (midiState) {
    for (ModuleRecord* record : midiInputModules)
      record->special_request(record, kCapabilityMidiIn, midiState, 0);
  }
  // With a maxBlockSize of 64, 150 frames run as 64, 64 and 22; zero or negative frames run no
  // chunk. maxBlockSize must stay above 0, or remaining would never shrink.
  for (int remaining = std::max(frames, 0); remaining > 0;) {
    const int n = std::min(maxBlockSize, remaining);
    remaining -= n;
    beginChunk(midiState, outputs, n);
    // A true answer means the chunk is already rendered, and the walk over the records is left
    // out.
    if (!handleChunk(n)) {
      for (ModuleRecord* record : processingList) {
        if (record->first_child) continue;
        const TimeSaverChain* group = record->time_saver;
        // With the time saver off, or for a record in no group, process runs as usual. A record
        // whose group is inactive gets process_asleep in its place, if it has one.
        if (record->process && (!timeSaverEnabled || !group || group->active)) {
          record->process(record, n);
        } else if (record->process_asleep && timeSaverEnabled && group) {
          record->process_asleep(record, n);
        }
      }
    }
    endChunk(midiState, outputs, n);
    if (pool) pool->advance(n);
    // Moves the events on to the next chunk, so it is left out after the last one: the 150 frames
    // above advance them by 64 twice.
    if (remaining > 0 && midiState) midiState->block_events.advance(static_cast<uint32_t>(n));
  }
  applyMidiMap(midiState);
  endBlock(midiState, outputs, frames);
  return 1;
}

// The siblings that follow record are listed as well, each parent ahead of its children. A null
// record gives just a copy of tail.
std::vector<ModuleRecord*> Synth::listModules(ModuleRecord* record,
                                              const std::vector<ModuleRecord*>& tail) {
  std::vector<ModuleRecord*> list;
  append_pre_order(record, list);
  list.insert(list.end(), tail.begin(), tail.end());
  return list;
}

// Runs every record of the outline through its own loader with an empty block, so its parameters
// keep their values while the loading code does its work. The text starts at root() but is loaded
// into module 1, so these two must be the same record.
void Synth::refreshStructure() {
  ModuleRecord* first = root();
  if (!first) return;
  std::ostringstream outline;
  // A new stream takes the global locale, which may group digits: version 1200 could be written as
  // "1,200", and the reader would stop at the comma.
  outline.imbue(std::locale::classic());
  write_outline(outline, first);
  // While the mark is on, the loader skips the blocks of preset members, so it is taken off for
  // this pass. It is put back only if it was on before.
  const bool cleared = skipPresetContentOn;
  if (cleared) {
    for_saved_children_first(first, module_clear_skip_preset_content);
    skipPresetContentOn = false;
  }
  std::istringstream text(outline.str());
  text.imbue(std::locale::classic());
  loadModuleState(1, text, false);
  if (cleared) {
    for_saved_children_first(first, module_set_skip_preset_content);
    skipPresetContentOn = true;
  }
}

ModuleRecord* Synth::moduleAt(int moduleId) {
  return midimap_module_by_id(controllerMap, moduleId);
}

// The answer is -1 for an unknown id as well as for a text that could not be read. Only loading
// module 1 resets, and it does so whatever the result was.
int Synth::loadModuleState(int moduleId, std::istream& stream, bool resetAfter) {
  ModuleRecord* record = moduleAt(moduleId);
  if (!record) return -1;
  const int result = module_load_state_text(record, &stream);
  if (resetAfter && moduleId == 1) reset();
  return result;
}

int Synth::saveModuleState(int moduleId, std::ostream& stream) {
  ModuleRecord* record = moduleAt(moduleId);
  return record ? module_save_state_text(record, &stream) : -1;
}

int Synth::loadModuleExtra(int moduleId, std::istream& stream, int mode) {
  ModuleRecord* record = moduleAt(moduleId);
  return record ? module_load_extra_text(record, &stream, mode) : -1;
}

int Synth::saveModuleExtra(int moduleId, std::ostream& stream, int mode) {
  ModuleRecord* record = moduleAt(moduleId);
  return record ? module_save_extra_text(record, &stream, mode) : -1;
}

// Goes through the whole processing list, records with children included, unlike startModules and
// stopModules.
void Synth::reset() {
  if (pool) pool->clear();
  for (ModuleRecord* record : processingList) record->reset(record);
}

// An unknown module, a record without a getter and a getter that answers other than 0 all read as
// 0, which a caller cannot tell from a real 0.
float Synth::getParameterMidi(int moduleId, int parameterId) {
  ModuleRecord* record = moduleAt(moduleId);
  if (!record || !record->get_parameter) return 0.0f;
  t_parameter_message message{};
  if (record->get_parameter(record, parameterId, &message) != 0) return 0.0f;
  float value = 0.0f;
  message_midi_number(message, value);
  return value;
}

// This setter and the two below differ only in the kind, and the kind must match the member of
// value that is filled. The index may carry the host mark, which parameter_message removes.
void Synth::setParameterMidi(int moduleIndex, int parameterId, float value) {
  t_parameter_message message = parameter_message(kMessageMidiFloat, moduleIndex, parameterId);
  message.value.as_float = value;
  dispatch(message);
}

void Synth::setParameterMidiInt(int moduleIndex, int parameterId, int value) {
  t_parameter_message message = parameter_message(kMessageMidiInt, moduleIndex, parameterId);
  message.value.as_int = value;
  dispatch(message);
}

void Synth::setParameterValue(int moduleIndex, int parameterId, float value) {
  t_parameter_message message = parameter_message(kMessagePhysical, moduleIndex, parameterId);
  message.value.as_float = value;
  dispatch(message);
}

// All texts go through one kept message and one string, so two calls must not overlap.
void Synth::setParameterText(int moduleIndex, int parameterId, const std::string& text) {
  if (!textMessage.value.text) {
    textMessage.value.text = new std::string();
    textMessage.value.text->reserve(kTextCapacity);
  }
  // The next message overwrites textMessage as a whole, pointer included; without this copy the
  // string would be lost.
  std::string* kept = textMessage.value.text;
  kept->assign(text);
  textMessage = parameter_message(kMessageText, moduleIndex, parameterId);
  textMessage.value.text = kept;
  textMessage.owns_text = 0;
  dispatch(textMessage);
  // The receivers never free it; keep the string whatever they did with the pointer.
  textMessage.value.text = kept;
}

ModuleRecord* Synth::findModuleByPath(const std::string& text) {
  // The text is passed as a path of a single element and is not split here.
  return module_find_by_path({text}, root());
}

Parameter* Synth::findModuleParameter(int moduleId, int parameterId) {
  return module_find_parameter(moduleAt(moduleId), parameterId);
}

// Unlike initialize, this passes a null source on to the modules too.
void Synth::sendClockToModules(CSyncInputPort* syncSource) {
  for (ModuleRecord* record : processingList) {
    if (record->supports_request(record, kCapabilityHostSync))
      record->special_request(record, kCapabilityHostSync, syncSource);
  }
}

void Synth::startModules() {
  for (ModuleRecord* record : processingList)
    if (!record->first_child) record->start(record);
}

void Synth::stopModules() {
  for (ModuleRecord* record : processingList)
    if (!record->first_child) record->stop(record);
}

// --- controller links and MIDI learn ---

void Synth::runLinks(const t_midimap_link* link, int value) {
  for (; link; link = midimap_next_link(link)) {
    ModuleRecord* module = midimap_link_module(link);
    if (!module) continue;
    const float x = midimap_link_value(link, value);
    // The link turns the controller's value into the parameter's MIDI value, and setting it takes
    // the same way as any other change. The writer is told only about saved records, and gets the
    // value as an int.
    setParameterMidi(module->module_id, midimap_link_parameter(link), x);
    if (module->saved && guiWriter)
      guiWriter->writeInt(module, midimap_link_parameter(link), int_toward_zero(x));
  }
}

// Link buckets count channels from 1: a change on channel 2 looks in bucket 3. With omni on, the
// channel does not matter and all buckets are run.
void Synth::runControllerLinks(t_midi_state* midiState, int channel, int controller, int value) {
  if (midi_state_is_omni(midiState)) {
    for (int bucket = 1; bucket <= MIDIMAP_CHANNELS; ++bucket)
      runLinks(midimap_first_link(controllerMap, bucket, controller), value);
    return;
  }
  runLinks(midimap_first_link(controllerMap, channel + 1, controller), value);
  // The last bucket follows the selected channel, so its links answer only to changes that arrive
  // there.
  if (channel == midi_state_selected_channel(midiState))
    runLinks(midimap_first_link(controllerMap, MIDIMAP_CHANNELS, controller), value);
}

// The first change that carries a real channel ends the learning, whether or not the link could be
// added; one marked kMidiOmniRecord leaves it waiting.
void Synth::learnFromChange(t_midi_state* midiState, int channel, int controller) {
  if (learnModuleId == 0 || channel == kMidiOmniRecord || !learnRequested) return;
  ModuleRecord* target = moduleAt(learnModuleId);
  // The new link starts with the full range, 0 to 1, which learnMinimum and learnMaximum can
  // narrow later. Its own channel use is taken before cancelLearn gives back those of the request.
  if (midimap_add_link(controllerMap, target, learnParameterId, channel + 1, controller, 0.0f,
                       1.0f))
    midi_state_use_channel(midiState, channel);
  cancelLearn(midiState);
}

void Synth::applyMidiMap(t_midi_state* midiState) {
  if (!midiState || !controllerMap) return;
  // Comes before the changes are read, so a link being removed no longer answers to the changes of
  // this block.
  if (unlearnRequested) {
    midimap_remove_parameter_links(midiState, controllerMap, moduleAt(learnModuleId),
                                   learnParameterId);
    cancelUnlearn(midiState);
  }
  int channel = 0, controller = 0, value = 0;
  while (midi_state_next_controller_change(midiState, &channel, &controller, &value)) {
    // Changes are still taken out while mapping is off, so they are not played late when it is
    // switched on again.
    if (!midiMappingEnabled) continue;
    // Running the links before learning means that the change which creates a link does not yet
    // move the parameter; the next one does.
    runControllerLinks(midiState, channel, controller, value);
    learnFromChange(midiState, channel, controller);
  }
}

// The parameter's present position becomes the lower end of its links, scaled from 0..127 to 0..1:
// 63.5 gives 0.5.
void Synth::learnMinimum() {
  midimap_learn_min(controllerMap, learnModule(), learnParameterId,
                    getParameterMidi(learnModuleId, learnParameterId) / 127.0f);
}

void Synth::learnMaximum() {
  midimap_learn_max(controllerMap, learnModule(), learnParameterId,
                    getParameterMidi(learnModuleId, learnParameterId) / 127.0f);
}

bool Synth::isMidiMapped() {
  return controllerMap && midimap_has_links(controllerMap, learnModule(), learnParameterId);
}

ModuleRecord* Synth::learnModule() { return moduleAt(learnModuleId); }

int Synth::learnParameter() { return learnParameterId; }

// A pending request reads the target when it is carried out, not when it is made, so choosing
// another one in between redirects it.
void Synth::selectLearnTarget(int moduleId, int parameterId) {
  learnModuleId = moduleId;
  learnParameterId = parameterId;
}

namespace {

// Takes one use of each channel from 0 to 15. release_learn_channels must cover the same channels,
// or uses would be left over or given back twice.
void use_learn_channels(t_midi_state* midiState) {
  for (int channel = 0; midiState && channel < kLearnChannels; ++channel)
    midi_state_use_channel(midiState, channel);
}

void release_learn_channels(t_midi_state* midiState) {
  for (int channel = 0; midiState && channel < kLearnChannels; ++channel)
    midi_state_release_channel(midiState, channel);
}

}  // namespace

// Without a state no channel uses are taken, so nothing is armed whose cancel would give back
// uses that other holders took.
void Synth::requestLearn(t_midi_state* midiState) {
  // Both requests are cancelled first, so at most one is armed at a time and asking twice does not
  // take the channel uses twice.
  cancelUnlearn(midiState);
  cancelLearn(midiState);
  use_learn_channels(midiState);
  learnRequested = midiState != nullptr;
}

void Synth::requestUnlearn(t_midi_state* midiState) {
  cancelLearn(midiState);
  cancelUnlearn(midiState);
  use_learn_channels(midiState);
  unlearnRequested = midiState != nullptr;
}

// Only an armed request holds the channel uses; cancelling an idle one releases nothing.
void Synth::cancelLearn(t_midi_state* midiState) {
  if (learnRequested) release_learn_channels(midiState);
  learnRequested = false;
}

void Synth::cancelUnlearn(t_midi_state* midiState) {
  if (unlearnRequested) release_learn_channels(midiState);
  unlearnRequested = false;
}

// The controller comes before the channel here, but after it in removeLink; all are ints, so the
// compiler does not notice a swap. The channel counts from 1, as the buckets do, and its use is
// taken only once the link exists.
bool Synth::addLink(t_midi_state* midiState, const std::vector<std::string>& path, int parameter,
                    int controller, int channel, float minimum, float maximum) {
  ModuleRecord* record = module_find_by_path(path, root());
  if (!record || !midimap_add_link(controllerMap, record, parameter, channel, controller,
                                   minimum, maximum))
    return false;
  if (midiState) midi_state_use_channel(midiState, midimap_link_channel_record(channel));
  return true;
}

bool Synth::removeLink(t_midi_state* midiState, const std::vector<std::string>& path,
                       int parameter, int channel, int controller) {
  ModuleRecord* record = module_find_by_path(path, root());
  if (!record || !midimap_remove_link(controllerMap, record, parameter, channel, controller))
    return false;
  if (midiState) midi_state_release_channel(midiState, midimap_link_channel_record(channel));
  return true;
}

// The old link is named as channel, controller, parameter and the new one in the reverse order. If
// there was no old link, the new one is added all the same; if the new one is refused, the old one
// is already gone.
bool Synth::moveLink(t_midi_state* midiState, const std::vector<std::string>& path,
                     int oldChannel, int oldController, int oldParameter, int newParameter,
                     int newController, int newChannel, float minimum, float maximum) {
  ModuleRecord* record = module_find_by_path(path, root());
  if (!record) return false;
  // The channel use moves with the link, so later removals release what was taken.
  if (midimap_remove_link(controllerMap, record, oldParameter, oldChannel, oldController) &&
      midiState)
    midi_state_release_channel(midiState, midimap_link_channel_record(oldChannel));
  if (!midimap_add_link(controllerMap, record, newParameter, newChannel, newController, minimum,
                        maximum))
    return false;
  if (midiState) midi_state_use_channel(midiState, midimap_link_channel_record(newChannel));
  return true;
}

void Synth::listLinks(t_midimap_link_lists& lists) {
  if (controllerMap) midimap_list_links(controllerMap, lists);
}

void Synth::clearLinks(t_midi_state* midiState) {
  if (controllerMap) midimap_clear(controllerMap, midiState);
}

void Synth::writeLinks(std::ostream& stream) {
  if (controllerMap) midimap_write(controllerMap, stream);
}

bool Synth::readLinks(t_midi_state* midiState, std::istream& stream) {
  if (!controllerMap) return false;
  // The text replaces the present links instead of adding to them, and they are gone even when the
  // reading fails.
  midimap_clear(controllerMap, midiState);
  int mask = 0;
  // The result is kept until the channel uses are taken, so a failed read does not skip that step.
  const bool read = midimap_read(controllerMap, root(), stream, &mask);
  // One use per link read, matching the one release per link when it goes.
  midimap_use_link_channels(controllerMap, midiState);
  return read;
}
