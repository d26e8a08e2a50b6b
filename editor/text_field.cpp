// Opening, notifying and ending the text field, and its platformGUI functions.
#include "editor/text_field.h"
#include "editor/juce_text.h"

#include "editor/lua_component.h"
#include "editor/script_objects.h"
#include "script/runtime/lua_support.h"
#include "script/runtime/script_failures.h"
#include "script/runtime/script_input_bounds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

const char kOwnerKey[] = "platformGUI_textFieldOwner";
const char kCallbacksKey[] = "platformGUI_textFieldCallbacks";
const char kFlagsKey[] = "platformGUI_textFieldFlags";
constexpr int kMultiLine = 1;
constexpr int kSelectAll = 2;
constexpr int kReadOnly = 4;
constexpr int kHandKeyOn = 8;
constexpr int kMinimumArguments = 7;
// Text positions and font sizes past these are absurd for a field.
constexpr double kCoordinateLimit = 1.0e6;
constexpr double kFontSizeLimit = static_cast<double>(kTextFieldFontBound.most);
constexpr int kMostCharacters = static_cast<int>(kTextFieldTextBound.most);
constexpr double kColourRange = 4294967296.0;

int text_field_bounded(double value, double limit) {
  return std::isfinite(value) ? static_cast<int>(std::fmax(-limit, std::fmin(limit, value))) : 0;
}

// A field's position or size; anything but a number is 0.
int field_coordinate(lua_State* state, int index) {
  return text_field_bounded(lua_tonumber(state, index), kCoordinateLimit);
}

int check_coordinate(lua_State* state, int index) {
  return text_field_bounded(luaL_checknumber(state, index), kCoordinateLimit);
}

int optional_index(lua_State* state, int index) {
  return text_field_bounded(luaL_optnumber(state, index, 0), kCoordinateLimit);
}

// A script number as the colour 0xRRGGBBAA: red in the top byte, alpha in the lowest.
uint32_t check_rgba(lua_State* state, int index) {
  const double value = luaL_checknumber(state, index);
  if (!std::isfinite(value)) return 0;
  const double wrapped = std::fmod(std::trunc(value), kColourRange);
  return static_cast<uint32_t>(wrapped < 0 ? wrapped + kColourRange : wrapped);
}

juce::Colour rgba_colour(uint32_t rgba) {
  return juce::Colour(static_cast<juce::uint8>(rgba >> 24), static_cast<juce::uint8>(rgba >> 16),
                      static_cast<juce::uint8>(rgba >> 8), static_cast<juce::uint8>(rgba));
}

