// The MIDI file players: the shared clock (internal half-period toggle or an external level),
// position in 1/240 steps of a quarter, looping, bar and beat displays and controller resets;
// the single player's play gate, and the multi player's Start, Stop and Song Select with its
// switches on beats and its transport-driven advance. Loading takes the lock; a block that finds
// it taken plays nothing, and a "play" message that finds it taken acts in the next block that
// finds it free.
#include "modules/midi_io/midi_file_player.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "dsp/constants.h"
#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/midi_events.h"
#include "modular/sync_ports.h"

namespace {

// Turns clock pulses into a position in ticks and sends the events up to it to output 1. A load
// parses the file under the lock and builds a playback copy; process() then runs frame by frame,
// where clockPulse() finds an edge, step() or advance() moves the position, and playUntil() emits
// what became due. Work that belongs to the audio block, such as notes-off, controller resets and
// display reports, is left as flags that process() acts on. The division must be set before
// takeTempo(), and functions that take the lock call each other, so it has to be re-entrant.
constexpr int kDisplayFlags = kParameterNotLoaded | kParameterNotSaved | kParameterNotSettable;
constexpr int kPlayFlags = kParameterNotLoaded | kParameterNotSaved;
constexpr float kPulseLevel = 0.5f;
constexpr uint8_t kStart = 0xFA;
constexpr uint8_t kStop = 0xFC;
constexpr uint8_t kSongSelect = 0xF3;

// The maximum is open for each of these; only the minimum differs, such as 0 for the speed.
void init_direct(DirectParameter& p, int id, const char* name, float value, float minimum) {
  p.id = id;
  p.name = name;
  p.minimum = minimum;
  p.maximum = kOpenBound;
  p.value = value;
}

// The 1-byte slot number and the file after it, from a data-buffer request.
struct DataBuffer {
  const uint8_t* bytes;
  size_t size;
};

// Consumes two arguments of the list, the pointer and then the size. A null pointer or a size of 0
// or less comes back as size 0, which spares callers a null test.
DataBuffer data_buffer(va_list* args) {
  const char* bytes = va_arg(*args, const char*);
  const int size = va_arg(*args, int);
  return {reinterpret_cast<const uint8_t*>(bytes), bytes && size > 0 ? static_cast<size_t>(size) : 0};
}

}  // namespace

MidiFilePlayerBase::MidiFilePlayerBase() : lock(mutex_new()) {}

MidiFilePlayerBase::~MidiFilePlayerBase() { mutex_free(lock); }

void MidiFilePlayerBase::initializeShared() {
  clockSource.init(kClockSource, 1, "clock_source", "Internal", "External", nullptr);
  init_direct(tempoDisplay, kTempoDisplay, "tempo_bpm_display_float", 120, -kOpenBound);
  init_direct(numeratorDisplay, kNumeratorDisplay, "tempo_numerator_display_float", 4, -kOpenBound);
  init_direct(denominatorDisplay, kDenominatorDisplay, "tempo_denominator_display_float", 4,
              -kOpenBound);
  init_direct(barDisplay, kBarDisplay, "current_bar_float", 1, -kOpenBound);
  init_direct(beatDisplay, kBeatDisplay, "current_beat_float", 1, -kOpenBound);
  // The value takeTempo() gives for 120 BPM, since 8·120 = 960, so the internal clock has a period
  // before a song is loaded.
  halfPeriod = static_cast<float>(samplingRate) / 960.0f;
  setOutputCarriesEvents(1);
}

// Call once per frame: the internal clock counts its calls as samples. Both sources end in the
// same edge test, so one pulse comes per rise through 0.5 and a level that stays high gives no
// more.
bool MidiFilePlayerBase::clockPulse(float external) {
  if (clockSource.getMidiInt() == 1) {
    level = external;
  } else {
    phase += 1.0f;
    if (phase > halfPeriod) {
      // Keeping the remainder lets a half period that is not a whole number of samples come out
      // right on average.
      phase -= halfPeriod;
      level = level > 0 ? 0.0f : 1.0f;
    }
  }
  const bool pulse = level > kPulseLevel && previousLevel <= kPulseLevel;
  previousLevel = level;
  return pulse;
}

