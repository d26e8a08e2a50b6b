// The category "Sequencers": dual-gate, single-gate and control-voltage step sequencers with and
// without songs, and the multi sequencer.
#include "catalogue/categories.h"
#include "catalogue/registration.h"
#include "modular/type_repository.h"
#include "modules/sequencers/sequencers.h"

using namespace catalogue;

namespace {
// Builds the catalogue entries of seven sequencer types and registers them in one call. The help
// functions put each type's own sentences around shared paragraphs, sync_and makes the output
// labels, and sequencer joins both with the inputs, constants and messages common to the family.
// The shared vectors are constructed during program start-up, so register_sequencer_types must not
// be called from another file's static initialiser, which could find them still empty.
const std::vector<std::string_view> kInputsParagraph{
    "The first input is a clock signal that can come from a {\\i Sync Lfo}",
    "or from the first input of any other sequencer. The second input",
    "is a signal that will start playing the sequence when it goes from",
    "0 volt to 1 volt and that will stop it when it goes from 1 volt to",
    "0 volt. It can come from the second output of another sequencer or",
    "from the gate output of a keyboard. The third input is a signal that",
    "will make the sequencer start from the beginning when it goes from",
    "0 volt to 1 volt. It can come from the gate output of a keyboard,",
    "from the reset output of a {\\i Sync Lfo} or from the third output of",
    "another sequencer."};

// Only the first half of a sentence: every outputs paragraph passed to sequencer_help has to begin
// with the words that finish it, "of another sequencer so that they are synced."
const char* const kSyncedOutputs =
    "The first three outputs can be connected to the first three inputs";

// Intro, the port count, the shared inputs paragraph, then the outputs paragraph.
std::string sequencer_help(std::string_view heading, std::vector<std::string_view> intro,
                           std::string_view ports, std::vector<std::string_view> outputs) {
  // The parameter is already this function's own copy, so moving from it leaves the caller's
  // vector intact and spares a second copy. The views are not owned text: they stay valid because
  // the lines come from string literals.
  std::vector<std::string_view> lines = std::move(intro);
  // The empty strings on both sides set the port count apart as a paragraph of its own.
  lines.insert(lines.end(), {"", ports, ""});
  lines.insert(lines.end(), kInputsParagraph.begin(), kInputsParagraph.end());
  lines.insert(lines.end(), {"", kSyncedOutputs});
  lines.insert(lines.end(), outputs.begin(), outputs.end());
  return rtf_help(heading, lines);
}

const std::vector<std::string_view> kGateSongMode{
    "It has a song mode that plays sequences of different patterns to build",
    "complex rhythmic structures."};

// The port count is written by hand and must agree with the labels given at registration: three
// from kSyncPorts plus two gates make the five outputs named here.
std::string dual_gate_help(std::string_view heading, bool song) {
  return sequencer_help(
      heading,
      with_lines({"This module is a 16-step dual gate sequencer which means that it plays",
                 "sequences or patterns of 16 steps in loop and can output two gate",
                 "signals on each step."},
                song, kGateSongMode),
      "This module has three inputs and five outputs.",
      {"of another sequencer so that they are synced. The last two outputs",
       "are gate signals that can be used to trigger other modules."});
}

std::string single_gate_help(std::string_view heading, bool song) {
  return sequencer_help(
      heading,
      with_lines({"This module is a 16-step gate sequencer which means that it plays",
                 "sequences or patterns of 16 steps in loop and can output one gate",
                 "signal on each step."},
                song, kGateSongMode),
      "This module has three inputs and four outputs.",
      {"of another sequencer so that they are synced. The last output",
       "is a gate signal that can be used to trigger other modules."});
}

// The song lines are given here rather than taken from kGateSongMode, since they speak of voltage
// changes and not of rhythm.
std::string control_voltage_help(std::string_view heading, bool song) {
  const auto intro = with_lines(
      {"This module is a 16-step CV sequencer which means that it plays",
       "sequences or patterns of 16 steps in loop and outputs a different",
       "voltage on each step."},
      song,
      {"It has a song mode that plays sequences of different patterns for",
       "complex voltage changes."});
  return sequencer_help(heading, intro, "This module has three inputs and four outputs.",
                        {"of another sequencer so that they are synced. The last output",
                         "is a voltage that can serve as an envelope or an LFO."});
}

// Takes no song flag because the song mode is a fixed part of this text. The seven outputs are the
// three sync signals, then gate, pitch and velocity, then slide, so the order of the labels must
// follow these sentences.
std::string multi_help() {
  return sequencer_help(
      "Multi Sequencer",
      {"This module is a 16-step sequencer which means that it plays",
       "sequences or patterns of 16 notes in loop. It has a song mode that",
       "chains patterns into complete melodies."},
      "This module has three inputs and seven outputs.",
      {"of another sequencer so that they are synced. The next three outputs",
       "act like those of a {\\i Vkeyboard} module. The last output is a gate",
       "that can trigger a {\\i Portamento} module for a slide between two notes."});
}

// One table serves all seven types, so a message added or reworded here changes every one of them.
const std::vector<Message> kTransportMessages{
    {kSeqTempoCoarseId, "Tempo (coarse)", "Set tempo"},
    {kSeqTempoFineId, "Tempo (fine)", "Fine tune tempo"},
    {kSeqClockSourceId, "Clock source", "Set the clock source (internal/external)"},
    {kSeqSwingId, "Swing", "Set the amount of swing"},
    {kSeqPlayId, "Play/Pause", "Start and stop the sequence"},
    {kSeqStopId, "Stop", "Stop and reset the sequence"},
    {kSeqOnceId, "Once", "Play the sequence once instead of looping"}};

// Used both as the inputs and as the start of the outputs, which is what lets the help promise
// that the first three outputs match the first three inputs one for one.
const std::vector<std::string> kSyncPorts{"Sync Signal", "Start / Stop Signal", "Reset Signal"};

// Appends to a copy of kSyncPorts, so the sync labels always take positions 0 to 2 and a type's
// own signals start at 3. With "Gate Signal" alone the result has four labels.
std::vector<std::string> sync_and(std::initializer_list<const char*> more) {
  std::vector<std::string> outputs = kSyncPorts;
  outputs.insert(outputs.end(), more.begin(), more.end());
  return outputs;
}

// Help and outputs are taken by value and moved into the entry, so a label list shared by two
// types is copied for each and neither can alter the other's.
TypeEntry sequencer(const char* key, const char* title, const char* shortTitle, std::string help,
                    std::vector<std::string> outputs, ModuleCreator creator) {
  // Designated initialisers must keep the order in which TypeEntry declares its members; a field
  // set out of order does not compile.
  return {.key = key,
          .title = title,
          .shortTitle = shortTitle,
          .help = std::move(help),
          .inputs = kSyncPorts,
          .outputs = std::move(outputs),
          .constants = standard_constants(),
          .messages = kTransportMessages,
          .creator = creator};
}
}  // namespace

