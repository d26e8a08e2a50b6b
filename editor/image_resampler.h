// The separable image resampler: sixteen named reconstruction filters, contributor lists per
// axis shared between the channels of one image, a row-streaming resampler per channel, and the
// gamma-correct image routine that brings a rendered picture to a bitmap's size.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <memory>
#include <vector>

struct t_contributor {
  uint16_t index;
  float weight;
};

// For every destination sample, the source samples it takes and their weights.
using ContributorList = std::vector<std::vector<t_contributor>>;

class ImageResampler {
 public:
  static constexpr int kMaxDimension = 16384;
  enum Boundary { kWrap = 0, kReflect = 1, kClamp = 2 };
  enum Status { kOk = 0, kOutOfMemory = 1, kBadFilterName = 2, kScanBufferFull = 3 };

  struct Setup {
    int source_width = 0, source_height = 0, destination_width = 0, destination_height = 0;
    Boundary boundary = kClamp;
    // No clamping when low >= high.
    float low = 0.0f, high = 0.0f;
    // Null for the default filter.
    const char* filter = nullptr;
    // Lists of another resampler of the same sizes, used instead of making new ones.
    std::shared_ptr<const ContributorList> shared_x, shared_y;
    float filter_x_scale = 1.0f, filter_y_scale = 1.0f;
    float source_x_offset = 0.0f, source_y_offset = 0.0f;
  };

  explicit ImageResampler(const Setup& setup);

  // A resampler whose status is not kOk must not be used.
  Status status() const { return status_; }
  // One source row of source-width values, rows in order from row 0; false when refused.
  bool putLine(const float* row);
  // The next destination row, or null until every source row it needs was put, and after the
  // last row.
  const float* getLine();
  std::shared_ptr<const ContributorList> xList() const { return x_list_; }
  std::shared_ptr<const ContributorList> yList() const { return y_list_; }

 private:
  struct ScanSlot {
    int row = -1;  // -1: free
    std::vector<float> line;
  };

  void construct(const Setup& setup);
  void chooseOrder();
  void resampleX(const float* source, float* destination) const;
  ScanSlot* freeSlot();

  Status status_ = kOk;
  int source_width_, source_height_, destination_width_, destination_height_;
  float low_, high_;
  std::shared_ptr<const ContributorList> x_list_, y_list_;
  std::vector<int> needed_;
  std::vector<uint8_t> present_;
  std::vector<int> slot_of_row_;
  std::vector<ScanSlot> scan_;
  int current_source_row_ = 0;
  int current_destination_row_ = 0;
  bool delay_x_ = false;
  int intermediate_width_ = 0;
  std::vector<float> destination_line_;
  std::vector<float> temporary_line_;
};

// Filter names are exact and case-sensitive; the default is "lanczos4".
bool is_resampler_filter(const char* name);

// A new image of the source's format at width x height. Oversize sources, unknown filters and
// refused rows give a cleared image.
juce::Image resample_image(const juce::Image& source, int width, int height, const char* filter,
                           float gamma);
