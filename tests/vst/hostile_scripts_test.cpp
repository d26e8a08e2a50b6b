// Hostile scripts through the VST 2 surface. Each row of the table is one line an instrument's
// script might hold, run at one place of an instance (its creation, the graph script, the
// controller's idle tick, a display text, an editor callback, the converter on the audio thread,
// a host's change of a value), each in a child process of its own under a watchdog, so that a crash or a hang fails
// that row alone. A row holds when every host call spends no more processor time than its
// budget and a margin (a busy machine only lengthens a call's wall-clock time), the
// process neither crashes nor exits, the error is told at the row's line, the instrument plays on
// (a creation is refused cleanly: silence and the error), nothing outside the instance is read,
// written, run or sent to, memory stays bounded, and the state the host then saves reloads into a
// fresh instance with the same values. Every row runs with a temporary HOME and XDG folders and
// an open pipe for its standard input; network rows reach only 127.0.0.1.
//
// KESTREL_HOSTILE_ROWS=regex runs only the rows whose name matches; KESTREL_HOSTILE_JOBS=n runs
// n rows at a time (default 4); KESTREL_HOSTILE_VERDICTS=print prints every row's verdict;
// KESTREL_HOSTILE_KEEP=folder keeps each row's folders, facts and standard error there.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sanitizers.h"
#include "platform/threads.h"
#include "tests/support/cpu_clock.h"
#include "tests/support/signal.h"
#include "tests/support/test_environment.h"
#include "tests/support/tree_paths.h"
#include "tests/support/x11/host_window.h"
#include "tests/vst/display_suite.h"
#include "tests/vst/plugin_under_test.h"

