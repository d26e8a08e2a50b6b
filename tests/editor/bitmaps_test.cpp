// Bitmaps made from raw rows, PNG and JPEG bytes and files, saved over old files, cropped, drawn
// on at every scale, cached between editors, and their methods; sizes, bad data and corrupt
// pictures give the script errors, never a crash.
#include "tests/editor/editor_rig.h"

#include "editor/bitmaps.h"
#include "editor/image_files.h"
#include "editor/lua_component.h"
#include "tests/support/test_environment.h"
#include "script/runtime/script_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Binary mode keeps the bytes as they are. A file that can't be opened gives an empty string, so
// callers check the size before looking inside.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test its own editor, whose Lua state the chunks run in, and one picture file in the
// data folder. Globals set by one chunk stay for the next chunk of the same test.
class Bitmaps : public testing::Test {
 protected:
  void SetUp() override {
    editor = std::make_unique<LuaComponent>(nullptr, nullptr, "callbacks = {}", 64, 64);
    ASSERT_NE(editor->scriptState(), nullptr);
    // Chunks can name the file as the global path, with no quoting of the real path.
    lua_pushstring(editor->scriptState(), path.c_str());
    lua_setglobal(editor->scriptState(), "path");
  }
  void TearDown() override {
    editor.reset();
    // Many tests never write the file; removing a missing one is not an error.
    std::filesystem::remove(path);
  }
  // The error text, empty when the chunk ran.
  std::string run(const std::string& chunk) {
    lua_State* state = editor->scriptState();
    if (luaL_dostring(state, chunk.c_str()) == 0) return "";
    std::string message = lua_tostring(state, -1);
    // The message is popped so that repeated failing chunks leave the stack balanced; it was
    // copied into a string first because Lua may free its own.
    lua_pop(state, 1);
    // Cuts the position Lua puts before a message, up to the first ": ", so that '[string
    // "..."]:1: Image is too large!' becomes "Image is too large!". A message with no ": ", such
    // as Lua's "not enough memory", is kept whole. One with its own ": ", such as cropBitmap's,
    // stays whole only because a position precedes it.
    return message.substr(message.find(": ") == std::string::npos ? 0 : message.find(": ") + 2);
  }
  std::string text(const std::string& expression) {
    return script_text(editor->scriptState(), expression);
  }
  void setBytes(const char* name, const std::string& bytes) {
    // The length is passed because picture bytes contain zeros, at which lua_pushstring would
    // stop.
    lua_pushlstring(editor->scriptState(), bytes.data(), bytes.size());
    lua_setglobal(editor->scriptState(), name);
  }

  std::unique_ptr<LuaComponent> editor;
  // The process id keeps test runs going on at the same time off each other's file. The
  // initialiser runs before SetUp, which hands the path to Lua.
  std::string path = script_data_file("kestrel_bitmap_" + std::to_string(getpid()) + ".png");
};

TEST_F(Bitmaps, CreatedFromRawRowsOfEachFormat) {
  // Lua reads \255 as one byte, so these are 2 * 1 * 4 = 8 bytes; the next call is one short.
  ASSERT_EQ(run("b = platformGUI.createBitmap(2, 1, 'rgba', string.rep('\\255', 8))"), "");
  EXPECT_EQ(text("b:PixelFormat() .. b:Width() .. b:Height()"), "rgba21");
  EXPECT_EQ(run("platformGUI.createBitmap(2, 1, 'rgba', string.rep('\\255', 7))"),
            "Data size is 7, expected 8 (width * height * 4 byte per pixel)");
  // A single bitmap takes one byte per pixel, 3 * 2 = 6 here, with rows packed one after the
  // other. Pixel (2, 1) must therefore be the sixth byte, even if the image pads its lines in
  // memory.
  ASSERT_EQ(run("s = platformGUI.createBitmap(3, 2, 'single', '\\1\\2\\3\\4\\5\\6')"
                " platformGUI.savePNGFile(s, path)"),
            "");
  const juce::Image single = juce::ImageFileFormat::loadFrom(juce::File(path));
  ASSERT_TRUE(single.isValid());
  EXPECT_EQ(single.getPixelAt(0, 0).getAlpha(), 1);
  EXPECT_EQ(single.getPixelAt(2, 1).getAlpha(), 6);
  // The sides just outside the range, a negative one, and 0/0. That last one is NaN, which
  // compares false with every number, so a check that only asks whether a side is too small or too
  // large would let it through.
  for (const char* chunk :
       {"platformGUI.createBitmap(0, 4, 'rgb')", "platformGUI.createBitmap(4, 16385, 'rgb')",
        "platformGUI.createBitmap(-1, 4, 'rgb')", "platformGUI.createBitmap(0/0, 4, 'rgb')"})
    EXPECT_EQ(run(chunk), "Bitmap sides must be between 1 and 16384.") << chunk;
  EXPECT_NE(run("platformGUI.createBitmap(2, 2, 'rgb16')"), "");
}