// Reads `division`, which the caller must have set from the same song. A pulse takes two half
// periods: 48000 Hz at 120 BPM gives 48000 / 960 = 50 samples, so a pulse each 100 samples and 240
// per quarter. In 6/8 at 480 ticks per quarter a beat is 480·4 / 8 = 240 ticks.
void MidiFilePlayerBase::takeTempo(const MidiSong& song) {
  float bpm = 120;
  int denominator = 4;
  song.tempoAndSignature(bpm, numerator, denominator);
  halfPeriod = static_cast<float>(samplingRate) / (8.0f * bpm);
  // Puts the next internal rise right ahead: from a low level the next frame toggles it up. From a
  // level of 1 the phase starts one sample earlier, which leaves one low frame for clockPulse() to
  // see before the new rise.
  phase = halfPeriod - level;
  level = 0;
  ticksPerBeat = static_cast<float>(division) * 4.0f / static_cast<float>(denominator);
  tempoDisplay.set(bpm);
  numeratorDisplay.set(static_cast<float>(numerator));
  denominatorDisplay.set(static_cast<float>(denominator));
}

// The limit is tick + 1, so events on the tick itself are included. Only slot 0 sounds; events of
// other slots and system messages are still taken from the playback, which keeps it in step with
// the position.
void MidiFilePlayerBase::playUntil(MidiSongPlayback& playback, uint64_t tick, int frame) {
  MidiEventBuffer* out = outputEvents(1);
  SongEvent event{};
  int slot = -1;
  while (playback.nextEventBefore(tick + 1, event, slot)) {
    if (slot != 0 || event.status >= 0xF0 || !out) continue;
    uint8_t velocity = event.data2;
    // Only real note-ons are scaled: velocity 0 means note-off and must pass. A scaled value below
    // 1 would turn into a note-off, so the note is dropped. At intensity 0.5, velocity 8 gives 4
    // and is dropped while 100 gives 50; at 1.5, 100 is held to 127.
    if (intensity != 1.0f && (event.status & 0xF0) == 0x90 && velocity > 0) {
      const float g = static_cast<float>(velocity) * intensity;
      if (g < 1.0f || (intensity < 0.75f && g < 5.0f)) continue;
      velocity = static_cast<uint8_t>(std::min(g, 127.0f));
    }
    out->insert(static_cast<uint32_t>(frame + outputDelay), event.status, event.data1, velocity);
  }
}

// Whole beats up to the position. A file's signature may make a beat a fraction of a tick, so
// the count can pass the int range; it is counted wide and a bar number is held to it.
int64_t MidiFilePlayerBase::beatsAtPosition() const {
  return static_cast<int64_t>(static_cast<double>(position) / static_cast<double>(ticksPerBeat));
}

// Returns true only when the beat changed, which advance() uses as its sign of a new beat. In 3/4
// with 480 ticks a beat, position 1920 is 4 whole beats, and 4 % 3 = 1 is shown as 2.
bool MidiFilePlayerBase::showBeat() {
  const int beat = static_cast<int>(beatsAtPosition() % numerator);
  if (beat == lastBeat) return false;
  lastBeat = beat;
  beatDisplay.set(static_cast<float>(beat + 1));
  reportParameter(&beatDisplay);
  shown(kBeatDisplay, beat + 1);
  return true;
}

void MidiFilePlayerBase::showBar() {
  const int64_t bars = beatsAtPosition() / numerator;
  // From the length on, the display goes back to bar 1. The bound leaves room for the + 1 below.
  const int bar = position < length ? static_cast<int>(std::min<int64_t>(bars, INT32_MAX - 1)) : 0;
  if (bar == lastBar) return;
  lastBar = bar;
  barDisplay.set(static_cast<float>(bar + 1));
  reportParameter(&barDisplay);
  shown(kBarDisplay, bar + 1);
}

// Sets the remembered bar and beat to match the shown 1, so showBeat() stays quiet until the beat
// changes. The parameters are not reported here; callers do that or set displayRefresh.
void MidiFilePlayerBase::resetDisplays() {
  lastBar = lastBeat = 0;
  barDisplay.set(1);
  beatDisplay.set(1);
  shown(kBarDisplay, 1);
  shown(kBeatDisplay, 1);
}

void MidiFilePlayerBase::reportDisplays() {
  for (const DirectParameter* p : {&beatDisplay, &barDisplay, &tempoDisplay, &numeratorDisplay,
                                   &denominatorDisplay})
    reportParameter(p);
  displayRefresh = false;
}

