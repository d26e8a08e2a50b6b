// The GUI framework and the editor's shared look-and-feel, started by their first user in the
// process and stopped by their last; every user calls acquire once and release once.
#pragma once

void acquire_gui_framework();
void release_gui_framework();
