// Display texts of the parameter units, printed in the classic C locale whatever the host set.
#include "parameters/units.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace {
using namespace parameter_unit;

// Turns a parameter's display value, or its MIDI-scale value, into the text for its unit.
// unit_display_text picks a helper by unit code, the helper chooses the decimals from the size of
// the value, and UnitText chains number and suffix into one string. Every formatted number starts
// from a fresh UnitText, so a precision or format set for one text does not carry into the next.
class UnitText {
public:
  UnitText() {
    out_.imbue(std::locale::classic());
    out_.setf(std::ios::fixed, std::ios::floatfield);
    out_.precision(0);
  }

  UnitText& fixed(float value, int decimals) {
    out_.precision(decimals);
    out_ << static_cast<double>(value);
    return *this;
  }
  UnitText& whole(double value) {
    out_ << int_toward_zero(value);
    return *this;
  }
  UnitText& general(float value, int digits) {
    // Without the fixed flag the precision counts significant digits, not decimals. The flag stays
    // cleared, so a later fixed() on the same object would print in this format too.
    out_.unsetf(std::ios::floatfield);
    out_.precision(digits);
    out_ << static_cast<double>(value);
    return *this;
  }
  UnitText& text(const char* words) {
    out_ << words;
    return *this;
  }
  std::string str() const { return out_.str(); }

private:
  std::ostringstream out_;
};

// Decimals by magnitude: `wide` below `limitWide`, one less below `limitNarrow`, else none.
int decimals_below(float magnitude, float limitWide, int wide, float limitNarrow) {
  // The limits are tested before rounding: with limits 1 and 10 and wide 2, 9.96 still gets one
  // decimal and prints as 10.0, while 10 prints as 10.
  if (magnitude < limitWide) return wide;
  return magnitude < limitNarrow ? wide - 1 : 0;
}

int one_decimal_below(float magnitude, float limit) { return magnitude < limit ? 1 : 0; }

std::string decibels(float db) {
  return UnitText().fixed(db, one_decimal_below(std::fabs(db), 10.0f)).text(" dB").str();
}

// 20 log10 of a gain factor; a factor of 0 (or a negative one, which has no level) is off.
std::string gain_decibels(float gain) {
  // The negated test also catches NaN, which a plain gain <= 0 would let through to the logarithm.
  if (!(gain > 0.0f)) return "-inf dB";
  // The constant is 20 / ln 10, so the natural logarithm comes out in decibels: a gain of 0.5
  // gives -6.02, printed as -6.0 dB.
  return decibels(static_cast<float>(std::log(static_cast<double>(gain)) * 8.685889638065035));
}

std::string percent(float factor) { return UnitText().whole(factor * 100.0f).text("%").str(); }

// Times below one second in whole milliseconds (when `milliseconds` allows), else in seconds.
std::string time_text(float seconds, bool milliseconds) {
  const float magnitude = std::fabs(seconds);
  if (milliseconds && magnitude < 1.0f) return UnitText().whole(seconds * 1000.0f).text(" ms").str();
  return UnitText().fixed(seconds, one_decimal_below(magnitude, 100.0f)).text(" s").str();
}

std::string tempo_text(float value, const char* suffix) {
  return UnitText().fixed(value, one_decimal_below(value, 100.0f)).text(suffix).str();
}

std::string midi_percent(int midi) {
  // The formula would give 50.4% for 64, so the middle position is answered directly; 127 comes
  // out as 100% at three digits.
  if (midi == 64) return "50%";
  return UnitText().general(static_cast<float>(midi) * 0.78740156f, 3).text("%").str();
}

const char* switch_text(int midi, const char* on, const char* off) { return midi != 0 ? on : off; }
}  // namespace

std::string unit_display_text(ParameterUnit unit, float v, float midi) {
  // The on/off, two-way and OrOff units decide by this whole MIDI value, not by v, so a text can
  // read as off while v is not zero.
  const int m = int_toward_zero(midi);
  switch (unit) {
    case Midi: return UnitText().whole(m).str();
    case Number:
    case Unitless: return UnitText().fixed(v, decimals_below(std::fabs(v), 1.0f, 2, 10.0f)).str();
    case MidiPercent: return midi_percent(m);
    case Hertz: return UnitText().fixed(v, decimals_below(v, 10.0f, 2, 10000.0f)).text(" Hz").str();
    case Decibel: return decibels(v);
    case DecibelOrOff: return m > 0 ? decibels(v) : "-inf dB";
    case Percent: return percent(v);
    case PercentOrOff: return m > 0 ? percent(v) : "0%";
    case Bpm: return tempo_text(v, " BPM");
    case OnOff: return switch_text(m, "On", "Off");
    case GainDecibel: return gain_decibels(v);
    case GainDecibelOrOff: return m < 1 ? "-inf dB" : gain_decibels(v);
    case HertzAsBpm: return tempo_text(v * 60.0f, " BPM");
    case BpmAsHertz: return tempo_text(v * 0.016666668f, " Hz");
    case Seconds: return time_text(v, true);
    // Milliseconds are allowed only above zero: 0.5 prints as 500 ms but -0.5 as -0.5 s.
    case SecondsOrOff: return m == 0 ? "0 s" : time_text(v, v > 0.0f);
    case Milliseconds: return UnitText().fixed(v * 1000.0f, 2).text(" ms").str();
    case MonoStereo: return switch_text(m, "Stereo", "Mono");
    case TriangularRhodes: return switch_text(m, "Rhodes", "Triangular");
    case InternalExternal: return switch_text(m, "External", "Internal");
    case Period: return time_text(1.0f / v, true);
    case MonoPoly: return switch_text(m, "Poly", "Mono");
    default: return {};
  }
}
