// Test code, preloaded into the stand-alone: the ALSA sequencer as JUCE's MIDI input uses it,
// with one source client whose port delivers what arrives at the JACK MIDI port
// "kestrel_test_keys:keys_in". Lets MIDI reach JUCE on a machine without /dev/snd. While the file
// that $KESTREL_TEST_KEYS_UNPLUGGED names exists, the source is not listed, as a keyboard that is
// unplugged.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tests/standalone/unwatched_port_reads.h"

namespace {

constexpr int kSourceClient = 20;
constexpr int kSourcePort = 0;
constexpr int kOwnClient = 128;
constexpr int kQueued = 4096;
const char kSourceName[] = "Kestrel test keys";

struct Message {
  uint8_t bytes[3];
  uint8_t length;
};

}  // namespace

struct _snd_seq {
  int wake[2] = {-1, -1};  // one byte per queued message, so JUCE's poll sees input
  jack_client_t* jack = nullptr;
  jack_port_t* keys = nullptr;
  std::array<Message, kQueued> queue{};
  std::atomic<int> written{0};
  std::atomic<int> read{0};
  int ownPort = 0;
  // Ports of JUCE's connected from the source: as on a real sequencer, what the source sends
  // while none is reaches no one.
  std::atomic<int> subscribers{0};
  snd_seq_event_t event{};
  Message current{};
};
struct _snd_seq_system_info {
  int clients;
};
struct _snd_seq_client_info {
  int client;
};
struct _snd_seq_port_info {
  int client;
  int port;
};
struct snd_midi_event {
  int unused;
};

namespace {

int process(jack_nframes_t frames, void* argument) {
  auto* seq = static_cast<_snd_seq*>(argument);
  void* buffer = jack_port_get_buffer(seq->keys, frames);
  const uint32_t count = jack_midi_get_event_count(buffer);
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0 || event.size < 1 || event.size > 3) continue;
    if (seq->subscribers.load(std::memory_order_acquire) == 0) continue;
    const int w = seq->written.load(std::memory_order_relaxed);
    if ((w + 1) % kQueued == seq->read.load(std::memory_order_acquire)) continue;
    Message message{};
    {
      const UnwatchedPortReads unwatched;
      std::memcpy(message.bytes, event.buffer, event.size);
    }
    message.length = uint8_t(event.size);
    seq->queue[w] = message;
    seq->written.store((w + 1) % kQueued, std::memory_order_release);
    const char byte = 1;
    if (write(seq->wake[1], &byte, 1) < 0) continue;
  }
  return 0;
}

// JUCE opens one sequencer; its events are decoded through it.
_snd_seq* openSequencer = nullptr;

bool sourceUnplugged() {
  const char* file = std::getenv("KESTREL_TEST_KEYS_UNPLUGGED");
  return file != nullptr && access(file, F_OK) == 0;
}

int pending(const _snd_seq* seq) {
  const int w = seq->written.load(std::memory_order_acquire);
  const int r = seq->read.load(std::memory_order_relaxed);
  return (w - r + kQueued) % kQueued;
}

}  // namespace

