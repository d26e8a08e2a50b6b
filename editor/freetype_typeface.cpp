// Font folders scanned once per process through FreeType, face selection by family and style,
// and the conversion of unscaled outlines into glyph paths with their kerning pairs.
#include "editor/freetype_typeface.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct t_font_style_slot {
  std::string path;  // empty: no file for this style
  long face_index = 0;
};

struct t_font_family {
  std::string name;
  t_font_style_slot slots[4];  // bold + 2 x italic
};

struct t_font_folder {
  FT_Library library = nullptr;
  FT_Face open_face = nullptr;
  std::string open_family;
  bool open_bold = false;
  bool open_italic = false;
  std::vector<t_font_family> families;

  ~t_font_folder() {
    if (open_face) FT_Done_Face(open_face);
    if (library) FT_Done_FreeType(library);
  }
};

namespace {

constexpr juce::juce_wchar kHighestCharacter = 0xFFFF;

int style_slot(bool bold, bool italic) { return (bold ? 1 : 0) + (italic ? 2 : 0); }

bool is_font_file(const std::filesystem::path& path) {
  const juce::String extension = juce::String(path.extension().string()).toLowerCase();
  return extension == ".ttf" || extension == ".pfb" || extension == ".pcf";
}

t_font_family& family_named(t_font_folder& folder, const std::string& name) {
  for (t_font_family& family : folder.families)
    if (family.name == name) return family;
  folder.families.push_back({name, {}});
  return folder.families.back();
}

void add_face(t_font_folder& folder, FT_Face face, const std::string& path, long index) {
  if (!FT_IS_SCALABLE(face) || !face->family_name) return;
  t_font_family& family = family_named(folder, face->family_name);
  t_font_style_slot& slot = family.slots[style_slot((face->style_flags & FT_STYLE_FLAG_BOLD) != 0,
                                                    (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0)];
  if (slot.path.empty()) slot = {path, index};
}

void scan_file(t_font_folder& folder, const std::string& path) {
  long count = 1;
  for (long index = 0; index < count; ++index) {
    FT_Face face = nullptr;
    if (FT_New_Face(folder.library, path.c_str(), index, &face) != 0) continue;
    if (index == 0) count = face->num_faces;
    add_face(folder, face, path, index);
    FT_Done_Face(face);
  }
}

// A stable order of the files decides which one wins a style slot.
std::vector<std::string> font_files_under(const std::string& root) {
  std::vector<std::string> files;
  std::error_code error;
  if (!std::filesystem::is_directory(root, error)) return files;
  const auto options = std::filesystem::directory_options::skip_permission_denied;
  for (std::filesystem::recursive_directory_iterator it(root, options, error), end;
       !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error) && is_font_file(it->path())) files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::unique_ptr<t_font_folder> scan_folder(const std::string& root) {
  auto folder = std::make_unique<t_font_folder>();
  if (FT_Init_FreeType(&folder->library) != 0) {
    folder->library = nullptr;
    return folder;
  }
  for (const std::string& file : font_files_under(root)) scan_file(*folder, file);
  return folder;
}

struct t_folder_registry {
  std::mutex lock;
  std::map<std::string, std::unique_ptr<t_font_folder>> folders;
};

t_folder_registry& folder_registry() {
  static t_folder_registry registry;
  return registry;
}

t_font_folder& folder_for(t_folder_registry& registry, const std::string& root) {
  std::unique_ptr<t_font_folder>& folder = registry.folders[root];
  if (!folder) folder = scan_folder(root);
  return *folder;
}

void open_slot(t_font_folder& folder, const t_font_style_slot& slot) {
  if (FT_New_Face(folder.library, slot.path.c_str(), slot.face_index, &folder.open_face) != 0) {
    folder.open_face = nullptr;
    return;
  }
  if (FT_Select_Charmap(folder.open_face, FT_ENCODING_UNICODE) != 0 &&
      folder.open_face->num_charmaps > 0)
    FT_Set_Charmap(folder.open_face, folder.open_face->charmaps[0]);
}

// The folder's one open face, reopened when another family or style is asked for.
FT_Face select_face(t_font_folder& folder, const juce::String& family, bool bold, bool italic) {
  const std::string name = family.toStdString();
  if (folder.open_face && folder.open_family == name && folder.open_bold == bold &&
      folder.open_italic == italic)
    return folder.open_face;
  if (folder.open_face) FT_Done_Face(folder.open_face);
  folder.open_face = nullptr;
  folder.open_family = name;
  folder.open_bold = bold;
  folder.open_italic = italic;
  if (!folder.library) return nullptr;
  for (const t_font_family& entry : folder.families) {
    if (entry.name != name) continue;
    const int wanted = style_slot(bold, italic);
    for (int step = 0; step < 4; ++step) {
      const t_font_style_slot& slot = entry.slots[wanted ^ step];
      if (slot.path.empty()) continue;
      open_slot(folder, slot);
      break;
    }
    break;
  }
  return folder.open_face;
}

float units_per_height(FT_Face face) {
  return static_cast<float>(face->ascender - face->descender);
}

// Walks the contours of an outline into a path scaled by 1 / units, y pointing down.
class OutlineWalker {
 public:
  OutlineWalker(const FT_Outline& outline, float units) : outline_(outline), units_(units) {}

  bool walk(juce::Path& path) {
    int start = 0;
    for (int contour = 0; contour < outline_.n_contours; ++contour) {
      const int end = outline_.contours[contour];
      if (end < start || end >= outline_.n_points) return false;
      if (!walk_contour(path, start, end)) return false;
      start = end + 1;
    }
    return true;
  }

 private:
  juce::Point<float> point(int index) const {
    return {static_cast<float>(outline_.points[index].x) / units_,
            -static_cast<float>(outline_.points[index].y) / units_};
  }
  int tag(int index) const { return FT_CURVE_TAG(outline_.tags[index]); }

  bool walk_contour(juce::Path& path, int start, int end) {
    const int count = end - start + 1;
    auto at = [&](int k) { return start + k % count; };
    int k = 1;
    if (tag(start) == FT_CURVE_TAG_CONIC) {
      const juce::Point<float> last = point(end);
      path.startNewSubPath(tag(end) == FT_CURVE_TAG_ON ? last : (last + point(start)) * 0.5f);
      k = 0;
    } else {
      path.startNewSubPath(point(start));
    }
    for (; k < count; ++k) {
      const int here = at(k);
      if (tag(here) == FT_CURVE_TAG_ON) {
        path.lineTo(point(here));
      } else if (tag(here) == FT_CURVE_TAG_CONIC) {
        const int next = at(k + 1);
        if (tag(next) == FT_CURVE_TAG_CONIC) {
          path.quadraticTo(point(here), (point(here) + point(next)) * 0.5f);
        } else {
          path.quadraticTo(point(here), point(next));
          ++k;
        }
      } else {
        const int second = at(k + 1);
        const int target = at(k + 2);
        if (tag(second) != FT_CURVE_TAG_CUBIC || tag(target) != FT_CURVE_TAG_ON) return false;
        path.cubicTo(point(here), point(second), point(target));
        k += 2;
      }
    }
    path.closeSubPath();
    return true;
  }

  const FT_Outline& outline_;
  float units_;
};

}  // namespace

bool outline_to_path(const FT_Outline& outline, float units, juce::Path& path) {
  return OutlineWalker(outline, units).walk(path);
}

FreetypeTypeface::FreetypeTypeface(const juce::Font& font)
    : folder_(nullptr), bold_(font.isBold()), italic_(font.isItalic()) {
  const juce::String name = font.getTypefaceName();
  family_ = name.fromFirstOccurrenceOf("|", false, false);
  t_folder_registry& registry = folder_registry();
  const std::lock_guard<std::mutex> guard(registry.lock);
  folder_ = &folder_for(registry, name.upToFirstOccurrenceOf("|", false, false).toStdString());
  FT_Face face = select_face(*folder_, family_, bold_, italic_);
  if (face && units_per_height(face) > 0.0f)
    setCharacteristics(family_, static_cast<float>(face->ascender) / units_per_height(face), bold_,
                       italic_, ' ');
}

bool FreetypeTypeface::loadGlyphIfPossible(juce::juce_wchar character) {
  if (character > kHighestCharacter) return false;
  FT_Face face = select_face(*folder_, family_, bold_, italic_);
  if (!face || units_per_height(face) <= 0.0f) {
    // Without a face the text draws nothing: an empty glyph keeps the framework from drawing a
    // fallback font's glyph in its place.
    addGlyph(character, juce::Path(), 0.0f);
    return true;
  }
  const FT_UInt glyph = FT_Get_Char_Index(face, character);
  const FT_Int32 flags = FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM;
  if (FT_Load_Glyph(face, glyph, flags) != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
    return false;
  const float units = units_per_height(face);
  juce::Path path;
  if (!outline_to_path(face->glyph->outline, units, path)) return false;
  addGlyph(character, path, static_cast<float>(face->glyph->advance.x) / units);
  if (!FT_HAS_KERNING(face)) return true;
  FT_UInt other = 0;
  for (FT_ULong next = FT_Get_First_Char(face, &other); other != 0;
       next = FT_Get_Next_Char(face, next, &other)) {
    FT_Vector kerning;
    if (next <= kHighestCharacter &&
        FT_Get_Kerning(face, glyph, other, FT_KERNING_UNSCALED, &kerning) == 0 && kerning.x != 0)
      addKerningPair(character, static_cast<juce::juce_wchar>(next),
                     static_cast<float>(kerning.x) / units);
  }
  return true;
}
