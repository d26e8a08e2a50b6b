// Rows with a tick box, and the empty-list message, of the setup dialog's lists.
#include "standalone/tick_list.h"

namespace {

// Draws a list whose rows carry a tick box and turns clicks, double clicks and the Return key into
// toggles. The list box is its own model: JUCE asks it for rows, and it takes their number, text
// and state from numItems, itemText and isItemTicked. Changes go through toggleItem, after the row
// is checked against numItems.
constexpr float kHighlightAlpha = 0.3f;
constexpr float kUntickedTextAlpha = 0.6f;
constexpr float kEmptyMessageHeight = 13.0f;

}  // namespace

TickListBox::TickListBox(const juce::String& emptyMessage)
    : juce::ListBox(juce::String(), nullptr), emptyMessage_(emptyMessage) {}

// Kept out of the constructor because setModel asks for the row count at once, so numItems must be
// able to answer by then.
void TickListBox::attachModel() {
  setModel(this);
  setOutlineThickness(1);
}

void TickListBox::paintOverChildren(juce::Graphics& g) {
  juce::ListBox::paintOverChildren(g);
  if (numItems() > 0) return;
  g.setColour(juce::Colour(128, 128, 128));
  g.setFont(kEmptyMessageHeight);
  g.drawText(emptyMessage_, 0, 0, getWidth(), getHeight() / 2, juce::Justification::centred,
             true);
}

int TickListBox::getNumRows() { return numItems(); }

void TickListBox::paintListBoxItem(int row, juce::Graphics& g, int width, int height,
                                   bool selected) {
  // JUCE may ask for rows beyond the last one to be painted.
  if (row < 0 || row >= numItems()) return;
  if (selected)
    g.fillAll(findColour(juce::TextEditor::highlightColourId).withMultipliedAlpha(kHighlightAlpha));
  const bool ticked = isItemTicked(row);
  const int tickX = tickBoxRight();
  // A row 20 high gets a box of 15, starting 2.5 down and ending at tickBoxRight, where the text
  // begins.
  const float tickW = float(height) * 0.75f;
  getLookAndFeel().drawTickBox(g, *this, float(tickX) - tickW, (float(height) - tickW) / 2, tickW,
                               tickW, ticked, true, true, false);
  g.setFont(float(height) * 0.6f);
  g.setColour(findColour(juce::ListBox::textColourId, true)
                  .withMultipliedAlpha(ticked ? 1.0f : kUntickedTextAlpha));
  g.drawText(itemText(row), tickX, 0, width - tickX - 2, height,
             juce::Justification::centredLeft, true);
}

void TickListBox::listBoxItemClicked(int row, const juce::MouseEvent& event) {
  selectRow(row);
  // Only a click left of the box's right edge toggles; one on the text just selects the row.
  if (event.x >= tickBoxRight() || row >= numItems()) return;
  toggleItem(row);
  repaint();
}

void TickListBox::listBoxItemDoubleClicked(int row, const juce::MouseEvent&) {
  if (row < numItems()) toggleItem(row);
}

void TickListBox::returnKeyPressed(int row) {
  if (row < numItems()) toggleItem(row);
}
