// What the adapter's tests and the probe plug-ins (small VST 2 libraries on our plug-in base)
// agree on: the probes' identities and texts, and the report through which a probe tells what
// the adapter did to it.
#pragma once

#include <cstdint>

#include "platform/vst2/vst2_abi.h"

namespace probe {

constexpr int32_t kSynthId = vst_four_characters("Prb1");
constexpr int32_t kEffectId = vst_four_characters("Prb2");
constexpr const char* kVendor = "Probe Maker";
constexpr const char* kSynthProduct = "Probe Synth";
constexpr const char* kEffectProduct = "Probe Effect Without Short Name";
// Longer than the 16 characters a package's short name keeps.
constexpr const char* kSynthShortName = "ProbeSynthShortNameTooLong";
constexpr int32_t kSynthParameters = 3;
constexpr int32_t kEffectParameters = 1;
// The synth's last parameter has a name longer than the adapter's name buffer.
constexpr int32_t kLongNameLength = 3000;
constexpr float kEffectGain = 0.5f;
// The editor rectangle: top, left, bottom, right.
constexpr int16_t kEditorRect[4] = {0, 0, 600, 800};
constexpr int kHistory = 64;
constexpr int kEventRecords = 16;

enum VendorRequest : int32_t {
  kShortName = 0x6000,
  kLongName = 0x6010,
  // index: parameter, opt: value; begin edit, automated set, end edit.
  kGesture = 0x7001,
  // answers the address of the probe's Report.
  kReport = 0x7002,
  // value: an instance number; answers the address of that instance's Report, which outlives
  // the instance (0 when it is no longer kept).
  kReportOf = 0x7003,
};

struct Report {
  // Counts the library's instances from 0.
  int32_t instance;
  char hostProduct[kVstProductTextLength + 1];
  int32_t opens;
  int32_t closes;
  int32_t resumes;
  int32_t suspends;
  float sampleRate;
  int64_t processCalls;
  int64_t eventCalls;
  int32_t lastEventCount;
  t_vst_midi_event events[kEventRecords];
  int32_t lastSetIndex;
  float lastSetValue;
  int64_t setCalls;
  int32_t chunkSets;
  // Time information at the start of each block, the first kHistory blocks.
  double ppq[kHistory];
  double tempo[kHistory];
  int32_t timeFlags[kHistory];
  double timeRate[kHistory];
  void* editorParent;
  int32_t editorCloses;
};

}  // namespace probe
