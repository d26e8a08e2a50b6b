// The single MIDI file player: the clock (internal half-period toggle or an external level), the
// position in 1/240 steps of a quarter, looping, the bar and beat displays, and the controller
// reset at each loop. Loading takes the lock; a block that finds it taken plays nothing.
#include "modules/midi_io/midi_file_player.h"

#include <cstdio>

#include "modular/class_bridge/standard_module_bridge.h"
#include "dsp/constants.h"
#include "modular/midi_events.h"

namespace {

constexpr int kEntryFlagsDisplay = kParameterNotLoaded | kParameterNotSaved | kParameterNotSettable;
constexpr int kEntryFlagsPlay = kParameterNotLoaded | kParameterNotSaved;
constexpr float kPulseLevel = 0.5f;

void init_display(DirectParameter& p, int id, const char* name, float value) {
  p.id = id;
  p.name = name;
  p.minimum = -kOpenBound;
  p.maximum = kOpenBound;
  p.value = value;
}

}  // namespace

MidiFilePlayer2Module::MidiFilePlayer2Module() : lock(mutex_new()) {}

MidiFilePlayer2Module::~MidiFilePlayer2Module() { mutex_free(lock); }

void MidiFilePlayer2Module::initialize(std::istream&) {
  play.init(kPlay, 0, "play", "Stop", "Play", nullptr);
  clockSource.init(kClockSource, 1, "clock_source", "Internal", "External", nullptr);
  tempoText.init(kTempoText, 32, "120 BPM, 4/4", nullptr);
  barText.init(kBarText, 16, "1", nullptr);
  beatText.init(kBeatText, 16, "1", nullptr);
  init_display(tempoDisplay, kTempoDisplay, "tempo_bpm_display_float", 120);
  init_display(numeratorDisplay, kNumeratorDisplay, "tempo_numerator_display_float", 4);
  init_display(denominatorDisplay, kDenominatorDisplay, "tempo_denominator_display_float", 4);
  init_display(barDisplay, kBarDisplay, "current_bar_float", 1);
  init_display(beatDisplay, kBeatDisplay, "current_beat_float", 1);
  addParameter(&play, kEntryFlagsPlay);
  addParameter(&clockSource, 0);
  for (Parameter* p : std::initializer_list<Parameter*>{&tempoText, &barText, &beatText,
                                                        &tempoDisplay, &numeratorDisplay,
                                                        &denominatorDisplay, &barDisplay,
                                                        &beatDisplay})
    addParameter(p, kEntryFlagsDisplay);
  halfPeriod = static_cast<float>(samplingRate) / 960.0f;
  setOutputCarriesEvents(1);
}

void MidiFilePlayer2Module::release() { playback.reset(); }

bool MidiFilePlayer2Module::request(int code, va_list* args) {
  if (code != kCapabilityDataBuffer) return false;
  const char* bytes = va_arg(*args, const char*);
  const int size = va_arg(*args, int);
  return loadFile(reinterpret_cast<const uint8_t*>(bytes), size > 0 ? static_cast<size_t>(size) : 0);
}

bool MidiFilePlayer2Module::loadFile(const uint8_t* bytes, size_t size) {
  mutex_lock(lock);
  // The output belongs to the audio thread: the next block resets the old song's controllers.
  if (!song.slots.empty()) controllersResetPending = true;
  MidiFileReader reader;
  const bool read = reader.read(bytes, size, song);
  if (!read) song.reset();
  division = song.division;
  length = song.length;
  playback = std::make_unique<MidiSongPlayback>(song);
  position = 0;
  fraction = 0;
  float bpm = 120;
  int denominator = 4;
  song.tempoAndSignature(bpm, numerator, denominator);
  halfPeriod = static_cast<float>(samplingRate) / (8.0f * bpm);
  phase = halfPeriod - level;
  level = 0;
  ticksPerBeat = static_cast<float>(division) * 4.0f / static_cast<float>(denominator);
  char text[64];
  std::snprintf(text, sizeof text, "%d/%d, (%d BPM)", numerator, denominator, static_cast<int>(bpm));
  tempoText.setText(text);
  tempoDisplay.set(bpm);
  numeratorDisplay.set(static_cast<float>(numerator));
  denominatorDisplay.set(static_cast<float>(denominator));
  notesOffPending = true;
  displayRefresh = true;
  mutex_unlock(lock);
  return read;
}