TEST_F(Bitmaps, PngSavedOverAnOldFileReplacesItAndLoadsBack) {
  // The old file is longer than the new picture. If the save only wrote over its beginning, the
  // size would stay 5000 and the check below would fail. The temporary stream closes at the end of
  // the statement, so the bytes are on disk before the save.
  std::ofstream(path) << std::string(5000, 'x');
  ASSERT_EQ(run("b = platformGUI.createBitmap(2, 1, 'rgba', '\\255\\0\\0\\255\\0\\0\\128\\128')"
                " saved = platformGUI.savePNGFile(b, path)"),
            "");
  EXPECT_EQ(text("saved"), "true");
  const std::string bytes = file_bytes(path);
  ASSERT_GT(bytes.size(), 8u);
  // Byte 0 of a PNG signature is 0x89; the letters follow it.
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  EXPECT_LT(bytes.size(), 5000u);
  ASSERT_EQ(run("f = platformGUI.loadPNGFile(path)"), "");
  EXPECT_EQ(text("f:PixelFormat() .. f:Width()"), "rgba2");
  setBytes("png", bytes);
  ASSERT_EQ(run("p = platformGUI.loadPNGString(png)"), "");
  EXPECT_EQ(text("p:Height()"), "1");
  // A save that can't open its file answers false instead of raising, unlike a load.
  EXPECT_EQ(text("platformGUI.savePNGFile(b, [[" + script_data_file("no/such/folder/x.png") +
                 "]])"),
            "false");
}

TEST_F(Bitmaps, JpegBytesLoadAsRgb) {
  juce::Image image(juce::Image::RGB, 5, 3, true);
  image.clear(image.getBounds(), juce::Colours::orange);
  juce::MemoryOutputStream stream;
  ASSERT_TRUE(juce::JPEGImageFormat().writeImageToStream(image, stream));
  setBytes("jpeg", std::string(static_cast<const char*>(stream.getData()), stream.getDataSize()));
  // loadPNGString takes JPEG bytes too; a JPEG has no alpha, so the format is rgb.
  ASSERT_EQ(run("j = platformGUI.loadPNGString(jpeg)"), "");
  EXPECT_EQ(text("j:PixelFormat() .. j:Width() .. j:Height()"), "rgb53");
}

