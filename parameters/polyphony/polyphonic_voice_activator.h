// PolyphonicVoiceActivator: what a module that hands notes to voices keeps of the polyphonic CPU
// time saver (the per-voice groups) and the release velocity it gives a voice taken for a note.
#pragma once

#include "modular/time_saver.h"

class PolyphonicVoiceActivator {
public:
  // The counter of the per-voice groups (entry v is voice v); not owned, null until delivered.
  TimeSaverCounter* voiceGroups = nullptr;
  int releaseVelocity = 0;

  // Keeps voice v's group awake, waking it and the groups above when it sleeps.
  void wakeVoice(int v) const {
    if (voiceGroups && voiceGroups->groups && v >= 0 && v < voiceGroups->member_count)
      TimeSaverChain::wake(&voiceGroups->groups[v]);
  }
};
