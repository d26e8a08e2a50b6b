// The editor requests of our plug-in base and the close request that ends the plug-in, driven
// in-process (as the stand-alone drives its own entry) through the test host.
#include <gtest/gtest.h>

#include <memory>

#include "platform/vst2/plugin_base.h"
#include "tests/support/vst2/test_host.h"

namespace {

// Drives editor and close requests through the test host into a minimal plug-in and records what
// reaches it. The fixture points current_log at its own log before it creates the plug-in; the
// editor and the plug-in then write their calls into that log, and the tests compare it with the
// answers the host got. The log must stay reachable until the plug-in is destroyed, because the
// destructor writes to it too.
struct EditorLog {
  int opens = 0;
  int closes = 0;
  int idles = 0;
  void* parent = nullptr;
  bool pluginDeleted = false;
  // The plug-in's own thread could not be ended at the close.
  bool threadRunsOn = false;
};

// The entry function receives nothing but the host callback, so the log reaches the plug-in
// through this pointer. It is null outside a running test.
EditorLog* current_log = nullptr;

// Counts each call and passes open and close on to the base class, since isOpen(), which the tests
// read, is not overridden here.
class SquareEditor : public VstEditorBase {
public:
  using VstEditorBase::VstEditorBase;
  // Hands out the address of a member, so the rectangle is valid only as long as the editor lives.
  bool getRect(t_vst_rect** rect) override {
    *rect = &rect_;
    return true;
  }
  bool open(void* parent) override {
    ++current_log->opens;
    current_log->parent = parent;
    return VstEditorBase::open(parent);
  }
  void close() override {
    ++current_log->closes;
    VstEditorBase::close();
  }
  void idle() override { ++current_log->idles; }

private:
  t_vst_rect rect_ = {0, 0, 300, 400};
};

class EditorPlugin : public VstPluginBase {
public:
  explicit EditorPlugin(vst_host_callback host) : VstPluginBase(host, 1, 0) {
    setNumOutputs(2);
    setEditor(std::make_unique<SquareEditor>(this));
  }
  ~EditorPlugin() override { current_log->pluginDeleted = true; }
  // Answering false stands for a thread that could not be ended, which makes the close keep the
  // plug-in.
  bool stopThreads() override { return !current_log->threadRunsOn; }
  void processReplacing(float**, float**, int32_t) override {}
};

// The caller gets only the effect record; the object behind it is deleted by the close request,
// not by this function's caller.
t_vst_effect* editor_plugin_entry(vst_host_callback host) {
  return (new EditorPlugin(host))->effect();
}

class VstEditorRequests : public ::testing::Test {
protected:
  void SetUp() override {
    current_log = &log;
    ASSERT_TRUE(host.create(editor_plugin_entry));
  }
  void TearDown() override {
    // Closing comes before the pointer is cleared because the plug-in's destructor writes through
    // current_log. In tests that have already closed, this is a second close.
    host.close();
    current_log = nullptr;
  }
  // The cast holds because the fixture creates no other plug-in type. Call it before host.close(),
  // after which host.effect() is null.
  EditorPlugin* plugin() { return static_cast<EditorPlugin*>(VstPluginBase::of(host.effect())); }

  EditorLog log;
  VstTestHost host;
};

TEST_F(VstEditorRequests, ReachTheInstalledEditor) {
  EXPECT_TRUE(host.effect()->flags & kVstFlagHasEditor);
  t_vst_rect* rect = nullptr;
  ASSERT_EQ(host.dispatch(kPluginEditorGetRect, 0, 0, &rect), 1);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->bottom, 300);
  EXPECT_EQ(rect->right, 400);
  EXPECT_EQ(host.dispatch(kPluginEditorGetRect, 0, 0, nullptr), 0);

  // Only the address matters: it stands in for a window and is compared, not drawn into.
  int window = 0;
  EXPECT_EQ(host.dispatch(kPluginEditorOpen, 0, 0, &window), 1);
  EXPECT_EQ(log.parent, &window);
  EXPECT_TRUE(plugin()->editor()->isOpen());
  EXPECT_EQ(host.dispatch(kPluginEditorIdle), 1);
  EXPECT_EQ(host.dispatch(kPluginEditorKeyDown, 'a', 0, nullptr, 0), 0);  // not used
  host.dispatch(kPluginEditorClose);
  EXPECT_FALSE(plugin()->editor()->isOpen());
  EXPECT_EQ(log.opens, 1);
  EXPECT_EQ(log.closes, 1);
  EXPECT_EQ(log.idles, 1);
}

TEST_F(VstEditorRequests, AnswerNothingOnceTheEditorIsGone) {
  plugin()->setEditor(nullptr);
  EXPECT_FALSE(host.effect()->flags & kVstFlagHasEditor);
  t_vst_rect* rect = nullptr;
  EXPECT_EQ(host.dispatch(kPluginEditorGetRect, 0, 0, &rect), 0);
  EXPECT_EQ(rect, nullptr);
  // The pointer passed is not null, so the 0 comes from the absent editor and not from a missing
  // argument.
  EXPECT_EQ(host.dispatch(kPluginEditorOpen, 0, 0, &rect), 0);
  EXPECT_EQ(log.opens, 0);
}

TEST_F(VstEditorRequests, CloseEndsThePlugin) {
  EXPECT_FALSE(log.pluginDeleted);
  host.close();
  EXPECT_TRUE(log.pluginDeleted);
  EXPECT_EQ(host.effect(), nullptr);
}

// A plug-in whose thread runs on after the close is kept, never freed under that thread.
TEST_F(VstEditorRequests, CloseKeepsAPluginWhoseThreadRunsOn) {
  // Taken before the close, which leaves the host without an effect to find the plug-in by.
  EditorPlugin* kept = plugin();
  log.threadRunsOn = true;
  host.close();
  EXPECT_FALSE(log.pluginDeleted);
  EXPECT_EQ(host.effect(), nullptr);
  // The close left the plug-in alive, so the test has to free it, and must do so before TearDown
  // clears the log pointer the destructor uses.
  delete kept;
}

}  // namespace
