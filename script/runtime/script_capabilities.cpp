// The table of what a script may call, and the sealing of a state from it.
#include "script/runtime/script_capabilities.h"

#include <cstring>
#include <iterator>

#include "script/runtime/lua_support.h"
#include "script/runtime/script_files.h"
#include "script/runtime/script_natives.h"
#include "script/runtime/script_state.h"

namespace {

// One-letter names keep each row of the table below on a line or two. allowed_entry reads them: C
// and W rows are admitted in every state, T rows only where the walk is trusted, R rows nowhere. C
// and W are treated alike here; the difference between them only tells how the native is bounded.
constexpr ScriptBound C = ScriptBound::kCounted;
constexpr ScriptBound W = ScriptBound::kBoundedWait;
constexpr ScriptBound T = ScriptBound::kTrustedWait;
constexpr ScriptBound R = ScriptBound::kRefused;

// Reasons shared by many rows. For a row that ends up refused the text is more than documentation:
// push_refuser puts the name before it and the script gets the result as its error, so it must
// read well after a colon, as in "os.setlocale: changes the whole host process, not the script's
// state".
const char kPure[] = "bounded by its arguments";
const char kCountedWork[] = "counts its work";
const char kEngineCall[] = "a call on the instance; its waits count";
// Used by the T rows (os.execute, utf8.execute, utf8.launch, utf8.reveal). A trusted state gets
// the native itself and its scripts do not meet this text as a refusal; an untrusted one gets a
// refuser that says it.
const char kNoPrograms[] = "running programs is refused (an instrument's scripts run no "
                           "program unless the user trusts its folder: see trusted-folders)";
const char kNoPipes[] = "running programs is refused (a pipe to a program is offered in no folder, "
                        "trusted or not)";
const char kNoNetwork[] = "the network is not offered to scripts";
const char kNoNative[] = "native code is not loaded from scripts";
const char kNoStandardStreams[] =
    "the host's standard streams are not offered to scripts (a read waits, a write may block)";
const char kUserWait[] = "waits for the user, with the budget paused: the user ends it";
// The locale and the working directory belong to the process, so a script that set either would
// change them for the host and for whatever else runs in it.
const char kProcessWide[] = "changes the whole host process, not the script's state";

// What every native that takes a path admits.
#define PATH_BOUNDS , {&kScriptPathBytesBound, &kScriptPathComponentsBound}

// Names are the path by which the walk reaches a function: a dot before a table's field, a colon
// before a metatable's method, ^n for the n-th upvalue of a native and () for what a call of it
// answers. So "buffer:__index^1.Add" is the field Add of the table in upvalue 1 of the buffer's
// __index. A native found under a name without a row is refused, so a new native needs its row
// here, spelled just as the walk spells it. Names must be unique, since the lookup takes the first
// match.
const ScriptCapability kCapabilities[] = {
    // The base library.
    {"assert", C, kPure},
    {"collectgarbage", C, kPure},
    {"dofile", C, "reads an allowed regular file in pieces" PATH_BOUNDS},
    {"error", C, kPure},
    {"gcinfo", C, kPure},
    {"getfenv", C, "refuses a C function's or userdata's environment"},
    {"getmetatable", C, "a userdata's metatable is not shown"},
    {"ipairs", C, kPure},
    {"ipairs^1", C, kPure},
    {"load", C, "text chunks only"},
    {"loadstring", C, "text chunks only"},
    {"module", C, kPure},
    {"newproxy", C, "a proxy gets no metatable"},
    {"next", C, kPure},
    {"pairs", C, kPure},
    {"pairs^1", C, kPure},
    {"pcall", C, kPure},
    {"print", C, "the debugger output"},
    {"rawequal", C, kPure},
    {"rawget", C, kPure},
    {"rawset", C, kPure},
    {"require", C, "text modules from allowed folders only" PATH_BOUNDS},
    {"select", C, kPure},
    {"setfenv", C, "refuses a C function's or userdata's environment"},
    {"setmetatable", C, kPure},
    {"tonumber", C, kPure},
    {"tostring", C, kPure},
    {"type", C, kPure},
    {"unpack", C, kPure},
    {"xpcall", C, kPure},
    // libzub's globals.
    {"msleep", W, "ends at the budget's deadline"},
    {"timestamp", C, kPure},
    {"c_traceback", C, kPure},
    {"isDebugging", C, kPure},
    {"debugPrint", C, "the debugger output"},
    {"isDebugBuild", C, kPure},
    {"getBitness", C, kPure},
    // coroutine.
    {"coroutine.create", C, kPure},
    {"coroutine.resume", C, kPure},
    {"coroutine.running", C, kPure},
    {"coroutine.status", C, kPure},
    {"coroutine.wrap", C, kPure},
    {"coroutine.wrap()", C, kPure},
    {"coroutine.yield", C, kPure},
    // debug: only for Lua functions, and nothing that reaches the hook or the registry.
    {"debug.debug", R, "an interactive prompt on the host's standard input is not offered to "
                       "scripts"},
    {"debug.getfenv", C, "refuses a C function's or userdata's environment"},
    {"debug.gethook", C, kPure},
    {"debug.getinfo", C, "a C function itself is not handed out"},
    {"debug.getlocal", C, "Lua functions only"},
    {"debug.getmetatable", C, "a userdata's metatable is not shown"},
    {"debug.getregistry", R, "the registry holds the natives' own objects"},
    {"debug.getupvalue", C, "Lua functions only"},
    {"debug.setfenv", C, "refuses a C function's or userdata's environment"},
    {"debug.sethook", R, "the hook carries the script's time budget"},
    {"debug.setlocal", C, "Lua functions only"},
    {"debug.setmetatable", C, "a userdata keeps its metatable"},
    {"debug.setupvalue", C, "Lua functions only"},
    {"debug.traceback", C, kPure},
    // io and file handles: allowed regular files only, read in pieces.
    {"io.close", C, kPure},
    {"io.flush", R, kNoStandardStreams},
    {"io.input", R, kNoStandardStreams},
    {"io.lines", C, "a named, allowed regular file, read in pieces" PATH_BOUNDS},
    {"io.open", C, "allowed regular files only" PATH_BOUNDS},
    {"io.output", R, kNoStandardStreams},
    {"io.popen", R, kNoPipes},
    {"io.read", R, kNoStandardStreams},
    {"io.tmpfile", R, "scripts write only in the instrument's data folder"},
    {"io.type", C, kPure},
    {"io.write", R, kNoStandardStreams},
    {"file:close", C, kPure},
    {"file:flush", C, "a regular file"},
    {"file:lines", C, "read in pieces"},
    {"file:lines()", C, "read in pieces"},
    {"file:read", C, "read in pieces that end at the budget's deadline"},
    {"file:seek", C, kPure},
    {"file:setvbuf", C, kPure},
    {"file:write", C, "a regular file in the data folder"},
    {"file:__gc", C, kPure},
    {"file:__tostring", C, kPure},
    // math.
    {"math.abs", C, kPure},
    {"math.acos", C, kPure},
    {"math.asin", C, kPure},
    {"math.atan", C, kPure},
    {"math.atan2", C, kPure},
    {"math.ceil", C, kPure},
    {"math.cos", C, kPure},
    {"math.cosh", C, kPure},
    {"math.deg", C, kPure},
    {"math.exp", C, kPure},
    {"math.floor", C, kPure},
    {"math.fmod", C, kPure},
    {"math.frexp", C, kPure},
    {"math.ldexp", C, kPure},
    {"math.log", C, kPure},
    {"math.log10", C, kPure},
    {"math.max", C, kPure},
    {"math.min", C, kPure},
    {"math.modf", C, kPure},
    {"math.pow", C, kPure},
    {"math.rad", C, kPure},
    {"math.random", C, kPure},
    {"math.randomseed", C, kPure},
    {"math.sin", C, kPure},
    {"math.sinh", C, kPure},
    {"math.sqrt", C, kPure},
    {"math.tan", C, kPure},
    {"math.tanh", C, kPure},
    // os.
    {"os.clock", C, kPure},
    {"os.date", C, kPure},
    {"os.difftime", C, kPure},
    {"os.execute", T, kNoPrograms},
    {"os.exit", R, "ends the host"},
    {"os.getenv", C, kPure},
    {"os.remove", C, "in the data folder only" PATH_BOUNDS},
    {"os.rename", C, "in the data folder only" PATH_BOUNDS},
    {"os.setlocale", R, kProcessWide},
    {"os.time", C, kPure},
    {"os.tmpname", R, "scripts write only in the instrument's data folder"},
    // package: Lua text modules from allowed folders.
    {"package.loadlib", R, kNoNative},
    {"package.seeall", C, kPure},
    {"package.loaders.1", C, kPure},
    {"package.loaders.2", C, "text modules from allowed folders only" PATH_BOUNDS},
    {"package.loaders.3", R, kNoNative},
    {"package.loaders.4", R, kNoNative},
    // string (the work of the matcher and copies counts).
    {"string.byte", C, kCountedWork},
    {"string.char", C, kCountedWork},
    {"string.dump", C, kCountedWork},
    {"string.find", C, kCountedWork},
    {"string.format", C, kCountedWork},
    {"string.gfind", C, kCountedWork},
    {"string.gmatch", C, kCountedWork},
    {"string.gmatch()", C, kCountedWork},
    {"string.gsub", C, kCountedWork},
    {"string.len", C, kPure},
    {"string.lower", C, kCountedWork},
    {"string.match", C, kCountedWork},
    {"string.rep", C, kCountedWork},
    {"string.reverse", C, kCountedWork},
    {"string.sub", C, kCountedWork},
    {"string.upper", C, kCountedWork},
    // table.
    {"table.concat", C, kCountedWork},
    {"table.foreach", C, kCountedWork},
    {"table.foreachi", C, kCountedWork},
    {"table.getn", C, kPure},
    {"table.insert", C, kCountedWork},
    {"table.maxn", C, kCountedWork},
    {"table.remove", C, kCountedWork},
    {"table.setn", C, kPure},
    {"table.sort", C, kCountedWork},
    // utf8.
    {"utf8.chdir", R, kProcessWide},
    {"utf8.dir", C, "allowed folders only" PATH_BOUNDS},
    {"utf8.execute", T, kNoPrograms},
    {"utf8.getenv", C, kPure},
    {"utf8.getuserdatapath", C, kPure},
    {"utf8.launch", T, kNoPrograms},
    {"utf8.less", C, kPure},
    {"utf8.lower", C, kCountedWork},
    {"utf8.mkdir", C, "in the data folder only" PATH_BOUNDS},
    {"utf8.open", C, "allowed regular files only" PATH_BOUNDS},
    {"utf8.popen", R, kNoPipes},
    {"utf8.pwd", C, kPure},
    {"utf8.remove", C, "in the data folder only" PATH_BOUNDS},
    {"utf8.rename", C, "in the data folder only" PATH_BOUNDS},
    {"utf8.reveal", T, kNoPrograms},
    {"utf8.stat", C, "allowed folders only" PATH_BOUNDS},
    {"utf8.upper", C, kCountedWork},
    // crypto, zlib and uuid count their work.
    {"crypto.aesDecrypt", C, kCountedWork},
    {"crypto.aesEncrypt", C, kCountedWork},
    {"crypto.dividedBy", C, kCountedWork, {&kCryptoOperandBound}},
    {"crypto.dsaCheckSignature", C, kCountedWork},
    {"crypto.dsaSignMessage", C, kCountedWork},
    {"crypto.expMod", C, kCountedWork, {&kCryptoOperandBound}},
    {"crypto.generateDSAKeys", C, kCountedWork},
    {"crypto.generatePrime", C, kCountedWork},
    {"crypto.hexSHA", C, kCountedWork},
    {"crypto.intToHex", C, kCountedWork},
    {"crypto.inverseMod", C, kCountedWork, {&kCryptoOperandBound}},
    {"crypto.minus", C, kCountedWork, {&kCryptoOperandBound}},
    {"crypto.modulo", C, kCountedWork, {&kCryptoOperandBound}},
    {"crypto.plus", C, kCountedWork, {&kCryptoOperandBound}},
    {"crypto.random", C, kCountedWork},
    {"crypto.serpentDecrypt", C, kCountedWork},
    {"crypto.serpentEncrypt", C, kCountedWork},
    {"crypto.sha", C, kCountedWork},
    {"crypto.times", C, kCountedWork, {&kCryptoOperandBound}},
    {"zlib.compress", C, kCountedWork},
    {"zlib.decompress", C, kCountedWork},
    {"zlib stream:__gc", C, kPure},
    {"uuid.generate", C, kPure},
    // LuaSocket's core: its clock and waits; no socket and no name lookup.
    {"socket.gettime", C, kPure},
    {"socket.sleep", W, "ends at the budget's deadline"},
    {"socket.select", W, "ends at the budget's deadline"},
    {"socket.newtry", C, kPure},
    {"socket.newtry()", C, "calls the script's finaliser, then raises"},
    {"socket.protect", C, kPure},
    {"socket.protect()", C, "calls the script's function in a protected call"},
    {"socket.skip", C, kPure},
    {"socket.skip^1", C, kPure},
    {"socket.select^1", W, "given the budget's deadline as its longest wait"},
    {"socket.__unload", C, kPure},
    {"socket.bind", R, kNoNetwork},
    {"socket.connect", R, kNoNetwork},
    {"socket.connect4", R, kNoNetwork},
    {"socket.connect6", R, kNoNetwork},
    {"socket.tcp", R, kNoNetwork},
    {"socket.tcp4", R, kNoNetwork},
    {"socket.tcp6", R, kNoNetwork},
    {"socket.udp", R, kNoNetwork},
    {"socket.udp4", R, kNoNetwork},
    {"socket.udp6", R, kNoNetwork},
    {"socket.dns.getaddrinfo", R, kNoNetwork},
    {"socket.dns.gethostname", R, kNoNetwork},
    {"socket.dns.getnameinfo", R, kNoNetwork},
    {"socket.dns.tohostname", R, kNoNetwork},
    {"socket.dns.toip", R, kNoNetwork},
    {"socket.dns.gethostbyname", R, kNoNetwork},
    {"socket.dns.gethostbyaddr", R, kNoNetwork},
    // The MIME codecs: bounded by their input.
    {"mime.b64", C, kPure},
    {"mime.dot", C, kPure},
    {"mime.dot^1", C, kPure},
    {"mime.eol", C, kPure},
    {"mime.eol^1", C, kPure},
    {"mime.qp", C, kPure},
    {"mime.qpwrp", C, kPure},
    {"mime.qpwrp^1", C, kPure},
    {"mime.unb64", C, kPure},
    {"mime.unqp", C, kPure},
    {"mime.wrp", C, kPure},
    {"mime.wrp^1", C, kPure},
    // The instance's libraries in the controller state: quick calls on the instance.
    {"synth.refreshParameters", C, kEngineCall},
    {"synth.timestamp", C, kEngineCall},
    {"synth.reset", C, kEngineCall},
    {"synth.getParameter", C, kEngineCall},
    {"synth.setParameter", C, kEngineCall},
    {"synth.setParameterWithoutAutomation", C, kEngineCall},
    {"synth.beginParameterChange", C, kEngineCall},
    {"synth.endParameterChange", C, kEngineCall},
    {"synth.getDSPAtomicSlot", C, kEngineCall},
    {"synth.setDSPAtomicSlot", C, kEngineCall},
    {"synth.injectMIDI", C, kEngineCall},
    {"synth.injectMIDISpecial", C, kEngineCall},
    {"synth.skipInjectedMIDI", C, kEngineCall},
    {"synth.getSamplingRate", C, kEngineCall},
    {"synth.isInSafeContext", C, kEngineCall},
    {"synth.enableMIDILinks", C, kEngineCall},
    {"synth.getSynthStateFloat", C, kEngineCall},
    {"synth.debugPrint", C, kEngineCall},
    {"synth.setSoftClipping", C, kEngineCall},
    {"synth.specialRequest", C, kEngineCall},
    {"host.updateProgramName", C, kEngineCall},
    {"host.updateParameters", C, kEngineCall},
    {"controller.setParameter", C, kEngineCall},
    {"controller.getParameter", C, kEngineCall},
    {"controller.beginParameterChange", C, kEngineCall},
    {"controller.endParameterChange", C, kEngineCall},
    {"controller.syncParameters", C, kEngineCall},
    {"controller.send", C, kEngineCall},
    {"controller.checkForIncomingMessages", C, kEngineCall},
    {"zubGUICommunicationInterface.send", C, kEngineCall},
    {"midi map:Add", C, kEngineCall},
    {"midi map:RemoveAll", C, kEngineCall},
    {"midi map:Remove", C, kEngineCall},
    {"midi map:RemoveByParameter", C, kEngineCall},
    {"midi map:Compact", C, kEngineCall},
    {"midi map:ControlIdFromString", C, kEngineCall},
    {"midi map:CheckControlId", C, kEngineCall},
    {"midi map:SetEnabled", C, kEngineCall},
    {"midi map:IsEnabled", C, kEngineCall},
    // The engine's libraries: the graph script's, the converter's and the script-run modules'.
    {"oldSchoolSynth.loadPreset", C, kEngineCall},
    {"oldSchoolSynth.savePreset", C, kEngineCall},
    {"oldSchoolSynth.softReset", C, kEngineCall},
    {"converter access.getParameter", C, kEngineCall},
    {"converter access.setParameter", C, kEngineCall},
    {"converter access.getDirectParameter", C, kEngineCall},
    {"converter access.setDirectParameter", C, kEngineCall},
    {"converter access.getModuleIdFromName", C, kEngineCall},
    {"converter access.getParameterIdFromName", C, kEngineCall},
    {"converter access.getParameterScaleNote", C, kEngineCall},
    {"synthGraphLib.add", C, kEngineCall, {&kGraphCostBound}},
    {"synthGraphLib.addPoly", C, kEngineCall, {&kGraphCostBound, &kGraphVoicesBound}},
    {"synthGraphLib.addSubSynth", C, kEngineCall},
    {"synthGraphLib.connect", C, kEngineCall},
    {"synthGraphLib.connectPolyToMono", C, kEngineCall},
    {"synthGraphLib.connectMonoToPoly", C, kEngineCall},
    {"synthGraphLib.setOldSchoolValue", C, kEngineCall},
    {"synthGraphLib.setInternalValue", C, kEngineCall},
    {"synthGraphLib.setCapability", C, kEngineCall},
    {"synthGraphLib.beginPolyTimeSaver", C, kEngineCall},
    {"synthGraphLib.endPolyTimeSaver", C, kEngineCall},
    {"synthGraphLib.beginTimeSaver", C, kEngineCall},
    {"synthGraphLib.endTimeSaver", C, kEngineCall},
    {"synthGraphLib.attachPolyTimeSaver", C, kEngineCall},
    {"synthGraphLib.attachTimeSaver", C, kEngineCall},
    {"synthGraphLib.polyTimeSaverCheck", C, kEngineCall},
    {"synthGraphLib.timeSaverCheck", C, kEngineCall},
    {"synthGraphLib.setPolyTimeSaverDelay", C, kEngineCall},
    {"synthGraphLib.setTimeSaverDelay", C, kEngineCall},
    {"synthGraphLib.setPolyTimeSaverThreshold", C, kEngineCall},
    {"synthGraphLib.setTimeSaverThreshold", C, kEngineCall},
    {"synthGraphLib.loadModulePreset", C, kEngineCall},
    {"synthGraphLib.saveModulePreset", C, kEngineCall},
    {"synthGraphLib.getModuleType", C, kEngineCall},
    {"synthGraphLib.setPolyphony", C, kEngineCall, {&kGraphVoicesBound}},
    {"synthGraphLib.getPolyphony", C, kEngineCall},
    {"synthGraphLib.makePolyphonicModule", C, kEngineCall},
    {"synthGraphLib.addLua", C, kEngineCall},
    {"synthGraphLib.getSamplingRate", C, kEngineCall},
    {"synthGraphLib.getTypes", C, kEngineCall},
    {"synthGraphLib.getLastModuleName", C, kEngineCall},
    {"synthGraphLib.enslave", C, kEngineCall},
    {"synthGraphLib.freeSlaves", C, kEngineCall},
    {"synthGraph.add", C, kEngineCall, {&kGraphCostBound}},
    {"synthGraph.addPoly", C, kEngineCall, {&kGraphCostBound, &kGraphVoicesBound}},
    {"synthGraph.addSubSynth", C, kEngineCall},
    {"synthGraph.connect", C, kEngineCall},
    {"synthGraph.connectPolyToMono", C, kEngineCall},
    {"synthGraph.connectMonoToPoly", C, kEngineCall},
    {"synthGraph.setOldSchoolValue", C, kEngineCall},
    {"synthGraph.setInternalValue", C, kEngineCall},
    {"synthGraph.setCapability", C, kEngineCall},
    {"synthGraph.beginPolyTimeSaver", C, kEngineCall},
    {"synthGraph.endPolyTimeSaver", C, kEngineCall},
    {"synthGraph.beginTimeSaver", C, kEngineCall},
    {"synthGraph.endTimeSaver", C, kEngineCall},
    {"synthGraph.attachPolyTimeSaver", C, kEngineCall},
    {"synthGraph.attachTimeSaver", C, kEngineCall},
    {"synthGraph.polyTimeSaverCheck", C, kEngineCall},
    {"synthGraph.timeSaverCheck", C, kEngineCall},
    {"synthGraph.setPolyTimeSaverDelay", C, kEngineCall},
    {"synthGraph.setTimeSaverDelay", C, kEngineCall},
    {"synthGraph.setPolyTimeSaverThreshold", C, kEngineCall},
    {"synthGraph.setTimeSaverThreshold", C, kEngineCall},
    {"synthGraph.loadModulePreset", C, kEngineCall},
    {"synthGraph.saveModulePreset", C, kEngineCall},
    {"synthGraph.getModuleType", C, kEngineCall},
    {"synthGraph.setPolyphony", C, kEngineCall, {&kGraphVoicesBound}},
    {"synthGraph.getPolyphony", C, kEngineCall},
    {"synthGraph.makePolyphonicModule", C, kEngineCall},
    {"synthGraph.addLua", C, kEngineCall},
    {"synthGraph.getSamplingRate", C, kEngineCall},
    {"synthGraph.getTypes", C, kEngineCall},
    {"synthGraph.getLastModuleName", C, kEngineCall},
    {"synthGraph.enslave", C, kEngineCall},
    {"synthGraph.freeSlaves", C, kEngineCall},
    {"buffer:__index", C, kPure},
    {"buffer:__newindex", C, kPure},
    {"buffer:__index^1.Add", C, kPure},
    {"buffer:__index^1.Init", C, kPure},
    {"buffer:__index^1.Copy", C, kPure},
    {"buffer:__index^1.Multiply", C, kPure},
    // The editor's libraries and objects.
    {"platformGUI.redraw", C, kPure},
    {"platformGUI.loadPNGString", C, "decodes a picture of bounded size, scans and chunks",
     {&kBitmapSideBound, &kJpegScansBound, &kPngChunkBound}},
    {"platformGUI.getCachedBitmap", C, kPure},
    {"platformGUI.addCachedBitmap", C, kPure},
    {"platformGUI.cropBitmap", C, kPure},
    {"platformGUI.createBitmap", C, "counts its pixels", {&kBitmapSideBound}},
    {"platformGUI.renderGCOnBitmap", C, "counts each operation and its pixels",
     {&kPaintListBound, &kClipSectionsBound, &kLaidOutTextBound}},
    {"platformGUI.setTextFieldFont", C, "a font of bounded height and layout",
     {&kTextFieldFontBound, &kTextFieldLayoutBound}},
    {"platformGUI.setTextFieldOrigin", C, kPure},
    {"platformGUI.moveTextFieldCaret", C, kPure},
    {"platformGUI.showTextField", C, "lays out a bounded text",
     {&kTextFieldTextBound, &kTextFieldLayoutBound}},
    {"platformGUI.getTextFieldOwner", C, kPure},
    {"platformGUI.stopTextField", C, kPure},
    {"platformGUI.cancelTextField", C, kPure},
    {"platformGUI.setTextFieldColors", C, kPure},
    {"platformGUI.selectAllTextField", C, kPure},
    {"platformGUI.saveTextFieldEditState", C, kPure},
    {"platformGUI.restoreTextFieldEditState", C, kPure},
    {"platformGUI.setTextFieldReadOnly", C, kPure},
    {"platformGUI.getTextFieldText", C, kPure},
    {"platformGUI.setTimerInterval", C, kPure},
    {"platformGUI.isDebugBuild", C, kPure},
    {"platformGUI.setWindowSize", C, kPure},
    {"platformGUI.getWindowSize", C, kPure},
    {"platformGUI.closeModalDialog", C, kPure},
    {"platformGUI.measureText", C, "counts the text it lays out", {&kLaidOutTextBound}},
    {"platformGUI.createFont", C, "counts the reference text it lays out", {&kLaidOutTextBound}},
    {"platformGUI.enableUnboundedMouseDrag", C, kPure},
    {"platformGUI.isUnboundedMouseDragEnabled", C, kPure},
    {"platformGUI.forceOnTop", C, kPure},
    {"platformGUI.setMouseCursor", C, kPure},
    {"platformGUI.hasHighDPIScreen", C, kPure},
    {"platformGUI.enableHighDPIMode", C, kPure},
    {"platformGUI.loadPNGFile", C, "allowed regular files only",
     {&kBitmapSideBound, &kJpegScansBound, &kPngChunkBound}},
    {"platformGUI.savePNGFile", C, "in the data folder only"},
    {"platformGUI.showModalDialog", W, kUserWait},
    {"platformGUI.showFileOpenDialog", W, kUserWait},
    {"platformGUI.startDraggingWindow", W, kUserWait},
    {"platformGUI.dragFile", W,
     "an allowed regular file, offered by its real path; waits for the user with the budget "
     "paused" PATH_BOUNDS},
    {"guiutil.measureText", C, "counts the text it lays out", {&kLaidOutTextBound}},
    {"guiutil.createFont", C, "counts the reference text it lays out", {&kLaidOutTextBound}},
    {"guiutil.createCustomTypeface", C, kPure},
    {"typeface:addGlyphs", C, kPure},
    {"typeface:save", C, "in the data folder only"},
    {"typeface:__gc", C, kPure},
    {"font:__gc", C, kPure},
    {"bitmap:__gc", C, kPure},
    {"bitmap:PixelFormat", C, kPure},
    {"bitmap:Width", C, kPure},
    {"bitmap:Height", C, kPure},
    {"bitmap:Clone", C, kPure},
    {"bitmap:CopyAlphaChannel", C, kPure},
    {"bitmap:InvertAlphaChannel", C, kPure},
    {"bitmap:Editable", C, kPure},
    {"bitmap:Clear", C, kPure},
};

#undef PATH_BOUNDS

// Tables the walk names by their library's name wherever else they are found.
const char* const kLibraryNames[] = {
    "string",  "table",  "math",   "io",     "os",         "coroutine",     "debug",
    "package", "utf8",   "crypto", "zlib",   "uuid",       "socket",        "mime",
    "libzub",  "synth",  "host",   "controller", "oldSchoolSynth", "synthGraph",
    "platformGUI", "guiutil", "zubGUICommunicationInterface"};

// The natives' object types, by their metatable's registry name and the name scripts see.
const struct {
  // The key of the metatable in the Lua registry. It must match, byte for byte, the name the type
  // was registered under; a key that finds no table is passed over without an error.
  const char* registry;
  // The prefix of the type's rows in kCapabilities: with "file", the method read is looked up as
  // "file:read".
  const char* name;
} kObjectTypes[] = {
    {LUA_FILEHANDLE, "file"},
    {"libzub.zlib.stream", "zlib stream"},
    {"LuaComponent.bitmap", "bitmap"},
    {"LuaComponent.font", "font"},
    {"LuaComponent.customTypeface", "typeface"},
    {"LUA_SYNTH_BUFFER_TYPE", "buffer"},
    {"__ZUB_LUA_MIDI_MAP_TYPE__", "midi map"},
};

// What natives answer, each made once by a chunk, so that the sealed state knows them.
const struct {
  // The name the answered function is admitted under. It is spelled as in kCapabilities, but
  // admit_products does not look it up there.
  const char* name;
  // Run in the state after it is sealed, so it can only call what the seal left callable. It must
  // answer a C function as its first result; anything else is dropped.
  const char* chunk;
} kProducts[] = {
    {"string.gmatch()", "return string.gmatch('', '')"},
    {"coroutine.wrap()", "return coroutine.wrap(function() end)"},
    {"socket.newtry()", "return socket.newtry()"},
    {"socket.protect()", "return socket.protect(function() end)"},
};

// Registry keys: the table of admitted functions, and the names of the tables seen.
char admitted_key;

// Admission goes by the address of the C function, not by the Lua closure around it. All closures
// over one function therefore share one entry, whatever their upvalues hold, and one sample is
// enough to admit every later closure of that function.
void* address_of(lua_CFunction function) { return reinterpret_cast<void*>(function); }

// Leaves the table stored under the key on the stack, making and storing an empty one at first
// use. The key is the address of a static variable, pushed as light userdata, so it cannot collide
// with the string keys libraries use in the registry. The caller pops the table.
void push_registry_table(lua_State* state, void* key) {
  lua_pushlightuserdata(state, key);
  lua_rawget(state, LUA_REGISTRYINDEX);
  if (lua_istable(state, -1)) return;
  lua_pop(state, 1);
  lua_newtable(state);
  lua_pushlightuserdata(state, key);
  // The store below takes the key and one reference to the table off the stack; this copy is what
  // it takes, and the first reference stays for the caller.
  lua_pushvalue(state, -2);
  lua_rawset(state, LUA_REGISTRYINDEX);
}

// Whether the function has an entry, under any name. The stack is left as it was. On a state where
// nothing was admitted yet the table is made empty and the answer is false.
bool admitted(lua_State* state, lua_CFunction function) {
  push_registry_table(state, &admitted_key);
  lua_pushlightuserdata(state, address_of(function));
  lua_rawget(state, -2);
  const bool known = !lua_isnil(state, -1);
  lua_pop(state, 2);
  return known;
}

// Records the function under the name, unless it has one already: a function reachable by two
// paths keeps the name it was first met under. Lua copies the string, so the name may point into a
// value the caller is about to pop.
void admit(lua_State* state, lua_CFunction function, const char* name) {
  if (admitted(state, function)) return;
  push_registry_table(state, &admitted_key);
  lua_pushlightuserdata(state, address_of(function));
  lua_pushstring(state, name);
  lua_rawset(state, -3);
  lua_pop(state, 1);
}

// The body of a refused native. Its message is upvalue 1, made by push_refuser, so one C function
// serves all refusals and a single admission covers them.
int refuser(lua_State* state) {
  lua_pushvalue(state, lua_upvalueindex(1));
  return raise_at_script_position(state);
}

// A refused searcher of require answers why it finds nothing, so that require tries the others.
int refusing_searcher(lua_State* state) {
  // In Lua 5.1 require appends a string answered by a searcher to its "module not found" message,
  // where each reason starts on a new, indented line; hence the newline and tab. For the third
  // searcher the line reads "package.loaders.3: native code is not loaded from scripts".
  lua_pushfstring(state, "\n\t%s", lua_tostring(state, lua_upvalueindex(1)));
  return 1;
}

// Pushes one value, a closure that carries "name: why" as its upvalue: the formatted message goes
// on the stack first and lua_pushcclosure takes it off again.
void push_refuser(lua_State* state, const char* name, const char* why) {
  lua_pushfstring(state, "%s: %s", name, why);
  // 16 is the length of "package.loaders.", so only the prefix is compared and a searcher at any
  // position gets the refusal that answers instead of raising.
  const bool searcher = std::strncmp(name, "package.loaders.", 16) == 0;
  lua_pushcclosure(state, searcher ? guarded_native<refusing_searcher> : guarded_native<refuser>, 1);
}

// The walk's state: the tables seen (and the names they have), on the stack.
struct Walk {
  lua_State* state;
  // The stack index of a table whose keys are the tables already visited. It is absolute, because
  // the walk pushes and pops above it, and the table has to stay in that slot until the walk ends.
  int seen;
  // Read once when the walk begins, so that one walk decides all its T rows the same way.
  bool trusted;
};

// The row that lets the name through, or null when the function must be replaced. Null covers
// three cases: no row, an R row, and a T row in an untrusted walk. With os.execute a trusted walk
// gets the row and an untrusted one null; os.exit gives null in both. A caller that wants the
// reason looks the row up again.
const ScriptCapability* allowed_entry(const Walk& walk, const char* name) {
  const ScriptCapability* entry = find_script_capability(name);
  if (!entry) return nullptr;
  if (entry->bound == ScriptBound::kRefused) return nullptr;
  if (entry->bound == ScriptBound::kTrustedWait && !walk.trusted) return nullptr;
  return entry;
}

// Declared ahead because the walk is recursive: a table leads to its values, an admitted native to
// its upvalues, and those to further tables. The marks of first_visit end it where tables refer to
// each other.
void seal_table(const Walk& walk, int table, const char* prefix, char separator);

// Marks the table on top seen; false when it was seen before.
bool first_visit(const Walk& walk) {
  // The table itself is the key, so identity counts and not the name it was reached by. The stack
  // is unchanged on either answer. The value on top must not be nil, which cannot be a key;
  // callers test for a table first.
  lua_State* state = walk.state;
  lua_pushvalue(state, -1);
  lua_rawget(state, walk.seen);
  const bool seen = lua_toboolean(state, -1);
  lua_pop(state, 1);
  if (seen) return false;
  lua_pushvalue(state, -1);
  lua_pushboolean(state, 1);
  lua_rawset(state, walk.seen);
  return true;
}

// A userdata's metatable whose __index is itself hands the metatable to every script that
// indexes the object: its methods move to a table of their own.
void own_methods_table(lua_State* state, int metatable) {
  // Only a metatable that is its own __index is changed. For one with __gc, read and __index
  // pointing at itself, the new table gets read alone and becomes the __index, so that object.__gc
  // no longer finds anything. The metatable's index must be absolute, since values are pushed
  // above it.
  lua_getfield(state, metatable, "__index");
  const bool self = lua_rawequal(state, -1, metatable);
  lua_pop(state, 1);
  if (!self) return;
  lua_newtable(state);
  lua_pushnil(state);
  while (lua_next(state, metatable)) {
    // The type is tested before the conversion because lua_tostring turns a number key into a
    // string in place, and lua_next would then fail to find its position.
    const char* key = lua_type(state, -2) == LUA_TSTRING ? lua_tostring(state, -2) : nullptr;
    if (key && std::strncmp(key, "__", 2) != 0) {
      // From methods, key, value the stack becomes methods, key, key, value. The store takes the
      // upper pair and leaves the first key for the next lua_next. It writes to the new table, so
      // the traversal of the metatable is not disturbed.
      lua_pushvalue(state, -2);
      lua_insert(state, -2);
      lua_rawset(state, -4);
    } else {
      lua_pop(state, 1);
    }
  }
  // Done after the loop, when no traversal of the metatable is under way. It also takes the
  // methods table off the stack.
  lua_setfield(state, metatable, "__index");
}

// Objects of one type share a metatable, so the walk happens for the first object met and the rest
// find it marked. The colon makes its fields match the method rows. A value with no metatable
// pushes nothing, hence the return without a pop.
void seal_metatable_of(const Walk& walk, int value, const char* name) {
  lua_State* state = walk.state;
  if (!lua_getmetatable(state, value)) return;
  if (first_visit(walk)) seal_table(walk, lua_gettop(state), name, ':');
  lua_pop(state, 1);
}

// The C functions and tables among the upvalues of an admitted native: reachable through what it
// answers (ipairs's iterator, a buffer's methods).
void seal_upvalues(const Walk& walk, int function, const char* name) {
  lua_State* state = walk.state;
  // lua_getupvalue pushes nothing and answers null past the last upvalue, which ends the loop; for
  // a C function the names it answers are empty strings but not null. Each pass leaves the stack
  // as it found it. The function's index must be absolute.
  for (int i = 1; lua_getupvalue(state, function, i); ++i) {
    if (lua_istable(state, -1) && first_visit(walk)) {
      lua_pushfstring(state, "%s^%d", name, i);
      // The name stays on the stack during the nested walk, because the pointer given as prefix
      // belongs to that string. It lies above the table, so the table is one below the top.
      seal_table(walk, lua_gettop(state) - 1, lua_tostring(state, -1), '.');
      lua_pop(state, 1);
    } else if (lua_iscfunction(state, -1)) {
      lua_pushfstring(state, "%s^%d", name, i);
      const char* upvalue_name = lua_tostring(state, -1);
      if (allowed_entry(walk, upvalue_name)) {
        // A native in an upvalue has a row of its own: ipairs keeps its iterator in its first
        // upvalue, which is looked up as "ipairs^1".
        admit(state, lua_tocfunction(state, -2), upvalue_name);
      } else {
        push_refuser(state, upvalue_name, "not a capability scripts are offered");
        // The refuser goes into the closure itself, so the enclosing native stays admitted but
        // reaches the refuser in place of the function it held. The call takes the refuser off the
        // stack and leaves the name and the old value for the two pops.
        lua_setupvalue(state, function, i);
      }
      lua_pop(state, 1);
    }
    lua_pop(state, 1);
  }
}

// Decides the value on top, at the name, in the table: kept, or replaced by a refuser.
void seal_value(const Walk& walk, int table, int key, const char* name) {
  // The value is on top, key and table are indices that stay valid while more is pushed, and the
  // name is a string the caller keeps on the stack. A Lua function, string, number or boolean
  // meets none of the cases below and stays as it is.
  lua_State* state = walk.state;
  const int value = lua_gettop(state);
  if (lua_iscfunction(state, value)) {
    const lua_CFunction function = lua_tocfunction(state, value);
    // Admitted already: a script moved it (a module's own table of natives), or it is a refusal.
    if (admitted(state, function)) return;
    if (allowed_entry(walk, name)) {
      // Admitted before its upvalues are walked, so that meeting the same function again in a
      // table among them ends at the check above.
      admit(state, function, name);
      seal_upvalues(walk, value, name);
      return;
    }
    // Looked up again to tell a row that refuses from no row at all. An untrusted os.execute
    // answers with the reason in its row; a native nobody listed answers with the general text.
    const ScriptCapability* entry = find_script_capability(name);
    // The key itself is used and not its text in the name, so that package.loaders[3] is replaced
    // under the number 3. Assigning to a field that exists is allowed while lua_next traverses the
    // table; adding a new one would not be. The raw store also keeps a __newindex of the table
    // from running.
    lua_pushvalue(state, key);
    push_refuser(state, name, entry ? entry->why : "not a capability scripts are offered");
    lua_rawset(state, table);
    return;
  }
  // Full userdata only. Light userdata all share one metatable, which belongs to no single object.
  if (lua_type(state, value) == LUA_TUSERDATA) {
    if (std::strcmp(name, "io.stdin") == 0 || std::strcmp(name, "io.stdout") == 0 ||
        std::strcmp(name, "io.stderr") == 0) {
      // The three standard handles are taken out of the io table instead of having their methods
      // refused, since those methods are shared with the files a script may open. Clearing an
      // existing field is allowed during the traversal.
      lua_pushvalue(state, key);
      lua_pushnil(state);
      lua_rawset(state, table);
      return;
    }
    seal_metatable_of(walk, value, name);
    return;
  }
  // Natives live in the library tables, sealed under their names (package.loaded holds them
  // again); the globals' other tables and the loaded modules are the scripts' own, however large,
  // and hold only what scripts could already reach.
  if (lua_istable(state, value) && std::strchr(name, '.') &&
      std::strcmp(name, "package.loaded") != 0 && first_visit(walk))
    seal_table(walk, value, name, '.');
}

// Builds the full name of each field and has it decided. With a dot the table is a library or a
// table inside one, with a colon it is a metatable or its methods. The table's index must be
// absolute or a pseudo-index, and the prefix must outlive the call.
void seal_table(const Walk& walk, int table, const char* prefix, char separator) {
  lua_State* state = walk.state;
  // Each level of the recursion leaves its key, value, name and a copy of the value on the stack,
  // so room is asked for at every level. If there is none this raises a Lua error.
  luaL_checkstack(state, 8, "the walk of the state's tables");
  // Before the traversal, so that the loop finds the new __index table and walks it like any
  // other.
  if (separator == ':') own_methods_table(state, table);
  lua_pushnil(state);
  while (lua_next(state, table)) {
    // The value is at key + 1. Both are held by absolute index because the steps below push above
    // them.
    const int key = lua_gettop(state) - 1;
    const int type = lua_type(state, key);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
      // A copy is converted, since lua_tostring would change a number key in place and break the
      // traversal.
      lua_pushvalue(state, key);
      const char* part = lua_tostring(state, -1);
      if (*prefix)
        lua_pushfstring(state, "%s%c%s", prefix, separator, part);
      else
        lua_pushstring(state, part);
      // The full name takes the slot of the copied key. In "package.loaders" the key 2 gives
      // "package.loaders.2"; among the globals the prefix is empty and print stays "print", with
      // no dot in front.
      lua_replace(state, -2);
      // seal_value expects the value on top. The stack is now key, value, name, value, which is
      // why the name is read at -2.
      lua_pushvalue(state, -2);
      if (separator == ':' && lua_istable(state, -1) && type == LUA_TSTRING &&
          std::strcmp(lua_tostring(state, key), "__index") == 0) {
        // The methods table keeps the prefix of its metatable, so read in it is "file:read", the
        // name scripts call it by. An __index that is a function, as the buffer's is, goes to
        // seal_value under its own name.
        if (first_visit(walk)) seal_table(walk, lua_gettop(state), prefix, ':');
      } else {
        seal_value(walk, table, key, lua_tostring(state, -2));
      }
      // Drops the name and the copy, leaving the key and the value; the pop below then leaves the
      // key alone, as lua_next requires.
      lua_settop(state, key + 1);
    }
    lua_pop(state, 1);
  }
  // Only for a table walked with a dot, so a metatable's own metatable is not followed.
  if (separator == '.') seal_metatable_of(walk, table, prefix);
}

