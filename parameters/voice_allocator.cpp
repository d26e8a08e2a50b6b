// The voice age managers behind the allocator template: the age list and the two note-priority
// policies.
#include "parameters/voice_allocator.h"

// Chooses the voice for a new note and keeps the busy flags that later choices depend on. For a
// note without a voice the allocator calls findVoice, writes the note into the returned node and
// then calls touch, which marks it busy and strips that note from the other nodes. Nodes are
// allocated once for the maximum, and a polyphony change only restarts the first n. With a refused
// polyphony there are no nodes, and findVoice answers null.
VoiceNodePool::VoiceNodePool(int polyphony, int maximumVoices) : maximumVoices_(maximumVoices) {
  if (polyphony >= 1 && polyphony <= maximumVoices) {
    nodes_ = std::make_unique<VoiceNode[]>(maximumVoices);
  }
}

bool VoiceNodePool::startNodes(int n) {
  if (!nodes_ || n < 1 || n > maximumVoices_) return false;
  for (int i = 0; i < n; ++i) {
    VoiceNode& node = nodes_[i];
    node.voice = i;
    node.note = -1;
    node.active = false;
    node.older = i > 0 ? &nodes_[i - 1] : nullptr;
    node.newer = i + 1 < n ? &nodes_[i + 1] : nullptr;
  }
  return true;
}

OptimalVoiceAgeManager::OptimalVoiceAgeManager(int polyphony, int maximumVoices)
    : VoiceNodePool(polyphony, maximumVoices) {
  setPolyphony(polyphony);
}

bool OptimalVoiceAgeManager::setPolyphony(int n) {
  if (!startNodes(n)) return false;
  // Node 0 starts as the oldest, so with four fresh voices the first four notes get voices 0, 1, 2
  // and 3.
  oldest_ = &nodes_[0];
  newest_ = &nodes_[n - 1];
  return true;
}

VoiceNode* OptimalVoiceAgeManager::findVoice(int except) {
  // Age runs from the last note-on, since a note-off does not move the node. An excepted voice is
  // passed over even when it is the only free one, and a busy voice is then taken if there is
  // another.
  for (VoiceNode* node = oldest_; node; node = node->newer) {
    if (!node->active && node->voice != except) return node;
  }
  // Every voice busy: the oldest, or the second-oldest when the oldest is excepted; a single
  // voice comes back even when it is the excepted one.
  if (oldest_ && oldest_->voice == except && oldest_->newer) return oldest_->newer;
  return oldest_;
}

void OptimalVoiceAgeManager::moveToNewest(VoiceNode* node) {
  if (node == newest_) return;
  if (node->older) {
    node->older->newer = node->newer;
  } else {
    oldest_ = node->newer;
  }
  // The early return for the newest node guarantees that node->newer is not null here.
  node->newer->older = node->older;
  node->older = newest_;
  node->newer = nullptr;
  newest_->newer = node;
  newest_ = node;
}

void OptimalVoiceAgeManager::touch(VoiceNode* node) {
  node->active = true;
  moveToNewest(node);
  // The node was just made the newest, so walking towards older reaches all the others. A
  // duplicate arises when noteOnExcept moves a note to another voice; left in place, the old node
  // would erase the note's new mapping once it was reused.
  for (VoiceNode* other = node->older; other; other = other->older) {
    if (other->note == node->note) {
      other->note = -1;
      other->active = false;
    }
  }
}

void OptimalVoiceAgeManager::reset() {
  // Notes and order stay, so a repeated note returns to the voice it had.
  for (VoiceNode* node = oldest_; node; node = node->newer) node->active = false;
}

LowNotePriorityVoiceAgeManager::LowNotePriorityVoiceAgeManager(int polyphony, int maximumVoices)
    : VoiceNodePool(polyphony, maximumVoices), polyphony_(polyphony) {
  setPolyphony(polyphony);
}

bool LowNotePriorityVoiceAgeManager::setPolyphony(int n) {
  if (!startNodes(n)) return false;
  polyphony_ = n;
  return true;
}

template <class Beats>
VoiceNode* LowNotePriorityVoiceAgeManager::pickByNote(Beats beats) const {
  VoiceNode* best = nullptr;
  for (int i = 0; i < nodesInUse(); ++i) {
    VoiceNode* node = &nodes_[i];
    // A free node competes with the last note it played, or -1 if it has none. With free nodes at
    // -1, 72 and 60, the low-note policy takes 72 and the high-note policy takes -1.
    if (!node->active && (!best || beats(node->note, best->note))) best = node;
  }
  if (best) return best;
  for (int i = 0; i < nodesInUse(); ++i) {
    VoiceNode* node = &nodes_[i];
    if (!best || beats(node->note, best->note)) best = node;
  }
  return best;
}

VoiceNode* LowNotePriorityVoiceAgeManager::findVoice(int) {
  return pickByNote([](int note, int best) { return note > best; });
}

VoiceNode* HighNotePriorityVoiceAgeManager::findVoice(int) {
  return pickByNote([](int note, int best) { return note < best; });
}

void LowNotePriorityVoiceAgeManager::touch(VoiceNode* node) {
  node->active = true;
  for (int i = 0; i < nodesInUse(); ++i) {
    VoiceNode& other = nodes_[i];
    if (&other != node && other.note == node->note) {
      other.note = -1;
      other.active = false;
    }
  }
}

void LowNotePriorityVoiceAgeManager::reset() {
  for (int i = 0; i < nodesInUse(); ++i) nodes_[i].active = false;
}
