// The build's date and time, alone in its file: a compiler cache never serves a file that reads
// the clock, so the editor's other sources stay served.
#include "editor/gui_imp.h"

const char* gui_imp_build_date() { return __DATE__ " " __TIME__; }
