// Voice allocators: note-on/note-off sequences against the voices each policy gives, refused
// polyphonies, and the in-tune allocator's tuning chain.
#include "parameters/voice_allocator.h"
#include "parameters/voice_allocator_in_tune.h"
#include "platform/random15.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// AgeList and InTune give the same voices in these tests; InTune also keeps tuning entries for its
// voices.
enum class Policy { AgeList, LowNote, HighNote, InTune };

// Each allocator lives on the stack: they are deleted only through their concrete type.
template <class F> void withAllocator(Policy policy, int polyphony, int maximum, F use) {
  switch (policy) {
    case Policy::AgeList: {
      t_VoiceAllocator<OptimalVoiceAgeManager> allocator(polyphony, maximum);
      use(allocator);
      break;
    }
    case Policy::LowNote: {
      t_VoiceAllocator<LowNotePriorityVoiceAgeManager> allocator(polyphony, maximum);
      use(allocator);
      break;
    }
    case Policy::HighNote: {
      t_VoiceAllocator<HighNotePriorityVoiceAgeManager> allocator(polyphony, maximum);
      use(allocator);
      break;
    }
    case Policy::InTune: {
      ITVoiceAllocator allocator(polyphony, maximum);
      use(allocator);
      break;
    }
  }
}

const char* policyName(Policy policy) {
  switch (policy) {
    case Policy::AgeList: return "age list";
    case Policy::LowNote: return "low note";
    case Policy::HighNote: return "high note";
    case Policy::InTune: return "in tune";
  }
  // Reached only by a value that is no enumerator. The switch has no default, so a compiler can
  // warn when a new policy is left out.
  return "";
}

enum class Op { On, Off, OnExcept, Reset, Polyphony, Voice, Active };

// One call and its expected answer. The braced helpers below fill the members in this order, so
// expected comes before except even though onExcept takes them the other way round.
struct Step {
  Op op;
  int note;  // the polyphony for Op::Polyphony
  int expected = 0;  // voice, or 1/0 for Op::Active
  int except = -1;
};

Step on(int note, int voice) { return {Op::On, note, voice}; }
Step off(int note, int voice) { return {Op::Off, note, voice}; }
Step onExcept(int note, int except, int voice) { return {Op::OnExcept, note, voice, except}; }
Step resetAll() { return {Op::Reset, 0}; }
Step polyphony(int n) { return {Op::Polyphony, n}; }
Step voiceOf(int note, int voice) { return {Op::Voice, note, voice}; }
Step active(int note, bool is) { return {Op::Active, note, is ? 1 : 0}; }

void runSteps(VoiceAllocator& allocator, const std::vector<Step>& steps, const std::string& name) {
  // The steps share one allocator and a mismatch does not stop the run, so after a first failure
  // the later ones may only be its consequences.
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    // Reset and Polyphony return nothing; starting from the expected value lets them pass the
    // common check below.
    int result = s.expected;
    switch (s.op) {
      case Op::On: result = allocator.noteOn(s.note); break;
      case Op::Off: result = allocator.noteOff(s.note); break;
      case Op::OnExcept: result = allocator.noteOnExcept(s.note, s.except); break;
      case Op::Reset: allocator.reset(); break;
      case Op::Polyphony: allocator.setPolyphony(s.note); break;
      case Op::Voice: result = allocator.getVoice(s.note); break;
      case Op::Active: result = allocator.isNoteActive(s.note) ? 1 : 0; break;
    }
    EXPECT_EQ(result, s.expected) << name << ", step " << i << ", note " << s.note;
  }
}

struct Scenario {
  const char* name;
  std::vector<Policy> policies;
  int polyphony;
  int maximum;
  std::vector<Step> steps;
};

// The policies that hand out voices by age; scenarios for them run on both allocators.
const std::vector<Policy> kAgeList = {Policy::AgeList, Policy::InTune};
const std::vector<Policy> kAll = {Policy::AgeList, Policy::LowNote, Policy::HighNote,
                                  Policy::InTune};

