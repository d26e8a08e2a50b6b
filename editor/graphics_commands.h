// Graphics command lists: script tables of drawing operations executed against one framework
// graphics context, and the cache of rendered text images that the text operation keeps.
#pragma once

#include <juce_graphics/juce_graphics.h>
#include <lua.hpp>

#include <map>
#include <string>
#include <tuple>

// Rendered text coverage images by text key, width, spacing, offset, layout flags and font object;
// an entry may hold no image (an earlier render gave none).
class TextImageCache {
 public:
  struct Key {
    std::string text_key;
    int width, spacing, offset, flags;
    const void* font;
    bool operator<(const Key& other) const {
      return std::tie(text_key, width, spacing, offset, flags, font) <
             std::tie(other.text_key, other.width, other.spacing, other.offset, other.flags,
                      other.font);
    }
  };

  // The bytes one editor's cache holds at most (pixels, keys and entries, so that entries
  // without an image count too): an entry that would pass it empties the cache first (scripts
  // choose the keys, and a new key each frame would grow it without end).
  static constexpr size_t kMostBytes = size_t{64} << 20;

  // Null when the key has no entry.
  juce::Image* find(const Key& key);
  void put(const Key& key, const juce::Image& image);
  size_t size() const { return images_.size(); }
  size_t bytes() const { return bytes_; }

 private:
  std::map<Key, juce::Image> images_;
  size_t bytes_ = 0;
};

// Executes the list on top of the stack, leaving the stack as it found it. Answers false on a
// script error, with the message then pushed on top. The graphics state is restored either way.
bool execute_command_list(lua_State* state, juce::Graphics& graphics, TextImageCache& cache);

// Opcodes of the list, by their names.
enum GraphicsOpcode {
  ClipRectangle = 0,
  EndClipSection = 10,
  ReduceClippingArea = 20,
  ExcludeRoundedRectangle = 30,
  DrawLine = 100,
  DottedHorizontalLine = 110,
  DottedVerticalLine = 120,
  SetPixel = 150,
  SetPixels = 160,
  DrawRectangle = 200,
  DrawRoundedRectangle = 210,
  DrawArc = 220,
  FillRectangle = 250,
  FillRectangleGradient = 251,
  FillRoundedRectangle = 260,
  FillRoundedRectangleGradient = 261,
  FillPieSegment = 270,
  DrawImage = 300,
  FillImageAlpha = 310,
  DrawText = 410,
  DrawArcRoundEnds = 500,
};
