// The module types the catalogue sweeps play: every type a graph script can create by key (the
// catalogue's and the builder's custom types), and the classes made only inside another, each
// with the creation text it is made from at a rate.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CTypeRepository;
class RecordRig;
class ZUBModuleTypeUse;
struct ModuleRecord;

// The catalogue and the builder's custom types, registered once for every sweep.
const CTypeRepository& sweep_repository();

// Made only by their geometry types (string, bowed_string, ...), which hand them their modes.
bool is_inner_type(const char* key);

// The types whose port or voice counts a script passes in its init text.
bool ports_from_creation_text(const char* key);

// The default creation text at the rate, where the type reads one; the types whose port or
// voice counts a script passes in its init text are given counts.
std::string creation_text_at(const ZUBModuleTypeUse& type, int rate);

// A parameter the catalogue describes for a type (the module's own list may hold more).
struct DescribedParameter {
  int id;
  std::string name;
};

struct SweptType {
  std::string key;
  std::vector<std::string> inputNames;  // as the reference names them; none for the inner classes
  std::vector<DescribedParameter> described;
  // A new record at the rate, or null with the error said.
  std::function<ModuleRecord*(int rate, std::string& error)> make;
};

// How the inputs are driven: each input carries a gate held for the first `held` frames, a
// control stepping through 0..1 every half of that, or noise for twice that; the gates and the
// noise stop so the rest shows how the module settles. Notes arrive as MIDI events on the inputs
// that carry events, for as long as the gates.
struct SweepDrive {
  int held = 0;  // half a second when 0
  // Moves each input on to the next role: rotations 0 to 2 give every input each of them, and
  // rotation 3 holds every input at 1 for the whole render (a held note at full velocity,
  // wherever its gate is, long enough for an envelope's sustain or a bow's stroke).
  int rotation = 0;
  bool stepsStop = false;  // the control steps fall to 0 with the noise; else they go on
};

// What each input carries from frame `offset` on.
void fill_sweep_inputs(RecordRig& rig, int offset, int frames, int rate,
                       const SweepDrive& drive = {});

// Every type by key that has a creator (inner types left out), then every class no script
// creates by key, in repository and table order.
std::vector<SweptType> swept_types();