// Works on the first MIDI channel: the wheel goes to its centre (64·128 = 8192), pressure and the
// controllers to 0. 120 and 123, all sound off and all notes off, are left out. The damper pedal
// (64) is released only when asked: step() leaves it as it is across the loop.
void MidiFilePlayerBase::resetControllers(int frame, bool damper) {
  MidiEventBuffer* out = outputEvents(1);
  if (!out) return;
  const uint32_t at = static_cast<uint32_t>(frame + outputDelay);
  out->insert(at, 0xE0, 0, 64);
  out->insert(at, 0xD0, 0, 0);
  for (int c = 1; c <= 127; ++c)
    if (c != 120 && c != 123 && (damper || c != 64)) out->insert(at, 0xB0, static_cast<uint8_t>(c), 0);
  for (int n = 0; n < 128; ++n) out->insert(at, 0xA0, static_cast<uint8_t>(n), 0);
}

void MidiFilePlayer2Module::initialize(std::istream&) {
  initializeShared();
  play.init(kPlay, 0, "play", "Stop", "Play", nullptr);
  tempoText.init(kTempoText, 32, "120 BPM, 4/4", nullptr);
  barText.init(kBarText, 16, "1", nullptr);
  beatText.init(kBeatText, 16, "1", nullptr);
  addParameter(&play, kPlayFlags);
  addParameter(&clockSource, 0);
  for (Parameter* p : std::initializer_list<Parameter*>{&tempoText, &barText, &beatText,
                                                        &tempoDisplay, &numeratorDisplay,
                                                        &denominatorDisplay, &barDisplay,
                                                        &beatDisplay})
    addParameter(p, kDisplayFlags);
}

void MidiFilePlayer2Module::shown(int id, int value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", value);
  (id == kBarDisplay ? barText : beatText).setText(digits);
}

// Here the whole buffer is the file, with no slot number in front.
bool MidiFilePlayer2Module::request(int code, va_list* args) {
  if (code != kCapabilityDataBuffer) return false;
  const DataBuffer data = data_buffer(args);
  return loadFile(data.bytes, data.size);
}

// Waits for the lock and keeps it through the parse; process() only tries the lock, so it is not
// held up meanwhile.
bool MidiFilePlayer2Module::loadFile(const uint8_t* bytes, size_t size) {
  mutex_lock(lock);
  // The output belongs to the audio thread: the next block resets the old song's controllers.
  if (!song.slots.empty()) controllersResetPending = true;
  MidiFileReader reader;
  const bool read = reader.read(bytes, size, song);
  // A song cut short by a missing track is discarded too. That leaves a length of 0, on which
  // process() turns play off.
  if (!read) song.reset();
  division = song.division;
  length = song.length;
  playback = std::make_unique<MidiSongPlayback>(song);
  position = 0;
  fraction = 0;
  takeTempo(song);
  char text[64];
  std::snprintf(text, sizeof text, "%d/%d, (%d BPM)", numerator,
                static_cast<int>(denominatorDisplay.value), static_cast<int>(tempoDisplay.value));
  tempoText.setText(text);
  notesOffPending = true;
  displayRefresh = true;
  mutex_unlock(lock);
  return read;
}

// Also called with the lock already held, by process() and applyPlayChange(), so it relies on a
// lock the same thread may take twice. Notes are silenced through the flag, since the output is
// written from process().
void MidiFilePlayer2Module::stop() {
  if (!playback) return;
  mutex_lock(lock);
  playback->rewind();
  position = 0;
  fraction = 0;
  resetDisplays();
  displayRefresh = true;
  notesOffPending = true;
  mutex_unlock(lock);
}

void MidiFilePlayer2Module::parameterChanged(int parameterId, int) {
  if (parameterId != kPlay) return;
  // A load may hold the lock for its whole parse.
  pendingPlay = play.getMidiInt() == 0 ? PlayChange::Stop : PlayChange::Start;
  if (!mutex_try_lock(lock)) return;
  applyPlayChange();
  mutex_unlock(lock);
}

// A start sets the fraction so that the next pulse lands exactly on 240. At division 480 it
// becomes -240, the pulse adds 480, and the position goes from 0 to 1, playing ticks 0 and 1.
void MidiFilePlayer2Module::applyPlayChange() {
  if (pendingPlay == PlayChange::Stop) stop();
  else if (pendingPlay == PlayChange::Start) fraction = kPulsesPerQuarter - division;
  pendingPlay = PlayChange::None;
}

