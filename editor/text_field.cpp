// Opening, notifying and ending the text field, and its platformGUI functions.
#include "editor/text_field.h"

#include "editor/lua_component.h"

#include <cmath>

namespace {

const char kOwnerKey[] = "platformGUI_textFieldOwner";
const char kCallbacksKey[] = "platformGUI_textFieldCallbacks";
const char kFlagsKey[] = "platformGUI_textFieldFlags";
constexpr int kMultiLine = 1;
constexpr int kSelectAll = 2;
constexpr int kReadOnly = 4;
constexpr int kHandKeyOn = 8;
constexpr int kMinimumArguments = 7;

int integer_argument(lua_State* state, int index) {
  return lua_isnumber(state, index) ? static_cast<int>(lua_tointeger(state, index)) : 0;
}

TextFieldHost& host_of(lua_State* state) {
  return LuaComponent::fromScriptState(state)->textField();
}

}  // namespace

class LuaTextFieldListener : public juce::TextEditor::Listener {
 public:
  explicit LuaTextFieldListener(TextFieldHost& host) : host_(host) {}
  void textEditorTextChanged(juce::TextEditor&) override { host_.notifyTextChanged(); }
  void textEditorReturnKeyPressed(juce::TextEditor&) override { host_.end(false, true); }
  void textEditorEscapeKeyPressed(juce::TextEditor&) override { host_.end(true, true); }
  void textEditorFocusLost(juce::TextEditor& editor) override;
  void textEditorTabKeyPressed(bool shift) { host_.notifyTabPressed(shift); }

 private:
  TextFieldHost& host_;
};

bool TabAwareTextEditor::keyPressed(const juce::KeyPress& key) {
  if (listener_ && key.getKeyCode() == juce::KeyPress::tabKey) {
    listener_->textEditorTabKeyPressed(key.getModifiers().isShiftDown());
    return true;
  }
  return juce::TextEditor::keyPressed(key);
}

void TabAwareTextEditor::insertTextAtCaret(const juce::String& text) {
  if (isReadOnly()) return;
  juce::TextEditor::insertTextAtCaret(text);
  if (listener_) listener_->textEditorTextChanged(*this);
}

void TabAwareTextEditor::setListener(LuaTextFieldListener* listener) {
  listener_ = listener;
  addListener(listener);
}

TextFieldHost::TextFieldHost(LuaComponent& component) : component_(component) {}

TextFieldHost::~TextFieldHost() { remove(false); }

// While an owner is set the field keeps the focus.
void LuaTextFieldListener::textEditorFocusLost(juce::TextEditor& editor) {
  if (host_.hasOwner()) editor.grabKeyboardFocus();
}

bool TextFieldHost::hasOwner() const {
  lua_State* state = component_.scriptState();
  if (!state) return false;
  lua_getfield(state, LUA_REGISTRYINDEX, kOwnerKey);
  const bool owned = !lua_isnil(state, -1);
  lua_pop(state, 1);
  return owned;
}

bool TextFieldHost::pushCallback(const char* name) {
  lua_State* state = component_.scriptState();
  lua_getfield(state, LUA_REGISTRYINDEX, kCallbacksKey);
  if (!lua_istable(state, -1)) return false;
  lua_getfield(state, -1, name);
  lua_remove(state, -2);
  return lua_isfunction(state, -1);
}

void TextFieldHost::show(lua_State* state) {
  if (lua_gettop(state) < kMinimumArguments) return;
  if (field_) end(false, false);
  field_ = std::make_unique<TabAwareTextEditor>();
  const juce::Colour clear(0x00000000u);
  for (int id : {juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                 juce::TextEditor::focusedOutlineColourId, juce::TextEditor::shadowColourId,
                 juce::TextEditor::textColourId, juce::TextEditor::highlightedTextColourId})
    field_->setColour(id, clear);
  field_->setColour(juce::TextEditor::highlightColourId, juce::Colour(0x80c8c8c8u));
  field_->setColour(juce::CaretComponent::caretColourId, juce::Colour(0xffc8c8c8u));
  field_->setIndents(0, 0);
  field_->setScrollbarsShown(false);
  field_->setVisible(false);
  component_.addChildComponent(field_.get());
  listener_ = std::make_unique<LuaTextFieldListener>(*this);
  field_->setListener(listener_.get());
  last_height_ = field_->getTextHeight();
  last_width_ = field_->getTextWidth();
  const int x = integer_argument(state, 1), y = integer_argument(state, 2);
  const int width = integer_argument(state, 3), height = integer_argument(state, 4);
  lua_pushvalue(state, 5);
  lua_setfield(state, LUA_REGISTRYINDEX, kOwnerKey);
  lua_pushvalue(state, 7);
  lua_setfield(state, LUA_REGISTRYINDEX, kCallbacksKey);
  const int flags = integer_argument(state, 8);
  lua_pushinteger(state, flags);
  lua_setfield(state, LUA_REGISTRYINDEX, kFlagsKey);
  const int max_length = integer_argument(state, 9);
  const bool multi_line = (flags & kMultiLine) != 0;
  field_->setMultiLine(multi_line, multi_line);
  field_->setReturnKeyStartsNewLine(multi_line);
  field_->setInputRestrictions(std::max(0, max_length));
  field_->setBounds(x - 1, y, multi_line ? width + 4 : width, height);
  if (lua_isstring(state, 6))
    field_->setText(juce::String::fromUTF8(lua_tostring(state, 6)), false);
  if (flags & kSelectAll) field_->selectAll();
  field_->setReadOnly((flags & kReadOnly) != 0);
  field_->setVisible(true);
  field_->grabKeyboardFocus();
}

