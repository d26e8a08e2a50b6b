// The AAX layer's shared vocabulary: result codes, four-character identifiers, formats and
// categories, and the host objects an instance reaches while it runs (controller, transport,
// MIDI node, view container).
#pragma once

#include <cstdint>

typedef int32_t AAX_Result;
typedef uint32_t AAX_CTypeID;

constexpr AAX_Result kAAXSuccess = 0;
constexpr AAX_Result kAAXErrorNullObject = -20004;
constexpr AAX_Result kAAXErrorInvalidChunkIndex = -20006;
constexpr AAX_Result kAAXErrorInvalidChunkID = -20007;
constexpr AAX_Result kAAXErrorIncorrectChunkSize = -20008;

// Four characters as one number, the first in the most significant byte ('ZUB ', 'VST ').
constexpr AAX_CTypeID aax_four_characters(const char (&text)[5]) {
  return (AAX_CTypeID(uint8_t(text[0])) << 24) | (AAX_CTypeID(uint8_t(text[1])) << 16) |
         (AAX_CTypeID(uint8_t(text[2])) << 8) | AAX_CTypeID(uint8_t(text[3]));
}

constexpr uint32_t kAAXStemFormatStereo = 0x10002;
constexpr uint32_t kAAXCategorySoftwareInstrument = 0x800;
constexpr uint32_t kAAXCategoryEffect = 0x2000;
constexpr uint32_t kAAXMIDIChannelMaskAll = 0xFFFF;

// Identifiers under which a description registers its factories.
constexpr int32_t kAAXProcEffectParameters = 0;
constexpr int32_t kAAXProcEffectGUI = 1;

// Native view kinds a host hands to a GUI; any other number is a kind the plug-in cannot use.
constexpr int32_t kAAXViewContainerNSView = 1;
constexpr int32_t kAAXViewContainerHWND = 3;

struct AAX_Point {
  float vert = 0;
  float horz = 0;
};

// One MIDI message of a block; timestamp in frames from the block's first frame, length the
// number of bytes of data that belong to it.
struct AAX_CMidiPacket {
  uint32_t timestamp = 0;
  uint32_t length = 0;
  uint8_t data[4] = {};
  bool isImmediate = false;
};

struct AAX_CMidiStream {
  uint32_t packetCount = 0;
  const AAX_CMidiPacket* packets = nullptr;
};

class AAX_IMIDINode {
 public:
  virtual ~AAX_IMIDINode() = default;
  // The block's packets in time order; valid during the render call.
  virtual const AAX_CMidiStream* GetNodeBuffer() const = 0;
};

class AAX_ITransport {
 public:
  virtual ~AAX_ITransport() = default;
  virtual AAX_Result IsTransportPlaying(bool* playing) const = 0;
  virtual AAX_Result GetCurrentTempo(double* beatsPerMinute) const = 0;
  // Quarter notes from the session's start at the block's first frame.
  virtual AAX_Result GetCurrentQuarterPosition(double* quarters) const = 0;
};

// What the host offers an instance: its rate and the automation of its parameters.
class AAX_IController {
 public:
  virtual ~AAX_IController() = default;
  virtual AAX_Result GetSampleRate(double* rate) const = 0;
  // The plug-in moved a parameter itself; the host records it and sends it back as an update.
  virtual AAX_Result PostSetValueRequest(const char* parameterId, double normalized) = 0;
  virtual AAX_Result PostTouchRequest(const char* parameterId) = 0;
  virtual AAX_Result PostReleaseRequest(const char* parameterId) = 0;
};

class AAX_IViewContainer {
 public:
  virtual ~AAX_IViewContainer() = default;
  virtual int32_t GetType() const = 0;
  virtual void* GetPtr() const = 0;
};
