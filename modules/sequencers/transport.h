// The transport: the graph's tempo source (sync clock, run gate and reset pulse from a manual,
// tapped or host tempo), the master sync input that repeats a master transport's three signals
// (or, handed none, gives the host transport's as a transport following it would), the
// start/stop send that copies a gate into a recorder's buffer, and the real-time clock of
// tap tempo. Creation text "%f %d %63s" (rate, block size, instance name) for all three.
#pragma once

struct ModuleRecord;

// Seconds between a restart and now, on a clock a test may replace with its own.
class TransportClock {
public:
  using Source = double (*)(void* context);  // seconds on a monotonic clock
  TransportClock();
  void setSource(Source source, void* context);
  void restart();
  double elapsed() const;

private:
  Source source_;
  void* context_ = nullptr;
  double start_ = 0;
};

ModuleRecord* create_transport(const char* creation_text);
ModuleRecord* create_transport_slave(const char* creation_text);
ModuleRecord* create_start_stop_send(const char* creation_text);

// The clock the transport's tap tempo reads, restarted; for tests that tap in their own time.
void transport_set_tap_clock(ModuleRecord* transport, TransportClock::Source source,
                             void* context);

enum TransportParameterId {
  kTransportTempoWholeId = 2,
  kTransportTempoTenthsId = 3,
  kTransportSyncId = 4,
  kTransportPlayId = 5,
  kTransportStopId = 6,
  kTransportTempoId = 8,
  kTransportSyncRestoringId = 9,
  kTransportTapId = 100,
  kTransportTapReadoutId = 101,
};