// The characters of a UTF-8 text: its bytes that do not continue one.
size_t text_field_characters(const char* text, size_t length) {
  size_t count = 0;
  for (size_t at = 0; at < length; ++at)
    count += (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
  return count;
}

// The space the framework leaves at a line's right edge, inside its viewport.
constexpr int kLineEdgeSpace = 2;

// The framework breaks a line before the glyph whose right edge reaches the wrap width.
bool reaches(float right, float wrap) { return right - 0.0001f >= wrap; }

// A word's layout work: its width once, and when it is wider than a line, a layout of what is
// left of it from each line it breaks onto (at least one glyph a line).
std::size_t word_layout_work(const juce::String& word, const juce::Font& font, float wrap) {
  const auto length = static_cast<std::size_t>(word.length());
  if (!reaches(font.getStringWidthFloat(word), wrap)) return length;
  juce::GlyphArrangement glyphs;
  glyphs.addLineOfText(font, word, 0.0f, 0.0f);
  std::size_t work = length;
  const int count = glyphs.getNumGlyphs();
  for (int start = 0; start < count;) {
    work += static_cast<std::size_t>(count - start);
    const float left = glyphs.getGlyph(start).getLeft();
    int end = start + 1;
    while (end < count && !reaches(glyphs.getGlyph(end).getRight() - left, wrap)) ++end;
    start = end;
  }
  return work;
}

// Laid out as every field is: no indents or scroll bars, wrapped at its width when multi-line.
void lay_out_field(TabAwareTextEditor& field, int x, int y, int width, int height,
                   bool multi_line) {
  field.setIndents(0, 0);
  field.setScrollbarsShown(false);
  field.setMultiLine(multi_line, multi_line);
  field.setBounds(x - 1, y, multi_line ? width + 4 : width, height);
}

// The layout work of the text in a field of the size as show makes it. Its objects are gone when
// it returns, so the caller may raise.
std::size_t shown_layout_work(const char* text, int width, int height, bool multi_line) {
  TabAwareTextEditor field;
  lay_out_field(field, 0, 0, width, height, multi_line);
  return field.layoutWork(juce_text(text), field.getFont());
}

// Applies the font to the field's text unless the text's layout in it passes the bound; the work
// of that layout. Its objects are gone when it returns, so the caller may raise.
std::size_t applied_font_work(TabAwareTextEditor& field, const juce::Font& font) {
  const std::size_t work = field.layoutWork(field.getText(), font);
  if (work <= kTextFieldLayoutBound.most) field.applyFontToAllText(font);
  return work;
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
  void textEditorVisibleAreaChanged(juce::Rectangle<int> area) {
    host_.notifyVisibleAreaChanged(area);
  }

 private:
  TextFieldHost& host_;
};

TabAwareTextEditor::TabAwareTextEditor() {
  for (juce::Component* child : getChildren())
    if ((viewport_ = dynamic_cast<juce::Viewport*>(child))) break;
  if (!viewport_) return;
  viewport_->addComponentListener(this);
  if (juce::Component* holder = viewport_->getViewedComponent()) holder->addComponentListener(this);
}

TabAwareTextEditor::~TabAwareTextEditor() {
  if (!viewport_) return;
  viewport_->removeComponentListener(this);
  if (juce::Component* holder = viewport_->getViewedComponent())
    holder->removeComponentListener(this);
}

// Read from the text holder itself: the viewport's own record of its area is brought up to date
// by a listener of the holder that may run after this field's.
juce::Rectangle<int> TabAwareTextEditor::visibleArea() const {
  const juce::Component* holder = viewport_ ? viewport_->getViewedComponent() : nullptr;
  if (!holder) return {};
  const juce::Point<int> origin = -holder->getPosition();
  const int width = std::min(holder->getWidth() - origin.x, viewport_->getMaximumVisibleWidth());
  const int height = std::min(holder->getHeight() - origin.y, viewport_->getMaximumVisibleHeight());
  return juce::Rectangle<int>(origin.x, origin.y, width, height)
      .translated(-getLeftIndent(), -getTopIndent());
}

void TabAwareTextEditor::scrollTextTo(int x, int y) {
  if (viewport_) viewport_->setViewPosition(x + getLeftIndent(), y + getTopIndent());
}

int TabAwareTextEditor::indexAtTextPoint(int x, int y) const {
  const juce::Point<int> view = visibleArea().getPosition();
  return getTextIndexAt(x + getBorder().getLeft() - view.x, y + getBorder().getTop() - view.y);
}

std::size_t TabAwareTextEditor::layoutWork(const juce::String& text,
                                           const juce::Font& font) const {
  if (!isMultiLine() || !viewport_) return static_cast<std::size_t>(text.length());
  const auto wrap = static_cast<float>(
      std::max(1, viewport_->getMaximumVisibleWidth() - getLeftIndent() - kLineEdgeSpace));
  std::size_t work = 0;
  for (auto at = text.getCharPointer(); !at.isEmpty();) {
    if (at.isWhitespace()) {
      ++at;
      ++work;
      continue;
    }
    const auto word = at;
    while (!at.isEmpty() && !at.isWhitespace()) ++at;
    work += word_layout_work(juce::String(word, at), font, wrap);
  }
  return work;
}

// The text holder moves as the text scrolls; it and the viewport resize with the text and field.
void TabAwareTextEditor::componentMovedOrResized(juce::Component&, bool, bool) {
  reportVisibleArea();
}

void TabAwareTextEditor::reportVisibleArea() {
  const juce::Rectangle<int> area = visibleArea();
  if (!listener_ || area == reported_area_) return;
  reported_area_ = area;
  listener_->textEditorVisibleAreaChanged(area);
}

bool TabAwareTextEditor::keyPressed(const juce::KeyPress& key) {
  if (listener_ && key.getKeyCode() == juce::KeyPress::tabKey) {
    listener_->textEditorTabKeyPressed(key.getModifiers().isShiftDown());
    return true;
  }
  return juce::TextEditor::keyPressed(key);
}

bool TabAwareTextEditor::insertionLaysOut(const juce::String& text) const {
  const juce::Range<int> selection = getHighlightedRegion();
  const juce::String after =
      getText().replaceSection(selection.getStart(), selection.getLength(), text);
  return layoutWork(after, getFont()) <= kTextFieldLayoutBound.most;
}

// What the user types, pastes or deletes (the framework deletes a selection by inserting nothing
// in its place, and deleting a space joins two words) is held to the script's bounds: an edit
// past the layout's is dropped, as an insertion past the length is cut.
void TabAwareTextEditor::insertTextAtCaret(const juce::String& text) {
  if (isReadOnly() || !insertionLaysOut(text)) return;
  juce::TextEditor::insertTextAtCaret(text);
  if (listener_) listener_->textEditorTextChanged(*this);
}

void TabAwareTextEditor::setListener(LuaTextFieldListener* listener) {
  if (listener_) removeListener(listener_);
  listener_ = listener;
  if (listener_) addListener(listener_);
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

// The script's table may have an __index: the lookup runs in protected mode within the budget.
bool TextFieldHost::pushCallback(const char* name) {
  lua_State* state = component_.scriptState();
  lua_getfield(state, LUA_REGISTRYINDEX, kCallbacksKey);
  if (!lua_istable(state, -1)) return false;
  const int table = lua_gettop(state);
  const bool found = push_table_callback(state, table, name);
  lua_remove(state, table);
  return found;
}

void TextFieldHost::show(lua_State* state) {
  if (lua_gettop(state) < kMinimumArguments) return;
  // Read before anything is made: a number without an integer raises.
  const int x = field_coordinate(state, 1), y = field_coordinate(state, 2);
  const int width = field_coordinate(state, 3), height = field_coordinate(state, 4);
  const int flags = to_script_int(state, 8);
  const int max_length = to_script_int(state, 9);
  size_t length = 0;
  const char* text = lua_isstring(state, 6) ? lua_tolstring(state, 6, &length) : nullptr;
  check_script_input(state, "showTextField", kTextFieldTextBound,
                     text_field_characters(text, length));
  const bool multi_line = (flags & kMultiLine) != 0;
  check_script_input(state, "showTextField", kTextFieldLayoutBound,
                     shown_layout_work(text, width, height, multi_line));
  if (field_) end(false, false);
  field_ = std::make_unique<TabAwareTextEditor>();
  const juce::Colour clear(0x00000000u);
  for (int id : {juce::TextEditor::backgroundColourId, juce::TextEditor::outlineColourId,
                 juce::TextEditor::focusedOutlineColourId, juce::TextEditor::shadowColourId,
                 juce::TextEditor::textColourId, juce::TextEditor::highlightedTextColourId})
    field_->setColour(id, clear);
  field_->setColour(juce::TextEditor::highlightColourId, juce::Colour(0x80c8c8c8u));
  field_->setColour(juce::CaretComponent::caretColourId, juce::Colour(0xffc8c8c8u));
  field_->setVisible(false);
  component_.addChildComponent(field_.get());
  listener_ = std::make_unique<LuaTextFieldListener>(*this);
  field_->setListener(listener_.get());
  last_height_ = field_->getTextHeight();
  last_width_ = field_->getTextWidth();
  lua_pushvalue(state, 5);
  lua_setfield(state, LUA_REGISTRYINDEX, kOwnerKey);
  lua_pushvalue(state, 7);
  lua_setfield(state, LUA_REGISTRYINDEX, kCallbacksKey);
  lua_pushinteger(state, flags);
  lua_setfield(state, LUA_REGISTRYINDEX, kFlagsKey);
  field_->setReturnKeyStartsNewLine(multi_line);
  // What the user types is held to the same bound as what the script gives.
  field_->setInputRestrictions(max_length > 0 ? std::min(max_length, kMostCharacters)
                                              : kMostCharacters);
  lay_out_field(*field_, x, y, width, height, multi_line);
  if (lua_isstring(state, 6))
    field_->setText(juce_text(lua_tostring(state, 6)), false);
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
    LuaComponent::callScript(state, 1, 0);
  }
  lua_settop(state, top);
  lua_getfield(state, LUA_REGISTRYINDEX, kFlagsKey);
  lua_Integer flags = 0;
  const bool hand_on = from_key && lua_isnumber(state, -1) &&
                       integer_of_script_number(lua_tonumber(state, -1), flags) &&
                       (flags & kHandKeyOn) != 0;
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
  field_->setListener(nullptr);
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
      LuaComponent::callScript(state, 1, 0);
    }
    lua_settop(state, top);
    const int width = field_->getTextWidth();
    const float font_height = field_->getFont().getHeight();
    const double lines = std::floor(field_->getTextHeight() / font_height + 0.5);
    const int height = static_cast<int>(std::ceil(lines * font_height));
    if ((height != last_height_ || width != last_width_) && pushCallback("textSizeChanged")) {
      lua_pushinteger(state, width);
      lua_pushinteger(state, height);
      LuaComponent::callScript(state, 2, 0);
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
    LuaComponent::callScript(state, 1, 0);
  }
  lua_settop(state, top);
  component_.unlock();
}

