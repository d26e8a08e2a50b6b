// The filters, contributor lists, the streaming resampler and the image routine. Sizes are
// bounded by kMaxDimension, so every source index fits the lists' 16-bit entries.
#include "editor/image_resampler.h"

#include "dsp/constants.h"
#include "editor/image_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr double kKaiserAlpha = 4.1225877;
// Filter values smaller than this become exactly zero in clean, and make_contributors then drops
// them from its lists.
constexpr double kCleanLimit = 0.0000125;
// One slot for every row the tallest accepted source can have. A buffered row takes one slot, so
// rows waiting for later output cannot outnumber the slots.
constexpr int kScanSlots = ImageResampler::kMaxDimension;
constexpr int kFromLinearSize = 4096;
constexpr float kAlphaScale = 0.003921569f;

struct t_filter {
  const char* name;
  double (*function)(double);
  double support;
};

// Near zero the quotient would tend to 0/0, so the series 1 - u²/6 + u⁴/120 stands in for it.
double sinc(double x) {
  const double u = kPi * x;
  if (std::fabs(u) < 0.01) return 1.0 + u * u * (u * u / 120.0 - 1.0 / 6.0);
  return std::sin(u) / u;
}

// The argument is the distance as a fraction of the filter's support, so callers divide by it
// first. The three coefficients add up to 1, which leaves the centre of a windowed filter
// unchanged.
double window(double x) {
  return 0.42659071 + 0.49656062 * std::cos(kPi * x) + 0.07684867 * std::cos(2.0 * kPi * x);
}

// Rounding leaves sinc a tiny non-zero value at whole distances. Flushing it to zero lets a sample
// that falls exactly on a source sample keep that one contributor instead of a list of negligible
// ones.
double clean(double v) { return std::fabs(v) < kCleanLimit ? 0.0 : v; }

// Sums the series of ((z/2)^k / k!)² until a term no longer changes the double. For z = 0 the
// first term is 0 and the result is 1.
double bessel_i0(double z) {
  const double half = z / 2.0;
  double sum = 1.0, power = 1.0, factorial = 1.0;
  for (int k = 1;; ++k) {
    power *= half;
    factorial *= k;
    const double term = (power / factorial) * (power / factorial);
    sum += term;
    if (term <= 1e-16 * sum) return sum;
  }
}

// The two pieces meet at 0.5 for any r and reach 0 at 1.5. With r = 1 the centre is 1 and the
// curve passes through the source samples; with r = 0.5 the centre is 0.75 and the curve equals
// bell.
double quadratic(double t, double r) {
  const double a = std::fabs(t);
  if (a <= 0.5) return -2.0 * r * a * a + (r + 1.0) / 2.0;
  if (a < 1.5) return r * a * a - (2.0 * r + 0.5) * a + 0.75 * (r + 1.0);
  return 0.0;
}

