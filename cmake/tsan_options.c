/* The TSan build's own settings, built into each of its programs, so that every run of one (by
   ctest, by a test that starts the stand-alone, by hand) reads the same suppressions; TSAN_OPTIONS
   still adds to them and overrides them. Weak: every library of that build holds a copy too, and
   a program may take several (a plug-in library takes the whole of the private Lua's archive). */
__attribute__((weak)) const char* __tsan_default_options(void) {
  return "suppressions=" KESTREL_TSAN_SUPPRESSIONS;
}
