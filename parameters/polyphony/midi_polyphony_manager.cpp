// The polyphony manager's voice policies, its mono mode and its routing of MIDI to the voices.
#include "parameters/polyphony/midi_polyphony_manager.h"

#include <algorithm>
#include <cstring>

namespace {

// Spreads the note events of input 1 over the voices, voice v playing on output v + 1. For each
// block, process passes the events of channel() 0 in order to handle, which uses the mono path
// when the polyphony is 1 and otherwise chooseVoice followed by noteOnVoice. Starts and releases
// of voices draw stamps from one shared counter, so the smallest stamp marks the voice left
// unchanged longest. The mono path keeps its own state, the sounding note and the held keys, and
// leaves `voices` alone.
constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kKeyPressure = 0xA0;
constexpr int kPassedOnVelocity = 64;

// The voice limit doubles as the note limit, because `held` and `heldStamps` are indexed by note
// number over the same range.
bool is_note(int note) { return note >= 0 && note < MidiPolyphonyManagerModule::kMaxVoices; }

}  // namespace

MidiPolyphonyManagerModule::MidiPolyphonyManagerModule() {
  std::memset(voices, 0, sizeof(voices));
  std::fill(std::begin(lastNoteOffFrame), std::end(lastNoteOffFrame), -1);
  std::fill(std::begin(held), std::end(held), false);
  std::fill(std::begin(heldStamps), std::end(heldStamps), 0u);
}

void MidiPolyphonyManagerModule::initialize(std::istream&) {
  releaseVelocity = 0;
  // Starts above the stamp 0 that the constructor gives the voices, so a voice not used yet counts
  // as older than any used one.
  eventCounter = 1;
  roundRobinPosition = 0;
  polyphonyChanged = false;
  activeCount = 0;
  monoNote = -1;
  monoCounter = 1;
  lastVelocity = 0;
  std::fill(std::begin(held), std::end(held), false);
  std::fill(std::begin(heldStamps), std::end(heldStamps), 0u);
  voice_allocation_type.init(AllocationTypeId, Smart, "voice_allocation_type", "Round Robin",
                             "Smart", "Glitch Avoider", nullptr);
  polyphony.init(PolyphonyId, 1, kMaxVoices, 8, "polyphony", parameter_unit::Unitless);
  addParameter(&voice_allocation_type, 0);
  addParameter(&polyphony, 0);
  setAllPortsCarryEvents();
}

void MidiPolyphonyManagerModule::parameterChanged(int parameterId, int) {
  // Only noted here; the next process call does the release, where the note-offs can go out at
  // frame 0 ahead of the block's own events.
  if (parameterId == PolyphonyId) polyphonyChanged = true;
}

bool MidiPolyphonyManagerModule::handlesRequest(int code) {
  return code == kCapabilityPolyCpuTimeSaver;
}

bool MidiPolyphonyManagerModule::request(int code, va_list* args) {
  if (code != kCapabilityPolyCpuTimeSaver) return false;
  voiceGroups = va_arg(*args, TimeSaverCounter*);
  return true;
}

// A polyphony set outside its range (setValue is not clamped) must still leave a voice to use.
int MidiPolyphonyManagerModule::voiceCount() const {
  return std::clamp(polyphony.value.value, 1, kMaxVoices);
}

void MidiPolyphonyManagerModule::process(int frames) {
  // Frames count from the start of each block. A floor of 500 left from the last block would hold
  // back every earlier event of this one.
  std::fill(std::begin(lastSentFrame), std::end(lastSentFrame), 0u);
  std::fill(std::begin(lastNoteOffFrame), std::end(lastNoteOffFrame), -1);
  if (polyphonyChanged) {
    polyphonyChanged = false;
    releaseAll();
  }
  const MidiEventBuffer* input = inputEvents(1);
  if (!input) return;
  const int n = voiceCount();
  for (uint64_t i = 0; i < input->size(); ++i) {
    const MidiEvent& event = input->at(i);
    // Stops at the first event past the block, which relies on the input being in time order. The
    // max keeps a negative `frames` from turning into a huge unsigned limit.
    if (event.time >= static_cast<uint32_t>(std::max(frames, 0))) break;
    if (event.channel() == 0) handle(event, n);
  }
}

void MidiPolyphonyManagerModule::releaseAll() {
  // Goes over all voices, not just voiceCount(): after the polyphony drops from 8 to 4, voices 4
  // to 7 may still sound and handle would no longer reach them.
  for (int v = 0; v < kMaxVoices; ++v)
    if (voices[v].active) noteOffVoice(v, 0, kPassedOnVelocity);
  // The mono note has no entry in `voices`, so it needs its own note-off.
  if (monoNote >= 0) send(1, 0, kNoteOff, static_cast<uint8_t>(monoNote), kPassedOnVelocity);
  monoNote = -1;
  std::fill(std::begin(held), std::end(held), false);
}

