// What the synth queues do with a message they cannot keep.
#include "script/synth/graph/engine_queue.h"

namespace {

void drop(const t_message& message) {
  t_message dropped = message;
  message_release_text(&dropped);
}

}  // namespace

void ZubSimpleSynthQueue::write(const t_message& message) {
  if (!queue_.push(message)) drop(message);
}

void NoOpSynthQueue::write(const t_message& message) { drop(message); }