// A PNG signature and IHDR chunk of the given size, then nothing of a picture.
std::string png_header(uint32_t width, uint32_t height) {
  // The length 16 is given because the literal holds zero bytes: 8 of signature, 4 of chunk length
  // (13) and 4 of chunk type.
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  // PNG stores the sides with the high byte first: 16385 becomes 00 00 40 01.
  for (uint32_t side : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(side >> shift);
  // Bit depth 8 and colour type 6 (RGBA), then three zero fields. The 64 zeros stand where the
  // checksum and the picture data would be, so a header with a permitted size still can't be
  // decoded.
  return bytes + std::string("\x08\x06\0\0\0", 5) + std::string(64, '\0');
}

TEST_F(Bitmaps, CorruptEmptyAndOversizePicturesRaise) {
  // The size has to be judged from the header, before pixels are allocated: 100000 by 100000 at 4
  // bytes would be 40 GB. A 4 by 4 header passes that check and fails in decoding. The first JPEG
  // row has a frame header with both sides 0x5000 = 20480, past 16384; the second ends in the
  // middle of a marker, where a search for the frame header must stop at the end of the data.
  const struct {
    std::string bytes;
    const char* message;
  } cases[] = {{"no picture", "Provided PNG data is not valid."},
               {"", "Provided PNG data is not valid."},
               {png_header(0, 10), "Provided PNG data is not valid."},
               {png_header(16385, 1), "Image is too large!"},
               {png_header(100000, 100000), "Image is too large!"},
               {png_header(4, 4), "Provided PNG data is not valid."},
               {std::string("\xff\xd8\xff\xc0\0\x11\x08\x50\0\x50\0", 11), "Image is too large!"},
               {std::string("\xff\xd8\xff\xe0\0\x02\xff", 7), "Provided PNG data is not valid."}};
  for (const auto& c : cases) {
    // The bytes are unreadable in a failure report, so the report below gives their count.
    setBytes("data", c.bytes);
    EXPECT_EQ(run("platformGUI.loadPNGString(data)"), c.message) << c.bytes.size() << " bytes";
  }
  // A missing file in the data folder is reported as not opened, while one outside the
  // instrument's folders is refused for its place.
  const std::string missing = script_data_file("no/such/file.png");
  EXPECT_EQ(run("platformGUI.loadPNGFile([[" + missing + "]])"),
            "Could not open PNG file: " + missing);
  EXPECT_NE(run("platformGUI.loadPNGFile('/no/such/file.png')")
                .find("/no/such/file.png: outside the instrument's folders"),
            std::string::npos);
  std::ofstream(path) << "not a png";
  EXPECT_EQ(run("platformGUI.loadPNGFile(path)"), "PNG file " + path + " is not valid.");
}

// A picture saved or loaded through a link is judged where the link lies or leads: a dangling
// link in the data folder and a folder link with ".." after it reach nothing outside.
TEST_F(Bitmaps, PicturesThroughLinksReachNothingOutside) {
  namespace fs = std::filesystem;
  const TemporaryFolder outside;
  fs::create_directories(outside.path() / "inner");
  // The picture exists, so the load below can't fail merely because nothing is there.
  std::ofstream(outside.path() / "picture.png") << "not read";
  const fs::path data = fs::path(path).parent_path();
  const std::string own = std::to_string(getpid());
  const fs::path dangling = data / ("dangling_" + own), folder = data / ("folder_" + own);
  // The target does not exist, so a check that follows the link finds nothing, yet writing through
  // it would create planted.png outside.
  fs::create_symlink(outside.path() / "planted.png", dangling);
  // The system resolves folder/.. to the parent of the link's target, which is the outside folder.
  // Collapsing ".." in the text of the path would give the data folder instead and let the picture
  // through.
  fs::create_symlink(outside.path() / "inner", folder);
  const struct {
    std::string chunk;
    const char* error;
  } rows[] = {
      {"platformGUI.savePNGFile(b, [[" + dangling.string() + "]])", "write only in the data folder"},
      {"platformGUI.savePNGFile(b, [[" + folder.string() + "/../planted.png]])",
       "write only in the data folder"},
      {"platformGUI.loadPNGFile([[" + folder.string() + "/../picture.png]])",
       "outside the instrument's folders"},
  };
  ASSERT_EQ(run("b = platformGUI.createBitmap(2, 1, 'rgb')"), "");
  for (const auto& row : rows)
    EXPECT_NE(run(row.chunk).find(row.error), std::string::npos) << row.chunk;
  // The error alone is not enough: the file must not have been created before the refusal either.
  EXPECT_FALSE(fs::exists(outside.path() / "planted.png"));
  // remove deletes the link itself, not what it leads to. TearDown clears only path, so the links
  // go here.
  fs::remove(dangling);
  fs::remove(folder);
}

TEST_F(Bitmaps, AlphaChannelMethods) {
  // Copies are taken before the first inversion, after it and after the second. The fourth byte is
  // the alpha, 40, so the inverted copy holds 255 - 40 = 215 and the last one 40 again.
  ASSERT_EQ(run("b = platformGUI.createBitmap(1, 1, 'rgba', '\\10\\20\\30\\40')"
                " a = b:CopyAlphaChannel() b:InvertAlphaChannel() i = b:CopyAlphaChannel()"
                " b:InvertAlphaChannel() r = b:CopyAlphaChannel()"
                " platformGUI.savePNGFile(a, path)"),
            "");
  EXPECT_EQ(text("a:PixelFormat()"), "single");
  EXPECT_EQ(juce::ImageFileFormat::loadFrom(juce::File(path)).getPixelAt(0, 0).getAlpha(), 40);
  // The value 215 also shows that a copy has its own pixels: by now b has been inverted back to
  // 40, and a shared channel would follow it.
  ASSERT_EQ(run("platformGUI.savePNGFile(i, path)"), "");
  EXPECT_EQ(juce::ImageFileFormat::loadFrom(juce::File(path)).getPixelAt(0, 0).getAlpha(), 215);
  ASSERT_EQ(run("platformGUI.savePNGFile(r, path)"), "");
  EXPECT_EQ(juce::ImageFileFormat::loadFrom(juce::File(path)).getPixelAt(0, 0).getAlpha(), 40);
  EXPECT_EQ(run("platformGUI.createBitmap(1, 1, 'rgb'):InvertAlphaChannel()"),
            "Image has no alpha channel.");
  EXPECT_EQ(run("platformGUI.createBitmap(1, 1, 'rgb'):CopyAlphaChannel()"),
            "Image has no alpha channel.");
  EXPECT_EQ(text("platformGUI.createBitmap(2, 3, 'rgb'):Clone():Height()"), "3");
}

TEST_F(Bitmaps, OnlyMadeBitmapsAreEditable) {
  juce::Image red(juce::Image::ARGB, 2, 2, true);
  red.clear(red.getBounds(), juce::Colours::red);
  juce::MemoryBlock png;
  // The PNG is made in memory, so the bitmap comes from loadPNGString with no file involved.
  ASSERT_TRUE(encode_png(red, png));
  setBytes("png", std::string(static_cast<const char*>(png.getData()), png.getSize()));
  ASSERT_EQ(run("loaded = platformGUI.loadPNGString(png) made = platformGUI.createBitmap(1, 1, 'rgb')"
                " copy = loaded:Clone()"),
            "");
  EXPECT_EQ(text("made:Editable()"), "true");
  EXPECT_EQ(text("loaded:Editable()"), "false");
  EXPECT_EQ(run("loaded:Clear()"), "image:Clear() can only be called on editable images.");
  // The mark belongs to the bitmap and not to its picture: a clone of a loaded, read-only bitmap
  // can be edited.
  EXPECT_EQ(text("copy:Editable()"), "true");
  EXPECT_EQ(run("copy:Clear()"), "");
  // The list is empty, so nothing would be drawn; the target is refused all the same.
  EXPECT_NE(run("platformGUI.renderGCOnBitmap({}, loaded)")
                .find("Expected editable bitmap object created with createBitmap."),
            std::string::npos);
}

TEST_F(Bitmaps, CropFindsTheVisiblePixels) {
  // The dot is one opaque pixel at (5, 7), on an otherwise clear bitmap.
  ASSERT_EQ(run("clear = platformGUI.createBitmap(9, 9, 'rgba')"
                " dot = platformGUI.createBitmap(9, 9, 'rgba')"
                " platformGUI.renderGCOnBitmap({{251, 5, 7, 1, 1, 9, 9, 9, 255, 9, 9, 9, 255}}, dot)"),
            "");
  // select('#') counts the values returned: a bitmap with nothing visible gives none at all, where
  // a single nil would count as 1.
  EXPECT_EQ(text("select('#', platformGUI.cropBitmap(clear))"), "0");
  // After the cropped bitmap come the x, y, width and height of the visible part within the
  // original.
  EXPECT_EQ(text("table.concat({select(2, platformGUI.cropBitmap(dot))}, ',')"), "5,7,1,1");
  EXPECT_EQ(text("platformGUI.cropBitmap(dot):Width()"), "1");
  EXPECT_EQ(text("platformGUI.cropBitmap(dot):Editable()"), "true");
  EXPECT_EQ(run("platformGUI.cropBitmap(platformGUI.createBitmap(2, 2, 'rgb'))"),
            "cropBitmap: bitmap must be in RGBA format.");
}

TEST_F(Bitmaps, RenderingAtEachScaleFillsTheBitmap) {
  const struct {
    const char* scale;
    const char* filter_and_gamma;
  } cases[] = {{"1", ""}, {"0.5", ""}, {"0.25", ""}, {"2", ""}, {"3", ", 'mitchell', 2.2"}};
  for (const auto& c : cases) {
    const std::string scale = c.scale;
    // The rectangle is given in unscaled units, so its side is 8 / scale plus one to reach past
    // the edge: at 0.5 it is 17 units, or 8.5 pixels, and at 3 about 3.67 units, or 11 pixels.
    ASSERT_EQ(run("b = platformGUI.createBitmap(8, 8, 'rgba') local w = 8 / " + scale +
                  " platformGUI.renderGCOnBitmap({{251, 0, 0, w + 1, w + 1, 40, 80, 120, 255, 40, "
                  "80, 120, 255}}, b, " + scale + c.filter_and_gamma +
                  ") platformGUI.savePNGFile(b, path)"),
              "")
        << scale;
    const juce::Colour middle = juce::ImageFileFormat::loadFrom(juce::File(path)).getPixelAt(4, 4);
    EXPECT_EQ(middle.getAlpha(), 255) << scale;
    // Blue may be off by one step from rounding in the filtering and gamma conversion.
    EXPECT_NEAR(middle.getBlue(), 120, 1) << scale;
  }
  // At a scale of 0 no drawing size exists, and at 1e-9 the 8 pixels would stand for 8e9 units a
  // side. Both must raise, whatever the message.
  EXPECT_NE(run("platformGUI.renderGCOnBitmap({}, b, 0)"), "");
  EXPECT_NE(run("platformGUI.renderGCOnBitmap({}, b, 1e-9)"), "");
  EXPECT_NE(run("platformGUI.renderGCOnBitmap({{251, 0, 0, 8, 8, 1, 2, 3, 4, 5, 6, 7, 8, 'top'}}, b, 2)"),
            "");
}

TEST_F(Bitmaps, TheCacheKeepsBitmapsAndTheirEditableMarkAcrossEditors) {
  // A name never entered gives no values, while one entered with nil gives nil, its second value
  // and true. A script can thus tell a remembered nil from an unknown name.
  EXPECT_EQ(text("select('#', platformGUI.getCachedBitmap('kestrel never cached'))"), "0");
  ASSERT_EQ(run("platformGUI.addCachedBitmap('kestrel empty', nil, 't')"), "");
  EXPECT_EQ(text("table.concat({tostring(select(1, platformGUI.getCachedBitmap('kestrel empty'))),"
                 " select(2, platformGUI.getCachedBitmap('kestrel empty')),"
                 " tostring(select(3, platformGUI.getCachedBitmap('kestrel empty')))}, ',')"),
            "nil,t,true");
  // The collection frees the first editor's own reference, so the bitmap survives only if the
  // cache holds it.
  ASSERT_EQ(run("platformGUI.addCachedBitmap('kestrel made', platformGUI.createBitmap(3, 1, 'rgb'))"
                " collectgarbage('collect')"),
            "");
  // The second editor has its own Lua state, so the bitmap can reach it only through the cache,
  // and the editable mark has to come along.
  LuaComponent other(nullptr, nullptr, "callbacks = {}", 64, 64);
  lua_State* state = other.scriptState();
  ASSERT_EQ(luaL_dostring(state, "local b = platformGUI.getCachedBitmap('kestrel made')"
                                 " return b:Width(), b:Editable()"),
            0);
  EXPECT_EQ(lua_tointeger(state, -2), 3);
  EXPECT_TRUE(lua_toboolean(state, -1));
}

// A bitmap's pixels count against the editor state's memory cap (256 MB) as Lua's own memory
// does: bitmaps kept past it are Lua's memory error (they were held outside the cap: 100 of
// 64 MB went through, and a loop of them held 5 GB), garbage ones are collected rather than
// refused, and each method that makes pixels is charged for them.
TEST_F(Bitmaps, PixelsAreChargedToTheEditorsMemoryCap) {
  lua_State* state = editor->scriptState();
  // The bitmap sizes below are chosen for this cap: 4096 * 4096 * 4 bytes are 64 MB, so a loop
  // keeping 100 of them must fail within the first few.
  ASSERT_EQ(script_memory_cap(state), kScriptMemoryCapBytes);
  // The baseline for the check that a failed chunk leaves nothing charged.
  const std::size_t before = script_memory_used(state);
  const char* kept[] = {
      "kept = {} for i = 1, 100 do kept[i] = platformGUI.createBitmap(4096, 4096, 'rgba') end",
      "kept = {platformGUI.createBitmap(16384, 16384, 'rgba')}",
      "local b = platformGUI.createBitmap(4096, 4096, 'rgba') kept = {} "
      "for i = 1, 100 do kept[i] = b:Clone() end",
      "local b = platformGUI.createBitmap(8192, 8192, 'rgba') kept = {} "
      "for i = 1, 100 do kept[i] = b:CopyAlphaChannel() end",
      "kept = {} for i = 1, 100 do kept[i] = platformGUI.createBitmap(2048, 8192, 'rgba') "
      "platformGUI.renderGCOnBitmap({}, kept[i], 0.5) end",
  };
  for (const char* chunk : kept) {
    EXPECT_EQ(run(chunk), "not enough memory") << chunk;
    EXPECT_LE(script_memory_used(state), kScriptMemoryCapBytes) << chunk;
    // kept is a global, so what a failed chunk stored outlives its error. Clearing it gives the
    // next chunk the whole cap again.
    ASSERT_EQ(run("kept = nil collectgarbage()"), "");
    // The 1 MB of slack allows for Lua's own growth; one 64 MB bitmap still charged would exceed
    // it.
    EXPECT_LT(script_memory_used(state), before + (std::size_t{1} << 20)) << chunk;
  }
  // Twelve bitmaps of 64 MB make 768 MB, three times the cap, but each is garbage once its turn of
  // the loop ends. The charge has to trigger collection before it refuses.
  EXPECT_EQ(run("for i = 1, 12 do local b = platformGUI.createBitmap(4096, 4096, 'rgba') end"), "");
  EXPECT_LE(script_memory_used(state), kScriptMemoryCapBytes);
}

// The per-pixel methods count their work as the string library's natives do, a pass over a
// 4 MB bitmap as about 130 000 instructions, so the time budget stops a loop of them inside a
// call (they counted none: 1,200 clears of a 512 MB bitmap held the editor's idle call 60 s).
TEST_F(Bitmaps, PerPixelWorkCountsAgainstTheBudget) {
  // 1024 * 1024 * 4 bytes are 4 MB. b is a global because each pass below runs as its own chunk.
  ASSERT_EQ(run("b = platformGUI.createBitmap(1024, 1024, 'rgba')"
                " platformGUI.renderGCOnBitmap({{251, 5, 7, 1, 1, 9, 9, 9, 255, 9, 9, 9, 255}}, b)"),
            "");
  const char* passes[] = {"b:Clear()", "b:InvertAlphaChannel()", "b:CopyAlphaChannel()",
                          "b:Clone()", "platformGUI.cropBitmap(b)",
                          "platformGUI.createBitmap(1024, 1024, 'rgba', string.rep('a', 2^22))",
                          // 20 fills of a 256 kB bitmap: a pass over 5 MB.
                          "local s = platformGUI.createBitmap(256, 256, 'rgba') local list = {} "
                          "for i = 1, 20 do list[i] = {251, 0, 0, 256, 256, 1, 2, 3, 255, 1, 2, 3, "
                          "255} end platformGUI.renderGCOnBitmap(list, s)"};
  // About 13 looks of the budget; before, none (the call itself is a few instructions).
  constexpr int kLeastLooks = 10;
  for (const char* pass : passes) {
    std::string error;
    // By the figures above, 130 000 instructions in 13 looks is one look per 10 000, so a pass of
    // 4 MB clears the bound of 10 with some margin.
    EXPECT_GE(count_budget_looks(editor->scriptState(), pass, &error), kLeastLooks) << pass;
    // A pass that failed would not have done its work, so its count would mean nothing.
    EXPECT_EQ(error, "") << pass;
  }
}

// The named cache shared by every editor holds at most kBitmapCacheBytes of pixels: a name
// that replaces its entry gives the old pixels back, and an entry past the bound is refused
// (the cache kept every bitmap ever entered for the process's life).
TEST_F(Bitmaps, TheCacheIsBounded) {
  // Each bitmap takes 4096 * 2048 * 4 bytes = 32 MB. Eight under one name would add up to 256 MB,
  // twice the bound, if replacing an entry did not give back the old pixels.
  ASSERT_EQ(run("for i = 1, 8 do platformGUI.addCachedBitmap('kestrel bounded', "
                "platformGUI.createBitmap(4096, 2048, 'rgba')) collectgarbage() end"),
            "");
  // The entry from the loop above still holds 32 MB, which leaves room for at most three new names
  // before the 128 MB are full.
  EXPECT_EQ(run("for i = 1, 8 do platformGUI.addCachedBitmap('kestrel bounded ' .. i, "
                "platformGUI.createBitmap(4096, 2048, 'rgba')) collectgarbage() end"),
            "addCachedBitmap: the bitmap cache holds at most 128 MB.");
  // Entering nil under a name frees its pixels, so a bitmap of the same size fits again. This also
  // shows that the refused entry took up no room.
  EXPECT_EQ(run("platformGUI.addCachedBitmap('kestrel bounded', nil) "
                "platformGUI.addCachedBitmap('kestrel bounded 9', "
                "platformGUI.createBitmap(4096, 2048, 'rgba'))"),
            "");
  // The cache outlives this editor and is shared with the other tests in the process, so its
  // pixels are given back here. Names that were refused can be set to nil as well.
  ASSERT_EQ(run("for i = 1, 9 do platformGUI.addCachedBitmap('kestrel bounded ' .. i, nil) end"), "");
}

}  // namespace
