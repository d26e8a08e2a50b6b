// Voice allocation of the polyphonic keyboards: the note-to-voice interface, the allocator
// template over a voice age manager, and the three managers (age list, low-note priority,
// high-note priority).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

constexpr int kVoiceAllocatorNotes = 128;

// Deleted only through the concrete allocator type, hence the protected destructor.
class VoiceAllocator {
public:
  virtual int noteOn(int note) = 0;
  virtual int noteOnExcept(int note, int voice) = 0;
  virtual int noteOff(int note) = 0;
  virtual void reset() = 0;
  virtual void setPolyphony(int n) = 0;
  virtual int getVoice(int note) const = 0;
  virtual bool isNoteActive(int note) const = 0;

protected:
  virtual ~VoiceAllocator() = default;
};

struct VoiceNode {
  int32_t voice = -1;
  int32_t note = -1;
  bool active = false;
  VoiceNode* older = nullptr;
  VoiceNode* newer = nullptr;
};

// The nodes an age manager owns, one per possible voice; none when the polyphony given at
// construction lies outside 1..maximum.
class VoiceNodePool {
public:
  VoiceNodePool(int polyphony, int maximumVoices);
  bool hasNodes() const { return nodes_ != nullptr; }

protected:
  // Nodes 0..n-1 start over free, unmapped and linked in index order; false (nothing changed)
  // unless the nodes exist and 1 <= n <= maximum.
  bool startNodes(int n);

  std::unique_ptr<VoiceNode[]> nodes_;
  int32_t maximumVoices_;
};

// A list of voices from the oldest note-on to the newest.
class OptimalVoiceAgeManager : public VoiceNodePool {
public:
  OptimalVoiceAgeManager(int polyphony, int maximumVoices);
  virtual ~OptimalVoiceAgeManager() = default;

  VoiceNode* findVoice(int except);
  void touch(VoiceNode* node);
  void reset();
  bool setPolyphony(int n);

private:
  void moveToNewest(VoiceNode* node);

  VoiceNode* newest_ = nullptr;
  VoiceNode* oldest_ = nullptr;
};

// Low notes keep their voices: a new note takes the free voice of the highest note, and when
// every voice is busy the voice of the highest note.
class LowNotePriorityVoiceAgeManager : public VoiceNodePool {
public:
  LowNotePriorityVoiceAgeManager(int polyphony, int maximumVoices);
  virtual ~LowNotePriorityVoiceAgeManager() = default;

  VoiceNode* findVoice(int except);
  void touch(VoiceNode* node);
  void reset();
  bool setPolyphony(int n);

protected:
  // Among the free nodes first, else among all: the node whose note wins under `beats`, ties to
  // the lowest index.
  template <class Beats> VoiceNode* pickByNote(Beats beats) const;
  // A refused construction keeps the polyphony it was given but has no nodes to look at.
  int nodesInUse() const { return nodes_ ? polyphony_ : 0; }

  int32_t polyphony_;
};

// High notes keep their voices: the mirror image of the low-note policy.
class HighNotePriorityVoiceAgeManager : public LowNotePriorityVoiceAgeManager {
public:
  using LowNotePriorityVoiceAgeManager::LowNotePriorityVoiceAgeManager;

  VoiceNode* findVoice(int except);
};

template <class M>
class t_VoiceAllocator : public VoiceAllocator {
public:
  t_VoiceAllocator(int polyphony, int maximumVoices) : manager_(polyphony, maximumVoices) {}

  int noteOn(int note) override {
    if (!isNote(note)) return -1;
    return play(note, noteTable_[note], -1);
  }

  int noteOnExcept(int note, int voice) override {
    if (!isNote(note)) return -1;
    VoiceNode* mapped = noteTable_[note];
    return play(note, mapped && mapped->voice != voice ? mapped : nullptr, voice);
  }

  // The voice stays mapped to its note until it is given another one.
  int noteOff(int note) override {
    VoiceNode* node = mappedNode(note);
    if (!node) return -1;
    node->active = false;
    return node->voice;
  }

  void reset() override { manager_.reset(); }

  // A refused polyphony keeps the mapping, so held notes can still be released.
  void setPolyphony(int n) override {
    if (manager_.setPolyphony(n)) noteTable_.fill(nullptr);
  }

  int getVoice(int note) const override {
    const VoiceNode* node = mappedNode(note);
    return node ? node->voice : -1;
  }

  bool isNoteActive(int note) const override {
    const VoiceNode* node = mappedNode(note);
    return node && node->active;
  }

private:
  static bool isNote(int note) { return note >= 0 && note < kVoiceAllocatorNotes; }

  VoiceNode* mappedNode(int note) const { return isNote(note) ? noteTable_[note] : nullptr; }

  // A note without a node takes the manager's choice, which loses its previous note.
  int play(int note, VoiceNode* node, int except) {
    if (!node) {
      node = manager_.findVoice(except);
      if (!node) return -1;  // a refused allocator has no voice to give
      if (isNote(node->note)) noteTable_[node->note] = nullptr;
      node->note = note;
      noteTable_[note] = node;
    }
    manager_.touch(node);
    return node->voice;
  }

  M manager_;
  std::array<VoiceNode*, kVoiceAllocatorNotes> noteTable_{};
};