// Half open, so that a source sample lying exactly between two cells counts for one of them and
// not for both.
double box(double t) { return t >= -0.5 && t < 0.5 ? 1.0 : 0.0; }
double tent(double t) { return std::fabs(t) < 1.0 ? 1.0 - std::fabs(t) : 0.0; }
double bell(double t) {
  const double a = std::fabs(t);
  if (a < 0.5) return 0.75 - a * a;
  return a < 1.5 ? 0.5 * (a - 1.5) * (a - 1.5) : 0.0;
}
double b_spline(double t) {
  const double a = std::fabs(t);
  if (a < 1.0) return a * a * a / 2.0 - a * a + 2.0 / 3.0;
  return a < 2.0 ? (2.0 - a) * (2.0 - a) * (2.0 - a) / 6.0 : 0.0;
}
double mitchell(double t) {
  const double a = std::fabs(t);
  if (a < 1.0) return (7.0 * a * a * a - 12.0 * a * a + 16.0 / 3.0) / 6.0;
  if (a < 2.0) return (-(7.0 / 3.0) * a * a * a + 12.0 * a * a - 20.0 * a + 32.0 / 3.0) / 6.0;
  return 0.0;
}
// 1 at the centre and 0 at distances 1 and 2, so samples that coincide with source samples keep
// their value.
double catmull_rom(double t) {
  const double a = std::fabs(t);
  if (a < 1.0) return (9.0 * a * a * a - 15.0 * a * a + 6.0) / 6.0;
  if (a < 2.0) return (-3.0 * a * a * a + 15.0 * a * a - 24.0 * a + 12.0) / 6.0;
  return 0.0;
}
template <int kLobes>
double lanczos(double t) {
  return std::fabs(t) < kLobes ? clean(sinc(t) * sinc(t / kLobes)) : 0.0;
}
double blackman(double t) { return std::fabs(t) < 3.0 ? clean(sinc(t) * window(t / 3.0)) : 0.0; }
double kaiser(double t) {
  // This test must come before the square root below, whose argument turns negative beyond the
  // support.
  if (std::fabs(t) >= 3.0) return 0.0;
  const double ratio = t / 3.0;
  return clean(sinc(t) * bessel_i0(kKaiserAlpha * std::sqrt(1.0 - ratio * ratio)) /
               bessel_i0(kKaiserAlpha));
}
double gaussian(double t) {
  if (std::fabs(t) >= 1.25) return 0.0;
  return clean(std::exp(-2.0 * t * t) * std::sqrt(2.0 / kPi) * window(t / 1.25));
}
double quadratic_interp(double t) { return quadratic(t, 1.0); }
double quadratic_approx(double t) { return quadratic(t, 0.5); }
double quadratic_mix(double t) { return quadratic(t, 0.8); }

// Each support must reach as far as its function is non-zero, because make_contributors evaluates
// the function only within that distance. The functions need not sum to 1; the weights are
// normalised later.
const t_filter kFilters[] = {
    {"box", box, 0.5},
    {"tent", tent, 1.0},
    {"bell", bell, 1.5},
    {"b-spline", b_spline, 2.0},
    {"mitchell", mitchell, 2.0},
    {"lanczos3", lanczos<3>, 3.0},
    {"blackman", blackman, 3.0},
    {"lanczos4", lanczos<4>, 4.0},
    {"lanczos6", lanczos<6>, 6.0},
    {"lanczos12", lanczos<12>, 12.0},
    {"kaiser", kaiser, 3.0},
    {"gaussian", gaussian, 1.25},
    {"catmullrom", catmull_rom, 2.0},
    {"quadratic_interp", quadratic_interp, 1.5},
    {"quadratic_approx", quadratic_approx, 1.5},
    {"quadratic_mix", quadratic_mix, 1.5},
};

const t_filter* find_filter(const char* name) {
  // A null name selects the default filter. Other names must match exactly, case included.
  if (!name) name = "lanczos4";
  for (const t_filter& filter : kFilters)
    if (std::strcmp(filter.name, name) == 0) return &filter;
  return nullptr;
}

// Brings an index outside 0..n-1 back inside. With n = 5, kWrap turns -1 into 4, -7 into 3 and 7
// into 2.
int map_index(int j, int n, ImageResampler::Boundary boundary) {
  if (j >= 0 && j < n) return j;
  switch (boundary) {
    case ImageResampler::kWrap: {
      if (j >= n) return j % n;
      const int remainder = (-j) % n;
      return remainder == 0 ? 0 : n - remainder;
    }
    case ImageResampler::kReflect:
      // With n = 5, -2 becomes 2, 5 becomes 4 and 6 becomes 3. Indexes too far out for one
      // reflection stop at an edge: -5 gives 4 and 10 gives 0.
      if (j < 0) return -j >= n ? n - 1 : -j;
      return std::max(0, 2 * n - j - 1);
    case ImageResampler::kClamp:
    default:
      return j < 0 ? 0 : n - 1;
  }
}

// The sum of the kept weights made exactly 1 through the largest weight.
void normalise(std::vector<t_contributor>& entries) {
  // Needs at least one entry, since the correction is written to entries[largest];
  // make_contributors refuses empty lists before calling this.
  float sum = 0.0f;
  size_t largest = 0;
  for (size_t k = 0; k < entries.size(); ++k) {
    sum += entries[k].weight;
    if (entries[k].weight > entries[largest].weight) largest = k;
  }
  if (sum != 1.0f) entries[largest].weight += 1.0f - sum;
}