void runScenarios(const std::vector<Scenario>& scenarios) {
  for (const Scenario& scenario : scenarios) {
    for (Policy policy : scenario.policies) {
      const std::string name = std::string(scenario.name) + " (" + policyName(policy) + ")";
      // A new allocator for each scenario and policy, so no voice or mapping carries over from one
      // to the next.
      withAllocator(policy, scenario.polyphony, scenario.maximum,
                    [&](VoiceAllocator& allocator) { runSteps(allocator, scenario.steps, name); });
    }
  }
}

// A note stays mapped to its voice after note-off, so a second note-off still answers that voice
// and striking the note again gets it back. The mapping goes when another note takes the voice;
// from then on the old note answers -1. Note 0 is played too, since it must not be mistaken for
// "no note".
TEST(VoiceAllocator, AgeListGivesFreeVoicesByAgeAndStealsTheOldest) {
  // Age counts from the last note-on, not from the release. In the fourth scenario 62 is released
  // before 60, yet 70 gets voice 0 because 60 was struck first. With all four voices busy in the
  // first, 67 takes voice 0 from 60, whose note-off then answers -1.
  runScenarios({
      {"oldest stolen when all busy", kAgeList, 4, 4,
       {on(60, 0), on(62, 1), on(64, 2), on(65, 3), on(67, 0), off(60, -1), off(67, 0),
        off(62, 1)}},
      {"a released note keeps its voice", kAgeList, 4, 8,
       {on(60, 0), off(60, 0), on(62, 1), on(60, 0), active(60, true), voiceOf(62, 1)}},
      {"a held note struck again keeps its voice", kAgeList, 4, 4,
       {on(60, 0), on(62, 1), on(60, 0), on(64, 2), off(60, 0), off(60, 0)}},
      {"free voice is the one struck longest ago", kAgeList, 3, 3,
       {on(60, 0), on(62, 1), on(64, 2), off(62, 1), off(60, 0), on(70, 0), on(71, 1)}},
      {"a taken voice drops its old note, note 0 included", kAgeList, 2, 2,
       {on(0, 0), on(1, 1), off(0, 0), off(1, 1), on(5, 0), off(0, -1), voiceOf(0, -1),
        on(0, 1), off(1, -1)}},
      {"reset frees voices but keeps them mapped", kAgeList, 2, 2,
       {on(60, 0), on(62, 1), resetAll(), active(60, false), voiceOf(60, 0), on(64, 0),
        off(60, -1), on(62, 1)}},
  });
}

// Low-note priority gives up the voice with the highest note, high-note priority the one with the
// lowest. With 40 and 70 held on two voices, a 50 takes the voice of 70 under the first and that
// of 40 under the second.
TEST(VoiceAllocator, NotePrioritiesKeepTheirNotes) {
  const std::vector<Policy> low = {Policy::LowNote};
  const std::vector<Policy> high = {Policy::HighNote};
  // Free voices go by the note they last played, in the same order, and a voice that never played
  // ranks below every note. So after 45 and 72 are released, low-note priority gives voice 1, then
  // 0, then the unplayed 2, while high-note priority starts with voice 2. The order of release
  // plays no part.
  runScenarios({
      {"busy: the high note's voice is taken", low, 2, 2,
       {on(40, 0), on(70, 1), on(50, 1), off(70, -1), off(50, 1), off(40, 0)}},
      {"busy: the low note's voice is taken", high, 2, 2,
       {on(40, 0), on(70, 1), on(50, 0), off(40, -1), off(70, 1)}},
      {"free: the voice that played the highest note", low, 3, 3,
       {on(45, 0), on(72, 1), off(45, 0), off(72, 1), on(60, 1), off(72, -1), on(61, 0),
        on(62, 2)}},
      {"free: a voice that never played comes first", high, 3, 3,
       {on(45, 0), on(72, 1), off(45, 0), off(72, 1), on(60, 2), on(61, 0), voiceOf(45, -1)}},
      {"free voices go from the highest note down", low, 3, 3,
       {on(50, 0), on(51, 1), on(52, 2), off(52, 2), off(50, 0), off(51, 1), on(40, 2),
        on(41, 1), on(42, 0)}},
  });
}