// A pulse: D ticks per 240 pulses; past the end the song loops with its controllers reset.
void MidiFilePlayer2Module::step(int frame) {
  // At division 480 a pulse gives 480 / 240 = 2 ticks. At 96 the fraction runs 96, 192, 288, so
  // the third pulse gives 1 tick and keeps 48.
  fraction += division;
  if (fraction > kPulsesPerQuarter - 1) {
    position += static_cast<uint64_t>(fraction / kPulsesPerQuarter);
    fraction %= kPulsesPerQuarter;
  }
  // The tail up to the length is played before the rewind, then the position wraps: 1922 in a song
  // of 1920 becomes 2, and the last line plays ticks 0 to 2 of the new pass. process() returns
  // early for a length of 0, which the modulo could not take.
  if (position > length) {
    playUntil(*playback, length, frame);
    playback->rewind();
    position %= length;
    resetControllers(frame, false);
  }
  showBeat();
  showBar();
  playUntil(*playback, position, frame);
}

void MidiFilePlayer2Module::process(int frames) {
  if (displayRefresh) reportDisplays();
  const bool locked = mutex_try_lock(lock);
  // A stop that waited for the lock silences the notes in this block.
  if (locked) applyPlayChange();
  MidiEventBuffer* out = outputEvents(1);
  // Controller 123 is all notes off. This comes before the lock test, so it goes out even in a
  // block that plays nothing.
  if (notesOffPending && out) {
    out->insert(0, 0xB0, 123, 0);
    notesOffPending = false;
  }
  if (!locked) return;
  if (controllersResetPending) {
    resetControllers(0, true);
    controllersResetPending = false;
  }
  // With nothing to play, a play that was switched on is turned back to Stop and reported.
  if (!playback || length == 0) {
    if (play.getMidiInt() == 1) {
      play.setMidiInt(0);
      reportParameter(&play);
    }
    mutex_unlock(lock);
    return;
  }
  const float* clock = inputBuffer(1);
  const float* gate = inputBuffer(2);
  frames = std::clamp(frames, 0, kMaxBlockFrames);
  for (int f = 0; f < frames; ++f) {
    // Runs in each frame, also while stopped, so the phase and the remembered level stay current.
    const bool pulse = clockPulse(clock ? clock[f] : 0.0f);
    const bool high = gate && gate[f] >= kPulseLevel;
    // Only gate edges act, so a play message holds while the gate rests. They are handled before
    // the pulse, so a rise and a pulse in the same frame already play.
    if (high != previousGate) {
      play.setMidiInt(high ? 1 : 0);
      if (high) fraction = kPulsesPerQuarter - division;
      else stop();
    }
    previousGate = high;
    if (pulse && play.getMidiInt() == 1) step(f);
  }
  mutex_unlock(lock);
}

void MultiMidiFilePlayerModule::initialize(std::istream&) {
  initializeShared();
  init_direct(speed, kSpeed, "speed_multiplier", 1, 0);
  init_direct(intensityParameter, kIntensity, "intensity", 1, 5.9604645e-8f);
  init_direct(currentSequence, kCurrentSequence, "current_sequence", 0, -kOpenBound);
  // 1 ms, which is 48 samples at 48000 Hz. Events go out this much late, and that delay is what
  // lets advance() still withdraw some of them when a switch comes just after a beat.
  outputDelay = static_cast<int>(0.001f * static_cast<float>(samplingRate));
  addParameter(&speed, 0);
  addParameter(&intensityParameter, 0);
  addParameter(&clockSource, 0);
  for (Parameter* p : std::initializer_list<Parameter*>{&tempoDisplay, &numeratorDisplay,
                                                        &denominatorDisplay, &barDisplay,
                                                        &beatDisplay, &currentSequence})
    addParameter(p, kDisplayFlags);
  setInputCarriesEvents(2);
}

void MultiMidiFilePlayerModule::release() {
  current = nullptr;
  for (auto& playback : playbacks) playback.reset();
}

// Needs the lock held. `current` is a plain pointer to one of the playbacks, so it has to be
// cleared before that playback is freed.
void MultiMidiFilePlayerModule::clearSlot(int slot) {
  if (current == playbacks[slot].get()) current = nullptr;
  songs[slot].reset();
  playbacks[slot].reset();
}

// A pointer request keeps the transport and answers false. For a data buffer the size decides: no
// bytes clear each slot, one byte clears the slot it names, and more load the file that follows
// that byte.
bool MultiMidiFilePlayerModule::request(int code, va_list* args) {
  if (code == kCapabilityPointer) {
    transport = as_transport(va_arg(*args, ModuleRecord*));
    return false;
  }
  if (code != kCapabilityDataBuffer) return false;
  const DataBuffer data = data_buffer(args);
  if (data.size == 0) {
    mutex_lock(lock);
    for (int s = 0; s < kSequences; ++s) clearSlot(s);
    mutex_unlock(lock);
    return true;
  }
  const int slot = data.bytes[0];
  if (slot >= kSequences) return false;
  if (data.size == 1) {
    mutex_lock(lock);
    clearSlot(slot);
    mutex_unlock(lock);
    return true;
  }
  return loadSequence(data.bytes + 1, data.size - 1, slot);
}

