// A support folder for one graph a test wires: the plucked example's scripts with its graph
// replaced by the test's and a Volume row alone, so the test plays a type as a new user builds it.
#pragma once

#include <string>

// A folder of the test process's own, named `name`, where kestrelmoor_graph.lua adds
// the example keyboard, runs `voiceLua` (in which `gate(m, i)`, `pitch(m, i)` and
// `velocity(m, i)` wire the keyboard's voice k into input i of voice k of m, and the constants
// 'one' 1, 'loud' 0.8 and 'breath' 1.05 stand ready) and sends the voices' `voice` to the output
// at Volume `volumeDb`; with `timeSaver` the voice's modules sit inside the poly time saver.
std::string graph_support_folder(const std::string &name, const std::string &voiceLua,
                                 double volumeDb, bool timeSaver = false);