void MidiPolyphonyManagerModule::handle(const MidiEvent& event, int n) {
  const int kind = event.status & 0xF0;
  const int note = event.data1;
  const int frame = static_cast<int>(event.time);
  // A note-on with velocity 0 fails this test and is treated as a note-off below.
  if (kind == kNoteOn && event.data2 > 0) {
    if (n == 1) {
      monoNoteOn(note, event.data2, frame);
    } else if (const int v = chooseVoice(frame, note); v >= 0) {
      noteOnVoice(v, note, event.data2, frame);
    }
  } else if (kind == kNoteOff || kind == kNoteOn) {
    if (n == 1) {
      monoNoteOff(note, frame);
      return;
    }
    const int velocity = kind == kNoteOn || event.data2 == 0 ? kPassedOnVelocity : event.data2;
    // Several voices can hold the same note, for instance under RoundRobin, and all of them are
    // released.
    for (int v = 0; v < n; ++v)
      if (voices[v].active && voices[v].note == note) noteOffVoice(v, frame, velocity);
  } else if (kind == kKeyPressure) {
    pressure(event, n);
  } else {
    for (int output = 1; output <= n; ++output) copy(output, event);
  }
}

void MidiPolyphonyManagerModule::pressure(const MidiEvent& event, int n) {
  if (n == 1) {
    if (monoNote >= 0) copy(1, event);
    return;
  }
  for (int v = 0; v < n; ++v)
    if (voices[v].active && voices[v].note == event.data1) copy(v + 1, event);
}

void MidiPolyphonyManagerModule::noteOnVoice(int v, int note, int velocity, int frame) {
  if (v < 0 || v >= kMaxVoices) return;
  // Must come before the voice is overwritten: the note-off reads the old note, and activeCount
  // would otherwise count the voice twice.
  if (voices[v].active) noteOffVoice(v, frame, releaseVelocity);
  // A note-off at the same frame must reach the voice before the new note-on.
  const int time = lastNoteOffFrame[v] == frame ? frame + 1 : frame;
  send(v + 1, static_cast<uint32_t>(time), kNoteOn, static_cast<uint8_t>(note),
       static_cast<uint8_t>(velocity));
  voices[v] = {true, eventCounter++, note};
  ++activeCount;
  wakeVoice(v);
}

void MidiPolyphonyManagerModule::noteOffVoice(int v, int frame, int velocity) {
  if (v < 0 || v >= kMaxVoices || !voices[v].active) return;
  lastNoteOffFrame[v] = frame;
  send(v + 1, static_cast<uint32_t>(frame), kNoteOff, static_cast<uint8_t>(voices[v].note),
       static_cast<uint8_t>(velocity));
  // The note number stays in place, which lets a later search find the voice that last played it.
  // The new stamp makes free voices rank by how long ago they were released.
  voices[v].active = false;
  voices[v].stamp = eventCounter++;
  --activeCount;
}

int MidiPolyphonyManagerModule::chooseVoice(int frame, int note) {
  const int n = voiceCount();
  int v = -1;
  switch (static_cast<int>(voice_allocation_type.value.value)) {
    case RoundRobin: {
      // The modulo also covers a polyphony lowered since the last note: position 7 with 4 voices
      // starts at 3.
      const int start = roundRobinPosition % n;
      // Stays the choice when every voice is active, so that one is taken over.
      v = start;
      for (int i = 0; i < n; ++i) {
        const int candidate = (start + i) % n;
        if (!voices[candidate].active) {
          v = candidate;
          break;
        }
      }
      roundRobinPosition = (v + 1) % n;
      break;
    }
    case GlitchAvoider:
      v = chooseVoiceForNote(note);
      break;
    default:
      // Smart takes the lowest voice that last played this note, sounding or not.
      v = findVoiceOfNote(note);
      break;
  }
  if (v < 0) v = findFreeVoice();
  // With at least one voice in range this always finds one, so the index below is valid.
  if (v < 0) v = findOldestVoice();
  if (voices[v].active) noteOffVoice(v, frame, releaseVelocity);
  return v;
}

int MidiPolyphonyManagerModule::findVoiceOfNote(int note) const {
  const int n = voiceCount();
  for (int v = 0; v < n; ++v)
    if (voices[v].note == note) return v;
  return -1;
}

