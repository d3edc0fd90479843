/*
 * Tests progressText's formatting, and ProgressLine's drawing by driving it with a fake clock.
 * After each advance, the test reads what has reached the other end of a pseudo-terminal or a
 * pipe.
 */
#include "qpa/progress_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

TEST(ProgressText, GivesBytesDonePercentAndRate) {
  // For the third case, 1536 MiB of 4096 MiB is 37.5%, which truncates to 37%. Over 2 s that is
  // 768 MiB/s. A total of 0 gives 100%.
  struct Case {
    uint64_t done, total;
    double seconds;
    std::string text;
  } cases[] = {
      {0, 0, 0, "qpa: 0 B of 0 B copied, 100%, 0 B/s"},
      {512, 1024, 0.5, "qpa: 512 B of 1.0 KiB copied, 50%, 1.0 KiB/s"},
      {uint64_t{1536} << 20, uint64_t{4} << 30, 2,
       "qpa: 1.5 GiB of 4.0 GiB copied, 37%, 768.0 MiB/s"},
      {uint64_t{5} << 40, uint64_t{5} << 40, 1, "qpa: 5.0 TiB of 5.0 TiB copied, 100%, 5.0 TiB/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(progressText(c.done, c.total, c.seconds), c.text);
}

// What the other end of |fd|'s terminal or pipe has received so far.
std::string pending(int fd) {
  // Reads until read returns 0 or -1. Both test descriptors are non-blocking, so an empty buffer
  // ends the loop instead of hanging.
  std::string bytes;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
  return bytes;
}

// A step of a copy: the clock's time, the bytes then done, and what the line shows after it.
struct Step {
  double at;
  uint64_t bytes;
  std::string shown;
};

void runSteps(int writeFd, int readFd, const std::vector<Step>& steps) {
  // The clock starts at 10, so each step's |at| is seconds since the line was made.
  double now = 10;
  size_t widest = 0;
  {
    ProgressLine line(writeFd, 4096, [&now] { return now; });
    for (const Step& step : steps) {
      now = 10 + step.at;
      line.advance(step.bytes);
      EXPECT_EQ(pending(readFd), step.shown) << step.at;
      // Every drawn line begins with "\r", so its width is its size minus one. The widest one sets
      // the blanking that the destructor must write.
      if (!step.shown.empty()) widest = std::max(widest, step.shown.size() - 1);
    }
  }
  // Gone when the copy ends, whether it was shown or not.
  EXPECT_EQ(pending(readFd), widest == 0 ? "" : "\r" + std::string(widest, ' ') + "\r");
}

TEST(ProgressLine, OnATerminalAppearsAfterASecondAndIsRedrawnThenCleared) {
  int controller, terminal;
  ASSERT_EQ(openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
  termios raw;
  tcgetattr(terminal, &raw);
  // Raw mode turns off output processing, so "\r" and the padding reach the controller byte for
  // byte.
  cfmakeraw(&raw);
  tcsetattr(terminal, TCSANOW, &raw);
  fcntl(controller, F_SETFL, O_NONBLOCK);
  // At 0.5 s nothing shows, being under a second. At 1.0 s, 2 KiB over 1 s is drawn. At 1.1 s
  // nothing shows, being under 0.25 s since the last draw. At 2.0 s it is redrawn.
  runSteps(terminal, controller,
           {
               {0.5, 1024, ""},
               {1.0, 1024, "\rqpa: 2.0 KiB of 4.0 KiB copied, 50%, 2.0 KiB/s"},
               {1.1, 1024, ""},
               {2.0, 1024, "\rqpa: 4.0 KiB of 4.0 KiB copied, 100%, 2.0 KiB/s"},
           });
  close(controller);
  close(terminal);
}

TEST(ProgressLine, ShowsNothingWhenNotATerminal) {
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_NONBLOCK), 0);
  // A pipe is not a terminal, so nothing is drawn even at 9 s, and the destructor's clear writes
  // nothing either.
  runSteps(pipeFds[1], pipeFds[0], {{0.5, 1024, ""}, {5, 1024, ""}, {9, 2048, ""}});
  close(pipeFds[0]);
  close(pipeFds[1]);
}

}  // namespace
