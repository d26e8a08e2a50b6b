// The in-tune allocator: tuning entries that follow the voices, and the tuning chain that links
// each sounding note to its most consonant partner and sums the just intervals along the links.
#include "parameters/voice_allocator_in_tune.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

// Works out how far each voice must deviate from equal temperament so that the notes sounding
// together form just intervals. noteOn and noteOff keep one entry per voice, indexed by voice
// number, and rebuildTuningChain derives everything else from those entries on each call. It
// clears the old links, links each sounding entry to a partner, sums the offsets along the links
// and, if asked, writes them out with a common shift. The cost of an interval only ranks partners,
// while its offset is the correction that is summed.
struct Interval {
  int32_t cost;
  float offset;  // octaves, upper note against the lower
};

// Each value is the just interval minus the tempered one, in cents divided by 1200: a 9/8 whole
// tone is 203.91 cents against 200, and 3.91 / 1200 is 0.0032583.
constexpr float kWholeTone = 0.0032583333f;    // +3.91 cents
constexpr float kMajorThird = -0.0114083327f;  // -13.69 cents
constexpr float kFourth = -0.0016291667f;      // -1.955 cents
constexpr float kFifth = 0.0016291667f;        // +1.955 cents
constexpr float kMinorSixth = 0.0114083327f;   // +13.69 cents
// Far above any consonant score, which is at most 127 + 48 for MIDI notes, so a dissonant partner
// is taken only when no consonant one is in reach.
constexpr int32_t kDissonant = 100000;
constexpr int kWidestInterval = 48;

// Indexed by the distance in semitones. Past three octaves only the distance counts, so a
// closer consonance always wins.
constexpr Interval kIntervals[kWidestInterval + 1] = {
    {0, 0.0f},                      // 0
    {kDissonant, 0.0f},             // 1
    {38, kWholeTone},               // 2
    {kDissonant, 0.0f},             // 3
    {28, kMajorThird},              // 4
    {24, kFourth},                  // 5
    {kDissonant, 0.0f},             // 6
    {19, kFifth},                   // 7
    {36, kMinorSixth},              // 8
    {kDissonant, 0.0f},             // 9
    {kDissonant, 0.0f},             // 10
    {kDissonant, 0.0f},             // 11
    {12, 0.0f},                     // 12
    {kDissonant, 0.0f},             // 13
    {38, kWholeTone},               // 14
    {kDissonant, 0.0f},             // 15
    {28, kMajorThird},              // 16
    {36, kFourth},                  // 17
    {kDissonant, 0.0f},             // 18
    {31, kFifth},                   // 19
    {48, kMinorSixth},              // 20
    {kDissonant, 0.0f},             // 21
    {kDissonant, 0.0f},             // 22
    {kDissonant, 0.0f},             // 23
    {24, 0.0f},                     // 24
    {kDissonant, 0.0f},             // 25
    {38, kWholeTone},               // 26
    {kDissonant, 0.0f},             // 27
    {28, kMajorThird},              // 28
    {48, kFourth},                  // 29
    {kDissonant, 0.0f},             // 30
    {31, kFifth},                   // 31
    {kDissonant + 2, kMinorSixth},  // 32
    {kDissonant + 3, 0.0f},         // 33
    {kDissonant + 4, 0.0f},         // 34
    {kDissonant + 5, 0.0f},         // 35
    {36, 0.0f},                     // 36
    {kDissonant + 6, 0.0f},         // 37
    {kDissonant + 7, kWholeTone},   // 38
    {kDissonant + 8, 0.0f},         // 39
    {kDissonant + 9, kMajorThird},  // 40
    {kDissonant + 10, kFourth},     // 41
    {kDissonant + 11, 0.0f},        // 42
    {kDissonant + 12, kFifth},      // 43
    {kDissonant + 13, kMinorSixth}, // 44
    {kDissonant + 14, 0.0f},        // 45
    {kDissonant + 15, 0.0f},        // 46
    {kDissonant + 16, 0.0f},        // 47
    {48, 0.0f},                     // 48
};

}  // namespace

ITVoiceAllocator::ITVoiceAllocator(int polyphony, int maximumVoices)
    : t_VoiceAllocator(polyphony, maximumVoices),
      polyphony_(polyphony),
      maximumVoices_(maximumVoices) {
  if (polyphony >= 1 && polyphony <= maximumVoices) {
    tuning_ = std::make_unique<TuningEntry[]>(maximumVoices);
  }
}

int ITVoiceAllocator::noteOn(int note) {
  const int voice = t_VoiceAllocator::noteOn(note);
  // A refused note returns -1 and must not be used as an index. A voice taken from another note
  // simply has its entry overwritten.
  if (tuning_ && voice >= 0) {
    tuning_[voice].sounding = true;
    tuning_[voice].note = note;
  }
  return voice;
}

int ITVoiceAllocator::noteOff(int note) {
  const int voice = t_VoiceAllocator::noteOff(note);
  // The note stays in the entry; clearing the flag is enough to keep it out of partner search and
  // shift.
  if (tuning_ && voice >= 0) tuning_[voice].sounding = false;
  return voice;
}