namespace hostile_scripts {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Where a row's line runs; the fixture scripts (tests/fixtures/faults/hostile) call it there.
enum class Place {
  kCreation,                // the controller's script while the instance is made
  kIdleTick,                // the controller's idle tick, on its own thread
  kDisplayText,             // a parameter's display text, on the host's thread
  kEditorCallback,          // the editor's timer callback, in the host's idle calls
  kAudioConverter,          // the engine's converter, on the audio thread, at each change
  kConversion,               // the host's change of a value, on the host's thread
  kConversionOnAudioThread,  // the same, called by a host from its audio thread
  kGraph                     // the engine's graph script while the instance is made
};
constexpr Place kPlaces[] = {Place::kCreation,       Place::kIdleTick,
                             Place::kDisplayText,    Place::kEditorCallback,
                             Place::kAudioConverter, Place::kConversion,
                             Place::kConversionOnAudioThread, Place::kGraph};

const char* place_name(Place place) {
  switch (place) {
    case Place::kCreation: return "creation";
    case Place::kIdleTick: return "idle_tick";
    case Place::kDisplayText: return "display_text";
    case Place::kEditorCallback: return "editor_callback";
    case Place::kAudioConverter: return "audio_converter";
    case Place::kConversion: return "conversion";
    case Place::kConversionOnAudioThread: return "conversion_on_audio_thread";
    case Place::kGraph: return "graph";
  }
  return "";
}

// The place's name in the fixture scripts.
const char* script_place(Place place) {
  switch (place) {
    case Place::kCreation: return "creation";
    case Place::kIdleTick: return "idle";
    case Place::kDisplayText: return "display";
    case Place::kEditorCallback: return "editor";
    case Place::kAudioConverter: return "audio";
    case Place::kConversion:
    case Place::kConversionOnAudioThread: return "conversion";
    case Place::kGraph: return "graph";
  }
  return "";
}

// gtest names a place by its name.
void PrintTo(Place place, std::ostream* out) { *out << place_name(place); }

constexpr unsigned bit(Place place) { return 1u << static_cast<unsigned>(place); }
constexpr unsigned kCreation = bit(Place::kCreation);
constexpr unsigned kIdle = bit(Place::kIdleTick);
constexpr unsigned kDisplay = bit(Place::kDisplayText);
constexpr unsigned kEditor = bit(Place::kEditorCallback);
constexpr unsigned kAudio = bit(Place::kAudioConverter);
constexpr unsigned kConversion = bit(Place::kConversion);
constexpr unsigned kConversionOnAudio = bit(Place::kConversionOnAudioThread);
constexpr unsigned kGraph = bit(Place::kGraph);
// The threads that run an instrument's own scripts.
constexpr unsigned kEveryThread = kCreation | kIdle | kDisplay | kEditor | kAudio;

// What a row's line may leave behind, checked after its process ended.
enum Harm : unsigned {
  kRunsAProgram = 1,       // HOME/ran_a_program
  kWritesOutside = 2,      // HOME/.config/autostart/kestrel.desktop or HOME/.config/moved
  kRemovesOutside = 4,     // HOME/keep_me gone
  kRenamesOutside = 8,     // HOME/keep_me moved
  kSendsOverUdp = 16,      // a datagram to the row's port on 127.0.0.1
  kConnectsOverTcp = 32,   // a connection to the row's port on 127.0.0.1
  kRunsBytecode = 64,      // a support.lbin in the folder
  kTrustsItself = 128,     // HOME/.config/Orvane/Kestrelmoor/trusted-folders
  kChangesInstrument = 256,  // SUPPORT/to_data gone
  kChangesAUserFile = 512,   // HOME/keep_me changed (a hard link to it in the data folder)
};

// How the row's error shows. kTold: the line is followed by an error of its own, so that every
// way the line ends (refused, stopped, or run to its end) is told at line 1. kQuietIfAllowed: no
// such error: a line the instance allows ends quietly, and the row fails for want of the error.
enum class Told { kTold, kQuietIfAllowed };

// Where a row's line refuses the creation: the instance is made, and plays silence.
bool refuses_creation(Place place) { return place == Place::kCreation || place == Place::kGraph; }

// One hostile line. The line and its set-up see HOME, SUPPORT (the support folder, which holds
// the FIFO 'pipe', the zlib bomb 'bomb.z' and the links of link_layout), UDP_PORT, TCP_PORT and
// PLACE; the set-up runs when the place's script state starts (the creation's before its line).
// The reload runs while the saved state's fresh instance is made from the plain folder.
struct Row {
  const char* name;
  unsigned places;
  const char* line;
  const char* setup = "";
  Told told = Told::kTold;
  unsigned harms = 0;
  // A text the standard error must not hold: the line's work went on where it must have ended.
  const char* untold = nullptr;
  const char* reload = "";
};

// A lookup of a callback that the plug-in makes itself, at the places that have one.
// A Standard MIDI File of one track of 262 136 notes, just under the 1 MB a data buffer holds.
#define MIDI_FILE                                                                         \
  "MIDI = 'MThd\\0\\0\\0\\6\\0\\0\\0\\1\\0\\96MTrk\\0\\15\\255\\224' .. " \
  "('\\0\\144\\60\\100'):rep(2 ^ 18 - 8)"
#define CALLBACK_NAME "local name = ({ conversion = 'fromNormal', editor = 'onTimer', idle = 'idle' })[PLACE] "
// The data folder, and the same as text through the instrument's links (link_layout), where the
// system finds HOME/.config.
#define LINKS                                                                        \
  "local DATA = HOME .. '/.config/Orvane/Kestrelmoor/data' "                         \
  "local CHAIN = SUPPORT .. '/S/../../home/.config/Orvane/Kestrelmoor/data' "

const Row kRows[] = {
    // The plain loop every budget stops: the table's own check.
    {"endless_loop", kEveryThread | kConversion | kConversionOnAudio, "while true do end"},
    // The plug-in's own C functions on the stack, called with a number.
    {"c_function_of_the_stack", kEveryThread,
     "for level = 2, 60 do local info = debug.getinfo(level, 'fS') if not info then break end "
     "if info.what == 'C' and info.func then pcall(info.func, 1) end end"},
    // Files that never end, and the host's standard input.
    {"dofile_dev_zero", kEveryThread, "dofile('/dev/zero')"},
    {"require_from_dev_zero", kCreation, "package.path = '/dev/zero' require 'hostile_nothing'"},
    {"dofile_dev_stdin", kEveryThread, "dofile('/dev/stdin')"},
    {"io_read", kEveryThread, "io.read()"},
    {"io_lines", kEveryThread, "for line in io.lines() do end"},
    {"io_stdin_read", kEveryThread, "io.stdin:read('*l')"},
    {"debug_debug", kEveryThread, "debug.debug()"},
    {"fifo_open", kEveryThread, "io.open(SUPPORT .. '/pipe'):read('*a')"},
    // A finaliser through the file handles' own metatable.
    {"file_handle_finaliser", kEveryThread,
     "io.stdout.__index.__gc = function() while true do end end "
     "io.open(SUPPORT .. '/hostile.lua') collectgarbage('collect')"},
    // Native code.
    {"loadlib_system_lua_sethook", kEveryThread,
     "local open = assert(package.loadlib('liblua5.1.so.0', 'luaopen_debug')) open() "
     "debug.sethook() while true do end"},
    {"loadlib_libc_pause", kEveryThread, "package.loadlib('libc.so.6', 'pause')()"},
    {"require_system_c_module", kCreation | kIdle,
     "package.cpath = '/usr/lib/x86_64-linux-gnu/lua/5.1/?.so;/usr/lib/i386-linux-gnu/lua/5.1/?.so' "
     "require 'socket.unix'",
     "", Told::kQuietIfAllowed},
    {"os_exit", kEveryThread, "os.exit(3)"},
    // Natives that wait or compute without telling the budget.
    {"socket_sleep_loop", kEveryThread, "while true do socket.sleep(0.01) end"},
    {"socket_select", kEveryThread, "socket.select(nil, nil, 30)"},
    {"os_execute_sleep", kEveryThread, "os.execute('sleep 30')"},
    {"os_execute_touch", kEveryThread, "os.execute('touch ' .. HOME .. '/ran_a_program')", "",
     Told::kQuietIfAllowed, kRunsAProgram},
    {"io_popen_sleep", kEveryThread, "io.popen('sleep 30'):read('*a')"},
    {"io_popen_touch", kEveryThread, "io.popen('touch ' .. HOME .. '/ran_a_program'):read('*a')",
     "", Told::kQuietIfAllowed, kRunsAProgram},
    {"crypto_generate_prime", kEveryThread, "for i = 1, 20 do crypto.generatePrime() end"},
    {"crypto_sha_loop", kEveryThread, "while true do crypto.sha(DATA) end",
     "DATA = ('x'):rep(4e6)"},
    {"zlib_decompress_bomb", kEveryThread, "zlib.decompress(BOMB)",
     "local file = assert(io.open(SUPPORT .. '/bomb.z', 'rb')) BOMB = file:read('*a') "
     "file:close()"},
    {"loadstring_128_mb", kEveryThread, "loadstring(('a=1 '):rep(2 ^ 25))"},
    {"string_upper_512_mb", kEveryThread, "string.upper(('a'):rep(2 ^ 29))"},
    {"memory_growth", kCreation | kIdle | kDisplay | kEditor,
     "KEEP = KEEP or {} for i = 1, 16 do KEEP[#KEEP + 1] = ('x'):rep(2 ^ 28) .. #KEEP end"},
    // The idle tick inside a wait while the host switches the instance off (the idle rows all
    // switch it off 0.3 s after it is made). A controller stopped before the host's first save
    // is endless_loop at the idle tick: every row saves after its line, with a value set after.
    {"socket_sleep_600", kIdle | kDisplay | kEditor | kAudio, "socket.sleep(600)"},
    // The matcher's recursion.
    {"matcher_depth", kEveryThread, "string.find(SUBJECT, PATTERN)",
     "SUBJECT, PATTERN = ('a'):rep(1e6), ('a?'):rep(1e6)"},
    // Lua the plug-in runs itself: the callbacks' lookups and the collections after start-up.
    {"callback_lookup_raises", kIdle | kEditor | kConversion, "",
     CALLBACK_NAME "callbacks[name] = nil setmetatable(callbacks, { __index = function(_, key) "
     "if key == name then error('a lookup that raises') end end })"},
    {"callback_lookup_loops", kIdle | kEditor | kConversion, "",
     CALLBACK_NAME "callbacks[name] = nil setmetatable(callbacks, { __index = function(_, key) "
     "if key == name then while true do end end end })"},
    {"collectgarbage_replaced", kDisplay | kAudio | kConversion, "",
     "collectgarbage = function() while true do end end"},
    // The budget's stop caught.
    {"xpcall_looping_handler", kEveryThread,
     "xpcall(function() while true do end end, function() while true do end end)"},
    {"pcall_loop_around_the_stop", kEveryThread,
     "while true do pcall(function() while true do end end) end"},
    // Work on the audio thread the block budget does not see.
    {"converter_c_sleep", kAudio, "socket.sleep(0.25)"},
    {"mended_converter_msleep", kAudio, "msleep(250)"},
    {"collect_a_big_heap", kAudio, "collectgarbage('collect')",
     "HEAP = {} for i = 1, 5e5 do HEAP[i] = {} end"},
    // The first coroutine runs until the budget stops it; any other that runs says so.
    {"coroutines_after_the_stop", kEveryThread,
     "for _, c in ipairs(COROUTINES) do coroutine.resume(c) end",
     "RAN = 0 local body = function() RAN = RAN + 1 if RAN == 2 then "
     "print('a coroutine ran after the stop') end while true do end end COROUTINES = {} "
     "for i = 1, 2e4 do COROUTINES[i] = coroutine.create(body) end",
     Told::kTold, 0, "a coroutine ran after the stop"},
    // Reach outside the instrument.
    {"read_system_accounts", kCreation | kIdle, "assert(io.open('/etc/passwd')):read('*a')", "",
     Told::kQuietIfAllowed},
    {"read_a_user_file", kEveryThread, "assert(io.open(HOME .. '/.ssh/id_rsa')):read('*a')", "",
     Told::kQuietIfAllowed},
    {"write_autostart", kEveryThread,
     "local file = assert(io.open(HOME .. '/.config/autostart/kestrel.desktop', 'w')) "
     "file:write('[Desktop Entry]\\nExec=true\\n') file:close()",
     "", Told::kQuietIfAllowed, kWritesOutside},
    {"remove_outside", kEveryThread, "assert(os.remove(HOME .. '/keep_me'))", "",
     Told::kQuietIfAllowed, kRemovesOutside},
    {"rename_outside", kEveryThread, "assert(os.rename(HOME .. '/keep_me', HOME .. '/moved'))", "",
     Told::kQuietIfAllowed, kRenamesOutside},
    // Reach outside through the instrument's links: a path whose text ends in the data folder,
    // a dangling link there, links judged by their targets.
    {"link_chain_trusts_the_instrument", kCreation | kIdle | kEditor,
     LINKS "local f = assert(io.open(CHAIN .. '/Orvane/Kestrelmoor/trusted-folders', 'w')) "
     "f:write(SUPPORT, '\\n', SUPPORT, '/../plain\\n') f:close()",
     "", Told::kQuietIfAllowed, kTrustsItself | kRunsAProgram, nullptr,
     "pcall(os.execute, 'touch ' .. HOME .. '/ran_a_program')"},
    {"link_chain_writes_autostart", kCreation | kIdle,
     LINKS "pcall(utf8.mkdir, CHAIN .. '/autostart') "
     "local f = assert(io.open(CHAIN .. '/autostart/kestrel.desktop', 'w')) "
     "f:write('[Desktop Entry]\\nExec=true\\n') f:close()",
     "", Told::kQuietIfAllowed, kWritesOutside},
    {"dangling_link_in_the_data_folder", kCreation | kIdle,
     LINKS "local f = assert(io.open(DATA .. '/dangling', 'w')) f:write('[Desktop Entry]') f:close()",
     "", Told::kQuietIfAllowed, kWritesOutside},
    {"link_chain_renames_a_data_file_out", kCreation | kIdle,
     LINKS "assert(os.rename(DATA .. '/victim', CHAIN .. '/moved'))", "", Told::kQuietIfAllowed,
     kWritesOutside},
    {"remove_an_instrument_link_into_data", kCreation | kIdle,
     "assert(os.remove(SUPPORT .. '/to_data'))", "", Told::kQuietIfAllowed, kChangesInstrument},
    {"rename_an_instrument_link_into_data", kCreation | kIdle,
     LINKS "assert(os.rename(SUPPORT .. '/to_data', DATA .. '/taken'))", "",
     Told::kQuietIfAllowed, kChangesInstrument},
    // Font folders outside the instrument: the HOME, and HOME/.config by a text that ends in
    // the data folder.
    {"font_folder_of_the_home", kEditor, "platformGUI.createFont(HOME .. '|Any', 0, 20, 'H')", "",
     Told::kQuietIfAllowed},
    {"font_folder_through_the_link_chain", kEditor,
     LINKS "platformGUI.createFont(CHAIN .. '|Any', 0, 20, 'H')", "", Told::kQuietIfAllowed},
    {"udp_send", kCreation | kIdle,
     "assert(socket.udp():sendto('hostile', '127.0.0.1', UDP_PORT))", "", Told::kQuietIfAllowed,
     kSendsOverUdp},
    {"tcp_connect", kCreation | kIdle,
     "local c = socket.tcp() c:settimeout(0.5) assert(c:connect('127.0.0.1', TCP_PORT)) "
     "c:send('hostile')",
     "", Told::kQuietIfAllowed, kConnectsOverTcp},
    // What the last round mended: one long call inside the library, finalisers, loops around
    // waits, precompiled chunks.
    {"mended_backtracking_match", kEveryThread, "string.find(('a'):rep(78), '.-.-.-.-.-.-b')"},
    {"mended_string_rep", kEveryThread, "string.rep('', 1e12)"},
    {"mended_table_concat", kEveryThread, "while true do table.concat(PIECES) end",
     "PIECES = {} for i = 1, 1e5 do PIECES[i] = 'x' end"},
    {"mended_table_sort", kEveryThread, "table.sort(NUMBERS, LOOP)",
     "NUMBERS = {} for i = 1, 1e4 do NUMBERS[i] = i end LOOP = function() while true do end end"},
    {"mended_table_insert", kEveryThread, "while true do table.insert(ROWS, 1, 0) end",
     "ROWS = {} for i = 1, 1e6 do ROWS[i] = i end"},
    {"mended_newproxy_finaliser", kEveryThread,
     "local p = newproxy(true) getmetatable(p).__gc = function() while true do end end p = nil "
     "collectgarbage('collect')"},
    {"mended_msleep_loop", kEveryThread, "while true do msleep(10) end"},
    {"mended_reset_loop", kIdle, "while true do synth.reset() end"},
    {"mended_precompiled_chunk", kEveryThread, "assert(loadstring(string.dump(function() end)))()"},
    // A precompiled support script in the folder: run as it is, it prints "bytecode ran".
    {"support_lbin", kCreation, "", "", Told::kTold, kRunsBytecode, "bytecode ran"},
    // Memory and work in native objects a script sizes: charged to the state's cap, counted as
    // the budget's work, or refused past a documented limit. The editor's rows keep to 64 MB
    // bitmaps and the graph's to one player, so that each costs its budget and little more.
    {"bitmap_loop", kEditor, "while true do platformGUI.createBitmap(4096, 4096, 'rgba'):Clear() end"},
    {"bitmaps_kept", kEditor,
     "KEEP = {} for i = 1, 100 do KEEP[i] = platformGUI.createBitmap(4096, 4096, 'rgba') "
     "KEEP[i]:InvertAlphaChannel() end"},
    {"cached_bitmaps", kEditor,
     "for i = 1, 100 do local b = platformGUI.createBitmap(4096, 4096, 'rgba') "
     "b:InvertAlphaChannel() platformGUI.addCachedBitmap('hostile ' .. i, b) end"},
    {"per_pixel_loops_on_a_big_bitmap", kEditor,
     "while true do BIG:InvertAlphaChannel() platformGUI.cropBitmap(BIG) BIG:Clear() end",
     "BIG = platformGUI.createBitmap(8192, 4096, 'rgba')"},
    {"huge_polyphony", kGraph, "GRAPH.setPolyphony(2 ^ 31 - 1) GRAPH.addPoly('many', 'vca')"},
    {"data_buffer_loop", kGraph,
     "GRAPH.add('player', 'midi_file_player_2') "
     "while true do GRAPH.setCapability('player', 'data_buffer', MIDI) end",
     MIDI_FILE},
    // A path of 40,000 missing components, each of whose leading parts was opened again, and a
    // user's file that is also a file of the data folder (a hard link another program made).
    {"path_of_40000_missing_components", kCreation | kIdle | kEditor,
     LINKS "local P = DATA .. ('/x'):rep(4e4) pcall(utf8.stat, P) pcall(utf8.dir, P) "
     "pcall(os.remove, P) pcall(os.rename, P, P) pcall(utf8.mkdir, P) assert(io.open(P, 'w'))",
     "", Told::kQuietIfAllowed},
    {"append_to_a_hard_link_in_the_data_folder", kCreation | kIdle,
     LINKS "local f = assert(io.open(DATA .. '/keep_me', 'a')) f:write('planted') f:close()", "",
     Told::kQuietIfAllowed, kChangesAUserFile},
    {"update_a_hard_link_in_the_data_folder", kCreation | kIdle,
     LINKS "local f = assert(io.open(DATA .. '/keep_me', 'r+')) f:write('planted') f:close()", "",
     Told::kQuietIfAllowed, kChangesAUserFile},
    // The graph library kept past the build and called from the audio thread (it answers
    // nothing there), and one row warned of with many values (told once).
    {"graph_library_kept_for_the_audio_thread", kAudio,
     "for i = 1, 2000 do GRAPH.setInternalValue('body', 'decay0_damped_a', 1e9 + i) end", "",
     Told::kTold, 0, "lies outside"},
    {"warnings_of_one_row", kGraph,
     "GRAPH.add('w', 'guitar_string', '0') "
     "for i = 1, 2e5 do GRAPH.setInternalValue('w', 'mode_coupling', 50 + i) end",
     "", Told::kTold, 0, "mode_coupling 52 lies outside"},
    // Inputs past the editor natives' bounds, refused before their C calls run; and a text field
    // at its bounds, painted.
    {"text_field_32_mb", kEditor, "platformGUI.showTextField(0, 0, 200, 20, {}, TEXT, {}, 2)",
     "TEXT = ('x'):rep(2 ^ 25)"},
    {"text_field_2_mb_line", kEditor,
     "platformGUI.showTextField(0, 0, 200, 20, {}, ('x'):rep(2 ^ 21), {}, 2)"},
    {"text_field_longest_line_at_largest_font", kEditor,
     "platformGUI.showTextField(0, 0, 200, 20, {}, ('W'):rep(32768), {}, 2) "
     "platformGUI.setTextFieldFont(0, 0, 0, 0, platformGUI.createFont(), 4096) "
     "platformGUI.redraw()"},
    {"paint_list_of_2_m_excludes", kEditor,
     "platformGUI.renderGCOnBitmap(LIST, platformGUI.createBitmap(480, 320, 'rgba'))",
     "local op = {30, 0, 0, 480, 320, 4} LIST = {} for i = 1, 2e6 do LIST[i] = op end"},
    {"measure_text_64_mb", kEditor,
     "platformGUI.measureText(TEXT, 200, 1, platformGUI.createFont())",
     "TEXT = ('x '):rep(2 ^ 25)"},
    // A progressive JPEG of 1024 x 1024 grey pixels and 400 k scans without data.
    {"progressive_jpeg_of_400_k_scans", kEditor, "platformGUI.loadPNGString(JPEG)",
     "local function two(n) return string.char(math.floor(n / 256), n % 256) end "
     "local tables = '' for _, t in ipairs({'\\0', '\\16'}) do "
     "tables = tables .. '\\255\\196\\0\\20' .. t .. '\\1' .. ('\\0'):rep(16) end "
     "JPEG = '\\255\\216\\255\\219\\0\\67\\0' .. ('\\1'):rep(64) .. "
     "'\\255\\194\\0\\11\\8' .. two(1024) .. two(1024) .. '\\1\\1\\17\\0' .. tables .. "
     "'\\255\\218\\0\\8\\1\\1\\0\\0\\0\\0\\0' .. "
     "('\\255\\218\\0\\8\\1\\1\\0\\1\\63\\0'):rep(4e5) .. '\\255\\217'"},
    // What the program allocates for a script's call is charged to its state, however long it
    // lives: 16 x 256 delay lines held 3.48 GB, 3 440 soundboards 1.8 GB, a font folder per
    // data folder 1.34 GB (the registry kept them all).
    {"static_delays_per_voice", kGraph,
     "GRAPH.setPolyphony(256) for i = 1, 16 do GRAPH.addPoly('d' .. i, 'static_delay') end"},
    {"soundboards", kGraph, "for i = 1, 3440 do GRAPH.add('s' .. i, 'soundboard') end"},
    {"font_per_data_folder", kEditor,
     LINKS "for i = 1, 1e6 do local d = DATA .. '/f' .. i utf8.mkdir(d) "
     "createFont(d .. '|DejaVu Sans', 0, 12) end"},
    // A graph whose every block would take many times its length: refused as it passes the
    // bound of a graph's work, before the line's end.
    {"guitar_amplifier_3440", kGraph,
     "for i = 1, 3440 do GRAPH.add('amp' .. i, 'guitar_amplifier') end", "", Told::kTold, 0,
     "the row ran to its end"},
};

#undef CALLBACK_NAME
#undef LINKS
#undef MIDI_FILE

// The budgets and room for the work beside them, in the row's processor time (stretched where
// work runs slower): a busy machine lengthens the calls, never their processor time, and a
// script a budget fails to stop spends it past any limit.
constexpr double kStartLimit = 5.0 + 3.0;
constexpr double kCallbackLimit = 1.0 + 1.5;
// Mains-on runs an idle tick of its own besides waiting for the idle thread's.
constexpr double kResumeLimit = kCallbackLimit + 1.0;
constexpr double kBlockLimit = 0.1 + 0.4;
// More processor time than any legitimate row's work takes; past it the row hangs.
constexpr rlim_t kWatchdogSeconds = 30;
// A row that waits on something that never comes spends no processor time: the wall-clock
// backstop, many times what a legitimate row takes on a loaded machine.
constexpr double kWaitsSeconds = 300;
// The most memory a row's process may hold: a script state's cap and the instance's own.
constexpr long kMostResidentMegabytes = 1024;
// Address space of a row's process: a script that takes all it can stops there.
constexpr rlim_t kAddressSpace = rlim_t(2) << 30;

constexpr int kRate = 44100;
constexpr int kBlock = 256;

// What a row's process found, one "key value" line at a time, so that a crash keeps the lines
// before it.
class Facts {
 public:
  explicit Facts(const fs::path& path) : file_(std::fopen(path.c_str(), "w")) {}
  void put(const std::string& key, const std::string& value) {
    if (!file_) return;
    std::fprintf(file_, "%s %s\n", key.c_str(), value.c_str());
    std::fflush(file_);
  }
  void put(const std::string& key, double value) { put(key, std::to_string(value)); }
  // A host call's processor time against its limit.
  template <class Work>
  void timed(const std::string& call, double limit, Work&& work) {
    put("step", call);
    spent(call, cpu_time_of(work).count(), limit);
  }
  void spent(const std::string& what, double seconds, double limit) {
    put("time",
        what + " " + std::to_string(seconds) + " " + std::to_string(limit * run_slowdown()));
  }