void TextFieldHost::end(bool cancelled, bool from_key) {
  if (!field_) return;
  lua_State* state = component_.scriptState();
  component_.lock();
  const int top = lua_gettop(state);
  if (pushCallback("endEdit")) {
    if (cancelled) lua_pushnil(state);
    else lua_pushstring(state, field_->getText().toRawUTF8());
    lua_pcall(state, 1, 0, 0);
  }
  lua_settop(state, top);
  lua_getfield(state, LUA_REGISTRYINDEX, kFlagsKey);
  const bool hand_on = from_key && lua_isnumber(state, -1) &&
                       (static_cast<int>(lua_tointeger(state, -1)) & kHandKeyOn) != 0;
  lua_settop(state, top);
  remove(from_key);
  component_.unlock();
  if (hand_on)
    component_.keyPressed(juce::KeyPress(cancelled ? juce::KeyPress::escapeKey
                                                   : juce::KeyPress::returnKey));
}

void TextFieldHost::remove(bool from_key) {
  if (!field_) return;
  lua_State* state = component_.scriptState();
  if (state) {
    lua_pushnil(state);
    lua_setfield(state, LUA_REGISTRYINDEX, kOwnerKey);
  }
  field_->removeListener(listener_.get());
  component_.removeChildComponent(field_.get());
  // Ended by a key, the framework is still inside the field's key handling: free it afterwards.
  if (from_key) juce::MessageManager::callAsync([field = field_.release()] { delete field; });
  field_.reset();
  listener_.reset();
}

void TextFieldHost::notifyTextChanged() {
  lua_State* state = component_.scriptState();
  if (!field_ || !state) return;
  component_.lock();
  const int top = lua_gettop(state);
  lua_getfield(state, LUA_REGISTRYINDEX, kCallbacksKey);
  const bool has_table = lua_istable(state, -1);
  lua_settop(state, top);
  if (has_table) {
    if (pushCallback("textChanged")) {
      lua_pushstring(state, field_->getText().toRawUTF8());
      lua_pcall(state, 1, 0, 0);
    }
    lua_settop(state, top);
    const int width = field_->getTextWidth();
    const float font_height = field_->getFont().getHeight();
    const double lines = std::floor(field_->getTextHeight() / font_height + 0.5);
    const int height = static_cast<int>(std::ceil(lines * font_height));
    if ((height != last_height_ || width != last_width_) && pushCallback("textSizeChanged")) {
      lua_pushinteger(state, width);
      lua_pushinteger(state, height);
      lua_pcall(state, 2, 0, 0);
    }
    lua_settop(state, top);
    last_height_ = height;
    last_width_ = width;
  }
  component_.unlock();
}

void TextFieldHost::notifyTabPressed(bool shift) {
  lua_State* state = component_.scriptState();
  if (!state) return;
  component_.lock();
  const int top = lua_gettop(state);
  if (pushCallback("tabPressed")) {
    lua_pushboolean(state, shift);
    lua_pcall(state, 1, 0, 0);
  }
  lua_settop(state, top);
  component_.unlock();
}

int show_text_field(lua_State* state) {
  host_of(state).show(state);
  lua_settop(state, 0);
  return 0;
}

int stop_text_field(lua_State* state) {
  host_of(state).end(false, false);
  return 0;
}

int cancel_text_field(lua_State* state) {
  host_of(state).remove(false);
  return 0;
}

int get_text_field_owner(lua_State* state) {
  lua_getfield(state, LUA_REGISTRYINDEX, kOwnerKey);
  return 1;
}

int get_text_field_text(lua_State* state) {
  const TabAwareTextEditor* field = host_of(state).field();
  if (!field) return 0;
  lua_pushstring(state, field->getText().toRawUTF8());
  return 1;
}