void register_sequencer_types(ZUBTypeRepositoryFill& repository) {
  ZUBCategoryFill& category = *repository.category("Sequencers");
  const auto dual = sync_and({"First Gate Signal", "Second Gate Signal"});
  const auto single = sync_and({"Gate Signal"});
  const auto cv = sync_and({"CV Signal"});
  // The position in this array matters: the line after it picks an entry by index.
  TypeEntry entries[] = {
      sequencer("sequencer_dg_s", "Dual Gate with Songs", "Dual Gate Sequencer with Songs",
                dual_gate_help("Dual Gate Sequencer with Song Mode", true), dual,
                create_sequencer_dg_s),
      sequencer("sequencer_dg", "Dual Gate", "DG Sequencer",
                dual_gate_help("Dual Gate Sequencer", false), dual, create_sequencer_dg),
      sequencer("sequencer_sg_s", "Single Gate with Songs", "Single Gate Sequencer with Songs",
                single_gate_help("Single Gate Sequencer with Song Mode", true), single,
                create_sequencer_sg_s),
      sequencer("sequencer_sg", "Single Gate Sequencer", "Single Gate Sequencer",
                single_gate_help("Single Gate Sequencer", false), single,
                create_sequencer_sg),
      sequencer("sequencer_cv_s", "Control Voltage with Songs",
                "Control Voltage Sequencer with Songs",
                control_voltage_help("Control Voltage Sequencer with Song Mode", true), cv,
                create_sequencer_cv_s),
      sequencer("sequencer_cv", "Control Voltage", "Control Voltage Sequencer",
                control_voltage_help("Control Voltage Sequencer", false), cv,
                create_sequencer_cv),
      sequencer("sequencer", "Multi Sequencer", "Multi Sequencer", multi_help(),
                sync_and({"Gate Signal", "Pitch Signal", "Velocity Signal", "Slide Signal"}),
                create_sequencer),
  };
  // Index 5 is sequencer_cv, counting from sequencer_dg_s at 0. Its second input label differs
  // from the shared one only in the small "s" of "signal". Inserting or moving an entry ahead of
  // it means changing this index too.
  entries[5].inputs = {"Sync Signal", "Start / Stop signal", "Reset Signal"};
  register_types(category, entries);
}