void TextFieldHost::notifyVisibleAreaChanged(juce::Rectangle<int> area) {
  lua_State* state = component_.scriptState();
  if (!state) return;
  component_.lock();
  const int top = lua_gettop(state);
  if (pushCallback("visibleAreaChanged")) {
    for (int value : {area.getX(), area.getY(), area.getWidth(), area.getHeight()})
      lua_pushinteger(state, value);
    if (!LuaComponent::callScript(state, 4, 0)) {
      const char* text = lua_tostring(state, -1);
      std::printf("Error calling visibleAreaChanged: %s", text ? text : "(no message)");
    }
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

int set_text_field_font(lua_State* state) {
  TextFieldHost& host = host_of(state);
  if (!host.field()) return 0;
  const auto* object = static_cast<t_font_object*>(luaL_checkudata(state, 5, kFontMetatable));
  const double size = luaL_optnumber(state, 6, 0);
  if (!object->font) return 0;
  const bool sized = std::isfinite(size) && size > 0;
  const double height = sized ? size : object->font->getHeight();
  const float drawn = static_cast<float>(std::fmin(height, kFontSizeLimit));
  const std::size_t work = applied_font_work(*host.field(), object->font->withHeight(drawn));
  check_script_input(state, "setTextFieldFont", kTextFieldLayoutBound, work);
  host.notifyTextChanged();
  return 0;
}

int set_text_field_origin(lua_State* state) {
  TextFieldHost& host = host_of(state);
  const int x = check_coordinate(state, 1);
  const int y = check_coordinate(state, 2);
  if (host.field() && host.field()->isMultiLine()) host.field()->scrollTextTo(x, y);
  return 0;
}

int move_text_field_caret(lua_State* state) {
  TextFieldHost& host = host_of(state);
  const int x = check_coordinate(state, 1);
  const int y = check_coordinate(state, 2);
  if (TabAwareTextEditor* field = host.field())
    field->setCaretPosition(field->indexAtTextPoint(x, y));
  return 0;
}

int set_text_field_colors(lua_State* state) {
  TextFieldHost& host = host_of(state);
  const uint32_t highlight = check_rgba(state, 1);
  const uint32_t caret = check_rgba(state, 2);
  if (TabAwareTextEditor* field = host.field()) {
    field->setColour(juce::TextEditor::highlightColourId, rgba_colour(highlight));
    field->setColour(juce::CaretComponent::caretColourId, rgba_colour(caret));
  }
  return 0;
}

int select_all_text_field(lua_State* state) {
  if (TabAwareTextEditor* field = host_of(state).field()) field->selectAll();
  return 0;
}

int save_text_field_edit_state(lua_State* state) {
  const TabAwareTextEditor* field = host_of(state).field();
  if (!field) return 0;
  const juce::Range<int> selection = field->getHighlightedRegion();
  lua_pushinteger(state, selection.getStart());
  lua_pushinteger(state, selection.getEnd());
  lua_pushinteger(state, field->getCaretPosition());
  return 3;
}

int restore_text_field_edit_state(lua_State* state) {
  TextFieldHost& host = host_of(state);
  const int start = optional_index(state, 1);
  const int end = std::max(start, optional_index(state, 2));
  const int caret = optional_index(state, 3);
  TabAwareTextEditor* field = host.field();
  if (!field) return 0;
  field->setCaretPosition(caret);
  if (end > start) field->setHighlightedRegion({start, end});
  return 0;
}

int set_text_field_read_only(lua_State* state) {
  if (TabAwareTextEditor* field = host_of(state).field())
    field->setReadOnly(lua_toboolean(state, 1));
  return 0;
}
