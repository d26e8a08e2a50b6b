// The geometry front-ends: each reads a body's geometry, builds its mode data with the first
// mode at the asked frequency, finds the sample points nearest the excitation and listening
// points, and creates a struck or bowed core that takes the data over.
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

#include "dsp/constants.h"
#include "modular/module_creator.h"
#include "modular/module_factory.h"
#include "modules/modal/mode_data.h"
#include "modules/modal/multi_mode.h"
#include "platform/numbers.h"

namespace {

// Turns a creation text into a playable resonator in one pass through create_body. read_geometry
// parses and checks the text, build_body converts the asked frequency into physical dimensions,
// and row_of maps the two positions to sample rows. The mode data is then registered as pending,
// and a second, shorter text carries its token to the core. The public creators differ only in the
// body, the core and the key they pass on.
enum class Body { String, Beam, Marimba, Membrane, Plate };

constexpr int kMostModes = 50;

// For a string, beam or marimba the width keeps its default of 1, so the shared width check
// passes, and both y positions stay 0 and unread.
struct Geometry {
  int rate = 0, block = 0;
  float length = 0, width = 1, frequency = 0, decay = 0, inharmonicity = 0;
  int modes = 0;
  float excitation_x = 0, excitation_y = 0, listening_x = 0, listening_y = 0;
  std::string name;
};

bool surface(Body body) { return body == Body::Membrane || body == Body::Plate; }

// Stops at the first field that is missing or not finite; the fields before it have already been
// written, so the caller has to discard the geometry on false.
bool read_floats(std::istream& in, std::initializer_list<float*> fields) {
  for (float* f : fields)
    if (!(in >> *f) || !std::isfinite(*f)) return false;
  return true;
}

// Field order: rate, block, length, width (surfaces only), frequency, decay, inharmonicity (string
// only), modes, the positions, name. A surface gives each position as an x, y pair, the other
// bodies as x alone.
bool read_geometry(const char* text, Body body, Geometry& g) {
  if (!text) return false;
  std::istringstream in = creation_text_stream(text);
  if (!(in >> g.rate >> g.block)) return false;
  const bool two = surface(body);
  if (!read_floats(in, {&g.length})) return false;
  if (two && !read_floats(in, {&g.width})) return false;
  if (!read_floats(in, {&g.frequency, &g.decay})) return false;
  if (body == Body::String && !read_floats(in, {&g.inharmonicity})) return false;
  if (!(in >> g.modes)) return false;
  const bool points = two ? read_floats(in, {&g.excitation_x, &g.excitation_y, &g.listening_x,
                                             &g.listening_y})
                          : read_floats(in, {&g.excitation_x, &g.listening_x});
  std::string word;
  if (!points || !(in >> word) || !creation_name_of(word, g.name)) return false;
  // The strict checks protect later divisions: build_body divides by the frequency and the length,
  // row_of by the length and the width. The positions are not checked here because point_index
  // limits them.
  return creation_rate_supported(g.rate) && g.length > 0 && g.width > 0 && g.frequency > 0 &&
         g.decay >= 0 && g.modes >= 1 && g.modes <= kMostModes;
}

std::unique_ptr<t_mode_data> build_body(Body body, const Geometry& g) {
  const float twice = 2 * g.frequency;
  const double f = g.frequency;
  // The bar's length falls with the square root of the frequency: 440 Hz gives 47.3 / sqrt(880
  // pi), about 0.9, and four times the frequency halves it.
  const float bar = static_cast<float>(47.300000000000004 / std::sqrt(twice * kPi));
  const float r = g.width / g.length;
  // Surfaces are built with sides 1 and r, so only the proportion of the real sides counts. This
  // is the sum of the sides' inverse squares: 2 for a square, 5 for r = 0.5.
  const double shape = 1 / (static_cast<double>(r) * r) + 1;
  switch (body) {
    case Body::String:
      // The string's length is inversely proportional to the frequency: 50 Hz gives 1, 100 Hz
      // gives 0.5.
      return build_string_modes(g.modes, static_cast<float>(100.0 / twice), 100, 0.01f, g.decay,
                                g.inharmonicity);
    case Body::Beam:
      return build_beam_modes(g.modes, bar, 100, 0.01f, g.decay);
    case Body::Marimba:
      return build_bar_modes(g.modes, bar, 100, 0.01f, g.decay);
    case Body::Membrane:
      // Here the side and the tension stay fixed and the density sets the pitch: a square at 100
      // Hz gets 2 * 100 / 40000 = 0.005.
      return build_membrane_modes(g.modes, 1, r, 100,
                                  static_cast<float>(shape * 100 / (4 * f * f)), g.decay);
    case Body::Plate:
      return build_plate_modes(g.modes, 1, r, 100,
                               static_cast<float>(shape * shape * 986.9604401089358 / (4 * f * f)),
                               g.decay);
  }
  return nullptr;
}

// The sample point nearest a relative position v (0..1 along the body) among `points`.
int point_index(float v, int points) {
  // Point i lies at (i + 1) / (points + 1), so neither end of the body is a point. With 9 points,
  // v = 0.5 gives 5.4 and index 4, the middle one; v = 1 gives 10.4 and is held at index 8.
  const double scaled = static_cast<double>(v * static_cast<float>(points + 1)) + 0.4;
  // Limited before the conversion, so a point far off the body stays an int.
  if (!(scaled >= 1)) return 0;
  if (scaled >= points) return points - 1;
  return static_cast<int>(scaled) - 1;
}

// Surface rows run along y first: on a grid of side 3, x index 1 and y index 2 give row 5. The
// other bodies have as many points as modes.
int row_of(Body body, const Geometry& g, float x, float y) {
  if (!surface(body)) return point_index(x / g.length, g.modes);
  const int k = surface_grid_side(g.modes);
  return k * point_index(x / g.length, k) + point_index(y / g.width, k);
}

ModuleRecord* create_body(const char* text, Body body, ModuleCreator core, const char* key) {
  Geometry g;
  if (!read_geometry(text, body, g)) return nullptr;
  std::unique_ptr<t_mode_data> data = build_body(body, g);
  if (!data) return nullptr;
  const int excitation = row_of(body, g, g.excitation_x, g.excitation_y);
  const int listening = row_of(body, g, g.listening_x, g.listening_y);
  // Ownership leaves this function here; the core finds the data again by the token in its text.
  // The drop after the core call runs whether or not a record came back, so untaken data does not
  // stay pending.
  const uint64_t token = mode_data_register_pending(std::move(data));
  std::ostringstream core_text;
  core_text << g.rate << ' ' << g.block << ' ' << g.modes << ' ' << token << ' ' << excitation
            << ' ' << listening << " 0 " << g.name << ' ' << key;
  ModuleRecord* record = core(core_text.str().c_str());
  mode_data_drop_pending();
  return record;
}

}  // namespace