// Null when a destination sample keeps no weight.
std::shared_ptr<const ContributorList> make_contributors(int n, int m, const t_filter& filter,
                                                         double filter_scale, double offset,
                                                         ImageResampler::Boundary boundary) {
  auto list = std::make_shared<ContributorList>(m);
  const double scale = static_cast<double>(m) / n;
  const bool down = scale < 1.0;
  // When shrinking, the filter is stretched by 1/scale so that it covers all the source samples
  // merging into one output sample. When enlarging, it keeps its width in source samples.
  const double half_width = down ? filter.support / scale * filter_scale
                                 : filter.support * filter_scale;
  for (int i = 0; i < m; ++i) {
    // Maps sample centres, not edges. For n = 4, m = 2 the scale is 0.5 and the centres are 0.5
    // and 2.5. A tent then has half width 2, and for the first sample gives 0.25, 0.75, 0.75, 0.25
    // at j = -1..2, normalised to 0.125, 0.375, 0.375, 0.125.
    const double centre = (i + 0.5) / scale - 0.5 + offset;
    const int left = static_cast<int>(std::floor(centre - half_width));
    const int right = static_cast<int>(std::ceil(centre + half_width));
    auto argument = [&](int j) {
      return down ? (centre - j) * scale / filter_scale : (centre - j) / filter_scale;
    };
    double total = 0.0;
    // Summed from values rounded to float, the same ones the weights below are made from, so that
    // norm fits them.
    for (int j = left; j <= right; ++j) total += static_cast<float>(filter.function(argument(j)));
    if (!(total != 0.0) || !std::isfinite(total)) return nullptr;
    const double norm = 1.0 / total;
    std::vector<t_contributor>& entries = (*list)[i];
    for (int j = left; j <= right; ++j) {
      const float weight =
          static_cast<float>(static_cast<float>(filter.function(argument(j))) * norm);
      if (weight == 0.0f) continue;
      // Several j may map to one index at the borders, as -1 and 0 both do under kClamp. They stay
      // separate entries, and the row counts in construct and getLine rely on each being counted.
      entries.push_back({static_cast<uint16_t>(map_index(j, n, boundary)), weight});
    }
    if (entries.empty()) return nullptr;
    normalise(entries);
  }
  return list;
}

bool valid_size(int side) { return side >= 1 && side <= ImageResampler::kMaxDimension; }

}  // namespace

// Null is accepted too, as the default filter.
bool is_resampler_filter(const char* name) { return find_filter(name) != nullptr; }

ImageResampler::ImageResampler(const Setup& setup)
    : source_width_(setup.source_width),
      source_height_(setup.source_height),
      destination_width_(setup.destination_width),
      destination_height_(setup.destination_height),
      low_(setup.low),
      high_(setup.high) {
  // Running out of memory ends up in status_ instead of leaving the constructor, so callers must
  // check status() before using the object.
  try {
    construct(setup);
  } catch (const std::bad_alloc&) {
    status_ = kOutOfMemory;
  }
}

void ImageResampler::construct(const Setup& setup) {
  // Checked before anything is allocated, and before make_contributors divides by the source size.
  // A refused size is reported with the same status as failed lists.
  if (!valid_size(source_width_) || !valid_size(source_height_) ||
      !valid_size(destination_width_) || !valid_size(destination_height_)) {
    status_ = kOutOfMemory;
    return;
  }
  destination_line_.assign(destination_width_, 0.0f);
  // Looked up even when both lists are shared, so a bad name fails in either case.
  const t_filter* filter = find_filter(setup.filter);
  if (!filter) {
    status_ = kBadFilterName;
    return;
  }
  // A shared list is taken without checks. It must have been made for the same source and
  // destination sizes, because its indexes go straight into rows and lines of this object.
  x_list_ = setup.shared_x ? setup.shared_x
                           : make_contributors(source_width_, destination_width_, *filter,
                                               setup.filter_x_scale, setup.source_x_offset,
                                               setup.boundary);
  y_list_ = setup.shared_y ? setup.shared_y
                           : make_contributors(source_height_, destination_height_, *filter,
                                               setup.filter_y_scale, setup.source_y_offset,
                                               setup.boundary);
  if (!x_list_ || !y_list_) {
    status_ = kOutOfMemory;
    return;
  }
  // For each source row, the number of list entries still to read it. getLine counts it down and
  // frees the row's slot at zero; a row that starts at zero is never stored.
  needed_.assign(source_height_, 0);
  for (const std::vector<t_contributor>& entries : *y_list_)
    for (const t_contributor& entry : entries) ++needed_[entry.index];
  present_.assign(source_height_, 0);
  slot_of_row_.assign(source_height_, -1);
  // The slots' lines get their memory in putLine, when a row is first stored in them.
  scan_.resize(kScanSlots);
  chooseOrder();
}

