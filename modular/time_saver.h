// The CPU time saver: groups of records that stop computing while their part of the graph is
// silent, the counter that keeps a mono group awake while any voice group is, the wake walk
// that modules starting a sound call, and the silence analyzer module that puts a group asleep.
#pragma once

struct ModuleRecord;
struct TimeSaverCounter;

struct TimeSaverChain {
  int hold_reload;  // quiet samples tolerated before the group sleeps
  float threshold;  // below this level a sample counts as quiet
  int hold_count;   // quiet samples still tolerated
  bool active;      // awake: its records run process
  TimeSaverCounter* counter;     // the next group up's member count; counts this group while awake
  float level;                   // the analyzer's smoothed level
  TimeSaverCounter* keep_awake;  // while it shows an awake member, the analyzer leaves the group

  // Wakes the group and, up the chain, every group it counts into. Null does nothing.
  static void wake(TimeSaverChain* group);
  // The same walk entered at a counter.
  static void wake(TimeSaverCounter* counter);
};

struct TimeSaverCounter {
  TimeSaverChain* groups;  // the member groups when the counter holds them; entry v is voice v
  int awake_count;         // 0..member_count
  int member_count;
  TimeSaverChain* parent;  // the group the members belong to
};

// "%f %d %d %63s": sampling rate, buffer size, number of inputs, instance name. Null when the
// text lacks a field or gives a negative number of inputs.
ModuleRecord* create_cpu_time_saver_analyzer(const char* creation_text);
// The group an analyzer watches (null until attached, and for other records).
TimeSaverChain* cpu_time_saver_analyzer_group(const ModuleRecord* record);
