// Font folders scanned through FreeType by their descriptors and kept in a bounded registry,
// FreeType's memory charged as a script's natives' is, face selection by family and style, and the conversion of unscaled outlines into glyph paths with their kerning
// pairs.
#include "editor/freetype_typeface.h"

#include "platform/files.h"
#include "script/runtime/script_allocations.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_OUTLINE_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct t_font_style_slot {
  std::string order;  // the file's path below the folder as reached: the lowest in order wins
  std::string path;   // where the file really is; empty: no file for this style
  dev_t device = 0;
  ino_t inode = 0;
  long face_index = 0;
};

struct t_font_family {
  t_font_style_slot slots[4];  // bold + 2 x italic
};

struct t_font_folder {
  FT_Library library = nullptr;
  FT_Face open_face = nullptr;
  std::string open_family;
  bool open_bold = false;
  bool open_italic = false;
  std::map<std::string, t_font_family> families;

  ~t_font_folder() {
    if (open_face) FT_Done_Face(open_face);
    if (library) FT_Done_Library(library);
  }
};

namespace {

constexpr juce::juce_wchar kHighestCharacter = 0xFFFF;
// The work a scan counts, in instructions: a folder entry looked at, a face whose tables FreeType
// reads.
constexpr std::size_t kEntryWork = 100;
constexpr std::size_t kFaceWork = 2000;

int style_slot(bool bold, bool italic) { return (bold ? 1 : 0) + (italic ? 2 : 0); }

bool is_font_file(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (!dot || dot == name) return false;
  const juce::String extension = juce::String(dot).toLowerCase();
  return extension == ".ttf" || extension == ".pfb" || extension == ".pcf";
}

class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  ~Descriptor() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

bool same_file(const struct stat& status, const t_font_style_slot& slot) {
  return status.st_dev == slot.device && status.st_ino == slot.inode;
}

// The program's own folders, named by the program: every file is read, nothing counted.
class AnyFontFile final : public FontScanRules {
 public:
  void count(std::size_t) override {}
  bool may_read(int) override { return true; }
};

// One folder's walk: folders opened below their parent's descriptor without following a link,
// font files opened, judged and read by their descriptors.
class FolderScan {
 public:
  FolderScan(t_font_folder& folder, FontScanRules& rules) : folder_(folder), rules_(rules) {}

  FontScan read(int root) {
    walk(root, "", 0);
    return result_;
  }

 private:
  void walk(int folder, const std::string& order, int depth) {
    walk_folder(folder, [&](int listing, const dirent& entry) {
      if (!counted()) return false;
      look_at(listing, entry, order + "/" + entry.d_name, depth);
      return result_ == FontScan::kRead;
    });
  }

  // False once the folder has more entries than a scan reads.
  bool counted() {
    if (++entries_ > kMostFontFolderEntries) result_ = FontScan::kTooManyEntries;
    rules_.count(kEntryWork);
    return result_ == FontScan::kRead;
  }