// noteOnExcept asks for a voice other than the given one, but as a wish: with a single voice the
// excepted one comes back. A note already mapped to a different voice just keeps it.
TEST(VoiceAllocator, RetriggerOnAnotherVoice) {
  // When all are busy, the age list passes over the excepted voice 0 and takes voice 1, so 62
  // loses its mapping. Low-note priority still returns voice 0 after 60 is released, because the
  // other voice has never played and ranks last. High-note priority picks that unplayed voice
  // first.
  runScenarios({
      {"age list moves to another voice", kAgeList, 3, 3,
       {on(60, 0), off(60, 0), onExcept(60, 0, 1), voiceOf(60, 1), active(60, true),
        on(62, 2), on(64, 0), off(60, 1)}},
      {"age list skips the excepted voice even when it is the oldest free", kAgeList, 2, 2,
       {on(60, 0), on(62, 1), off(60, 0), off(62, 1), onExcept(60, 0, 1)}},
      {"age list, all busy: the second-oldest when the oldest is excepted", kAgeList, 2, 2,
       {on(60, 0), on(62, 1), onExcept(64, 0, 1), off(62, -1)}},
      {"age list, one voice: the excepted voice comes back", kAgeList, 1, 1,
       {on(60, 0), off(60, 0), onExcept(60, 0, 0), active(60, true), onExcept(62, 0, 0),
        off(60, -1)}},
      {"low note may give the old voice back", {Policy::LowNote}, 2, 2,
       {on(60, 0), off(60, 0), onExcept(60, 0, 0)}},
      {"high note takes the unplayed voice", {Policy::HighNote}, 2, 2,
       {on(60, 0), off(60, 0), onExcept(60, 0, 1), on(61, 0), off(60, 1)}},
      {"a mapped note on another voice keeps it", kAll, 2, 2,
       {on(60, 0), onExcept(60, 1, 0)}},
  });
}

// An accepted polyphony starts over: mappings are gone and voices are given from 0 again. A
// refused one changes nothing, so notes held at that moment can still be released on their voices.
TEST(VoiceAllocator, PolyphonyOutsideOneToMaximumIsRefused) {
  runScenarios({
      {"starting over", kAll, 4, 8,
       {on(60, 0), on(62, 1), polyphony(2), voiceOf(60, -1), on(64, 0), on(65, 1), off(64, 0)}},
      {"zero and above the maximum keep held notes releasable", kAll, 2, 4,
       {on(60, 0), on(62, 1), polyphony(0), polyphony(5), polyphony(-3), off(60, 0),
        off(62, 1), on(60, 0), on(62, 1)}},
      {"the maximum itself is allowed", kAll, 1, 3,
       {polyphony(3), on(60, 0), on(61, 1), on(62, 2)}},
  });
  // A refused construction has no voices: every operation answers "none" and nothing breaks.
  const std::vector<Step> nothing = {
      on(60, -1), onExcept(60, 0, -1), off(60, -1), voiceOf(60, -1), active(60, false),
      resetAll(), polyphony(2), on(60, -1)};
  for (Policy policy : kAll) {
    // Zero, negative and above the maximum, then a maximum of zero. The polyphony(2) in the steps
    // fits a maximum of 4, yet it does not bring a refused allocator to life.
    for (const std::pair<int, int>& limits :
         std::vector<std::pair<int, int>>{{0, 4}, {-1, 4}, {5, 4}, {1, 0}}) {
      const int poly = limits.first, maximum = limits.second;
      withAllocator(policy, poly, maximum, [&](VoiceAllocator& allocator) {
        runSteps(allocator, nothing, std::string("refused ") + policyName(policy) + " " +
                                         std::to_string(poly) + "/" + std::to_string(maximum));
      });
    }
  }
}

// Notes run from 0 to 127. Outside that range each call answers "none" and takes no voice, so 127
// still gets voice 0 afterwards.
TEST(VoiceAllocator, NotesOutsideTheMidiRangeHaveNoVoice) {
  runScenarios({
      {"out of range", kAll, 2, 2,
       {on(128, -1), on(-1, -1), onExcept(200, 0, -1), off(128, -1), voiceOf(-5, -1),
        active(128, false), on(127, 0), off(127, 0)}},
  });
}

