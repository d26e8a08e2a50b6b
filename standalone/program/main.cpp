// The stand-alone program's process entry.
#include "standalone/standalone_app.h"

int main(int argc, char* argv[]) { return standalone_main(argc, argv); }
