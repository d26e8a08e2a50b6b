// The bowed modal core's record, for what drives it from outside its block routine: the
// benchmark that times its friction solve beside the explicit friction it replaced.
#pragma once

#include "modular/module_record.h"
#include "modular/record_noise.h"
#include "modules/modal/modal_core.h"

// What the friction loop carries from one frame to the next. The block routine keeps it in a
// local copy, held in registers: read and written through the record, whose fields the output
// may alias, every frame would wait on memory.
struct BowedLoop {
  // The relative velocity the friction was last solved at: where the curve folds, the bow stays
  // on the side it was.
  double relative_velocity = 0;
  // The u it was solved against, and how it moves with u: where the curve does not fold, the
  // next frame's steps start from the guess they give.
  double solved_against = 0, relative_slope = 0;
  // The last frame's force unrounded, the two before as the bank took them, the body's velocity,
  // and the next frame's history but for the last force's share.
  double force = 0;
  float f1 = 0, f2 = 0;
  float body_velocity = 0, next_history = 0;
};

// How the bank answers the friction, under the coefficients in use; kept in a local copy by the
// block routine as the loop's state is.
struct BankAnswer {
  // The bank's velocity per unit of force within the same sample (the sum of the numerators),
  // and its inverse.
  float admittance = 0, inverse_admittance = 0;
  // How the next frame's history answers this frame's force.
  float history_slope = 0;
  // The most the body passes of the friction at any angle.
  float body_peak = 0;
};

struct t_bowed_multi_mode : ModuleRecord {
  t_modal_core core;
  float force = 0, velocity = 0, noise = 0;
  BowedLoop loop;
  BankAnswer answer;
  // Its own: a source shared on the thread would let one instance change another.
  RecordNoise bow_noise;
};

// The body's peak over every mode: no sum of their responses passes it at any angle.
float bowed_body_peak(const t_modal_core& core);

// The noise's share of the friction per unit of relative velocity (r the frame's 15-bit noise
// draw, nk the noise parameter's scale).
float bowed_noise_gain(float bow, float nk, float r, float body_peak);

// The friction force a frame may apply: the curve stays below 12.5 fk on its own, so this only
// holds a wild bow force signal (or noise at a huge relative velocity) from driving the loop
// towards infinity.
constexpr float kLargestBowFriction = 1e6f;
