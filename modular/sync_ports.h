// Sync input ports: where the music is (running, tempo, song position in beats) at the first
// frame of the block being rendered, handed to tempo-synced modules with special request 8;
// and the transport link through which some modules read the transport module's tempo.
#pragma once

#include "modular/module_record.h"

struct SyncInfo {
  bool running;
  float tempo;      // beats per minute
  double position;  // song position in beats (quarter notes)

  float samplesPerBeat(float samplingRate) const { return samplingRate / tempo * 60.0f; }
  float beatsIn(int frames, float samplingRate) const {
    return static_cast<float>(frames) / samplesPerBeat(samplingRate);
  }
  double positionAfter(int frames, float samplingRate) const {
    return position + static_cast<double>(beatsIn(frames, samplingRate));
  }
};

// The host's transport for one block, borrowed by a ZubSyncInputPort for that block.
struct HostTimeInfo {
  bool playing;
  double position;  // beats
  double tempo;     // beats per minute
};

class CSyncInputPort {
public:
  CSyncInputPort();
  virtual ~CSyncInputPort() = default;
  virtual bool hasHostSource() const { return false; }
  virtual bool isHostSynced() const { return hasHostSource(); }
  // Once per block before the graph runs; a plain port free-runs at its tempo.
  virtual void advance(int frames, float samplingRate);

  SyncInfo current;  // at the first frame of the block being rendered
  SyncInfo next;     // at the first frame of the following block
};

class ZubSyncInputPort : public CSyncInputPort {
public:
  bool hasHostSource() const override { return true; }
  // Follows the host's position while it plays; goes on from the previous block when stopped.
  void advance(int frames, float samplingRate) override;
  // Valid for one block only: the owner sets it before every advance.
  void setSource(const HostTimeInfo* info) { source = info; }

  const HostTimeInfo* source = nullptr;
};

// How the transport module's record begins: the head, then its sampling rate and current tempo.
struct t_transport_head {
  ModuleRecord head;
  float sampling_rate;
  float tempo;  // beats per minute, 120 at creation
};

// The record itself when its type name is "transport", else null.
ModuleRecord* as_transport(ModuleRecord* record);
// The linked transport's current tempo, 120 without a link.
float get_sync_tempo(ModuleRecord* transport);