// The voice below n with the smallest stamp (ties to the lowest index), or -1 when none fits.
int MidiPolyphonyManagerModule::oldestBelow(int n, bool onlyInactive) const {
  int found = -1;
  for (int v = 0; v < n; ++v) {
    if (onlyInactive && voices[v].active) continue;
    if (found < 0 || voices[v].stamp < voices[found].stamp) found = v;
  }
  return found;
}

int MidiPolyphonyManagerModule::findFreeVoice() const {
  const int n = voiceCount();
  return activeCount >= n ? -1 : oldestBelow(n, true);
}

int MidiPolyphonyManagerModule::findOldestVoice() const {
  const int n = voiceCount();
  return n <= 1 ? 0 : oldestBelow(n, false);
}

// Answers only when two or more voices hold the note; a single holder gives -1 and the caller goes
// on to the free voices. Of two holders the idle one wins, and if both are idle the smaller stamp
// does: voices 1 and 4 with stamps 10 and 20 give voice 1.
int MidiPolyphonyManagerModule::chooseVoiceForNote(int note) const {
  const int n = voiceCount();
  int first = -1, last = -1;
  bool allActive = true;
  for (int v = 0; v < n; ++v) {
    allActive = allActive && voices[v].active;
    if (voices[v].note != note) continue;
    if (first < 0) first = v;
    else last = v;
  }
  if (last < 0) return -1;
  if (allActive) return first;
  // Only the comparison of the first holder with the last one counts.
  const Voice& a = voices[first];
  const Voice& b = voices[last];
  if (a.active == b.active) return a.stamp < b.stamp ? first : last;
  return a.active ? last : first;
}

void MidiPolyphonyManagerModule::monoNoteOn(int note, int velocity, int frame) {
  if (!is_note(note)) return;
  int time = frame;
  if (monoNote >= 0) {
    send(1, static_cast<uint32_t>(frame), kNoteOff, static_cast<uint8_t>(monoNote),
         kPassedOnVelocity);
    // One frame after the old note's end, so the two cannot fall on the same frame.
    time = frame + 1;
  }
  lastVelocity = velocity;
  monoNote = note;
  held[note] = true;
  heldStamps[note] = monoCounter++;
  send(1, static_cast<uint32_t>(time), kNoteOn, static_cast<uint8_t>(note),
       static_cast<uint8_t>(velocity));
  wakeVoice(0);
}

void MidiPolyphonyManagerModule::monoNoteOff(int note, int frame) {
  if (!is_note(note)) return;
  // Done for a silent key as well, so that it is not returned to later.
  held[note] = false;
  if (note != monoNote) return;
  send(1, static_cast<uint32_t>(frame), kNoteOff, static_cast<uint8_t>(monoNote),
       kPassedOnVelocity);
  // Falls back to the most recently pressed key still down: with 60, 64 and 67 pressed in turn,
  // releasing 67 brings back 64.
  int latest = -1;
  for (int k = 0; k < kMaxVoices; ++k)
    if (held[k] && (latest < 0 || heldStamps[k] > heldStamps[latest])) latest = k;
  monoNote = latest;
  if (latest < 0) return;
  // The returning note takes the velocity of the last key pressed, not the one it was first played
  // with.
  send(1, static_cast<uint32_t>(frame), kNoteOn, static_cast<uint8_t>(latest),
       static_cast<uint8_t>(lastVelocity));
  wakeVoice(0);
}

// A full output drops the event, but one that ends notes: its buffer keeps room for those.
MidiEventBuffer* MidiPolyphonyManagerModule::roomIn(int output, const MidiEvent& event) const {
  MidiEventBuffer* events = outputEvents(output);
  const bool room = event.releasesNotes() || (events && events->size() < events->capacityInUse());
  return room ? events : nullptr;
}

// Never before the output's latest event: a note-on that went out a frame late must not be
// overtaken by that note's own note-off, which would leave the voice sounding it.
void MidiPolyphonyManagerModule::send(int output, uint32_t time, uint8_t status, uint8_t data1,
                                      uint8_t data2) {
  // Outputs count from 1, the array from 0. If a note-on was moved to frame 101, its note-off from
  // frame 100 also goes out at 101.
  time = std::max(time, lastSentFrame[output - 1]);
  lastSentFrame[output - 1] = time;
  if (MidiEventBuffer* events = roomIn(output, MidiEvent{time, status, data1, data2, 0, 0.0f}))
    events->insert(time, status, data1, data2);
}

void MidiPolyphonyManagerModule::copy(int output, const MidiEvent& event) {
  if (MidiEventBuffer* events = roomIn(output, event)) events->append(event);
}