// Marks the library tables seen under their own names and seals each.
void seal_libraries(const Walk& walk) {
  // Two passes over the same two lists, with one flag for each entry that tells whether the first
  // pass was the one to mark it. Both passes must keep the same order, since a flag is found by
  // its position alone.
  lua_State* state = walk.state;
  // All are marked first, so that none is walked under another's name (package.loaded.string).
  bool first[std::size(kLibraryNames) + std::size(kObjectTypes)] = {};
  // Runs on through both loops: the 23 library names take flags 0 to 22 and the 7 object types 23
  // to 29.
  size_t at = 0;
  for (const char* name : kLibraryNames) {
    lua_getglobal(state, name);
    // Not every state has every library. A missing one is nil, and the type test keeps it from
    // being used as a key. A table known by two of the names is flagged, and so walked, under the
    // first.
    first[at++] = lua_istable(state, -1) && first_visit(walk);
    lua_pop(state, 1);
  }
  for (const auto& type : kObjectTypes) {
    lua_getfield(state, LUA_REGISTRYINDEX, type.registry);
    first[at++] = lua_istable(state, -1) && first_visit(walk);
    lua_pop(state, 1);
  }
  at = 0;
  for (const char* name : kLibraryNames) {
    lua_getglobal(state, name);
    // Walked only when the flag is set, so a library that shares its table with an earlier name is
    // not decided a second time.
    if (first[at++]) seal_table(walk, lua_gettop(state), name, '.');
    lua_pop(state, 1);
  }
  for (const auto& type : kObjectTypes) {
    lua_getfield(state, LUA_REGISTRYINDEX, type.registry);
    if (first[at++]) seal_table(walk, lua_gettop(state), type.name, ':');
    lua_pop(state, 1);
  }
  // All strings share one metatable, so any string leads to it. Its __index is normally the string
  // library, which the first pass has marked already and which therefore keeps its "string."
  // names.
  lua_pushliteral(state, "");
  seal_metatable_of(walk, lua_gettop(state), "string metatable");
  lua_pop(state, 1);
}

