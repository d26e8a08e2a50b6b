// The lists of the setup dialog (output channels, MIDI inputs): one row per item with a tick box
// and its text, a grey message when empty; a click on the tick box, a double click or the return
// key toggles the item. Also the layout steps the dialog's columns share.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace dialog_layout {
constexpr int kMargin = 15;
constexpr int kLabelBand = 24;  // above each control, for its attached label
constexpr int kRowHeight = 24;
constexpr int kRowStep = 54;  // label band, control, 6 px gap
constexpr int kGap = 6;
}  // namespace dialog_layout

class TickListBox : public juce::ListBox, public juce::ListBoxModel {
public:
  explicit TickListBox(const juce::String& emptyMessage);

  // Over the list's viewport, which would cover a message painted beneath it.
  void paintOverChildren(juce::Graphics& g) override;
  int getNumRows() override;
  void paintListBoxItem(int row, juce::Graphics& g, int width, int height,
                        bool selected) override;
  void listBoxItemClicked(int row, const juce::MouseEvent& event) override;
  void listBoxItemDoubleClicked(int row, const juce::MouseEvent& event) override;
  void returnKeyPressed(int row) override;

  // x right of the tick box: a click left of it toggles the row.
  int tickBoxRight() const { return getRowHeight() + 5; }

protected:
  // Derived constructors call this last, once their items can be read.
  void attachModel();

  virtual int numItems() const = 0;
  virtual juce::String itemText(int row) const = 0;
  virtual bool isItemTicked(int row) const = 0;
  virtual void toggleItem(int row) = 0;

private:
  juce::String emptyMessage_;
};
