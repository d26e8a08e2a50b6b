// The Effects category: its registrar, which attempts the entries of every family in the
// category's registration order.
#include "catalogue/categories.h"
#include "catalogue/effects_common.h"

#include "modular/type_repository.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace effects {

namespace {
// The families interleave in the category, so the order is kept by key.
constexpr std::string_view kRegistrationOrder[] = {
    "distortion",        "eq_3band",          "guitar_pickup",      "dist_waveshaper",
    "tone_stack",        "repeater",          "reverb",             "compressor",
    "zub_compressor",    "zub_st_compressor", "zub_equalizer",      "zub_big_eq",
    "zub_limiter",       "panpot",            "tremolo",            "vn_voltage_vibrato",
    "wah",               "auto_wah",          "multi_effect",       "guitar_amplifier",
    "guitar_cabinet",    "delay",             "static_delay",       "micro_delay",
    "sync_delay",        "sync_ping_pong_delay", "divider",         "shifter",
    "pick_up",           "eq_band",           "magic_eq",           "phaser",
    "flanger",           "stereo_chorus",     "vn_sync_chorus",     "zub_flanger",
    "zub_chorus",        "zub_stereo_chorus", "zub_cvo_chorus",     "gtr_amp",
    "hold",              "holder",            "inverter",           "reverberator",
    "soundboard",        "guitar_soundboard", "guitar_string",      "electric_guitar_string",
};

// A linear search gives the key's index in kRegistrationOrder: "distortion" yields 0, "tone_stack"
// 4. For a key that is not in the table std::find returns the end, so its rank is 48, the table's
// length, and it sorts behind every listed key.
size_t order_of(const TypeEntry& entry) {
  return std::distance(std::begin(kRegistrationOrder),
                       std::find(std::begin(kRegistrationOrder), std::end(kRegistrationOrder),
                                 entry.key));
}
}  // namespace

std::vector<TypeEntry> effect_entries() {
  std::vector<TypeEntry> entries;
  // Each name decays to a pointer to a function without parameters; the braced list compiles only
  // while all the families share that signature.
  for (auto family : {distortion_types, dynamics_types, equaliser_types, delay_types,
                      chorus_types, modulator_types, reverb_types, guitar_types, utility_types}) {
    // The result needs a name because begin and end must come from the same vector; its entries
    // are then moved, not copied, into the full list.
    std::vector<TypeEntry> types = family();
    std::move(types.begin(), types.end(), std::back_inserter(entries));
  }
  // Stability matters for equal ranks: keys absent from the table all rank 48 and keep the order
  // in which the families delivered them.
  std::stable_sort(entries.begin(), entries.end(), [](const TypeEntry& a, const TypeEntry& b) {
    return order_of(a) < order_of(b);
  });
  return entries;
}

}  // namespace effects

void register_effect_types(ZUBTypeRepositoryFill& repository) {
  ZUBCategoryFill* category = repository.category("Effects");
  // Without the category the function leaves before the entries of the nine families are built.
  if (!category) return;
  catalogue::register_types(*category, effects::effect_entries());
}