// Some natives answer a C function that no table holds, so the walk cannot meet it. One sample of
// each is made and its address admitted, which covers those made later.
void admit_products(lua_State* state) {
  for (const auto& product : kProducts) {
    const int top = lua_gettop(state);
    if (luaL_loadstring(state, product.chunk) == 0 && lua_pcall(state, 0, 1, 0) == 0 &&
        lua_iscfunction(state, -1))
      admit(state, lua_tocfunction(state, -1), product.name);
    // Drops whatever the attempt left: the function, another value or an error message. A chunk
    // for a library this state lacks fails here without effect, and nothing is admitted for it.
    lua_settop(state, top);
  }
  // Admitted directly, because making a sample would need an open file. The address is that of the
  // guarded wrapper, since the plain function's address would not match what Lua holds.
  admit(state, guarded_native<script_file_line_iterator>, "file:lines()");
}

// Without these entries a later walk would meet a refuser, find its name refused and wrap it in a
// new one. Calling this again does no harm, as admit keeps the first entry.
void admit_refusals(lua_State* state) {
  admit(state, guarded_native<refuser>, "a refusal");
  admit(state, guarded_native<refusing_searcher>, "a refusal");
}

// The order matters. Refusals are admitted first, so that the walk knows them. Libraries come
// before the globals, so their functions get their library names. The products come last, since
// their chunks call the sealed natives. The table of visited tables sits below everything the walk
// pushes and is dropped on return.
int seal_protected(lua_State* state) {
  admit_refusals(state);
  lua_newtable(state);
  const Walk walk{state, lua_gettop(state), script_state_trusted(state)};
  // The globals table is marked before anything is walked, so that a library table or an upvalue
  // that holds it does not lead the walk through it under a second name.
  lua_pushvalue(state, LUA_GLOBALSINDEX);
  first_visit(walk);
  lua_pop(state, 1);
  seal_libraries(walk);
  // The pseudo-index serves as the table's index at any depth of the stack. The empty prefix gives
  // the base library's functions their bare names.
  seal_table(walk, LUA_GLOBALSINDEX, "", '.');
  admit_products(state);
  return 0;
}

}  // namespace