bool MultiMidiFilePlayerModule::loadSequence(const uint8_t* bytes, size_t size, int slot) {
  mutex_lock(lock);
  if (!songs[slot].slots.empty() && slot == currentSlot) controllersResetPending = true;
  MidiFileReader reader;
  const bool read = reader.read(bytes, size, songs[slot]);
  if (!read) songs[slot].reset();
  // Dropped before the assignment below frees the playback it points to. For the current slot,
  // selectSequence() then sets it again from the top.
  if (current == playbacks[slot].get()) current = nullptr;
  playbacks[slot] = std::make_unique<MidiSongPlayback>(songs[slot]);
  if (slot == currentSlot) selectSequence(slot, true);
  mutex_unlock(lock);
  return read;
}

// The quarter's ticks at the speed, as the fraction after one pulse.
int MultiMidiFilePlayerModule::stepFraction() const {
  // At 480 ticks per quarter and speed 0.5 a pulse adds 240, which is one tick. The cap keeps the
  // cast inside the int range at high speeds.
  return static_cast<int>(std::min(static_cast<double>(clockTicksPerQuarter) * speed.value + fraction,
                                   1e9));
}

// stop() rewinds the old playback, asks for notes-off and clears `current`, so it must run before
// the new slot is taken. An empty slot leaves `current` null, and then nothing plays. Without
// `restart` the accumulator is kept, so a switch while running does not shift the transport's
// ticks.
void MultiMidiFilePlayerModule::selectSequence(int slot, bool restart) {
  mutex_lock(lock);
  if (current) stop();
  currentSlot = slot;
  current = playbacks[slot].get();
  if (current) {
    const MidiSong& song = current->song();
    length = song.length;
    division = song.division;
    takeTempo(song);
    // With a transport each step is one tick at speed 1 (240 / 240), and transportTickRate says
    // how many fall due per sample: 480·120 / (60·48000) = 0.02, a tick each 50 samples. Without
    // one, a clock pulse moves division / 240 ticks.
    clockTicksPerQuarter = transport ? kPulsesPerQuarter : division;
    transportTickRate = transport ? division * static_cast<double>(get_sync_tempo(transport)) /
                                        (60.0 * samplingRate)
                                  : 0.0;
    if (restart) {
      position = 0;
      // Drops what piled up while the player stood still, as process() adds to it in each frame.
      accumulator = 0;
      // Makes the first step land on 240: at 480 ticks and speed 1 this is 240 - 480 = -240, and
      // adding 480 reaches one tick. The lower bound keeps the cast in range.
      fraction = static_cast<int>(
          std::max(kPulsesPerQuarter - clockTicksPerQuarter * static_cast<double>(speed.value), -1e9));
      resetDisplays();
      reportParameter(&barDisplay);
      reportParameter(&beatDisplay);
    }
  }
  currentSequence.set(static_cast<float>(slot));
  for (const DirectParameter* p : {&tempoDisplay, &numeratorDisplay, &denominatorDisplay,
                                   &currentSequence})
    reportParameter(p);
  displayRefresh = true;
  mutex_unlock(lock);
}

// Unlike the single player's, it also clears `current`, so nothing plays until a sequence is
// selected again.
void MultiMidiFilePlayerModule::stop() {
  if (!current) return;
  mutex_lock(lock);
  current->rewind();
  position = 0;
  fraction = 0;
  resetDisplays();
  reportParameter(&barDisplay);
  reportParameter(&beatDisplay);
  displayRefresh = true;
  notesOffPending = true;
  current = nullptr;
  mutex_unlock(lock);
}

// Stop only ends the advancing; the next Start selects the pending sequence from its top. A Start
// while running is ignored.
void MultiMidiFilePlayerModule::control(const MidiEvent& e) {
  if (e.status == kStop) {
    running = false;
  } else if (e.status == kStart) {
    if (running) return;
    selectSequence(pendingSlot, true);
    running = true;
  } else if (e.status == kSongSelect && e.data1 < kSequences) {
    pendingSlot = e.data1;
    // The flag lets a Song Select of the sequence already playing restart it, where comparing the
    // slots would show no difference.
    switchPending = true;
    currentSequence.set(static_cast<float>(pendingSlot));
    reportParameter(&currentSequence);
  }
}

