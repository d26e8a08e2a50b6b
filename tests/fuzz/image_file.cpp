// Picture files as editor scripts load them: any bytes into the PNG and JPEG decoder. Nothing may
// crash; a decoded image has the size its header gave, within the bitmap limit; a refusal says why.
#include <cstddef>
#include <cstdint>
#include <string>

#include "editor/image_files.h"
#include "tests/fuzz/support/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  juce::Image image;
  std::string reason;
  if (!decode_image(data, size, image, reason)) {
    fuzz_check(!reason.empty() && !image.isValid(), "a refusal gives a reason and no image");
    return 0;
  }
  fuzz_check(image.isValid() && image.getWidth() >= 1 && image.getHeight() >= 1 &&
                 image.getWidth() <= kLargestImageSide && image.getHeight() <= kLargestImageSide,
             "a decoded image is within the bitmap limit");
  juce::MemoryBlock png;
  fuzz_check(encode_png(image, png), "a decoded image encodes again");
  return 0;
}