// The table is static and constant: the pointer stays valid for the life of the program and the
// caller frees nothing.
const ScriptCapability* script_capabilities(size_t& count) {
  count = std::size(kCapabilities);
  return kCapabilities;
}

// A linear search by exact, case-sensitive match. The name must not be null.
const ScriptCapability* find_script_capability(const char* name) {
  for (const ScriptCapability& entry : kCapabilities)
    if (std::strcmp(entry.name, name) == 0) return &entry;
  // The sealing takes null as a refusal, so a native missing from the table is closed to scripts,
  // not open.
  return nullptr;
}

std::string shown_script_capability(const ScriptCapability& entry) {
  std::string text = entry.why;
  // A row with fewer bounds than slots has null in the rest, which are skipped. For
  // synthGraph.addPoly the text is its reason, then the cost bound and the voices bound, each
  // after a semicolon.
  for (const ScriptInputBound* bound : entry.inputs)
    if (bound) text += "; " + script_bound_text(*bound);
  return text;
}

// Runs as a protected native because the walk allocates and may raise a Lua error, for memory or
// for stack room.
void seal_script_state(lua_State* state) { call_native_protected(state, seal_protected, nullptr); }

// Seals one table under a name its caller chooses, which becomes the prefix of its rows:
// "converter access" leads to "converter access.getParameter". Functions admitted by an earlier
// seal keep their first names. It makes no protected call of its own, so a Lua error raised in the
// walk goes to the caller.
void seal_script_table(lua_State* state, int index, const char* name) {
  // Made absolute because the pushes below would shift a relative index: with five values on the
  // stack, -1 becomes 5. The index must name a stack slot, as a pseudo-index is negative too and
  // would be converted.
  index = index < 0 ? lua_gettop(state) + index + 1 : index;
  admit_refusals(state);
  // A fresh table of visited tables for each call: marks last for one walk, while admissions last
  // as long as the state.
  lua_newtable(state);
  const Walk walk{state, lua_gettop(state), script_state_trusted(state)};
  seal_table(walk, index, name, '.');
  lua_pop(state, 1);
}

// The name the function was admitted under, or null if it was not. It reads the registry directly
// and not through push_registry_table, so that asking neither allocates nor creates the table; a
// state that was never sealed just answers null.
const char* script_capability_of(lua_State* state, lua_CFunction function) {
  lua_pushlightuserdata(state, &admitted_key);
  lua_rawget(state, LUA_REGISTRYINDEX);
  if (!lua_istable(state, -1)) {
    lua_pop(state, 1);
    return nullptr;
  }
  lua_pushlightuserdata(state, address_of(function));
  lua_rawget(state, -2);
  // The names are interned in the admitted table, which lives as long as the state.
  const char* name = lua_tostring(state, -1);
  lua_pop(state, 2);
  return name;
}
