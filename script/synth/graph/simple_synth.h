// The synth whose graph is built in code by name: modules added under instance names, copied
// per voice, wired by name, grouped for the CPU time saver and addressed later by name. Derived
// classes say what the graph holds in buildGraph.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "modular/module_creator.h"
#include "modular/synth.h"
#include "modular/time_saver.h"
#include "modular/type_repository.h"

// The per-voice groups of the polyphonic time saver; its counter is what request 6 hands over.
struct VoiceTimeSaverTable {
  static constexpr int kGroups = 128;

  TimeSaverChain groups[kGroups];
  TimeSaverCounter counter;  // awake voice groups of kGroups; parent: the mono group once built
  int default_hold;
  float default_threshold;
};

class SimpleSynth : public Synth {
public:
  static constexpr int kDefaultPolyphony = 1;
  static constexpr int kFirstModuleId = 600;
  static constexpr int kCreationBlockSize = 1024;
  static constexpr std::size_t kNotedCapacity = 12800;
  static constexpr int kMaxSlaves = 256;
  // A polyphonic module's copies are its slaves, which the graph's walks hold to kMaxSlaves.
  static constexpr int kMaxPolyphony = kMaxSlaves;

  // Null or empty names the synth "MainSynth".
  explicit SimpleSynth(const char* name);
  ~SimpleSynth() override;
  SimpleSynth(const SimpleSynth&) = delete;
  SimpleSynth& operator=(const SimpleSynth&) = delete;

  void beginBlock(t_midi_state*, float**, int) override { processWoken(); }
  void reset() override;
  void setParameterMidi(int moduleIndex, int parameterId, float value) override;
  void setParameterMidiInt(int moduleIndex, int parameterId, int value) override;
  void setParameterValue(int moduleIndex, int parameterId, float value) override;
  bool createGraph() override;
  void destroyGraph() override;
  // Adds the graph's modules; false fails the graph, and what was added is freed.
  virtual bool buildGraph() = 0;

  // Whether the graph is being built: adding, wiring and voice changes work only then, since
  // once its ports are bound the audio thread runs it.
  bool building() const { return root_ && processingList.empty(); }

  // The creation text opens as the type's reads it, then init, then the name. Null, with nothing
  // added, when the creator gives no record or the module table is full.
  ModuleRecord* addModule(const char* name, ModuleCreator creator, bool plain, const char* init,
                          CreationOpening opening = CreationOpening::RateAndBlock);
  // Enters a record made elsewhere as addModule enters the one it creates; null (the record
  // freed) when the record is null or the module table is full.
  ModuleRecord* adoptModule(const char* name, ModuleRecord* record, bool plain);
  // One copy per voice of the polyphony, "<name>_2".."<name>_n" enslaved to the first (returned).
  ModuleRecord* addPolyModule(const char* name, ModuleCreator creator, bool plain,
                              const char* init,
                              CreationOpening opening = CreationOpening::RateAndBlock);

  // Connections do nothing when a module is missing or the wire is refused; ports count from 1.
  // Connections, enslaving and freeing voices do nothing once the graph is built.
  void connectModules(ModuleRecord* source, int output, ModuleRecord* target, int input,
                      bool plain);
  void connectByName(const char* source, int output, const char* target, int input, bool plain);
  void connectNameToLast(const char* source, int output, int input);
  void connectMonoToPolyByName(const char* mono, int output, int step, const char* poly,
                               int input);
  void connectPolyToMonoByName(const char* poly, int output, const char* mono, int input,
                               int step);
  void enslaveByName(const char* master, const char* slave);
  void freeSlavesByName(const char* name);

  // Null name: the last module. Unknown names do nothing.
  void addTimeSaverCheck(const char* name, int output);
  void addPolyTimeSaverCheck(const char* name, int output);
  void attachTimeSaver(const char* name);
  void attachPolyTimeSaver(const char* name);
  void openTimeSaverSection();
  void closeTimeSaverSection() { monoSectionOpen_ = false; }
  void openPolyTimeSaverSection();
  void closePolyTimeSaverSection() { polySectionOpen_ = false; }
  // Hold in samples: int(seconds x rate), 4000 when that is not above 0.
  void setTimeSaverDelay(float seconds);
  void setPolyTimeSaverDelay(float seconds);
  void setTimeSaverThreshold(float level) { monoGroup_.threshold = level; }
  void setPolyTimeSaverThreshold(float level);

  // The request to the module (the last one when null) and then to each of its voices.
  void sendRequest(ModuleRecord* record, int code, void* data);

  // By the name the module was added under (the later of two equal names).
  ModuleRecord* findByName(const std::string& name) const;
  // As a path below the root; the processing list need not exist yet.
  ModuleRecord* findByPath(const std::string& path) const;
  // Among the root's children by exact instance name (the earlier of two equal names).
  ModuleRecord* findChild(const char* name) const;
  ModuleRecord* lastModule() const { return lastModule_; }
  int polyphony() const { return polyphony_; }
  void setPolyphony(int voices) { polyphony_ = voices; }
  int rate() const { return samplingRate; }

  // A message to every module registered under its module id.
  void dispatchMessage(t_message& message) { dispatch(message); }

  // State text into the module with the refresh flag set; the root's load resets the synth.
  int loadModulePreset(int moduleId, const std::string& text);
  // The module's state text; empty for an id no module has.
  std::string saveModulePreset(int moduleId);

  const TimeSaverChain& monoTimeSaver() const { return monoGroup_; }
  const VoiceTimeSaverTable& voiceTimeSavers() const { return voiceTable_; }

protected:
  // What a module noted while its group may sleep needs: a reset once its group sleeps.
  void wakeModule(int moduleIndex);
  void processWoken();

private:
  using CheckList = std::vector<std::pair<ModuleRecord*, int>>;

  ModuleRecord* lookup(const char* name) const { return name ? findChild(name) : lastModule_; }
  bool enlist(ModuleRecord* record);
  void addCheck(CheckList& list, const char* name, int output);
  void addAnalyzers();
  void addMonoAnalyzer();
  void addPolyAnalyzer();
  void noteRecord(ModuleRecord* record);
  void freeBuiltTree();

  ModuleRecord* lastModule_ = nullptr;
  VoiceTimeSaverTable voiceTable_;
  TimeSaverChain monoGroup_;
  int polyphony_ = kDefaultPolyphony;
  std::map<std::string, ModuleRecord*> nameMap_;
  ModuleRecord* root_ = nullptr;
  std::string name_;
  int nextModuleId_ = 1;
  bool polySectionOpen_ = false;
  bool monoSectionOpen_ = false;
  CheckList polyChecks_;
  CheckList monoChecks_;
  bool polySaverUsed_ = false;
  bool monoSaverUsed_ = false;
  std::vector<ModuleRecord*> noted_;
};
