// An example instrument playing its eight voices span after span, as the benchmarks that time a
// whole example's span play it: the chord (notes 48 to 69, inside every example's range) struck
// again every 256 spans at velocity 100, each span as calls of the lengths handed out in turn.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "benchmarks/bench_chord.h"
#include "benchmarks/bench_examples.h"

namespace bench {

inline constexpr int kSpan = 256;
inline constexpr float kSpanRate = 44100;
inline constexpr Chord kSpanChord = {8, 48, 3, 256};

// One instance playing the chord span after span, each span as calls of the lengths `pieces`
// hands out in turn (one length of kSpan: the whole span in one call).
class SpanPlayer {
public:
  SpanPlayer(const char* folder, std::vector<int> pieces)
      : plugin_(folder, kSpanRate), pieces_(std::move(pieces)) {}
  bool ready() const { return plugin_.ready(); }
  void run() {
    strikeAtSpanStart();
    for (int done = 0; done < kSpan;) {
      const int n = std::min(pieces_[next_++ % pieces_.size()], kSpan - done);
      float* outputs[2] = {left_.data() + done, right_.data() + done};
      plugin_->processReplacing(nullptr, outputs, n);
      done += n;
    }
    ++span_;
  }
  const float* left() const { return left_.data(); }

private:
  void strikeAtSpanStart() {
    int count = 0;
    auto add = [&](uint8_t status, int note, uint8_t velocity) {
      t_vst_midi_event& event = notes_[count];
      event = {};
      event.type = kVstEventMidi;
      event.byte_size = sizeof event;
      event.midi_data[0] = status;
      event.midi_data[1] = static_cast<uint8_t>(note);
      event.midi_data[2] = velocity;
      list_[2 + count++] = reinterpret_cast<intptr_t>(&event);
    };
    strike_again(
        kSpanChord, span_, [&](int, int note) { add(0x80, note, 0); },
        [&](int, int note) { add(0x90, note, 100); });
    if (!count) return;
    list_[0] = count;
    plugin_->processEvents(reinterpret_cast<t_vst_events*>(list_.data()));
  }

  ExampleInstance plugin_;
  std::vector<int> pieces_;
  size_t next_ = 0;
  int span_ = 0;
  std::vector<float> left_ = std::vector<float>(kSpan);
  std::vector<float> right_ = std::vector<float>(kSpan);
  t_vst_midi_event notes_[2 * kSpanChord.notes] = {};
  std::vector<intptr_t> list_ = std::vector<intptr_t>(2 + 2 * kSpanChord.notes);
};

}  // namespace bench
