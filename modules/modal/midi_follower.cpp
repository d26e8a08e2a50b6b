// The sustain-pedal follower of the noise damper and the electric piano.
#include "modules/modal/midi_follower.h"

#include "modular/module_record.h"

// Requests store the state and its channel; the pedal query reads the record afresh each call, so
// a new channel selection takes effect only at the next request.
int midi_follower_request(t_midi_follower& follower, int code, va_list arguments) {
  if (code != kCapabilityMidiIn) return 0;
  follower.state = va_arg(arguments, t_midi_state*);
  // A null state keeps the earlier channel.
  if (follower.state)
    follower.channel = midi_state_is_omni(follower.state)
                           ? kMidiOmniRecord
                           : midi_state_selected_channel(follower.state);
  return 1;
}

int midi_follower_supports(const t_midi_follower& follower, int code) {
  // Adding 1 tells channel 0 from unsupported; the omni record, 16, answers 17.
  return code == kCapabilityMidiIn ? follower.channel + 1 : 0;
}

bool midi_follower_damper_on(const t_midi_follower& follower) {
  if (!follower.state || follower.channel < 0 || follower.channel >= kMidiChannelRecords)
    return false;
  const t_midi_channel* channel = follower.state->channels[follower.channel];
  return channel && channel->damper_on;
}
