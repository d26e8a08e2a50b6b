// The hold stage and the arpeggiator: held keys, octave extension, the five note orders, the
// step clock (phase counter or sync edges) and the note-off point two ticks before each step.
#include "modules/midi_io/vn_arpeggiator.h"

#include <algorithm>
#include <cstring>

#include "dsp/control_signal.h"
#include "modular/tempo.h"

namespace {

// Ticks of one internal step; a step's note sounds for all but the last two.
constexpr int kTicksPerStep = 240;
constexpr int kNoteOffTicks = 2;
// Ticks of a sixteenth note on the sync input, whose clock pulses 240 times a beat; the tempo
// divisions are counted in sixteenths.
constexpr int kSyncTicksPerSixteenth = 60;

enum ArpOrder { kUp, kDown, kUpDown, kUpDownRepeat, kChord };

int step_ticks(int sync) {
  if (sync <= 0 || sync >= kTempoDivisions) return kTicksPerStep;
  return std::max(1, static_cast<int>(tempo_division_beats()[sync] * kSyncTicksPerSixteenth));
}

}  // namespace

void HoldStage::clear() {
  std::memset(state, 0, sizeof state);
  std::memset(velocity, 0, sizeof velocity);
  keysDown = 0;
  previousHold = false;
  lastStarted = -1;
}

void HoldStage::releaseHeld(int64_t time, VnEventList& out) {
  for (int n = 0; n < kVnNotes; ++n) {
    if (state[n] != 2 || n == lastStarted) continue;
    out.add(time, n, 0);
    state[n] = 0;
  }
  if (lastStarted >= 0 && state[lastStarted] == 2) {
    out.add(time, lastStarted, 0);
    state[lastStarted] = 0;
  }
}

void HoldStage::setHold(bool hold, int64_t time, VnEventList& out) {
  if (previousHold && !hold) releaseHeld(time, out);
  previousHold = hold;
}

void HoldStage::feed(const VnEvent& event, bool hold, VnEventList& out) {
  const int n = event.note & 0x7F;
  if (event.velocity > 0) {
    if (state[n] == 1) return;  // already down: nothing new
    if (state[n] == 2) out.add(event.time, n, 0);
    out.add(event.time, n, event.velocity);
    state[n] = 1;
    velocity[n] = event.velocity;
    lastStarted = n;
    ++keysDown;
    return;
  }
  if (state[n] != 1) return;
  --keysDown;
  state[n] = hold ? 2 : 0;
  if (!hold) out.add(event.time, n, 0);
}

void Arpeggiator::clear() {
  stage.clear();
  std::memset(heldVelocity, 0, sizeof heldVelocity);
  heldCount = 0;
  pressCount = 0;
  step = kArpSteps - 1;
  phase = 0;
  half = false;
  countdown = 0;
  current = -1;
  up = true;
  std::memset(sounding, 0, sizeof sounding);
  latchRestart = false;
  previousSync = 0;
}

void Arpeggiator::restart(int order) {
  step = kArpSteps - 1;
  phase = 0;
  countdown = 0;
  current = order == kUp ? kVnNotes - 1 : 0;
  up = true;
}

int Arpeggiator::heldOrExtended(int note, const ArpSettings& s) const {
  if (heldVelocity[note] > 0) return heldVelocity[note];
  for (int j = 1; j <= s.octaveRange; ++j) {
    const int below = note - 12 * j;  // the note is an octave above a held one
    const int above = note + 12 * j;
    if (s.octaveSpan >= 1 && below >= 0 && heldVelocity[below] > 0) return heldVelocity[below];
    if (s.octaveSpan != 1 && above < kVnNotes && heldVelocity[above] > 0) return heldVelocity[above];
  }
  return 0;
}

int Arpeggiator::search(int from, int direction, bool wrap, const ArpSettings& s) const {
  for (int i = 1; i <= kVnNotes; ++i) {
    int n = from + direction * i;
    if (wrap) n &= kVnNotes - 1;
    else if (n < 0 || n >= kVnNotes) return -1;
    if (heldOrExtended(n, s) > 0) return n;
  }
  return -1;
}