// A step of the position, with the loop and the switch of a pending sequence on a beat.
void MultiMidiFilePlayerModule::advance(int frame) {
  fraction = stepFraction();
  // Down by whole ticks to at most 1, in one step: a transport's tempo may be any number.
  if (accumulator > 1) accumulator -= std::ceil(accumulator - 1);
  if (fraction <= kPulsesPerQuarter - 1) return;
  position += static_cast<uint64_t>(fraction / kPulsesPerQuarter);
  fraction %= kPulsesPerQuarter;
  if (position > length) {
    playUntil(*current, length, frame);
    current->rewind();
    position %= length;
  }
  const bool switchDue = pendingSlot != currentSlot || switchPending;
  if (showBeat()) {
    // The select goes through stop(), which puts the position at 0, so the new sequence begins
    // with its tick 0 in this frame.
    if (switchDue) {
      selectSequence(pendingSlot, false);
      switchPending = false;
    }
  } else if (switchDue && std::fmod(static_cast<float>(position), ticksPerBeat) < ticksPerBeat / 8) {
    // A request that came within the first eighth of a beat still counts for that beat: at 480
    // ticks a beat, position 1930 is 10 in, below 60. Events queued later than this frame are
    // withdrawn, walking backwards so that a removal does not disturb the indexes still to visit.
    MidiEventBuffer* out = outputEvents(1);
    for (uint64_t i = out ? out->size() : 0; i-- > 0;)
      if (out->at(i).time > static_cast<uint32_t>(frame)) out->remove(i);
    // Taken before the select, which zeroes the position and replaces the division. The new
    // sequence then joins 10 ticks in, and playUntil() sends its events from tick 0 up to there at
    // once.
    const uint64_t within = position % static_cast<uint64_t>(division);
    selectSequence(pendingSlot, false);
    switchPending = false;
    if (!current) return;
    current->rewind();
    position = within;
  }
  // The switch on a beat may also have chosen an empty slot.
  if (!current) return;
  showBar();
  playUntil(*current, position, frame);
}

void MultiMidiFilePlayerModule::process(int frames) {
  // Read again each block, so the playback follows a transport whose tempo changes.
  transportTickRate = transport ? division * static_cast<double>(get_sync_tempo(transport)) /
                                      (60.0 * samplingRate)
                                : 0.0;
  intensity = intensityParameter.value;
  MidiEventBuffer* out = outputEvents(1);
  if (notesOffPending && out) {
    out->insert(static_cast<uint32_t>(outputDelay), 0xB0, 123, 0);
    notesOffPending = false;
  }
  if (!mutex_try_lock(lock)) return;
  if (controllersResetPending) {
    resetControllers(0, true);
    controllersResetPending = false;
  }
  const float* clock = inputBuffer(1);
  const MidiEventBuffer* controls = inputEvents(2);
  uint64_t next = 0;
  frames = std::clamp(frames, 0, kMaxBlockFrames);
  for (int f = 0; f < frames; ++f) {
    const bool pulse = clockPulse(clock ? clock[f] : 0.0f);
    accumulator += transportTickRate;
    // Handled ahead of the advance, so a Start or Stop counts in the same frame. At most one event
    // is taken per frame.
    if (controls && next < controls->size() && controls->at(next).time <= static_cast<uint32_t>(f))
      control(controls->at(next++));
    const bool advancing = transport ? accumulator > 1 : pulse;
    if (running && current && length != 0 && advancing) advance(f);
    // A switch or restart in this frame gets its notes-off now, with the same delay as the events,
    // and not in the next block.
    if (notesOffPending && out) {
      out->insert(static_cast<uint32_t>(f + outputDelay), 0xB0, 123, 0);
      notesOffPending = false;
    }
  }
  // Comes after the loop, so the values of a switch in this block go out with it. A block that
  // missed the lock leaves the flag set for a later one.
  if (displayRefresh) reportDisplays();
  mutex_unlock(lock);
}

ClassCreatorRows midi_file_player_class_creator_rows() {
  static constexpr ClassCreatorRow kRows[] = {
      class_creator_row<MidiFilePlayer2Module>("MidiFilePlayer2Module", 5, kReachCustom),
      class_creator_row<MultiMidiFilePlayerModule>("MultiMidiFilePlayerModule", 5, kReachCustom),
  };
  return class_creator_rows(kRows);
}