// Horizontal first unless the vertical pass at source width (weighted 4/3) is cheaper.
void ImageResampler::chooseOrder() {
  int64_t x_ops = 0, y_ops = 0;
  for (const std::vector<t_contributor>& entries : *x_list_) x_ops += entries.size();
  for (const std::vector<t_contributor>& entries : *y_list_) y_ops += entries.size();
  // For 100x100 to 200x50 with x_ops 1600 and y_ops 800, x_first is 160000 + 213333 = 373333 and
  // y_first is 80000 + 106666 = 186666, so the horizontal pass is delayed.
  const int64_t x_first = x_ops * source_height_ + (4 * y_ops * destination_width_) / 3;
  const int64_t y_first = x_ops * destination_height_ + (4 * y_ops * source_width_) / 3;
  delay_x_ = y_first < x_first || (y_first == x_first && source_width_ < destination_width_);
  // Buffered rows have this width: unfiltered source rows when the horizontal pass is delayed,
  // otherwise rows already at destination width.
  intermediate_width_ = delay_x_ ? source_width_ : destination_width_;
  if (delay_x_) temporary_line_.assign(source_width_, 0.0f);
}

void ImageResampler::resampleX(const float* source, float* destination) const {
  for (int i = 0; i < destination_width_; ++i) {
    float value = 0.0f;
    for (const t_contributor& entry : (*x_list_)[i]) value += source[entry.index] * entry.weight;
    destination[i] = value;
  }
}

// Free slots are found from the front; rows in use are few, so the search ends early.
ImageResampler::ScanSlot* ImageResampler::freeSlot() {
  for (ScanSlot& slot : scan_)
    if (slot.row < 0) return &slot;
  return nullptr;
}

// Takes the next source row, top to bottom, as source_width_ floats. The row is copied or filtered
// at once, so the caller may reuse its buffer. False means an earlier failure, a failure now, or
// that all source rows were already given.
bool ImageResampler::putLine(const float* row) {
  if (status_ != kOk || current_source_row_ >= source_height_) return false;
  const int index = current_source_row_;
  // No output row reads this one, but it still has to advance the row count so that later rows
  // keep their index.
  if (needed_[index] == 0) {
    ++current_source_row_;
    return true;
  }
  ScanSlot* slot = freeSlot();
  if (!slot) {
    status_ = kScanBufferFull;
    return false;
  }
  try {
    // Done before the slot is marked as used, so a failed allocation leaves the slot free and the
    // row absent.
    slot->line.resize(intermediate_width_);
  } catch (const std::bad_alloc&) {
    status_ = kOutOfMemory;
    return false;
  }
  slot->row = index;
  present_[index] = 1;
  slot_of_row_[index] = static_cast<int>(slot - scan_.data());
  if (delay_x_) std::copy(row, row + source_width_, slot->line.begin());
  else resampleX(row, slot->line.data());
  ++current_source_row_;
  return true;
}