  void look_at(int folder, const dirent& entry, const std::string& order, int depth) {
    unsigned char type = entry.d_type;
    struct stat status;
    if (type == DT_UNKNOWN && fstatat(folder, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
      type = S_ISDIR(status.st_mode) ? DT_DIR : (S_ISLNK(status.st_mode) ? DT_LNK : DT_REG);
    if (type == DT_DIR) {
      if (depth >= kMostFontFolderDepth) {
        result_ = FontScan::kTooDeep;
        return;
      }
      const Descriptor below(
          openat(folder, entry.d_name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (below.get() >= 0) walk(below.get(), order, depth + 1);
    } else if ((type == DT_REG || type == DT_LNK) && is_font_file(entry.d_name)) {
      read_file(folder, entry.d_name, order);
    }
  }

  void read_file(int folder, const char* name, const std::string& order) {
    const Descriptor file(openat(folder, name, O_PATH | O_CLOEXEC));
    struct stat status;
    if (file.get() < 0 || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        !rules_.may_read(file.get()))
      return;
    const std::string opened = descriptor_name(file.get());
    t_font_style_slot place{order, descriptor_path(file.get()), status.st_dev, status.st_ino, 0};
    long count = 1;
    for (long index = 0; index < count; ++index) {
      if (index > 0 && !counted()) return;
      rules_.count(kFaceWork);
      FT_Face face = nullptr;
      if (FT_New_Face(folder_.library, opened.c_str(), index, &face) != 0) continue;
      if (index == 0) count = face->num_faces;
      place.face_index = index;
      add_face(face, place);
      FT_Done_Face(face);
    }
  }

  void add_face(FT_Face face, const t_font_style_slot& place) {
    if (!FT_IS_SCALABLE(face) || !face->family_name) return;
    const bool bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
    const bool italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    t_font_style_slot& slot = folder_.families[face->family_name].slots[style_slot(bold, italic)];
    if (slot.path.empty() || place.order < slot.order) slot = place;
  }

  t_font_folder& folder_;
  FontScanRules& rules_;
  std::size_t entries_ = 0;
  FontScan result_ = FontScan::kRead;
};

// FreeType takes its memory as a script's natives do: a folder a script's call reads stays
// charged to its state until the folder goes, and past the cap FreeType is told it has none.
void* charged_allocate(FT_Memory, long bytes) {
  return script_c_allocate(static_cast<std::size_t>(bytes));
}
void charged_free(FT_Memory, void* block) { script_c_free(block); }
void* charged_reallocate(FT_Memory, long, long bytes, void* block) {
  return script_c_reallocate(block, static_cast<std::size_t>(bytes));
}
FT_MemoryRec_ charged_memory{nullptr, charged_allocate, charged_free, charged_reallocate};

FT_Library new_charged_library() {
  FT_Library library = nullptr;
  if (FT_New_Library(&charged_memory, &library) != 0) return nullptr;
  FT_Add_Default_Modules(library);
  FT_Set_Default_Properties(library);
  return library;
}

// The folder opened as `root`, scanned under the rules: whole when the answer is kRead.
std::shared_ptr<t_font_folder> scanned_folder(int root, FontScanRules& rules, FontScan& result) {
  auto folder = std::make_shared<t_font_folder>();
  result = FontScan::kRead;
  folder->library = new_charged_library();
  if (!folder->library) return folder;
  if (root >= 0) result = FolderScan(*folder, rules).read(root);
  return folder;
}

// A typeface keeps its own folder past the folder's eviction from the registry; the program's own
// folders are never evicted (nothing reads them again).
struct t_kept_folder {
  std::shared_ptr<t_font_folder> folder;
  std::uint64_t used = 0;
  bool pinned = false;
};

struct t_folder_registry {
  std::mutex lock;
  std::map<std::string, t_kept_folder> folders;
  std::uint64_t uses = 0;
};

// The kept folder of that root, marked as used now; null when none is kept.
std::shared_ptr<t_font_folder> kept_folder(t_folder_registry& registry, const std::string& root) {
  const auto kept = registry.folders.find(root);
  if (kept == registry.folders.end()) return nullptr;
  kept->second.used = ++registry.uses;
  return kept->second.folder;
}

void keep_folder(t_folder_registry& registry, const std::string& root,
                 std::shared_ptr<t_font_folder> folder, bool pinned) {
  auto oldest = registry.folders.end();
  std::size_t evictable = 0;
  for (auto entry = registry.folders.begin(); entry != registry.folders.end(); ++entry) {
    if (entry->second.pinned) continue;
    ++evictable;
    if (oldest == registry.folders.end() || entry->second.used < oldest->second.used) oldest = entry;
  }
  if (!pinned && evictable >= kMostKeptFontFolders) registry.folders.erase(oldest);
  registry.folders[root] = {std::move(folder), ++registry.uses, pinned};
}

t_folder_registry& folder_registry() {
  static t_folder_registry registry;
  return registry;
}

// The folder fonts of that key draw from; one that draws nothing when no one read it (or it was
// evicted since).
std::shared_ptr<t_font_folder> folder_for(t_folder_registry& registry, const std::string& key) {
  static const std::shared_ptr<t_font_folder> unread = std::make_shared<t_font_folder>();
  std::shared_ptr<t_font_folder> kept = kept_folder(registry, key);
  return kept ? kept : unread;
}

// The file the scan judged, or none: its names may lead elsewhere since.
void open_slot(t_font_folder& folder, const t_font_style_slot& slot) {
  const Descriptor file(open(slot.path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat status;
  if (file.get() < 0 || fstat(file.get(), &status) != 0 || !same_file(status, slot)) return;
  if (FT_New_Face(folder.library, descriptor_name(file.get()).c_str(), slot.face_index,
                  &folder.open_face) != 0) {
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
  const auto entry = folder.families.find(name);
  if (entry == folder.families.end()) return nullptr;
  const int wanted = style_slot(bold, italic);
  for (int step = 0; step < 4; ++step) {
    const t_font_style_slot& slot = entry->second.slots[wanted ^ step];
    if (slot.path.empty()) continue;
    open_slot(folder, slot);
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

std::string font_folder_key(const std::string& root) {
  std::string key;
  for (const char c : root) key += c == '%' ? "%25" : (c == '|' ? "%7C" : std::string(1, c));
  return key;
}

namespace {

// Reads the folder into the registry unless it is kept already.
FontScan read_folder_once(int folder, const std::string& root, FontScanRules& rules, bool pinned) {
  t_folder_registry& registry = folder_registry();
  const std::lock_guard<std::mutex> guard(registry.lock);
  const std::string key = font_folder_key(root);
  if (kept_folder(registry, key)) return FontScan::kRead;
  FontScan result;
  std::shared_ptr<t_font_folder> scanned = scanned_folder(folder, rules, result);
  if (result == FontScan::kRead) keep_folder(registry, key, std::move(scanned), pinned);
  return result;
}

}  // namespace

FontScan read_font_folder(int folder, const std::string& root, FontScanRules& rules) {
  return read_folder_once(folder, root, rules, false);
}

void read_program_font_folder(const std::string& folder) {
  const Descriptor opened(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  AnyFontFile rules;
  read_folder_once(opened.get(), folder, rules, true);
}

FreetypeTypeface::FreetypeTypeface(const juce::Font& font)
    : folder_(nullptr), bold_(font.isBold()), italic_(font.isItalic()) {
  const juce::String name = font.getTypefaceName();
  family_ = name.fromFirstOccurrenceOf("|", false, false);
  t_folder_registry& registry = folder_registry();
  const std::lock_guard<std::mutex> guard(registry.lock);
  folder_ = folder_for(registry, name.upToFirstOccurrenceOf("|", false, false).toStdString());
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
