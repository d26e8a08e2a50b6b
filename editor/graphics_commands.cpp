// The command-list executor: operand reading that never raises for plain numbers, the drawing of
// each opcode, clip sections over the saved drawing states, and text rendered into coverage images.
// Reading functions may raise script errors and hold no C++ objects; drawing functions never raise.
#include "editor/graphics_commands.h"
#include "editor/juce_text.h"

#include "dsp/constants.h"
#include "editor/fonts.h"
#include "editor/image_files.h"
#include "editor/script_objects.h"
#include "script/runtime/script_failures.h"
#include "script/runtime/script_input_bounds.h"
#include "script/runtime/script_memory.h"
#include "script/runtime/script_natives.h"

#include <algorithm>
#include <cmath>

namespace {

// Operands beyond this are absurd for any target; bounding them keeps paths and integer steps
// finite.
constexpr double kOperandLimit = 1.0e7;
// No operation reads past its eighteenth item (the last gradient point of a rounded gradient).
constexpr int kMaxOperationItems = 18;
// Stack slots one operation needs: the list, the run, the operation, its items and two points.
constexpr int kStackNeeded = kMaxOperationItems + 8;
// Stack position of an operation table; its item k lies at kOperationSlot + k.
constexpr int kOperationSlot = 3;
constexpr double kOpacityPerAlpha = 0.003921569;
// Arcs repeat themselves past two turns; the framework steps arcs in fixed angle increments.
constexpr double kMaxSweep = 2.0 * kTwoPi;
// Text coverage images are never larger than this on a side.
constexpr int kMaxTextImageSide = 16384;
// Reading an operation's items and changing the drawing state, whatever it draws, and setting
// one pixel of a SetPixels run: each about this many instructions' work.
constexpr size_t kOperationInstructions = 64;
constexpr size_t kPixelInstructions = 8;
const char kListName[] = "paint list";
// A text key is copied once and compared with a few of the cache's keys.
constexpr size_t kKeyPasses = 4;

struct t_list_run {
  juce::Graphics* graphics;
  TextImageCache* cache;
  int depth;      // saved states of this list still on the context's stack
  int operation;  // position of the running operation in the list
  int count;      // items of the running operation on the stack
};

// Drawing state over the context's stack; a restore never reaches below the list's own save.
void save(t_list_run& run) {
  run.graphics->saveState();
  ++run.depth;
}

void restore(t_list_run& run) {
  run.graphics->restoreState();
  if (run.depth > 1) {
    --run.depth;
    return;
  }
  run.graphics->saveState();
}

double bounded(double value) {
  if (!std::isfinite(value)) return 0.0;
  return std::clamp(value, -kOperandLimit, kOperandLimit);
}

double real_item(lua_State* state, const t_list_run& run, int item) {
  if (item > run.count || lua_type(state, kOperationSlot + item) != LUA_TNUMBER) return 0.0;
  return bounded(lua_tonumber(state, kOperationSlot + item));
}

float float_item(lua_State* state, const t_list_run& run, int item) {
  return static_cast<float>(real_item(state, run, item));
}

int int_item(lua_State* state, const t_list_run& run, int item) {
  return static_cast<int>(real_item(state, run, item));
}

// Raises the standard type error for a present item that is not a number.
double optional_real_item(lua_State* state, const t_list_run& run, int item, double fallback) {
  if (item > run.count || lua_isnil(state, kOperationSlot + item)) return fallback;
  return bounded(luaL_checknumber(state, kOperationSlot + item));
}

juce::Colour colour_items(lua_State* state, const t_list_run& run, int first) {
  auto byte = [&](int item) { return static_cast<juce::uint8>(int_item(state, run, item) & 0xFF); };
  return juce::Colour(byte(first), byte(first + 1), byte(first + 2), byte(first + 3));
}

juce::Rectangle<float> rectangle_items(lua_State* state, const t_list_run& run) {
  return {float_item(state, run, 2), float_item(state, run, 3), float_item(state, run, 4),
          float_item(state, run, 5)};
}

// The image of a checked bitmap item; a bitmap object without image raises the opcode's error.
juce::Image* bitmap_item(lua_State* state, const t_list_run& run, int item, const char* name) {
  auto* object =
      static_cast<t_bitmap_object*>(luaL_checkudata(state, kOperationSlot + item, kBitmapMetatable));
  if (!object->image || !object->image->isValid()) {
    lua_pushfstring(state, "%s: invalid image provided at operation %d.", name, run.operation);
    lua_error(state);
  }
  return object->image;
}

void fill(t_list_run& run, juce::Rectangle<float> area, juce::Colour colour) {
  run.graphics->setColour(colour);
  run.graphics->fillRect(area);
}

// Clip sections ----------------------------------------------------------------------------------

void clip_rectangle(lua_State* state, t_list_run& run) {
  restore(run);
  save(run);
  run.graphics->reduceClipRegion(int_item(state, run, 2), int_item(state, run, 3),
                                 int_item(state, run, 4), int_item(state, run, 5));
}

void end_clip_section(t_list_run& run) {
  restore(run);
  restore(run);
}

// A section saves the state twice (its own and the one its end restores); each saved state
// holds a copy of the clip region, so the sections open at once are bounded. Raises past it.
void open_clip_section(lua_State* state, t_list_run& run) {
  check_script_input(state, kListName, kClipSectionsBound, (run.depth - 1) / 2 + 1);
  save(run);
  save(run);
}

void reduce_clipping_area(lua_State* state, t_list_run& run) {
  const juce::Image* image = bitmap_item(state, run, 2, "ReduceClippingArea");
  const int x = int_item(state, run, 3);
  const int y = int_item(state, run, 4);
  open_clip_section(state, run);
  run.graphics->reduceClipRegion(*image, juce::AffineTransform::translation(x, y));
}

void exclude_rounded_rectangle(lua_State* state, t_list_run& run) {
  const juce::Rectangle<float> hole = {
      static_cast<float>(int_item(state, run, 2)), static_cast<float>(int_item(state, run, 3)),
      static_cast<float>(int_item(state, run, 4)), static_cast<float>(int_item(state, run, 5))};
  const float corner = float_item(state, run, 6);
  open_clip_section(state, run);
  juce::Path outside;
  outside.setUsingNonZeroWinding(false);
  outside.addRectangle(run.graphics->getClipBounds().toFloat());
  if (corner > 0.0f)
    outside.addRoundedRectangle(hole, corner);
  else
    outside.addRectangle(hole);
  run.graphics->reduceClipRegion(outside);
}

// Lines and pixels -------------------------------------------------------------------------------

void draw_line(lua_State* state, t_list_run& run) {
  run.graphics->setColour(colour_items(state, run, 6));
  run.graphics->drawLine(float_item(state, run, 2), float_item(state, run, 3),
                         float_item(state, run, 4), float_item(state, run, 5),
                         std::max(0.0f, float_item(state, run, 10)));
}

long long floor_div(long long value, long long divisor) {
  const long long quotient = value / divisor;
  return quotient * divisor > value ? quotient - 1 : quotient;
}

// Runs of `on` pixels every on + off pixels, drawn only where they meet the clip, so a line of
// any length costs at most the clip's extent. A cycle that makes no progress draws nothing.
void dotted_line(lua_State* state, t_list_run& run, bool horizontal) {
  const long long x = int_item(state, run, 2);
  const long long y = int_item(state, run, 3);
  const long long length = int_item(state, run, 4);
  const long long on = int_item(state, run, 9);
  const long long period = on + int_item(state, run, 10);
  if (length <= 0 || on <= 0 || period <= 0) return;
  const juce::Rectangle<int> clip = run.graphics->getClipBounds();
  const long long cross = horizontal ? y : x;
  const long long cross_low = horizontal ? clip.getY() : clip.getX();
  if (cross < cross_low || cross >= cross_low + (horizontal ? clip.getHeight() : clip.getWidth()))
    return;
  const long long start = horizontal ? x : y;
  const long long low = (horizontal ? clip.getX() : clip.getY()) - start;
  const long long high = (horizontal ? clip.getRight() : clip.getBottom()) - start;
  const long long first = std::max(0LL, floor_div(low - on, period) + 1);
  const long long last = std::min(floor_div(length - 1, period), floor_div(high - 1, period));
  run.graphics->setColour(colour_items(state, run, 5));
  for (long long cycle = first; cycle <= last; ++cycle) {
    const long long begin = std::max(cycle * period, low);
    const long long end = std::min({cycle * period + on, length, high});
    if (end <= begin) continue;
    const int offset = static_cast<int>(start + begin);
    const int size = static_cast<int>(end - begin);
    if (horizontal)
      run.graphics->fillRect(offset, static_cast<int>(y), size, 1);
    else
      run.graphics->fillRect(static_cast<int>(x), offset, 1, size);
  }
}

void set_pixel(lua_State* state, t_list_run& run) {
  run.graphics->setColour(colour_items(state, run, 4));
  run.graphics->fillRect(int_item(state, run, 2), int_item(state, run, 3), 1, 1);
}

int integer_at(lua_State* state, int index) {
  return lua_type(state, index) == LUA_TNUMBER ? static_cast<int>(bounded(lua_tonumber(state, index)))
                                               : 0;
}

void set_pixels(lua_State* state, t_list_run& run) {
  const int points = kOperationSlot + 2;
  if (run.count < 2 || !lua_istable(state, points)) return;
  const int n = static_cast<int>(lua_objlen(state, points));
  run.graphics->setColour(colour_items(state, run, 3));
  for (int k = 1; k < n; k += 2) {
    count_native_work(state, kPixelInstructions);
    lua_rawgeti(state, points, k);
    lua_rawgeti(state, points, k + 1);
    run.graphics->fillRect(integer_at(state, -2), integer_at(state, -1), 1, 1);
    lua_pop(state, 2);
  }
}

// Rectangles -------------------------------------------------------------------------------------

void draw_rectangle(lua_State* state, t_list_run& run) {
  const juce::Rectangle<float> r = rectangle_items(state, run);
  const juce::Colour colour = colour_items(state, run, 6);
  const float t = float_item(state, run, 10);
  fill(run, {r.getX(), r.getY(), r.getWidth(), t}, colour);
  fill(run, {r.getX(), r.getY() + t, t, r.getHeight() - 2 * t}, colour);
  fill(run, {r.getRight() - t, r.getY() + t, t, r.getHeight() - 2 * t}, colour);
  fill(run, {r.getX(), r.getBottom() - t, r.getWidth(), t}, colour);
}

void draw_rounded_rectangle(lua_State* state, t_list_run& run) {
  const float corner = float_item(state, run, 11);
  if (corner <= 0.0f) {
    draw_rectangle(state, run);
    return;
  }
  const juce::Rectangle<float> r = rectangle_items(state, run);
  const float t = float_item(state, run, 10);
  const float inner_corner = std::max(corner - t / 2, 0.0f);
  juce::Path ring;
  ring.setUsingNonZeroWinding(false);
  ring.addRectangle(r);
  const juce::Rectangle<float> inner = r.reduced(t);
  if (inner_corner > 0.0f)
    ring.addRoundedRectangle(inner.getX(), inner.getY(), r.getWidth() - 2 * t,
                             r.getHeight() - 2 * t, inner_corner);
  else
    ring.addRectangle(r.getX() + t, r.getY() + t, r.getWidth() - 2 * t, r.getHeight() - 2 * t);
  const juce::Graphics::ScopedSaveState section(*run.graphics);
  run.graphics->reduceClipRegion(ring);
  run.graphics->setColour(colour_items(state, run, 6));
  run.graphics->fillRoundedRectangle(r, corner);
}

void fill_rectangle(lua_State* state, t_list_run& run) {
  fill(run, rectangle_items(state, run), colour_items(state, run, 6));
}

void fill_rounded_rectangle(lua_State* state, t_list_run& run) {
  const float corner = float_item(state, run, 10);
  if (corner <= 0.0f) {
    fill_rectangle(state, run);
    return;
  }
  run.graphics->setColour(colour_items(state, run, 6));
  run.graphics->fillRoundedRectangle(rectangle_items(state, run), corner);
}

// The plain values of a gradient fill, read before anything is drawn.
struct t_gradient_fill {
  float x, y, w, h, corner;
  double gx1, gy1, gx2, gy2;
};

void read_gradient(lua_State* state, const t_list_run& run, t_gradient_fill& out, int points) {
  out.x = float_item(state, run, 2);
  out.y = float_item(state, run, 3);
  out.w = float_item(state, run, 4);
  out.h = float_item(state, run, 5);
  out.gx1 = optional_real_item(state, run, points, out.x);
  out.gy1 = optional_real_item(state, run, points + 1, out.y);
  out.gx2 = optional_real_item(state, run, points + 2, out.x);
  out.gy2 = optional_real_item(state, run, points + 3, static_cast<double>(out.y) + out.h);
}

void paint_gradient(lua_State* state, t_list_run& run, const t_gradient_fill& fill_values,
                    bool rounded) {
  const juce::Colour first = colour_items(state, run, 6);
  const juce::Colour second = colour_items(state, run, 10);
  const juce::Point<float> from(static_cast<float>(fill_values.gx1),
                                static_cast<float>(fill_values.gy1));
  const juce::Point<float> to(static_cast<float>(fill_values.gx2),
                              static_cast<float>(fill_values.gy2));
  // A gradient of no length has no direction: it is its end colour everywhere.
  if (from == to)
    run.graphics->setColour(second);
  else
    run.graphics->setGradientFill(juce::ColourGradient(first, from, second, to, false));
  const juce::Rectangle<float> area(fill_values.x, fill_values.y, fill_values.w, fill_values.h);
  if (rounded)
    run.graphics->fillRoundedRectangle(area, fill_values.corner);
  else
    run.graphics->fillRect(area);
}

void fill_rectangle_gradient(lua_State* state, t_list_run& run) {
  t_gradient_fill values{};
  read_gradient(state, run, values, 14);
  paint_gradient(state, run, values, false);
}

void fill_rounded_rectangle_gradient(lua_State* state, t_list_run& run) {
  t_gradient_fill values{};
  read_gradient(state, run, values, 15);
  values.corner = float_item(state, run, 14);
  paint_gradient(state, run, values, true);
}

// Arcs and pies ----------------------------------------------------------------------------------

struct t_arc_angles {
  float from, to;
};

// Keeps the framework's fixed angle steps few and its angles exact enough to advance.
t_arc_angles bounded_angles(double from, double to) {
  const double start = std::fmod(from, kTwoPi);
  return {static_cast<float>(start),
          static_cast<float>(start + std::clamp(to - from, -kMaxSweep, kMaxSweep))};
}

void stroke_arc(lua_State* state, t_list_run& run, int thickness_item, int from_item,
                juce::PathStrokeType::EndCapStyle ends) {
  const juce::Rectangle<float> r = rectangle_items(state, run);
  const float t = std::max(0.0f, float_item(state, run, thickness_item));
  const t_arc_angles angles =
      bounded_angles(real_item(state, run, from_item), real_item(state, run, from_item + 1));
  juce::Path arc;
  arc.addArc(r.getX() + t / 2, r.getY() + t / 2, r.getWidth() - t, r.getHeight() - t, angles.from,
             angles.to, true);
  run.graphics->setColour(colour_items(state, run, 6));
  run.graphics->strokePath(arc, juce::PathStrokeType(t, juce::PathStrokeType::mitered, ends));
}

void fill_pie_segment(lua_State* state, t_list_run& run) {
  const juce::Rectangle<float> r = rectangle_items(state, run);
  const t_arc_angles angles = bounded_angles(real_item(state, run, 10), real_item(state, run, 11));
  juce::Path pie;
  pie.addPieSegment(r, angles.from, angles.to, 0.0f);
  run.graphics->setColour(colour_items(state, run, 6));
  run.graphics->fillPath(pie);
}

// Images -----------------------------------------------------------------------------------------

struct t_image_placement {
  int dx, dy, dw, dh, sx, sy, sw, sh;
};

t_image_placement placement_items(lua_State* state, const t_list_run& run) {
  return {int_item(state, run, 3), int_item(state, run, 4), int_item(state, run, 5),
          int_item(state, run, 6), int_item(state, run, 7), int_item(state, run, 8),
          int_item(state, run, 9), int_item(state, run, 10)};
}

void paint_image(t_list_run& run, const juce::Image& image, const t_image_placement& at,
                 bool through_alpha) {
  // No source area, or none left inside the bitmap, has nothing to scale.
  if (at.sw <= 0 || at.sh <= 0 || at.dw == 0 || at.dh == 0) return;
  if (!image.getBounds().intersects(juce::Rectangle<int>(at.sx, at.sy, at.sw, at.sh))) return;
  run.graphics->drawImage(image, at.dx, at.dy, at.dw, at.dh, at.sx, at.sy, at.sw, at.sh,
                          through_alpha);
}

void draw_image(lua_State* state, t_list_run& run) {
  const juce::Image* image = bitmap_item(state, run, 2, "DrawImage");
  const double opacity = real_item(state, run, 11) * kOpacityPerAlpha;
  run.graphics->setOpacity(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
  paint_image(run, *image, placement_items(state, run), false);
}

void fill_image_alpha(lua_State* state, t_list_run& run) {
  const juce::Image* image = bitmap_item(state, run, 2, "FillImageAlpha");
  run.graphics->setColour(colour_items(state, run, 11));
  paint_image(run, *image, placement_items(state, run), true);
}

// Text -------------------------------------------------------------------------------------------

struct t_text_request {
  int x, y;
  float width, spacing, offset, strength;
  int flags;
  const char* text;
  size_t length;
  const t_font_object* font;
  const char* key;
  size_t key_length;
  bool refresh;
};

void read_text_request(lua_State* state, const t_list_run& run, t_text_request& out) {
  out.x = int_item(state, run, 2);
  out.y = int_item(state, run, 3);
  out.width = float_item(state, run, 4);
  const int text_slot = kOperationSlot + 9;
  const bool has_text = run.count >= 9 && (lua_type(state, text_slot) == LUA_TSTRING ||
                                           lua_type(state, text_slot) == LUA_TNUMBER);
  out.text = has_text ? lua_tolstring(state, text_slot, &out.length) : nullptr;
  check_laid_out_text(state, "DrawText", out.length);
  out.flags = check_justification(state, kOperationSlot + 10);
  out.font = static_cast<const t_font_object*>(
      luaL_checkudata(state, kOperationSlot + 11, kFontMetatable));
  out.spacing = static_cast<float>(optional_real_item(state, run, 12, 0.0));
  out.offset = static_cast<float>(optional_real_item(state, run, 13, 0.0));
  out.strength = static_cast<float>(optional_real_item(state, run, 14, 1.0));
  out.key = nullptr;
  out.key_length = 0;
  if (run.count >= 15 && !lua_isnil(state, kOperationSlot + 15))
    out.key = luaL_checklstring(state, kOperationSlot + 15, &out.key_length);
  // The key is copied and compared with the cache's keys, as a text of its own.
  check_script_input(state, "DrawText", kLaidOutTextBound, out.key_length);
  count_native_bytes(state, out.key_length * kKeyPasses);
  out.refresh = run.count >= 16 && lua_toboolean(state, kOperationSlot + 16);
}

juce::Image render_text_image(lua_State* state, const juce::Font& font,
                              const t_text_request& request) {
  const juce::String text = juce_text({request.text, request.length});
  const float baseline = std::ceil(font.getAscent());
  juce::GlyphArrangement glyphs;
  layout_text(glyphs, font, text, 0.0f, baseline, request.width, request.flags, request.spacing);
  if (request.strength == -1.0f && request.offset >= 0.0f)
    layout_text(glyphs, font, text, request.offset, baseline, request.width, request.flags,
                request.spacing);
  const juce::Rectangle<float> box = glyphs.getBoundingBox(0, -1, true);
  if (box.getWidth() < 1.0f || box.getHeight() < 1.0f) return {};
  const double width = std::trunc(request.offset + box.getRight() + 0.5);
  const double height = std::trunc(box.getBottom() + 1.5);
  if (width < 1 || height < 1 || width > kMaxTextImageSide || height > kMaxTextImageSide) return {};
  // Charged while it is drawn (the cache that keeps it has a bound of its own), and drawn as a
  // pass over its pixels.
  const size_t bytes =
      image_bytes(juce::Image::SingleChannel, static_cast<int>(width), static_cast<int>(height));
  const ScriptMemoryCharge room(state, bytes);
  count_native_bytes(state, bytes);
  juce::Image image = checked_image(juce::Image::SingleChannel, static_cast<int>(width),
                                    static_cast<int>(height), true);
  juce::Graphics canvas(image);
  canvas.setColour(juce::Colours::white);
  glyphs.draw(canvas);
  if (request.strength > 0.0f && request.offset >= 0.0f) {
    if (request.offset != 0.0f) glyphs.moveRangeOfGlyphs(0, -1, request.offset, 0.0f);
    canvas.setColour(juce::Colours::white.withAlpha(std::min(request.strength, 1.0f)));
    glyphs.draw(canvas);
  }
  return image;
}

void paint_text(lua_State* state, t_list_run& run, const t_text_request& request) {
  if (!request.text || request.length == 0) return;
  const juce::Colour colour = colour_items(state, run, 5);
  const bool caching = request.key_length > 0;
  TextImageCache::Key key;
  if (caching)
    key = {std::string(request.key, request.key_length), static_cast<int>(request.width),
           static_cast<int>(request.spacing), static_cast<int>(request.offset), request.flags,
           request.font};
  const juce::Image* cached = caching ? run.cache->find(key) : nullptr;
  if (cached && cached->isValid() && !request.refresh) {
    run.graphics->setColour(colour);
    run.graphics->drawImageAt(*cached, request.x, request.y, true);
    return;
  }
  if (!request.font->font) return;
  const juce::Image image = render_text_image(state, *request.font->font, request);
  if (caching) run.cache->put(key, image);
  if (!image.isValid()) return;
  run.graphics->setColour(colour);
  run.graphics->drawImageAt(image, request.x, request.y, true);
}

void draw_text(lua_State* state, t_list_run& run) {
  t_text_request request{};
  read_text_request(state, run, request);
  paint_text(state, run, request);
}

// Executor ---------------------------------------------------------------------------------------

void run_operation(lua_State* state, t_list_run& run, int opcode) {
  switch (opcode) {
    case ClipRectangle: return clip_rectangle(state, run);
    case EndClipSection: return end_clip_section(run);
    case ReduceClippingArea: return reduce_clipping_area(state, run);
    case ExcludeRoundedRectangle: return exclude_rounded_rectangle(state, run);
    case DrawLine: return draw_line(state, run);
    case DottedHorizontalLine: return dotted_line(state, run, true);
    case DottedVerticalLine: return dotted_line(state, run, false);
    case SetPixel: return set_pixel(state, run);
    case SetPixels: return set_pixels(state, run);
    case DrawRectangle: return draw_rectangle(state, run);
    case DrawRoundedRectangle: return draw_rounded_rectangle(state, run);
    case DrawArc: return stroke_arc(state, run, 12, 10, juce::PathStrokeType::butt);
    case FillRectangle: return fill_rectangle(state, run);
    case FillRectangleGradient: return fill_rectangle_gradient(state, run);
    case FillRoundedRectangle: return fill_rounded_rectangle(state, run);
    case FillRoundedRectangleGradient: return fill_rounded_rectangle_gradient(state, run);
    case FillPieSegment: return fill_pie_segment(state, run);
    case DrawImage: return draw_image(state, run);
    case FillImageAlpha: return fill_image_alpha(state, run);
    case DrawText: return draw_text(state, run);
    case DrawArcRoundEnds: return stroke_arc(state, run, 10, 11, juce::PathStrokeType::rounded);
    default: return;
  }
}

// Arguments: the list and the run as light userdata. Items that are not tables are skipped.
// An operation may touch every pixel it may draw on, as 4 bytes each: counted for the time
// budget as a pass over them, so a long list on a big bitmap is stopped inside the list.
void count_operation(lua_State* state, const t_list_run& run) {
  const juce::Rectangle<int> clip = run.graphics->getClipBounds();
  count_native_work(state, kOperationInstructions);
  count_native_bytes(state, static_cast<size_t>(std::max(clip.getWidth(), 0)) *
                                static_cast<size_t>(std::max(clip.getHeight(), 0)) * 4);
}

int run_list(lua_State* state) {
  auto* run = static_cast<t_list_run*>(lua_touserdata(state, 2));
  if (!lua_istable(state, 1)) return 0;
  luaL_checkstack(state, kStackNeeded, "graphics command list");
  const size_t length = lua_objlen(state, 1);
  check_script_input(state, kListName, kPaintListBound, length);
  for (int i = 1; i <= static_cast<int>(length); ++i) {
    lua_rawgeti(state, 1, i);
    if (lua_istable(state, kOperationSlot)) {
      run->operation = i;
      run->count = std::min(static_cast<int>(lua_objlen(state, kOperationSlot)), kMaxOperationItems);
      for (int k = 1; k <= run->count; ++k) lua_rawgeti(state, kOperationSlot, k);
      count_operation(state, *run);
      run_operation(state, *run, int_item(state, *run, 1));
    }
    lua_settop(state, 2);
  }
  return 0;
}

}  // namespace

namespace {
// An entry's pixels, its key's text and the map's node: an entry without an image costs too.
size_t entry_bytes(const TextImageCache::Key& key, const juce::Image& image) {
  constexpr size_t kEntryBytes = 128;
  return image_bytes(image) + key.text_key.size() + kEntryBytes;
}
}  // namespace

void TextImageCache::put(const Key& key, const juce::Image& image) {
  const auto old = images_.find(key);
  if (old != images_.end()) {
    bytes_ -= entry_bytes(old->first, old->second);
    images_.erase(old);
  }
  if (bytes_ + entry_bytes(key, image) > kMostBytes) {
    images_.clear();
    bytes_ = 0;
  }
  images_[key] = image;
  bytes_ += entry_bytes(key, image);
}

juce::Image* TextImageCache::find(const Key& key) {
  const auto found = images_.find(key);
  return found == images_.end() ? nullptr : &found->second;
}

bool execute_command_list(lua_State* state, juce::Graphics& graphics, TextImageCache& cache) {
  t_list_run run{&graphics, &cache, 0, 0, 0};
  save(run);
  lua_pushcfunction(state, guarded_native<run_list>);
  lua_pushvalue(state, -2);
  lua_pushlightuserdata(state, &run);
  // A list's metatables may run script.
  const bool ran = call_script_within(state, 2, 0, kScriptCallbackBudgetSeconds) == 0;
  for (; run.depth > 0; --run.depth) graphics.restoreState();
  return ran;
}
