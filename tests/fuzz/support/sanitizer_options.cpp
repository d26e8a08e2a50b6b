// The harnesses' own ASan settings, built into each harness so that a finding replayed by hand
// runs as under tests/fuzz/run_harnesses; ASAN_OPTIONS still adds to them and overrides them.
extern "C" const char* __asan_default_options() {
  return "suppressions=" KESTREL_FUZZ_SUPPRESSIONS;
}
