// The editor component's input rules that need no window: key names, mouse cursor names, the
// wheel step and the timer's grid of due times.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The script's name of a key, or null for a key without one.
const char* key_name(const juce::KeyPress& key);
// The framework on this platform reports a number-pad key as the main keyboard's key it types;
// the number-pad code for such a main-keyboard code, or 0.
int number_pad_code(int key_code);

// Names of the mouse pointer shapes, null-terminated, in the order of kCursorShapes.
extern const char* const kCursorNames[];
extern const juce::MouseCursor::StandardCursorType kCursorShapes[];

// Factor for the framework's wheel increments, from the lines one notch scrolls; below 0 (the
// system cannot tell, or scrolls by pages) gives the step of three lines.
float wheel_step(int lines_per_notch);
// Linux has no setting for the lines of a wheel notch.
inline constexpr int kUnknownWheelLines = -1;

// The script timer: a fixed grid of due times that advances one interval per call.
struct t_timer_grid {
  double interval;  // milliseconds; 0 = no calls
  double last;      // counter time of the last catch-up
  double carry;     // elapsed time not yet paid out in calls
};
// Restarts the grid from now; an interval that is not above 0 stops the calls.
void restart_timer_grid(t_timer_grid& grid, double seconds, double now);
// The calls due at now (0 to 4), advancing the grid by what they pay out.
int take_due_timer_calls(t_timer_grid& grid, double now);
// After calls that took longer than an interval: they cannot catch up, so nothing they held up
// is owed and the next call is due an interval after now.
void drop_timer_backlog(t_timer_grid& grid, double now);
