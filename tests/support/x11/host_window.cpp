// The parent window and its readings: the root window's image under the window, since the
// virtual display keeps no backing store for children.
#include "tests/support/x11/host_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <png.h>

#include <vector>

// Opens the default display, puts a black parent window at the screen's top left corner and reads
// back what appears there. Because the window starts at 0,0, its coordinates are also those of the
// root image that capture reads and of the pointer moves. Xlib queues requests, so the methods
// synchronise to have the server carry them out. Construction and destruction cope with a display
// that did not open; the other methods need an open one.
HostWindow::HostWindow(int width, int height) : display_(XOpenDisplay(nullptr)) {
  if (!display_) return;
  const int screen = DefaultScreen(display_);
  window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, width, height, 0,
                                BlackPixel(display_, screen), BlackPixel(display_, screen));
  XMapWindow(display_, window_);
  XSync(display_, False);
}

HostWindow::~HostWindow() {
  if (!display_) return;
  if (window_) XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

// `out` must have room for width * height words, filled row by row as 0xRRGGBB. If the server
// gives no image, they are all 0, which looks the same as black.
void HostWindow::capture(int x, int y, int width, int height, uint32_t* out) {
  XSync(display_, False);
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, width, height,
                            AllPlanes, ZPixmap);
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column)
      out[row * width + column] =
          image ? static_cast<uint32_t>(XGetPixel(image, column, row) & 0xffffff) : 0;
  if (image) XDestroyImage(image);
}

bool HostWindow::screenshot(int width, int height, const std::string& path) {
  std::vector<uint32_t> words(static_cast<size_t>(width) * height);
  capture(0, 0, width, height, words.data());
  std::vector<png_byte> rows(words.size() * 3);
  for (size_t i = 0; i < words.size(); ++i) {
    // The casts keep the low byte: 0x123456 becomes 0x12, 0x34, 0x56.
    rows[3 * i] = static_cast<png_byte>(words[i] >> 16);
    rows[3 * i + 1] = static_cast<png_byte>(words[i] >> 8);
    rows[3 * i + 2] = static_cast<png_byte>(words[i]);
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, path.c_str(), 0, rows.data(), width * 3, nullptr) != 0;
}

Rgb HostWindow::pixel(int x, int y) {
  uint32_t word = 0;
  capture(x, y, 1, 1, &word);
  // capture has cleared the bits above red, so red needs no mask.
  return {static_cast<int>(word >> 16), static_cast<int>((word >> 8) & 0xff),
          static_cast<int>(word & 0xff)};
}

void HostWindow::movePointer(int x, int y) {
  XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
  XSync(display_, False);
}

// Acts on button 1 wherever the pointer stands, so move it first, and follow each press with a
// release.
void HostWindow::pressButton(bool down) {
  XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
  XSync(display_, False);
}

std::vector<unsigned long> HostWindow::children() {
  Window root = 0, parent = 0;
  Window* list = nullptr;
  unsigned int count = 0;
  XSync(display_, False);
  if (!XQueryTree(display_, window_, &root, &parent, &list, &count)) return {};
  // Copied so that Xlib's list can be freed; the server lists children from the bottom of the
  // stack up.
  std::vector<unsigned long> found(list, list + count);
  if (list) XFree(list);
  return found;
}

int HostWindow::childCount() { return static_cast<int>(children().size()); }

// Reads the lowest child's name as UTF-8, joining its pieces; without a child, a name or a full
// conversion the result is empty.
std::string HostWindow::childName() {
  const std::vector<unsigned long> windows = children();
  std::string name;
  XTextProperty property{};
  if (windows.empty() || !XGetWMName(display_, windows.front(), &property) || !property.value)
    return name;
  char** list = nullptr;
  int pieces = 0;
  if (Xutf8TextPropertyToTextList(display_, &property, &list, &pieces) == Success && list) {
    for (int i = 0; i < pieces; ++i) name += list[i];
    XFreeStringList(list);
  }
  XFree(property.value);
  return name;
}
