// The editor component's single text field: a framework text editor that shows only its caret and
// selection, and tells the owner callbacks of the script (kept in the registry) what happens.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <lua.hpp>

#include <cstddef>
#include <memory>

class LuaComponent;
class LuaTextFieldListener;

// The framework's editor scrolls its text inside a viewport of its own; the field watches that
// viewport and the text holder it moves to tell the owner of every new visible area.
class TabAwareTextEditor : public juce::TextEditor, private juce::ComponentListener {
 public:
  TabAwareTextEditor();
  ~TabAwareTextEditor() override;
  bool keyPressed(const juce::KeyPress& key) override;
  void insertTextAtCaret(const juce::String& text) override;
  void setListener(LuaTextFieldListener* listener);
  // The part of the whole text the field shows, in the text's own coordinates.
  juce::Rectangle<int> visibleArea() const;
  // Puts the point (x, y) of the whole text at the top left of the visible area.
  void scrollTextTo(int x, int y);
  // The character nearest to the point (x, y) of the whole text.
  int indexAtTextPoint(int x, int y) const;
  // The glyphs the framework lays out in one pass over the text in the font at this field's
  // width (kTextFieldLayoutBound): a word that fits a line once, one wider whole again from each
  // line it breaks onto; a field that does not wrap lays each character out once.
  std::size_t layoutWork(const juce::String& text, const juce::Font& font) const;

 private:
  void componentMovedOrResized(juce::Component&, bool, bool) override;
  // Whether the text with the insertion in place of the selection lays out within the bound.
  bool insertionLaysOut(const juce::String& text) const;
  void reportVisibleArea();

  LuaTextFieldListener* listener_ = nullptr;
  juce::Viewport* viewport_ = nullptr;
  juce::Rectangle<int> reported_area_;
};

// The field of one component and its notifications; every call holds the component's lock.
class TextFieldHost {
 public:
  explicit TextFieldHost(LuaComponent& component);
  ~TextFieldHost();
  TextFieldHost(const TextFieldHost&) = delete;
  TextFieldHost& operator=(const TextFieldHost&) = delete;

  // platformGUI.showTextField with its arguments on the stack.
  void show(lua_State* state);
  // endEdit with the text (nil when cancelled); from a key, flag 8 hands the key on.
  void end(bool cancelled, bool from_key);
  // Ended by a key of the field itself, the field is freed once that key's handling is over.
  void remove(bool from_key);
  bool hasOwner() const;
  void notifyTextChanged();
  void notifyTabPressed(bool shift);
  void notifyVisibleAreaChanged(juce::Rectangle<int> area);
  TabAwareTextEditor* field() const { return field_.get(); }

 private:
  bool pushCallback(const char* name);

  LuaComponent& component_;
  std::unique_ptr<TabAwareTextEditor> field_;
  std::unique_ptr<LuaTextFieldListener> listener_;
  int last_height_ = 0;
  int last_width_ = 0;
};

int show_text_field(lua_State* state);
int stop_text_field(lua_State* state);
int cancel_text_field(lua_State* state);
int get_text_field_owner(lua_State* state);
int get_text_field_text(lua_State* state);
int set_text_field_font(lua_State* state);
int set_text_field_origin(lua_State* state);
int move_text_field_caret(lua_State* state);
int set_text_field_colors(lua_State* state);
int select_all_text_field(lua_State* state);
int save_text_field_edit_state(lua_State* state);
int restore_text_field_edit_state(lua_State* state);
int set_text_field_read_only(lua_State* state);