// Over a long random run, a note-off answers only the voice that last got that note, and the
// age list never steals while a voice is free.
TEST(VoiceAllocator, RandomPlayKeepsTheMapping) {
  for (Policy policy : kAll) {
    withAllocator(policy, 6, 8, [&](VoiceAllocator& allocator) {
      // The fixed seed gives each policy the same sequence and makes a failure repeatable.
      Random15 random(7);
      // The test's own record of which note each voice last got; it is kept after a note-off, as
      // the allocator keeps its mapping.
      std::vector<int> noteOfVoice(6, -1);
      std::vector<bool> held(6, false);
      for (int i = 0; i < 5000; ++i) {
        // 24 different notes, 48 to 71, on 6 voices, so stealing happens often.
        const int note = 48 + random.next() % 24;
        if (random.next() % 2) {
          int busy = 0;
          for (bool h : held) busy += h;
          const int voice = allocator.noteOn(note);
          // The voice indexes the vectors below, so a bad one must end the run here. The assertion
          // leaves only this lambda, and the next policy still gets its turn.
          ASSERT_GE(voice, 0);
          ASSERT_LT(voice, 6);
          // A held note struck again rightly gets its own busy voice back, so that case is left
          // out. The check has to come before held is updated for the new note.
          if (policy == Policy::AgeList && busy < 6 && noteOfVoice[voice] != note) {
            EXPECT_FALSE(held[voice]) << "stole a voice while one was free";
          }
          // A note belongs to one voice at a time: if it has moved, the voice it had before no
          // longer answers for it.
          for (int v = 0; v < 6; ++v) {
            if (v != voice && noteOfVoice[v] == note) {
              noteOfVoice[v] = -1;
              held[v] = false;
            }
          }
          noteOfVoice[voice] = note;
          held[voice] = true;
        } else {
          const int voice = allocator.noteOff(note);
          // -1 is a fair answer for a note that was never played or whose voice was taken.
          if (voice >= 0) {
            EXPECT_EQ(noteOfVoice[voice], note) << policyName(policy);
            held[voice] = false;
          }
        }
      }
    });
  }
}

struct TuningRecord {
  int32_t kind = 0;
  float offsets[8];
};

// Offsets are in octaves. A just major third is about 13.69 cents narrower than the tempered 400,
// and -13.69 / 1200 gives this number.
constexpr float kMajorThirdUp = -0.0114083327f;
constexpr float kCent = 1.0f / 1200.0f;

class InTuneAllocator : public ::testing::Test {
protected:
  void play(std::initializer_list<int> notes) {
    for (int note : notes) allocator.noteOn(note);
  }
  TuningRecord rebuild() {
    TuningRecord record;
    // 99 is no offset the tuning could give, so slots that still hold it afterwards were not
    // written.
    for (float& offset : record.offsets) offset = 99.0f;
    allocator.rebuildTuningChain(&record);
    return record;
  }
  const TuningEntry& entry(int voice) const { return allocator.tuningEntries()[voice]; }

  ITVoiceAllocator allocator{4, 8};
};

// A lower note links to a higher one, and the note without a link is the root, at offset 0. To
// narrow the third, 60 is raised by 13.69 cents.
TEST_F(InTuneAllocator, MajorThirdTunesTheLowerNoteAgainstTheUpper) {
  play({60, 64});
  TuningRecord record = rebuild();
  EXPECT_EQ(record.kind, 1);
  EXPECT_TRUE(entry(0).linked);
  EXPECT_EQ(entry(0).reference, &entry(1));
  EXPECT_TRUE(entry(1).root);
  EXPECT_EQ(record.offsets[0], 0.0114083327f);
  EXPECT_EQ(record.offsets[1], 0.0f);
  EXPECT_EQ(record.offsets[2], 0.0f);  // not sounding: the shift alone
  EXPECT_EQ(record.offsets[4], 99.0f);  // beyond the polyphony: untouched

  // The flag takes effect at the next rebuild: all offsets shift so that the lowest note lands on
  // 0. Taking 0.0114 from each leaves 60 at 0 and lowers 64, and voices without a note get the
  // same shift.
  allocator.lowestTempered = true;
  record = rebuild();
  EXPECT_EQ(record.offsets[0], 0.0f);
  EXPECT_EQ(record.offsets[1], kMajorThirdUp);
  EXPECT_EQ(record.offsets[3], kMajorThirdUp);
}

