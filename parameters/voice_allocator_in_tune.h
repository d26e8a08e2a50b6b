// The in-tune keyboard's allocator: the age-list allocator plus one tuning entry per voice, from
// which it computes a just-intonation offset (in octaves) for every voice of the notes that sound.
#pragma once

#include "parameters/voice_allocator.h"

struct TuningEntry {
  bool sounding = false;
  int32_t note = 0;
  float offset = 0.0f;
  bool linked = false;
  bool root = false;
  TuningEntry* reference = nullptr;
};

class ITVoiceAllocator : public t_VoiceAllocator<OptimalVoiceAgeManager> {
public:
  ITVoiceAllocator(int polyphony, int maximumVoices);
  virtual ~ITVoiceAllocator() = default;

  int noteOn(int note) override;
  int noteOff(int note) override;
  void reset() override;
  void setPolyphony(int n) override;

  // Recomputes every voice's offset; with somewhere to write, kind becomes 1 and offsets receive
  // one value per voice 0..polyphony-1 (the shift alone for voices that do not sound).
  void rebuildTuningChain(int32_t* kind = nullptr, float* offsets = nullptr);

  // For the keyboard's tuning event record, which has a kind field and a per-voice offset array.
  template <class Record> void rebuildTuningChain(Record* record) {
    if (record) {
      rebuildTuningChain(&record->kind, record->offsets);
    } else {
      rebuildTuningChain();
    }
  }

  // One entry per possible voice, or null when the construction was refused.
  const TuningEntry* tuningEntries() const { return tuning_.get(); }

  // The lowest sounding note keeps its tempered pitch and the others move with it.
  bool lowestTempered = false;

private:
  const TuningEntry* nearestPartner(const TuningEntry& entry) const;
  void link(TuningEntry& entry);
  float offsetOf(const TuningEntry& entry) const;
  float shift() const;
  void silenceEntries();

  // Fixed at construction: the chain looks at voices 0..polyphony-1 whatever setPolyphony says.
  int32_t polyphony_;
  int32_t maximumVoices_;
  std::unique_ptr<TuningEntry[]> tuning_;
};
