// The second chain's chord detector: the chord detector with a playing mode. In Keyboard mode
// every played note goes on a string of its own and is plucked, with hammer-ons and pull-offs
// between neighbouring notes; in Guitarist and Loops modes it voices chords as the first one
// does. It tracks no keyswitches; strummers and keyswitch modules read its playing mode.
#pragma once

#include "modules/strumming/chord_detector.h"

class Drevik2ChordDetectorModule : public DrevikChordDetectorModule {
public:
  static constexpr char typeKey[] = "drevik_2_chord_detector";
  enum SecondParameterId {
    kPlayingModeId = 100,
    kSecondChordModeId = 101,
    kSecondRootPositionId = 102,
    kSecondAutoStrumId = 103,
  };
  enum PlayingMode { kKeyboard, kGuitarist, kLoops };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int parameterId, int reason) override;

  int playingMode() const { return playingModeParameter.getMidiInt(); }
  bool usesDetectionDelay() const override;

  EnumParameter playingModeParameter;
  int lastPlayingMode = kKeyboard;
  KeyboardStrings keyboard;

protected:
  bool openModeShown() const override;
  void fillVoicingInputs(VoicingInputs& inputs) override;
  void noteOn(int note, uint8_t velocity) override;
  void noteOff(int note, uint32_t t) override;
  void sustainPedal(bool down, uint32_t t) override;
  void allNotesOff(uint32_t t) override;
  void sendBassInfo(int t, uint8_t velocity) override;
  void sendChordCommand(int t, int changed, int played, int firstPlayed, int highest) override;

private:
  bool keyboardMode() const { return playingMode() == kKeyboard; }
  void switchPlayingMode();
  void keyboardRelease(int note, int t);
};
