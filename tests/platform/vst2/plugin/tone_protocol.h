// What the tests and the tone plug-in (a small synth built on our plug-in base) agree on: its
// constants, its over-long texts, and the vendor requests through which a test makes it report.
#pragma once

#include <cstdint>

#include "platform/vst2/vst2_abi.h"

namespace tone {

constexpr int32_t kUniqueId = vst_four_characters("KsTn");
constexpr int32_t kVendorVersion = 0x10008;
constexpr int32_t kPrograms = 3;
constexpr int32_t kParameters = 2;
constexpr int32_t kLevel = 0;  // output level, 0..1
constexpr int32_t kTune = 1;   // detune, 0..1 for -1..+1 semitone
constexpr int kEventCapacity = 256;
constexpr size_t kNameFieldSize = 16;

// Every text is longer than the host's buffer for it, so a test sees the cut.
constexpr const char* kEffectName = "Kestrelmoor tone: a harness synth with a long name";
constexpr const char* kVendor =
    "Kestrelmoor test vendor, whose name runs on well past the sixty-four bytes a host gives";
constexpr const char* kProduct = "Kestrelmoor Tone";
constexpr const char* kProgramNames[kPrograms] = {"Soft", "Bright",
                                                  "A program name well past twenty-four"};
constexpr const char* kLevelName =
    "Level of the sine that every held note plays, named at far more than sixty-four bytes";
constexpr const char* kTuneName = "Tune";
constexpr const char* kLevelLabel = "linear units";
constexpr const char* kDescription = "Tone - Level";

enum VendorRequest : int32_t {
  // ptr: buffer; writes exactly kNameFieldSize bytes: kProduct cut or padded with zero bytes.
  kName = 0x6000,
  // ptr: buffer, opt: its capacity in bytes; writes kDescription within it.
  kDescribe = 0x6010,
  // index: parameter, opt: value; begin edit, automated set, end edit, update display.
  kGesture = 0x7001,
  // answers the address of the plug-in's ToneReport.
  kReport = 0x7002,
};

// What the plug-in saw of its host, for the tests to read.
struct ToneReport {
  int32_t hostVersion;
  char hostProduct[kVstProductTextLength + 1];
  bool hostAnsweredProduct;
  char hostVendor[kVstVendorTextLength + 1];
  int32_t hostVendorVersion;
  intptr_t hostCanDoSendEvents;
  intptr_t hostCanDoUnknown;
  int64_t blocks;
  int32_t lastFrames;
  int32_t lastProcessLevel;
  bool hadTime;
  double lastPpq;
  double lastTempo;
  bool lastPlaying;
  int64_t notesOn;
  int32_t lastNote;
  int32_t lastDelta;
  int64_t droppedEvents;
  int32_t resumes;
  int32_t suspends;
  float sampleRate;  // at the last resume
  int32_t blockSize;
};

}  // namespace tone