int Arpeggiator::nextNote(const ArpSettings& s) {
  const int direction = up ? 1 : -1;
  int n = -1;
  switch (s.order) {
    case kUp: n = search(current, 1, true, s); break;
    case kDown: n = search(current, -1, true, s); break;
    case kUpDown:
      n = search(current, direction, false, s);
      if (n < 0) {
        up = !up;
        n = search(current, -direction, false, s);
        if (n < 0 && heldOrExtended(current, s) > 0) n = current;
      }
      break;
    case kUpDownRepeat:
      n = search(current, direction, false, s);
      if (n < 0) {
        up = !up;
        n = heldOrExtended(current, s) > 0 ? current : search(current, -direction, false, s);
      }
      break;
    default: break;  // the press-order mode plays nothing
  }
  if (n >= 0) current = n;
  return n;
}

void Arpeggiator::silence(int64_t time, VnEventList& out) {
  for (int n = 0; n < kVnNotes; ++n) {
    if (!sounding[n]) continue;
    out.add(time, n, 0);
    sounding[n] = false;
  }
}

void Arpeggiator::playStep(const ArpSettings& s, int64_t time, VnEventList& out) {
  silence(time, out);
  step = step >= s.length ? 0 : step + 1;
  if (!s.steps[step]) return;
  if (s.order == kChord) {
    for (int n = 0; n < kVnNotes; ++n) {
      const int velocity = heldOrExtended(n, s);
      if (velocity == 0) continue;
      out.add(time, n, velocity);
      sounding[n] = true;
    }
    return;
  }
  const int n = nextNote(s);
  if (n < 0) return;
  out.add(time, n, heldOrExtended(n, s));
  sounding[n] = true;
}

void Arpeggiator::take(const VnEvent& event, const ArpSettings& s, VnEventList& out) {
  const int n = event.note;
  if (event.velocity == 0) {
    if (heldVelocity[n] == 0) return;
    heldVelocity[n] = 0;
    --heldCount;
    int* end = std::remove(pressOrder, pressOrder + pressCount, n);
    pressCount = static_cast<int>(end - pressOrder);
    if (heldCount == 0 && s.latch) latchRestart = true;
    return;
  }
  if (heldVelocity[n] == 0) {
    ++heldCount;
    if (pressCount < kVnNotes) pressOrder[pressCount++] = n;
  }
  heldVelocity[n] = event.velocity;
  if (heldCount == 1) {
    if (latchRestart) latchRestart = false;
    else restart(s.order);
  }
  bool chordSounds = false;
  for (bool on : sounding) chordSounds = chordSounds || on;
  if (s.order != kChord || !chordSounds) return;
  // A key that joins a sounding chord starts at once.
  for (int m = 0; m < kVnNotes; ++m) {
    if (sounding[m] || heldOrExtended(m, s) == 0) continue;
    out.add(event.time, m, heldOrExtended(m, s));
    sounding[m] = true;
  }
}

bool Arpeggiator::tick(const ArpSettings& s, float syncSample) {
  if (s.sync != 0) {
    const bool rising = previousSync < kGateThreshold && syncSample >= kGateThreshold;
    previousSync = syncSample;
    return rising;
  }
  const float period = 30.0f * s.rate / (s.stepsPerSecond * 14400.0f);
  phase += 1.0f;
  bool ticked = false;
  // A period shorter than a frame still gives at most one tick a frame.
  while (phase > period) {
    phase -= period;
    half = !half;
    ticked = ticked || half;
  }
  return ticked;
}

void Arpeggiator::run(const VnEventList& in, const ArpSettings& s, int64_t blockStart, int frames,
                      const float* sync, VnEventList& out) {
  VnEventList& fed = scratch;
  fed.count = 0;
  stage.setHold(s.latch, blockStart, fed);
  for (int e = 0; e < fed.count; ++e) take(fed.events[e], s, out);
  // A new chord after all keys were let go replaces the latched one, from its first key on, so
  // the latched keys play on up to that frame however the blocks are cut.
  bool replaceLatched = s.latch && stage.keysDown == 0 && !s.pedalDown;
  const int reload = step_ticks(s.sync);
  int next = 0;
  for (int t = 0; t < frames; ++t) {
    const int64_t now = blockStart + t;
    for (; next < in.count && in.events[next].time <= now; ++next) {
      fed.count = 0;
      if (replaceLatched && in.events[next].velocity > 0) {
        stage.releaseHeld(in.events[next].time, fed);
        replaceLatched = false;
      }
      stage.feed(in.events[next], s.latch, fed);
      for (int e = 0; e < fed.count; ++e) take(fed.events[e], s, out);
    }
    if (!tick(s, sync ? sync[t] : 0.0f)) continue;
    if (--countdown < 0) {
      countdown += reload;
      playStep(s, now, out);
    } else if (countdown < kNoteOffTicks) {
      silence(now, out);
    }
  }
}