// Null means that more source rows are needed, that all output rows were given, or that the object
// failed. The returned line belongs to the object and is overwritten by the next line produced.
const float* ImageResampler::getLine() {
  if (status_ != kOk || current_destination_row_ >= destination_height_) return nullptr;
  const std::vector<t_contributor>& entries = (*y_list_)[current_destination_row_];
  // All contributing rows are checked before any count changes, so a null result leaves the state
  // intact and the call can be repeated after the next putLine.
  for (const t_contributor& entry : entries)
    if (!present_[entry.index]) return nullptr;
  float* target = delay_x_ ? temporary_line_.data() : destination_line_.data();
  for (size_t k = 0; k < entries.size(); ++k) {
    ScanSlot* slot = &scan_[slot_of_row_[entries[k].index]];
    const float weight = entries[k].weight;
    for (int x = 0; x < intermediate_width_; ++x) {
      const float value = slot->line[x] * weight;
      // The first contributor overwrites the target, which clears what the previous output row
      // left there.
      target[x] = k == 0 ? value : target[x] + value;
    }
    // The count covers entries of all output rows, repeats included, so a row that occurs twice in
    // this list keeps its slot until its last use.
    if (--needed_[entries[k].index] == 0) {
      present_[entries[k].index] = 0;
      slot->row = -1;
    }
  }
  if (delay_x_) resampleX(temporary_line_.data(), destination_line_.data());
  // Filters with negative lobes can overshoot the input's range. Limits with low_ not below high_
  // switch the clamping off.
  if (low_ < high_)
    for (float& value : destination_line_) value = std::clamp(value, low_, high_);
  ++current_destination_row_;
  return destination_line_.data();
}