void MidiFilePlayer2Module::stop() {
  if (!playback) return;
  mutex_lock(lock);
  playback->rewind();
  position = 0;
  fraction = 0;
  lastBar = lastBeat = 0;
  barText.setText("1");
  beatText.setText("1");
  barDisplay.set(1);
  beatDisplay.set(1);
  displayRefresh = true;
  notesOffPending = true;
  mutex_unlock(lock);
}

void MidiFilePlayer2Module::parameterChanged(int parameterId, int) {
  if (parameterId != kPlay) return;
  if (play.getMidiInt() == 0) stop();
  else fraction = kPulsesPerQuarter - division;
}

// One frame of the clock; true at a pulse (the level rising past one half).
bool MidiFilePlayer2Module::clockPulse(float external) {
  if (clockSource.getMidiInt() == 1) {
    level = external;
  } else {
    phase += 1.0f;
    if (phase > halfPeriod) {
      phase -= halfPeriod;
      level = level > 0 ? 0.0f : 1.0f;
    }
  }
  const bool pulse = level > kPulseLevel && previousLevel <= kPulseLevel;
  previousLevel = level;
  return pulse;
}

void MidiFilePlayer2Module::playUntil(uint64_t tick, int frame) {
  MidiEventBuffer* out = outputEvents(1);
  SongEvent event{};
  int slot = -1;
  while (playback->nextEventBefore(tick + 1, event, slot))
    if (slot == 0 && event.status < 0xF0 && out)
      out->insert(static_cast<uint32_t>(frame), event.status, event.data1, event.data2);
}

void MidiFilePlayer2Module::setShown(DirectParameter& display, StringParameter* text, int value) {
  display.set(static_cast<float>(value));
  reportParameter(&display);
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", value);
  text->setText(digits);
}

void MidiFilePlayer2Module::showBarAndBeat() {
  const int b = static_cast<int>(static_cast<float>(position) / ticksPerBeat);
  const int bar = position < length ? b / numerator : 0;
  const int beat = b % numerator;
  if (beat != lastBeat) setShown(beatDisplay, &beatText, beat + 1);
  if (bar != lastBar) setShown(barDisplay, &barText, bar + 1);
  lastBeat = beat;
  lastBar = bar;
}

// A pulse: D ticks per 240 pulses; past the end the song loops with its controllers reset.
void MidiFilePlayer2Module::step(int frame) {
  fraction += division;
  if (fraction > kPulsesPerQuarter - 1) {
    position += static_cast<uint64_t>(fraction / kPulsesPerQuarter);
    fraction %= kPulsesPerQuarter;
  }
  if (position > length) {
    playUntil(length, frame);
    playback->rewind();
    position %= length;
    resetControllers(frame, false);
  }
  showBarAndBeat();
  playUntil(position, frame);
}

void MidiFilePlayer2Module::resetControllers(int frame, bool damper) {
  MidiEventBuffer* out = outputEvents(1);
  if (!out) return;
  const uint32_t at = static_cast<uint32_t>(frame);
  out->insert(at, 0xE0, 0, 64);
  out->insert(at, 0xD0, 0, 0);
  for (int c = 1; c <= 127; ++c)
    if (c != 120 && c != 123 && (damper || c != 64)) out->insert(at, 0xB0, static_cast<uint8_t>(c), 0);
  for (int n = 0; n < 128; ++n) out->insert(at, 0xA0, static_cast<uint8_t>(n), 0);
}

void MidiFilePlayer2Module::process(int frames) {
  if (displayRefresh) {
    for (const DirectParameter* p : {&beatDisplay, &barDisplay, &tempoDisplay, &numeratorDisplay,
                                     &denominatorDisplay})
      reportParameter(p);
    displayRefresh = false;
  }
  MidiEventBuffer* out = outputEvents(1);
  if (notesOffPending && out) {
    out->insert(0, 0xB0, 123, 0);
    notesOffPending = false;
  }
  if (!mutex_try_lock(lock)) return;
  if (controllersResetPending) {
    resetControllers(0, true);
    controllersResetPending = false;
  }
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
    const bool pulse = clockPulse(clock ? clock[f] : 0.0f);
    const bool high = gate && gate[f] >= kPulseLevel;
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

ClassCreatorRows midi_file_player_class_creator_rows() {
  static constexpr ClassCreatorRow kRows[] = {
      class_creator_row<MidiFilePlayer2Module>("MidiFilePlayer2Module", 5, kReachCustom),
  };
  return class_creator_rows(kRows);
}