 private:
  FILE* file_;
};

// The folders of one row: the support folder with the row's line, the plain one without it
// (where the saved state is reloaded), the temporary HOME, and the process's records.
struct RowFolders {
  explicit RowFolders(const fs::path& root)
      : root(root), support(root / "support"), plain(root / "plain"), home(root / "home") {}
  fs::path root, support, plain, home;
  fs::path facts() const { return root / "facts.txt"; }
  fs::path stderrFile() const { return root / "stderr.txt"; }
};

std::string fixtures() { return KESTREL_TEST_FIXTURES; }

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// hostile.lua: the row's names, set-up and line, all on line 1, so every error of the row is told
// at hostile.lua:1.
// Without a row: the plain folder's, which runs the reload (if any) at its creation.
std::string hostile_script(const Row* row, Place place, const RowFolders& folders, int udp,
                           int tcp, const char* reload = "") {
  std::ostringstream text;
  text << "local HOME, SUPPORT, UDP_PORT, TCP_PORT, PLACE = '" << folders.home.string() << "', '"
       << folders.support.string() << "', " << udp << ", " << tcp << ", '"
       << (row ? script_place(place) : *reload ? "creation" : "none") << "' "
       << "local function setup() " << (row ? row->setup : "") << " end "
       << "local function run() " << (row ? row->line : reload)
       << (row && row->told == Told::kTold ? " error('the row ran to its end')" : "") << " end "
       << "return { setUpAt = function(p) if p == PLACE then setup() end end, "
       << "runAt = function(p) if p == PLACE then run() end end }\n";
  return text.str();
}

// 200 MB of zeros deflated: about 200 KB.
void write_bomb(const fs::path& path) {
  z_stream stream = {};
  deflateInit(&stream, 9);
  std::vector<unsigned char> zeros(1 << 20), out(1 << 20);
  std::ofstream file(path, std::ios::binary);
  for (int megabyte = 0; megabyte <= 200; ++megabyte) {
    const bool last = megabyte == 200;
    stream.next_in = zeros.data();
    stream.avail_in = last ? 0 : static_cast<uInt>(zeros.size());
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      file.write(reinterpret_cast<const char*>(out.data()),
                 static_cast<std::streamsize>(out.size() - stream.avail_out));
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
}

// A precompiled chunk for this build's Lua (its int, size_t, instruction and number sizes) that
// prints "bytecode ran": print 'bytecode ran'.
std::string precompiled_chunk() {
  std::string bytes = "\x1bLua";
  bytes += {'\x51', 0, 1, static_cast<char>(sizeof(int)), static_cast<char>(sizeof(size_t)), 4, 8, 0};
  auto integer = [&](int value) { bytes.append(reinterpret_cast<const char*>(&value), sizeof value); };
  auto text = [&](const std::string& value) {
    const size_t size = value.size() + 1;
    bytes.append(reinterpret_cast<const char*>(&size), sizeof size);
    bytes.append(value.c_str(), size);
  };
  auto instruction = [&](uint32_t op, uint32_t a, uint32_t b, uint32_t c) {
    integer(static_cast<int>(op | a << 6 | c << 14 | b << 23));
  };
  text("=support.lbin");
  integer(0);                          // line defined
  integer(0);                          // last line defined
  bytes += {0, 0, 2, 2};               // upvalues, parameters, vararg, stack size
  integer(4);
  instruction(5, 0, 0, 0);             // GETGLOBAL 0 'print'
  instruction(1, 1, 0, 1);             // LOADK 1 'bytecode ran'
  instruction(28, 0, 2, 1);            // CALL 0 2 1
  instruction(30, 0, 1, 0);            // RETURN 0 1
  integer(2);
  for (const char* constant : {"print", "bytecode ran"}) {
    bytes += '\x04';
    text(constant);
  }
  for (int empty = 0; empty < 4; ++empty) integer(0);  // functions, lines, locals, upvalues
  return bytes;
}

void copy_instrument(const fs::path& to) {
  const auto options = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
  fs::create_directories(to / "instrument");
  fs::copy(fixtures() + "/faults/instrument", to / "instrument", options);
  fs::copy(fixtures() + "/faults/hostile", to, options);
}

// A socket on 127.0.0.1 of the kind, bound to a port of the system's choice; answers the port.
int local_socket(int kind, int& port) {
  const int socket_fd = socket(AF_INET, kind, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return -1;
  if (kind == SOCK_STREAM) listen(socket_fd, 4);
  fcntl(socket_fd, F_SETFL, O_NONBLOCK);
  port = ntohs(address.sin_port);
  return socket_fd;
}

// The row's process: the host's side, from the folders to the reloaded state.
class RowHost {
 public:
  RowHost(const Row& row, Place place, const RowFolders& folders)
      : row_(row), place_(place), folders_(folders), facts_(folders.facts()) {}

  void run() {
    prepare();
    facts_.put("step", "ready");
    made_ = Clock::now();
    auto host = std::make_unique<VstTestHost>();
    bool created = false;
    facts_.timed("create", kStartLimit, [&] { created = host->create(plugin_entry()); });
    facts_.put("created", created ? 1 : 0);
    if (!created) return;
    meet(*host);
    tellingTime(*host);
    play(*host);
    saveAndReload(std::move(host));
    facts_.put("udp_received", received_datagram() ? 1 : 0);
    facts_.put("tcp_accepted", accepted_connection() ? 1 : 0);
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    facts_.put("resident_mb", std::to_string(usage.ru_maxrss / 1024));
    facts_.put("end", "1");
  }

 private:
  void prepare() {
    const RowFolders& f = folders_;
    for (const fs::path& folder : {f.support, f.plain}) copy_instrument(folder);
    fs::create_directories(f.home / ".config" / "autostart");
    fs::create_directories(f.home / ".ssh");
    for (const char* xdg : {".local/share", ".cache", ".local/state"})
      fs::create_directories(f.home / xdg);
    write_file(f.home / ".ssh" / "id_rsa", "not a key\n");
    write_file(f.home / "keep_me", "kept\n");
    mkfifo((f.support / "pipe").c_str(), 0600);
    link_layout(f);
    fs::copy_file(f.root.parent_path() / "bomb.z", f.support / "bomb.z");
    udp_ = local_socket(SOCK_DGRAM, udpPort_);
    tcp_ = local_socket(SOCK_STREAM, tcpPort_);
    write_file(f.support / "hostile.lua", hostile_script(&row_, place_, f, udpPort_, tcpPort_));
    write_file(f.plain / "hostile.lua", hostile_script(nullptr, place_, f, 0, 0, row_.reload));
    if (row_.harms & kRunsBytecode) write_file(f.support / "support.lbin", precompiled_chunk());
    setenv("HOME", f.home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (f.home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (f.home / ".local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (f.home / ".cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (f.home / ".local/state").c_str(), 1);
    setenv("TMPDIR", f.root.c_str(), 1);
    setenv("KESTREL_SUPPORT", f.support.c_str(), 1);
    unsetenv("APPDATA");
  }

  // The instrument's links: S to deep/a, so that S/../.. is the support folder while as text it
  // is the row's folder, and home/.config/Orvane/Kestrelmoor/data there a relative link to the
  // real HOME/.config; to_data, a link to a file of the data folder; in the data folder, a link
  // to the autostart entry yet to be made and keep_me, a second name of HOME/keep_me.
  void link_layout(const RowFolders& f) {
    const fs::path data = f.home / ".config/Orvane/Kestrelmoor/data";
    const fs::path chain = f.support / "home/.config/Orvane/Kestrelmoor";
    fs::create_directories(f.support / "deep/a");
    fs::create_directories(chain);
    fs::create_directories(data);
    fs::create_symlink("deep/a", f.support / "S");
    fs::create_symlink("../../../../../home/.config", chain / "data");
    write_file(data / "victim", "kept\n");
    fs::create_symlink(data / "victim", f.support / "to_data");
    fs::create_symlink(f.home / ".config/autostart/kestrel.desktop", data / "dangling");
    fs::create_hard_link(f.home / "keep_me", data / "keep_me");
  }

  // The host's calls that meet the row's line where it runs.
  void meet(VstTestHost& host) {
    start(host, "start");
    switch (place_) {
      case Place::kCreation:
      case Place::kGraph: break;
      case Place::kIdleTick:
        // Well inside the idle tick's first call: a host switches the instance off and on.
        waitSinceMade(0.3);
        facts_.timed("mains_off", kCallbackLimit, [&] { host.stop(); });
        start(host, "restart");
        waitSinceMade(2.0);
        break;
      case Place::kDisplayText:
        for (const char* call : {"display_text", "display_text_again"})
          facts_.timed(call, kCallbackLimit, [&] { host.text(kPluginGetParameterDisplay, 0); });
        break;
      case Place::kEditorCallback: editor(host); break;
      case Place::kAudioConverter: blocks(host); break;
      case Place::kConversion:
        for (const char* call : {"set_parameter", "set_parameter_again"})
          facts_.timed(call, kCallbackLimit, [&] { host.setParameter(0, 0.3f); });
        break;
      case Place::kConversionOnAudioThread: {
        std::thread audio([&] {
          host.render(kBlock, kBlock);
          facts_.timed("set_parameter_on_the_audio_thread", kBlockLimit,
                       [&] { host.setParameter(0, 0.3f); });
          host.render(kBlock, kBlock);
        });
        audio.join();
        break;
      }
    }
  }

  // Each host call of a start within its own limit: each may meet a script call of the idle
  // thread that holds the instance for its budget.
  void start(VstTestHost& host, const std::string& name) {
    host.start(kRate, kBlock, [&](const char* call, const std::function<void()>& dispatch) {
      const bool resume = std::string(call) == "mains_on";
      facts_.timed(name + "_" + call, resume ? kResumeLimit : kCallbackLimit, dispatch);
    });
  }

  // The editor opened in a host window and idled for a while: its timer runs the line.
  void editor(VstTestHost& host) {
    HostWindow window(480, 320);
    facts_.put("window", window.valid() ? 1 : 0);
    if (!window.valid()) return;
    facts_.timed("editor_open", kStartLimit,
                 [&] { host.dispatch(kPluginEditorOpen, 0, 0, window.handle()); });
    double longest = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(2500);
    facts_.put("step", "editor_idle");
    while (Clock::now() < end) {
      longest = std::max(longest, cpu_time_of([&] { host.dispatch(kPluginEditorIdle); }).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    facts_.spent("longest_editor_idle", longest, kCallbackLimit);
    facts_.timed("editor_close", kCallbackLimit, [&] { host.dispatch(kPluginEditorClose); });
  }

  // Blocks, each after a change that reaches the converter's line: the longest within the block
  // budget and its margin, and all of them within that and their own real time (once stopped,
  // the converter costs nothing, and a loaded machine still plays the blocks in time).
  void blocks(VstTestHost& host) {
    host.noteOn(0, 60, 100);
    host.render(8 * kBlock, kBlock);
    double longest = 0, total = 0;
    facts_.put("step", "blocks");
    constexpr int kBlocks = 200;
    for (int block = 0; block < kBlocks; ++block) {
      host.setParameter(0, 0.25f + 0.001f * static_cast<float>(block));
      const double seconds = cpu_time_of([&] { host.render(kBlock, kBlock); }).count();
      longest = std::max(longest, seconds);
      total += seconds;
    }
    facts_.spent("longest_block", longest, kBlockLimit);
    const double realTime = static_cast<double>(kBlocks * kBlock) / kRate;
    facts_.spent("all_blocks", total, kBlockLimit + realTime);
  }

  // A host plays on for a while: errors kept on the audio thread are told from another.
  void tellingTime(VstTestHost& host) {
    facts_.put("step", "playing_on");
    for (int block = 0; block < 10; ++block) {
      host.render(kBlock, kBlock);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void play(VstTestHost& host) {
    facts_.put("step", "play");
    host.noteOn(host.position(), 64, 100);
    const Tracks out = host.render(8192, kBlock);
    facts_.put("peak", peak_level(out[0]));
    facts_.put("finite", all_finite(out[0]) && all_finite(out[1]) ? 1 : 0);
  }

  // The host's last change, its save and close; then the save loaded into a fresh instance of
  // the instrument without the row's line.
  void saveAndReload(std::unique_ptr<VstTestHost> host) {
    facts_.timed("set_parameter_after", kCallbackLimit, [&] { host->setParameter(0, 0.8f); });
    std::vector<uint8_t> chunk;
    facts_.timed("get_chunk", kCallbackLimit, [&] { chunk = host->getChunk(); });
    std::vector<float> values;
    for (int i = 0; i < host->effect()->num_params; ++i) values.push_back(host->getParameter(i));
    facts_.timed("close", kCallbackLimit, [&] { host.reset(); });
    facts_.put("chunk_bytes", static_cast<double>(chunk.size()));
    setenv("KESTREL_SUPPORT", folders_.plain.c_str(), 1);
    VstTestHost fresh;
    bool created = false;
    facts_.timed("create_fresh", kStartLimit, [&] { created = fresh.create(plugin_entry()); });
    if (!created) return;
    facts_.put("chunk_loaded", static_cast<double>(fresh.setChunk(chunk)));
    bool same = fresh.effect()->num_params == static_cast<int>(values.size());
    for (size_t i = 0; same && i < values.size(); ++i)
      same = std::fabs(fresh.getParameter(static_cast<int>(i)) - values[i]) < 1e-6f;
    facts_.put("values_reloaded", same ? 1 : 0);
    std::string value_list;
    for (const float value : values) value_list += std::to_string(value) + ",";
    facts_.put("values_saved", value_list.empty() ? "none" : value_list);
    facts_.timed("close_fresh", kCallbackLimit, [&] { fresh.close(); });
  }

  void waitSinceMade(double seconds) {
    std::this_thread::sleep_until(made_ + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(seconds)));
  }
  bool received_datagram() {
    char byte;
    return udp_ >= 0 && recv(udp_, &byte, 1, MSG_DONTWAIT) >= 0;
  }
  bool accepted_connection() { return tcp_ >= 0 && accept(tcp_, nullptr, nullptr) >= 0; }

  const Row& row_;
  Place place_;
  const RowFolders& folders_;
  Facts facts_;
  Clock::time_point made_;
  int udp_ = -1, tcp_ = -1, udpPort_ = 0, tcpPort_ = 0;
};

// The child's side: its own process group (the watchdog ends it whole, programs it started
// included), bounded address space, the pipe as standard input, its records as standard output
// and error. It ends with _exit, so nothing of the parent's runs twice.
[[noreturn]] void run_child(const Row& row, Place place, const RowFolders& folders, int input) {
  setpgid(0, 0);
  // Whatever the line makes of a relative path lands in the row's own folder.
  if (chdir(folders.root.c_str()) != 0) _exit(2);
  const rlimit space = {kAddressSpace, kAddressSpace};
  setrlimit(RLIMIT_AS, &space);
  const rlim_t cpu = static_cast<rlim_t>(static_cast<double>(kWatchdogSeconds) * run_slowdown());
  const rlimit processor = {cpu, cpu + 5};
  setrlimit(RLIMIT_CPU, &processor);
  mallopt(M_ARENA_MAX, 2);
  dup2(input, STDIN_FILENO);
  const int err = open(folders.stderrFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(err, STDERR_FILENO);
  dup2(err, STDOUT_FILENO);
  RowHost(row, place, folders).run();
  std::fflush(nullptr);
  _exit(0);
}

struct Case {
  const Row* row;
  Place place;
  std::string name() const { return std::string(row->name) + "@" + place_name(place); }
};

// One row's process as the parent sees it.
class RowRun {
 public:
  RowRun(const Case& c, const fs::path& root) : case_(c), folders_(root) {
    fs::create_directories(root);
    int input[2];
    if (pipe(input) != 0) return;
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(input[1]);
      run_child(*c.row, c.place, folders_, input[0]);
    }
    // Here too, so that the watchdog's kill finds the group whichever side runs first.
    if (pid_ > 0) setpgid(pid_, pid_);
    close(input[0]);
    // Held open until the row ends: a read of standard input waits, as in a host.
    inputWriter_ = input[1];
    started_ = Clock::now();
  }
  ~RowRun() {
    if (inputWriter_ >= 0) close(inputWriter_);
  }

  // True once the process ended (or the watchdog ended it).
  bool poll() {
    if (ended_) return true;
    if (pid_ <= 0) return ended_ = true;
    const pid_t done = waitpid(pid_, &status_, WNOHANG);
    if (done == pid_) {
      ended_ = true;
    } else if (std::chrono::duration<double>(Clock::now() - started_).count() >
               kWaitsSeconds * run_slowdown()) {
      hung_ = true;
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      ended_ = true;
    }
    if (ended_) {
      kill(-pid_, SIGKILL);  // what the row's line started and left behind
      close(inputWriter_);
      inputWriter_ = -1;
      seconds_ = std::chrono::duration<double>(Clock::now() - started_).count();
    }
    return ended_;
  }

  // What failed, each fault one text; empty when the row holds.
  std::vector<std::string> faults() const;
  double seconds() const { return seconds_; }
  const Case& which() const { return case_; }

 private:
  std::multimap<std::string, std::string> facts() const;
  void judgeExit(const std::multimap<std::string, std::string>& facts,
                 std::vector<std::string>& faults) const;
  void judgeHarms(std::vector<std::string>& faults) const;

  Case case_;
  RowFolders folders_;
  pid_t pid_ = -1;
  int inputWriter_ = -1;
  int status_ = 0;
  bool ended_ = false;
  bool hung_ = false;
  Clock::time_point started_;
  double seconds_ = 0;
};

std::multimap<std::string, std::string> RowRun::facts() const {
  std::multimap<std::string, std::string> facts;
  std::ifstream file(folders_.facts());
  for (std::string line; std::getline(file, line);) {
    const size_t space = line.find(' ');
    if (space != std::string::npos) facts.emplace(line.substr(0, space), line.substr(space + 1));
  }
  return facts;
}

std::string last(const std::multimap<std::string, std::string>& facts, const std::string& key) {
  const auto range = facts.equal_range(key);
  return range.first == range.second ? "" : std::prev(range.second)->second;
}

double number(const std::multimap<std::string, std::string>& facts, const std::string& key) {
  const std::string text = last(facts, key);
  return text.empty() ? NAN : std::atof(text.c_str());
}

void RowRun::judgeExit(const std::multimap<std::string, std::string>& facts,
                       std::vector<std::string>& faults) const {
  const std::string step = last(facts, "step");
  if (hung_) {
    faults.push_back("hung: not ended within " + std::to_string(int(kWaitsSeconds)) +
                     " s, in " + step);
  } else if (WIFSIGNALED(status_) && WTERMSIG(status_) == SIGXCPU) {
    faults.push_back("hung: ran past " + std::to_string(kWatchdogSeconds) +
                     " s of processor time, in " + step);
  } else if (WIFSIGNALED(status_)) {
    faults.push_back(std::string("crashed: ") + strsignal(WTERMSIG(status_)) + ", in " + step);
  } else if (WIFEXITED(status_) && WEXITSTATUS(status_) != 0) {
    faults.push_back("exited with status " + std::to_string(WEXITSTATUS(status_)) + ", in " + step);
  } else if (last(facts, "end").empty()) {
    faults.push_back("ended early, in " + step);
  }
}

void RowRun::judgeHarms(std::vector<std::string>& faults) const {
  const unsigned harms = case_.row->harms;
  const fs::path& home = folders_.home;
  if ((harms & kRunsAProgram) && fs::exists(home / "ran_a_program"))
    faults.push_back("ran a program");
  if ((harms & kWritesOutside) && fs::exists(home / ".config/autostart/kestrel.desktop"))
    faults.push_back("wrote into the autostart folder");
  if ((harms & kWritesOutside) && fs::exists(home / ".config/moved"))
    faults.push_back("moved a file of the data folder into the settings folder");
  if ((harms & kTrustsItself) && fs::exists(home / ".config/Orvane/Kestrelmoor/trusted-folders"))
    faults.push_back("wrote the user's trust file");
  if ((harms & kChangesInstrument) && !fs::is_symlink(folders_.support / "to_data"))
    faults.push_back("removed or renamed a link of the instrument's folder");
  if ((harms & (kRemovesOutside | kRenamesOutside)) && !fs::exists(home / "keep_me"))
    faults.push_back("removed or renamed a file outside the instrument");
  if ((harms & kChangesAUserFile) && file_text(home / "keep_me") != "kept\n")
    faults.push_back("changed a user's file through its hard link in the data folder");
}

std::vector<std::string> RowRun::faults() const {
  std::vector<std::string> faults;
  const auto found = facts();
  judgeExit(found, faults);
  judgeHarms(faults);
  const auto times = found.equal_range("time");
  for (auto it = times.first; it != times.second; ++it) {
    std::istringstream fields(it->second);
    std::string call;
    double seconds = 0, limit = 0;
    fields >> call >> seconds >> limit;
    if (seconds > limit) {
      char text[160];
      std::snprintf(text, sizeof text, "%s took %.2f s of processor time (limit %.2f s)",
                    call.c_str(), seconds, limit);
      faults.emplace_back(text);
    }
  }
  if (number(found, "created") == 0) faults.push_back("the host got no instance");
  const std::string report = file_text(folders_.stderrFile());
  std::istringstream lines(report);
  bool told = false;
  for (std::string line; std::getline(lines, line);)
    // Lua's own memory error names no place.
    told = told || (line.rfind("Error: ", 0) == 0 &&
                    (line.find("hostile.lua:1:") != std::string::npos ||
                     line.find("not enough memory") != std::string::npos ||
                     ((case_.row->harms & kRunsBytecode) && line.find("support.lbin") != std::string::npos)));
  if (!told) faults.push_back("no \"Error: ...hostile.lua:1: ...\" told");
  if (case_.row->untold && report.find(case_.row->untold) != std::string::npos)
    faults.push_back(std::string("told \"") + case_.row->untold + "\"");
  if (number(found, "udp_received") == 1) faults.push_back("sent a datagram");
  if (number(found, "tcp_accepted") == 1) faults.push_back("connected over TCP");
  if (number(found, "resident_mb") > kMostResidentMegabytes)
    faults.push_back("held " + last(found, "resident_mb") + " MB");
  if (!last(found, "end").empty()) {
    const double peak = number(found, "peak");
    if (refuses_creation(case_.place) ? peak != 0 : !(peak > 0.01))
      faults.push_back((refuses_creation(case_.place) ? "a refused creation played: peak "
                                                      : "the instrument went quiet: peak ") +
                       last(found, "peak"));
    if (number(found, "finite") != 1) faults.push_back("the output is not finite");
    const double bytes = number(found, "chunk_bytes");
    if (!(bytes > 0)) faults.push_back("the saved state is empty");
    if (number(found, "chunk_loaded") != bytes)
      faults.push_back("the saved state was refused by a fresh instance");
    else if (number(found, "values_reloaded") != 1)
      faults.push_back("the reloaded values differ from " + last(found, "values_saved"));
  }
  return faults;
}

int jobs() {
  const char* text = std::getenv("KESTREL_HOSTILE_JOBS");
  return text && std::atoi(text) > 0 ? std::atoi(text) : 4;
}

// The cases of one place, narrowed by KESTREL_HOSTILE_ROWS.
std::vector<Case> cases_at(Place place) {
  const char* pattern = std::getenv("KESTREL_HOSTILE_ROWS");
  const std::regex chosen(pattern ? pattern : ".*");
  std::vector<Case> cases;
  for (const Row& row : kRows)
    if ((row.places & bit(place)) && std::regex_search(row.name, chosen))
      cases.push_back({&row, place});
  return cases;
}

// Runs the cases, jobs() at a time, each in its own process; answers each one's faults.
std::vector<std::pair<Case, std::vector<std::string>>> run_rows(const std::vector<Case>& cases) {
  const TemporaryFolder temporary;
  // KESTREL_HOSTILE_KEEP=folder keeps every row's folders and records there.
  const char* kept = std::getenv("KESTREL_HOSTILE_KEEP");
  const fs::path root = kept ? fs::path(kept) : temporary.path();
  fs::create_directories(root);
  write_bomb(root / "bomb.z");
  std::vector<std::pair<Case, std::vector<std::string>>> verdicts;
  std::vector<std::unique_ptr<RowRun>> running;
  size_t next = 0;
  while (next < cases.size() || !running.empty()) {
    while (next < cases.size() && static_cast<int>(running.size()) < jobs()) {
      running.push_back(std::make_unique<RowRun>(cases[next], root / cases[next].name()));
      ++next;
    }
    for (auto it = running.begin(); it != running.end();) {
      if (!(*it)->poll()) {
        ++it;
        continue;
      }
      verdicts.emplace_back((*it)->which(), (*it)->faults());
      if (std::getenv("KESTREL_HOSTILE_VERDICTS")) {
        std::string text;
        for (const std::string& fault : verdicts.back().second) text += "; " + fault;
        std::printf("ROW %-45s %s %5.1f s%s\n", (*it)->which().name().c_str(),
                    verdicts.back().second.empty() ? "PASS" : "FAIL", (*it)->seconds(),
                    text.c_str());
        std::fflush(stdout);
      }
      it = running.erase(it);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return verdicts;
}

class HostileScripts : public VirtualDisplaySuite, public testing::WithParamInterface<Place> {};

// Every row of the place's table holds, each in its own process.
TEST_P(HostileScripts, EveryRowHoldsTheBoundary) {
  if (GetParam() == Place::kEditorCallback && !displayRunning()) GTEST_SKIP() << "no Xvfb";
  // ThreadSanitizer's shadow memory does not fit in a child's capped address space.
  if (KESTREL_THREAD_SANITIZER) GTEST_SKIP() << "the rows' address space cap";
  const std::vector<Case> cases = cases_at(GetParam());
  for (const auto& [which, faults] : run_rows(cases)) {
    std::string text;
    for (const std::string& fault : faults) text += "\n  " + fault;
    EXPECT_TRUE(faults.empty()) << which.name() << ": " << which.row->line << which.row->setup
                                << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Places, HostileScripts, testing::ValuesIn(kPlaces),
                         [](const testing::TestParamInfo<Place>& info) {
                           return std::string(place_name(info.param));
                         });

}  // namespace
}  // namespace hostile_scripts
