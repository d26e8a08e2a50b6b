// The window manager's atoms that the framework's window requests name without making them.
#pragma once

// Makes them on the display the framework is about to connect to; call before it starts.
void make_window_manager_atoms();
