// The synth graph: owns one tree of module records and runs it block by block. It drains the
// engine's message queue, hands the MIDI state and host buffers to the records that take them,
// runs every leaf in processing order (or its asleep routine while its time-saver group sleeps),
// and applies its MIDI controller links. Derived classes build the graph in createGraph.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "modular/message_queue.h"
#include "modular/midimap.h"
#include "modular/module_record.h"

class AudioInSource;
class ConnectionBufferPool;
class CSyncInputPort;
struct t_midi_state;

class Synth {
public:
  static constexpr int kBlockSize = kMaxBlockFrames;
  static constexpr int kTextCapacity = 16384;
  // Owned texts of queued messages the blocks may hand over before the owner frees them.
  static constexpr std::size_t kTextReleaseCapacity = 256;

  Synth();
  virtual ~Synth();

  virtual bool initialize(int samplingRate, ZubGuiQueueWriter* writer, ZubSynthQueue* queue,
                          t_midi_state* midiState, CSyncInputPort* syncSource);
  virtual void destroyGraph();
  // The input source (null: none) goes to the records that read the host's input, every call.
  virtual int process(t_midi_state* midiState, float** outputs, int frames, AudioInSource* input);
  virtual void beginBlock(t_midi_state*, float**, int) {}
  virtual void endBlock(t_midi_state*, float**, int) {}
  virtual void beginChunk(t_midi_state*, float**, int) {}
  virtual void endChunk(t_midi_state*, float**, int) {}
  virtual void refreshStructure();
  virtual ModuleRecord* moduleAt(int moduleId);
  virtual int loadModuleState(int moduleId, std::istream& stream, bool resetAfter);
  virtual int saveModuleState(int moduleId, std::ostream& stream);
  virtual int loadModuleExtra(int moduleId, std::istream& stream, int mode);
  virtual int saveModuleExtra(int moduleId, std::ostream& stream, int mode);
  virtual void reset();
  virtual void reservedHook1() {}
  virtual void applyMidiMap(t_midi_state* midiState);
  virtual void learnMinimum();
  virtual void learnMaximum();
  virtual bool isMidiMapped();
  virtual ModuleRecord* learnModule();
  virtual int learnParameter();
  virtual float getParameterMidi(int moduleId, int parameterId);
  virtual void setParameterMidi(int moduleIndex, int parameterId, float value);
  virtual void setParameterMidiInt(int moduleIndex, int parameterId, int value);
  virtual void setParameterValue(int moduleIndex, int parameterId, float value);
  virtual void setParameterText(int moduleIndex, int parameterId, const std::string& text);
  virtual void reservedHook2() {}
  virtual bool createGraph() = 0;
  virtual bool handleChunk(int) { return false; }

  // Pre-order walk: the record, its children, then its following siblings; then the tail.
  static std::vector<ModuleRecord*> listModules(ModuleRecord* record,
                                                const std::vector<ModuleRecord*>& tail = {});
  ModuleRecord* findModuleByPath(const std::string& text);
  Parameter* findModuleParameter(int moduleId, int parameterId);
  void sendClockToModules(CSyncInputPort* syncSource);
  void startModules();
  void stopModules();

  // Controller links and MIDI learn. Channel uses in the MIDI state follow the links one for one.
  void setMidiMappingEnabled(bool enabled) { midiMappingEnabled = enabled; }
  void selectLearnTarget(int moduleId, int parameterId);
  void requestLearn(t_midi_state* midiState);
  void requestUnlearn(t_midi_state* midiState);
  void cancelLearn(t_midi_state* midiState);
  void cancelUnlearn(t_midi_state* midiState);
  bool addLink(t_midi_state* midiState, const std::vector<std::string>& path, int parameter,
               int controller, int channel, float minimum, float maximum);
  bool removeLink(t_midi_state* midiState, const std::vector<std::string>& path, int parameter,
                  int channel, int controller);
  bool moveLink(t_midi_state* midiState, const std::vector<std::string>& path, int oldChannel,
                int oldController, int oldParameter, int newParameter, int newController,
                int newChannel, float minimum, float maximum);
  void listLinks(t_midimap_link_lists& lists);
  void clearLinks(t_midi_state* midiState);
  void writeLinks(std::ostream& stream);
  bool readLinks(t_midi_state* midiState, std::istream& stream);

  // Frees the owned texts of the queued messages the blocks have used (a block never frees):
  // the owner calls it from its own thread, never the audio thread, one call at a time. While
  // the ring is full, the blocks leave the rest of the queue for later. Answers how many.
  std::size_t releaseTexts() { return releasedTexts.release(); }

  bool isTimeSaverEnabled() const { return timeSaverEnabled; }
  ConnectionBufferPool* connectionPool() { return pool; }
  const std::vector<ModuleRecord*>& modules() const { return processingList; }

protected:
  // For createGraph: gives the record the next free id and registers it in the module table;
  // false when the table is full (the graph must then fail to build).
  bool registerModule(ModuleRecord* record);
  void dispatch(t_parameter_message& message);
  // A message from the queue; an owned text goes to the release ring once every voice read it.
  void dispatchQueued(t_message& message);
  void runLinks(const t_midimap_link* link, int value);
  void runControllerLinks(t_midi_state* midiState, int channel, int controller, int value);
  void learnFromChange(t_midi_state* midiState, int channel, int controller);
  ModuleRecord* root() const { return processingList.empty() ? nullptr : processingList[0]; }

  bool learnRequested;
  bool unlearnRequested;
  int learnModuleId;
  int learnParameterId;
  int samplingRate;
  int maxBlockSize;
  bool midiMappingEnabled;
  std::vector<ModuleRecord*> processingList;
  ZubGuiQueueWriter* guiWriter;
  ZubSynthQueue* synthQueue;
  t_midimap* controllerMap;
  std::vector<ModuleRecord*> midiInputModules;
  std::vector<ModuleRecord*> audioOutputModules;
  std::vector<ModuleRecord*> audioInputModules;
  ConnectionBufferPool* pool;
  bool skipPresetContentOn;
  t_parameter_message textMessage;
  bool timeSaverEnabled;
  std::size_t textReleaseCapacity;  // read by initialize
  TextReleaseRing releasedTexts;
};