// Silenced voices must not pull the tuning of the notes that follow.
void ITVoiceAllocator::reset() {
  t_VoiceAllocator::reset();
  silenceEntries();
}

void ITVoiceAllocator::setPolyphony(int n) {
  t_VoiceAllocator::setPolyphony(n);
  // The same range the age manager accepts: a refused count leaves the note mapping alone, so the
  // entries of held notes must keep sounding too.
  if (n >= 1 && n <= maximumVoices_) silenceEntries();
}

void ITVoiceAllocator::silenceEntries() {
  if (!tuning_) return;
  // Covers the whole allocation, not just the voices in use.
  for (int i = 0; i < maximumVoices_; ++i) tuning_[i].sounding = false;
}

// The lowest of (lower note + interval cost) among the other sounding entries at most four
// octaves away; ties to the lowest index.
const TuningEntry* ITVoiceAllocator::nearestPartner(const TuningEntry& entry) const {
  const TuningEntry* best = nullptr;
  int32_t bestScore = INT_MAX;
  for (int i = 0; i < polyphony_; ++i) {
    const TuningEntry& other = tuning_[i];
    if (!other.sounding || &other == &entry) continue;
    const int distance = std::abs(entry.note - other.note);
    // Also keeps the distance inside kIntervals, both here and in offsetOf, which follows only
    // links made from this choice.
    if (distance > kWidestInterval) continue;
    // Adding the lower note favours low partners. For 67 with 60 and 64 sounding, 60 scores 60 +
    // 19 = 79 and 64 scores 64 + 100000, so 67 goes to 60.
    const int32_t score = std::min(entry.note, other.note) + kIntervals[distance].cost;
    if (score < bestScore) {
      bestScore = score;
      best = &other;
    }
  }
  return best;
}

void ITVoiceAllocator::link(TuningEntry& entry) {
  const TuningEntry* partner = nearestPartner(entry);
  if (!partner) {
    entry.root = true;
    return;
  }
  // Linking to a partner whose chain leads back here would close a circle.
  for (const TuningEntry* step = partner->reference; step; step = step->reference) {
    if (step == &entry) {
      entry.root = true;
      return;
    }
  }
  entry.linked = true;
  entry.reference = const_cast<TuningEntry*>(partner);
}

float ITVoiceAllocator::offsetOf(const TuningEntry& entry) const {
  if (!entry.linked || entry.root) return 0.0f;
  const TuningEntry& reference = *entry.reference;
  // The partner's own deviation comes first, so the interval between the two notes is just even
  // when the partner is itself shifted. The recursion ends at a root, whose offset is 0.
  const float base = offsetOf(reference);
  const float interval = kIntervals[std::abs(entry.note - reference.note)].offset;
  // Table offsets are for the upper note against the lower, so an entry below its reference
  // subtracts.
  return entry.note >= reference.note ? base + interval : base - interval;
}

float ITVoiceAllocator::shift() const {
  if (!lowestTempered) return 0.0f;
  const TuningEntry* lowest = nullptr;
  for (int i = 0; i < polyphony_; ++i) {
    const TuningEntry& entry = tuning_[i];
    if (entry.sounding && (!lowest || entry.note < lowest->note)) lowest = &entry;
  }
  // Moving all voices by this amount puts the lowest sounding note back on its tempered pitch
  // without changing the intervals between them.
  return lowest ? -lowest->offset : 0.0f;
}

void ITVoiceAllocator::rebuildTuningChain(int32_t* kind, float* offsets) {
  if (!tuning_) return;
  // All links must be cleared before the first call of link, which would otherwise walk references
  // left from the previous chord.
  for (int i = 0; i < polyphony_; ++i) {
    TuningEntry& entry = tuning_[i];
    entry.offset = 0.0f;
    entry.linked = false;
    entry.root = false;
    entry.reference = nullptr;
  }
  // Order decides who becomes root. With voices 0, 1, 2 on 60, 64, 67: 60 links to 67, 64 links to
  // 60, and 67 would link back to 60, so it becomes the root.
  for (int i = 0; i < polyphony_; ++i) {
    if (tuning_[i].sounding) link(tuning_[i]);
  }
  // Needs all links in place. In that chord 67 gets 0, 60 gets -1.955 cents and 64 gets -1.955 -
  // 13.69 = -15.645 cents.
  for (int i = 0; i < polyphony_; ++i) {
    if (tuning_[i].sounding) tuning_[i].offset = offsetOf(tuning_[i]);
  }
  // Without both outputs the entries are still up to date; only the export is skipped.
  if (!kind || !offsets) return;
  const float voiceShift = shift();
  *kind = 1;
  // Writes polyphony_ floats, so offsets needs that much room. Silent voices get the shift alone.
  // With lowestTempered set, the chord above is raised by 1.955 cents to 0, -13.69 and +1.955.
  for (int i = 0; i < polyphony_; ++i) offsets[i] = tuning_[i].offset + voiceShift;
}
