// Our AAX layer's parameters: tapers and displays as a host reads them, the manager's
// identifiers, and a plug-in's own change going through the host when there is one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/aax/aax_parameter.h"

namespace {

// The linear taper is -2 + 8 * normalized, so 0.25 gives 0 and 0.49 gives 1.92. The binary one
// switches at 0.5, which already counts as true.
TEST(TaperDelegates, MapBetweenNormalizedAndReal) {
  const AAX_CLinearTaperDelegate<float> linear(-2.0f, 6.0f);
  const AAX_CBinaryTaperDelegate<bool> binary;
  struct Case {
    double normalized;
    float linear;
    bool binary;
  } cases[] = {{0.0, -2.0f, false}, {0.25, 0.0f, false}, {0.49, 1.92f, false},
               {0.5, 2.0f, true},   {1.0, 6.0f, true}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(linear.NormalizedToReal(c.normalized), c.linear) << c.normalized;
    // Only near, because the real value has passed through a float.
    EXPECT_NEAR(linear.RealToNormalized(c.linear), c.normalized, 1e-6);
    EXPECT_EQ(binary.NormalizedToReal(c.normalized), c.binary) << c.normalized;
  }
  EXPECT_EQ(binary.RealToNormalized(true), 1.0);
  // Equal ends leave a width of zero to divide by, so the answer is fixed at 0.
  EXPECT_EQ(AAX_CLinearTaperDelegate<float>(1.0f, 1.0f).RealToNormalized(1.0f), 0.0);
}

// 0.125 is exact in binary and lies midway, so it rounds to the even digit, "0.12". 12.345f is
// stored slightly above its decimal form and rounds up. A small negative value keeps its sign as
// "-0.00".
TEST(DisplayDelegates, WriteTheValueAsText) {
  const AAX_CNumberDisplayDelegate<float> number(2);
  const AAX_CBinaryDisplayDelegate<bool> binary("bypass", "on");
  struct Case {
    float value;
    const char* text;
  } cases[] = {{0.5f, "0.50"}, {0.125f, "0.12"}, {1.0f, "1.00"}, {-0.004f, "-0.00"}, {12.345f, "12.35"}};
  for (const Case& c : cases) EXPECT_EQ(number.ValueToString(c.value), c.text);
  EXPECT_EQ(binary.ValueToString(false), "bypass");
  EXPECT_EQ(binary.ValueToString(true), "on");
}

// The range of 0 to 1 makes the real value equal to the normalized one, so the tests can compare
// them directly.
std::unique_ptr<AAX_CParameter<float>> level(const char* id, float value = 0.5f) {
  return std::make_unique<AAX_CParameter<float>>(
      id, "Level", value, std::make_unique<AAX_CLinearTaperDelegate<float>>(0.0f, 1.0f),
      std::make_unique<AAX_CNumberDisplayDelegate<float>>(2), true);
}

// A host that accepts each set request and notes it down without applying it, so a test can see
// that the parameter waits.
class RecordingController : public AAX_IController {
 public:
  AAX_Result GetSampleRate(double* rate) const override {
    *rate = 44100;
    return kAAXSuccess;
  }
  AAX_Result PostSetValueRequest(const char* id, double normalized) override {
    requests.emplace_back(id, normalized);
    return kAAXSuccess;
  }
  AAX_Result PostTouchRequest(const char*) override { return kAAXSuccess; }
  AAX_Result PostReleaseRequest(const char*) override { return kAAXSuccess; }

  std::vector<std::pair<std::string, double>> requests;
};

TEST(ParameterManager, KeepsOneParameterPerIdentifierInOrder) {
  AAX_CParameterManager manager;
  ASSERT_NE(manager.AddParameter(level("a")), nullptr);
  ASSERT_NE(manager.AddParameter(level("b", 0.25f)), nullptr);
  // AddParameter answers null when it refuses, here for an identifier already present and for a
  // null parameter. Neither counts, so two remain and "b" keeps index 1.
  EXPECT_EQ(manager.AddParameter(level("a")), nullptr);
  EXPECT_EQ(manager.AddParameter(nullptr), nullptr);
  ASSERT_EQ(manager.NumParameters(), 2);
  EXPECT_EQ(manager.GetParameterByIndex(1)->Identifier(), "b");
  EXPECT_EQ(manager.GetParameterByID("b")->GetNormalizedDefaultValue(), 0.25);
  EXPECT_EQ(manager.GetParameterByID("c"), nullptr);
  EXPECT_EQ(manager.GetParameterByID(nullptr), nullptr);
  EXPECT_EQ(manager.GetParameterByIndex(2), nullptr);
  EXPECT_EQ(manager.GetParameterByIndex(-1), nullptr);
}

TEST(ParameterManager, APluginChangeGoesThroughTheHostWhenThereIsOne) {
  AAX_CParameterManager manager;
  AAX_IParameter* early = manager.AddParameter(level("early"));
  early->SetNormalizedValue(0.75);
  EXPECT_EQ(early->GetNormalizedValue(), 0.75);  // no host: applied at once

  RecordingController host;
  // Connecting a host reaches the parameter added before as well as the one added after, so both
  // requests below arrive, in the order of the calls.
  manager.SetController(&host);
  AAX_IParameter* late = manager.AddParameter(level("late"));
  early->SetNormalizedValue(0.125);
  late->SetNormalizedValue(0.625);
  EXPECT_EQ(early->GetNormalizedValue(), 0.75);  // the host decides when it applies
  EXPECT_EQ(late->GetNormalizedValue(), 0.5);
  using Request = std::pair<std::string, double>;
  EXPECT_EQ(host.requests, (std::vector<Request>{{"early", 0.125}, {"late", 0.625}}));
  // This is the way a value gets applied once a host is connected: the update changes the
  // parameter itself. 0.625 lies midway between two texts and rounds to the even "0.62".
  late->UpdateNormalizedValue(0.625);
  EXPECT_EQ(late->GetValueString(), "0.62");
}

}  // namespace