extern "C" {

// JUCE opens and closes its sequencer as its MIDI device lists come and go; the JACK client and
// its port stay for the process's life, so a connection made to them holds.
int snd_seq_open(snd_seq_t** handle, const char*, int, int) {
  static _snd_seq* sequencer = nullptr;
  if (sequencer == nullptr) {
    auto* seq = new _snd_seq();
    seq->jack = jack_client_open("kestrel_test_keys", JackNoStartServer, nullptr);
    if (seq->jack == nullptr || pipe2(seq->wake, O_NONBLOCK) != 0) {
      if (seq->jack != nullptr) jack_client_close(seq->jack);
      delete seq;
      *handle = nullptr;
      return -ENOENT;
    }
    seq->keys =
        jack_port_register(seq->jack, "keys_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(seq->jack, process, seq);
    jack_activate(seq->jack);
    sequencer = seq;
  }
  *handle = openSequencer = sequencer;
  return 0;
}

int snd_seq_close(snd_seq_t*) {
  openSequencer = nullptr;
  return 0;
}

int snd_seq_nonblock(snd_seq_t*, int) { return 0; }
int snd_seq_set_client_name(snd_seq_t*, const char*) { return 0; }
int snd_seq_client_id(snd_seq_t*) { return kOwnClient; }

size_t snd_seq_system_info_sizeof(void) { return sizeof(_snd_seq_system_info); }
int snd_seq_system_info(snd_seq_t*, snd_seq_system_info_t* info) {
  info->clients = sourceUnplugged() ? 0 : 1;
  return 0;
}
int snd_seq_system_info_get_cur_clients(const snd_seq_system_info_t* info) { return info->clients; }

size_t snd_seq_client_info_sizeof(void) { return sizeof(_snd_seq_client_info); }
int snd_seq_query_next_client(snd_seq_t*, snd_seq_client_info_t* info) {
  if (info->client >= kSourceClient || sourceUnplugged()) return -ENOENT;
  info->client = kSourceClient;
  return 0;
}
int snd_seq_client_info_get_num_ports(const snd_seq_client_info_t*) { return 1; }
int snd_seq_client_info_get_client(const snd_seq_client_info_t* info) { return info->client; }

size_t snd_seq_port_info_sizeof(void) { return sizeof(_snd_seq_port_info); }
void snd_seq_port_info_set_client(snd_seq_port_info_t* info, int client) { info->client = client; }
void snd_seq_port_info_set_port(snd_seq_port_info_t* info, int port) { info->port = port; }
int snd_seq_query_next_port(snd_seq_t*, snd_seq_port_info_t* info) {
  if (info->client != kSourceClient || info->port >= kSourcePort) return -ENOENT;
  info->port = kSourcePort;
  return 0;
}
unsigned int snd_seq_port_info_get_capability(const snd_seq_port_info_t*) {
  return SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
}
const char* snd_seq_port_info_get_name(const snd_seq_port_info_t*) { return kSourceName; }
int snd_seq_port_info_get_port(const snd_seq_port_info_t* info) { return info->port; }

int snd_seq_create_simple_port(snd_seq_t* seq, const char*, unsigned int, unsigned int) {
  return seq->ownPort;
}
// JUCE makes one port for each input it opens, connects it from the source and deletes it when it
// closes the input.
int snd_seq_delete_simple_port(snd_seq_t* seq, int) {
  int count = seq->subscribers.load();
  while (count > 0 && !seq->subscribers.compare_exchange_weak(count, count - 1)) {
  }
  return 0;
}
int snd_seq_connect_from(snd_seq_t* seq, int, int, int) {
  ++seq->subscribers;
  return 0;
}
int snd_seq_connect_to(snd_seq_t*, int, int, int) { return 0; }

int snd_seq_poll_descriptors_count(snd_seq_t*, short) { return 1; }
int snd_seq_poll_descriptors(snd_seq_t* seq, struct pollfd* pfds, unsigned int space, short) {
  if (space < 1) return 0;
  pfds[0] = {seq->wake[0], POLLIN, 0};
  return 1;
}

int snd_seq_event_input(snd_seq_t* seq, snd_seq_event_t** ev) {
  char byte;
  if (pending(seq) == 0) return -EAGAIN;
  if (read(seq->wake[0], &byte, 1) < 0) return -EAGAIN;
  const int r = seq->read.load(std::memory_order_relaxed);
  seq->current = seq->queue[r];
  seq->read.store((r + 1) % kQueued, std::memory_order_release);
  seq->event = snd_seq_event_t{};
  seq->event.dest.port = uint8_t(seq->ownPort);
  *ev = &seq->event;
  return 1;
}
int snd_seq_event_input_pending(snd_seq_t* seq, int) { return pending(seq); }
int snd_seq_free_event(snd_seq_event_t*) { return 0; }

int snd_midi_event_new(size_t, snd_midi_event_t** parser) {
  *parser = new snd_midi_event();
  return 0;
}
void snd_midi_event_free(snd_midi_event_t* parser) { delete parser; }
void snd_midi_event_reset_decode(snd_midi_event_t*) {}

// The event's bytes are those of the message taken by the last snd_seq_event_input.
long snd_midi_event_decode(snd_midi_event_t*, unsigned char* buffer, long count,
                           const snd_seq_event_t*) {
  const _snd_seq* seq = openSequencer;
  if (seq == nullptr) return -EINVAL;
  const long length = std::min<long>(count, seq->current.length);
  std::memcpy(buffer, seq->current.bytes, size_t(length));
  return length;
}

}  // extern "C"