// The links form a chain: 67 is the root, 60 hangs on 67 and 64 on 60. So 60 sits at -1.955 cents
// and 64 at -1.955 - 13.69 = -15.645, and 60 must be worked out before 64.
TEST_F(InTuneAllocator, TriadIsJustAgainstItsRoot) {
  play({60, 64, 67});
  TuningRecord record = rebuild();
  // The third and the fifth stand just against C: -13.69 and +1.955 cents.
  EXPECT_NEAR((record.offsets[1] - record.offsets[0]) / kCent, -13.69, 0.01);
  EXPECT_NEAR((record.offsets[2] - record.offsets[0]) / kCent, 1.955, 0.001);
  EXPECT_TRUE(entry(2).root);
  EXPECT_EQ(entry(0).reference, &entry(2));
  EXPECT_EQ(entry(1).reference, &entry(0));

  allocator.lowestTempered = true;
  record = rebuild();
  EXPECT_EQ(record.offsets[0], 0.0f);
  EXPECT_NEAR(record.offsets[1] / kCent, -13.69, 0.01);
}

TEST_F(InTuneAllocator, EqualScoresLinkToTheLowestVoice) {
  // The tie goes to the lower voice, so 60 links to voice 1 and not to voice 2.
  play({60, 64, 76});  // 64 and 76 both score 60 + 28 against 60
  rebuild();
  EXPECT_EQ(entry(0).reference, &entry(1));
  EXPECT_EQ(entry(1).reference, &entry(2));
  EXPECT_TRUE(entry(2).root);
}

TEST_F(InTuneAllocator, NotesBeyondFourOctavesStayTempered) {
  // 79 - 30 is 49 semitones, one more than four octaves, so no link is made and both notes are
  // roots.
  play({30, 79});
  allocator.lowestTempered = true;
  TuningRecord record = rebuild();
  EXPECT_TRUE(entry(0).root);
  EXPECT_TRUE(entry(1).root);
  EXPECT_EQ(record.offsets[0], 0.0f);
  EXPECT_EQ(record.offsets[1], 0.0f);
}

TEST_F(InTuneAllocator, EntriesFollowNoteOnAndNoteOff) {
  play({60, 64});
  EXPECT_EQ(allocator.noteOff(64), 1);
  EXPECT_FALSE(entry(1).sounding);
  // A note-off that finds no voice must leave the entries as they are.
  EXPECT_EQ(allocator.noteOff(70), -1);
  EXPECT_TRUE(entry(0).sounding);
  EXPECT_EQ(rebuild().offsets[0], 0.0f);  // alone again
  // A stolen voice's entry takes the new note.
  play({62, 65, 67, 69});
  EXPECT_TRUE(entry(0).sounding);
  EXPECT_EQ(entry(0).note, 69);
}

TEST_F(InTuneAllocator, ResetAndNewPolyphonySilenceTheEntries) {
  play({60, 64});
  allocator.reset();
  EXPECT_FALSE(entry(0).sounding);
  EXPECT_FALSE(entry(1).sounding);
  play({68});  // a major third above the silenced 64
  EXPECT_EQ(rebuild().offsets[allocator.getVoice(68)], 0.0f);

  play({60, 64});
  // 9 is above the maximum of 8. The accepted 4 below equals the present polyphony and still
  // clears everything.
  allocator.setPolyphony(9);  // refused: the notes still sound
  EXPECT_TRUE(entry(allocator.getVoice(64)).sounding);
  allocator.setPolyphony(4);
  // Entries exist up to the maximum of 8, not just for the 4 voices in use, and all must be
  // silent.
  for (int voice = 0; voice < 8; ++voice) EXPECT_FALSE(entry(voice).sounding);
}

TEST(InTuneAllocatorRefused, WritesNothing) {
  ITVoiceAllocator allocator(9, 8);
  // With no entries the pointer is null, so callers must check it before indexing.
  EXPECT_EQ(allocator.tuningEntries(), nullptr);
  EXPECT_EQ(allocator.noteOn(60), -1);
  TuningRecord record{};
  // A kind still at 0 shows that the record was not touched; a rebuild on a working allocator sets
  // it to 1. A null record and no record at all are accepted as well.
  allocator.rebuildTuningChain(&record);
  allocator.rebuildTuningChain(static_cast<TuningRecord*>(nullptr));
  allocator.rebuildTuningChain();
  EXPECT_EQ(record.kind, 0);
}

}  // namespace
