// Diagnostic lines posted where no thread may wait reach the standard output in order once the
// writer runs, and a ring already full drops the lines beyond it, counted.
#include "platform/diagnostic_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// Standard output on an empty pipe of its own for the scope's life.
class StandardOutputPipe {
public:
  StandardOutputPipe() {
    if (pipe(ends_) != 0) return;
    fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    dup2(ends_[1], STDOUT_FILENO);
  }
  ~StandardOutputPipe() {
    if (saved_ < 0) return;
    dup2(saved_, STDOUT_FILENO);
    for (int fd : {saved_, ends_[0], ends_[1]}) close(fd);
  }
  bool open() const { return saved_ >= 0; }

  // What reaches it within `seconds` or until `wanted` bytes.
  std::string writtenWithin(size_t wanted, double seconds) const {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    char buffer[4096];
    while (got.size() < wanted && std::chrono::steady_clock::now() < until) {
      const ssize_t n = read(ends_[0], buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
      else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return got;
  }

private:
  int ends_[2] = {-1, -1};
  int saved_ = -1;
};

}  // namespace

TEST(DiagnosticLines, ReachTheStandardOutputInOrderAndAFullRingDropsTheRest) {
  constexpr int kPosted = 300, kRing = 256;
  const StandardOutputPipe output;
  ASSERT_TRUE(output.open());
  // Before the writer runs: the ring holds the first lines, the rest find it full.
  std::string expected;
  diagnostic_line_number("Setting bit pattern to ", -5, "\n");
  expected += "Setting bit pattern to -5\n";
  for (int k = 1; k < kPosted; ++k) {
    const std::string line = "line " + std::to_string(k) + "\n";
    diagnostic_line(line.c_str());
    if (k < kRing) expected += line;
  }
  EXPECT_EQ(diagnostic_lines_dropped(), static_cast<uint64_t>(kPosted - kRing));
  diagnostic_lines_start();
  EXPECT_EQ(output.writtenWithin(expected.size(), 5), expected);
}

TEST(DiagnosticLines, ALongLineIsCut) {
  const StandardOutputPipe output;
  ASSERT_TRUE(output.open());
  diagnostic_lines_start();
  diagnostic_line(std::string(500, 'x').c_str());
  EXPECT_EQ(output.writtenWithin(kDiagnosticLineLength, 5),
            std::string(kDiagnosticLineLength, 'x'));
}
