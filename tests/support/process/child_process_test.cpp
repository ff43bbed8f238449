#include "support/process/child_process.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

// A caller reads the output right after the exit: lines still in the pipe must be there.
TEST(ChildProcess, OutputAfterExitHoldsLinesStillInThePipe) {
  // The shell exits at once; its background job writes after that, through the same pipe.
  wl::test::ChildProcess child({"/bin/sh", "-c", "(sleep 0.3; echo spaet) & echo frueh"});
  ASSERT_EQ(child.wait_exit(60s), 0);
  EXPECT_EQ(child.output(), "frueh\nspaet\n");
}