namespace {

struct t_gamma_tables {
  float to_linear[256];
  uint8_t from_linear[kFromLinearSize];
};

// A gamma that is not a positive finite number is taken as 1.
void fill_gamma_tables(t_gamma_tables& tables, float gamma) {
  const double g = std::isfinite(gamma) && gamma > 0.0f ? gamma : 1.0;
  for (int v = 0; v < 256; ++v) tables.to_linear[v] = static_cast<float>(std::pow(v / 255.0, g));
  for (int k = 0; k < kFromLinearSize; ++k) {
    // With gamma 2, byte 128 becomes 0.25197 in to_linear, which write_row scales to index 1032;
    // the square root of 1032/4096 times 255, rounded, is 128 again.
    const int byte = static_cast<int>(std::pow(k / 4096.0, 1.0 / g) * 255.0 + 0.5);
    tables.from_linear[k] = static_cast<uint8_t>(std::clamp(byte, 0, 255));
  }
}

int scaled_index(float value, float scale, int largest) {
  // Rounds to the nearest step, then clamps. A full 1.0 scaled by 4096 gives 4096, one past the
  // table, and is brought back to 4095.
  return std::clamp(static_cast<int>(scale * value + 0.5f), 0, largest);
}

int channel_count(juce::Image::PixelFormat format) {
  switch (format) {
    case juce::Image::RGB: return 3;
    case juce::Image::ARGB: return 4;
    default: return 1;
  }
}

// One source row into the channels' lines: colours linearised, alpha (and coverage) as is.
void read_row(const juce::Image::BitmapData& data, int y, int channels,
              const t_gamma_tables& tables, std::vector<std::vector<float>>& lines) {
  for (int x = 0; x < data.width; ++x) {
    const uint8_t* pixel = data.getPixelPointer(x, y);
    if (channels == 1) {
      lines[0][x] = pixel[0] * kAlphaScale;
      continue;
    }
    // Both views are made of the same pointer, but only the one that matches the channel count is
    // read.
    const auto* argb = reinterpret_cast<const juce::PixelARGB*>(pixel);
    const auto* rgb = reinterpret_cast<const juce::PixelRGB*>(pixel);
    const int alpha = channels == 4 ? argb->getAlpha() : 255;
    const int colours[3] = {channels == 4 ? argb->getRed() : rgb->getRed(),
                            channels == 4 ? argb->getGreen() : rgb->getGreen(),
                            channels == 4 ? argb->getBlue() : rgb->getBlue()};
    // The bitmap holds colours multiplied by alpha, while the gamma table expects straight ones,
    // so the division comes first. Fully transparent pixels read as black.
    for (int c = 0; c < 3; ++c) lines[c][x] = tables.to_linear[unpremultiplied(colours[c], alpha)];
    if (channels == 4) lines[3][x] = alpha * kAlphaScale;
  }
}

// The reverse of read_row: lines holds one pointer per channel, and colours go back through the
// gamma table.
void write_row(juce::Image::BitmapData& data, int y, int channels, const t_gamma_tables& tables,
               const float* const* lines) {
  for (int x = 0; x < data.width; ++x) {
    uint8_t* pixel = data.getPixelPointer(x, y);
    if (channels == 1) {
      pixel[0] = static_cast<uint8_t>(scaled_index(lines[0][x], 255.0f, 255));
      continue;
    }
    uint8_t colours[3];
    for (int c = 0; c < 3; ++c)
      colours[c] = tables.from_linear[scaled_index(lines[c][x], 4096.0f, kFromLinearSize - 1)];
    if (channels == 3) {
      reinterpret_cast<juce::PixelRGB*>(pixel)->setARGB(255, colours[0], colours[1], colours[2]);
      continue;
    }
    const int alpha = scaled_index(lines[3][x], 255.0f, 255);
    // Colours are multiplied by alpha only after the gamma step, as the bitmap keeps them: 200 at
    // alpha 128 is stored as 100.
    reinterpret_cast<juce::PixelARGB*>(pixel)->setARGB(
        static_cast<uint8_t>(alpha), premultiplied(colours[0], alpha),
        premultiplied(colours[1], alpha), premultiplied(colours[2], alpha));
  }
}

// False when a row was refused (the result is then cleared by the caller).
bool resample_into(const juce::Image& source, juce::Image& result, const char* filter,
                   const t_gamma_tables& tables) {
  const int channels = channel_count(source.getFormat());
  std::vector<std::unique_ptr<ImageResampler>> resamplers;
  ImageResampler::Setup setup;
  setup.source_width = source.getWidth();
  setup.source_height = source.getHeight();
  setup.destination_width = result.getWidth();
  setup.destination_height = result.getHeight();
  // Keeps the filtered values in the range that the tables and the byte conversion cover.
  setup.low = 0.0f;
  setup.high = 1.0f;
  setup.filter = filter;
  for (int c = 0; c < channels; ++c) {
    resamplers.push_back(std::make_unique<ImageResampler>(setup));
    // An unknown filter (or no room for the lists) leaves nothing usable.
    if (resamplers.back()->status() != ImageResampler::kOk) return false;
    // The first channel builds the contributor lists and the others reuse them, since all channels
    // have the same sizes and filter.
    setup.shared_x = resamplers[0]->xList();
    setup.shared_y = resamplers[0]->yList();
  }
  std::vector<std::vector<float>> lines(channels, std::vector<float>(source.getWidth()));
  const juce::Image::BitmapData in(source, juce::Image::BitmapData::readOnly);
  juce::Image::BitmapData out(result, juce::Image::BitmapData::writeOnly);
  const float* rows[4] = {};
  int destination_row = 0;
  for (int y = 0; y < source.getHeight(); ++y) {
    read_row(in, y, channels, tables, lines);
    for (int c = 0; c < channels; ++c)
      if (!resamplers[c]->putLine(lines[c].data())) {
        std::puts("Out of memory!");
        return false;
      }
    // One source row may complete no output row or several, so lines are drained until none is
    // ready. This also frees slots before the next row comes in.
    while ((rows[0] = resamplers[0]->getLine()) != nullptr) {
      // Not tested for null: all channels share the lists and have taken the same rows, so they
      // have a line ready whenever the first one does.
      for (int c = 1; c < channels; ++c) rows[c] = resamplers[c]->getLine();
      write_row(out, destination_row++, channels, tables, rows);
    }
  }
  return true;
}

}  // namespace

juce::Image resample_image(const juce::Image& source, int width, int height, const char* filter,
                           float gamma) {
  // An invalid source or a size out of range gives a null image, unlike the failures below, which
  // give a blank image of the requested size.
  if (!source.isValid() || !valid_size(width) || !valid_size(height)) return {};
  juce::Image result = checked_image(source.getFormat(), width, height, true);
  if (source.getWidth() > ImageResampler::kMaxDimension ||
      source.getHeight() > ImageResampler::kMaxDimension) {
    std::puts("Image is too large!");
    return result;
  }
  auto tables = std::make_unique<t_gamma_tables>();
  fill_gamma_tables(*tables, gamma);
  // Some rows may already be written when resampling fails, so the result is cleared rather than
  // returned half filled.
  if (!resample_into(source, result, filter, *tables)) result.clear(result.getBounds());
  return result;
}