ModuleRecord* create_string(const char* text) {
  return create_body(text, Body::String, create_multi_mode, "string");
}
ModuleRecord* create_beam(const char* text) {
  return create_body(text, Body::Beam, create_multi_mode, "beam");
}
ModuleRecord* create_marimba(const char* text) {
  return create_body(text, Body::Marimba, create_multi_mode, "marimba");
}
ModuleRecord* create_membrane(const char* text) {
  return create_body(text, Body::Membrane, create_multi_mode, "membrane");
}
ModuleRecord* create_plate(const char* text) {
  return create_body(text, Body::Plate, create_multi_mode, "plate");
}
ModuleRecord* create_bowed_string(const char* text) {
  return create_body(text, Body::String, create_bowed_multi_mode, "bowed_string");
}
ModuleRecord* create_bowed_beam(const char* text) {
  return create_body(text, Body::Beam, create_bowed_multi_mode, "bowed_beam");
}
ModuleRecord* create_bowed_marimba(const char* text) {
  return create_body(text, Body::Marimba, create_bowed_multi_mode, "bowed_marimba");
}
ModuleRecord* create_bowed_membrane(const char* text) {
  return create_body(text, Body::Membrane, create_bowed_multi_mode, "bowed_membrane");
}
ModuleRecord* create_bowed_plate(const char* text) {
  return create_body(text, Body::Plate, create_bowed_multi_mode, "bowed_plate");
}
