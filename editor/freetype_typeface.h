// Typefaces from the font files of a folder: a font named "folder|family" is drawn with the
// folder's file of that family and style, its glyph outlines converted through FreeType on demand.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <memory>
#include <string>

struct t_font_folder;
struct FT_Outline_;

// What a scan of a font folder may reach and how long it runs: its work is counted (count may
// end the scan by throwing), and each font file it opens is judged where it really lies.
class FontScanRules {
 public:
  virtual void count(std::size_t instructions) = 0;
  virtual bool may_read(int file) = 0;

 protected:
  ~FontScanRules() = default;
};

// A font folder is read to this depth below it and this many entries (files and folders of every
// kind); a larger one is not read at all.
inline constexpr int kMostFontFolderDepth = 16;
inline constexpr std::size_t kMostFontFolderEntries = 100000;

// The font folders the process keeps, those used last: the folders a script names one after
// another cannot grow it without end.
inline constexpr std::size_t kMostKeptFontFolders = 32;

enum class FontScan { kRead, kTooDeep, kTooManyEntries };

// The folder part of the typeface name of the fonts drawn from the folder at root: root with "%"
// and "|" written "%25" and "%7C", so that a name's first "|" ends its folder whatever the
// folder's real location holds.
std::string font_folder_key(const std::string& root);

// Makes the folder opened as `folder`, whose real location is `root`, one that fonts named
// font_folder_key(root) + "|family" draw from: read now under the rules unless it is still kept
// (the registry keeps the folders used last, at most kMostKeptFontFolders). Folder links inside
// are not followed; a file link is, to the file the rules judge. A folder past the limits is not
// kept.
FontScan read_font_folder(int folder, const std::string& root, FontScanRules& rules);
// The program's own font folder, named by the program (never by a script): read by that name
// now, whole and uncounted, unless it was before, and kept for the process.
void read_program_font_folder(const std::string& folder);

// The contours of an unscaled glyph outline as a path in units of `units` font units, y pointing
// down. False when a contour's points cannot be walked (its end out of order or out of range, a
// cubic control not followed by a second one and a point on the curve).
bool outline_to_path(const FT_Outline_& outline, float units, juce::Path& path);

class FreetypeTypeface : public juce::CustomTypeface {
 public:
  // The font's typeface name holds the folder's key before its first "|" and the family after
  // it. The typeface draws from a folder read before (read_font_folder), never from one it would
  // open by a name: a name whose folder no one read draws nothing.
  explicit FreetypeTypeface(const juce::Font& font);

  bool loadGlyphIfPossible(juce::juce_wchar character) override;

 private:
  std::shared_ptr<t_font_folder> folder_;
  juce::String family_;
  bool bold_;
  bool italic_;
};
