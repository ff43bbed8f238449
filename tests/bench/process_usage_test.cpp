// What the benchmark reads about a process: CPU time of all its threads and its resident memory.
#include "session/process_usage.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace wl::bench {
namespace {

TEST(ProcessUsage, CpuTicksSkipACommandNameWithSpacesAndParentheses) {
  // pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime ...
  const struct {
    const char* line;
    std::optional<std::uint64_t> ticks;
  } cases[] = {
      {"4242 (wendloop) S 1 4242 4242 0 -1 4194560 100 0 0 0 250 75 0 0 20 0 9 0 1000 0 0", 325},
      {"4242 (a b) (c) R 1 4242 4242 0 -1 4194560 100 0 0 0 7 3 0 0 20 0 1 0 1000 0 0", 10},
      {"4242 (cut) S 1 4242 4242 0 -1 4194560 100 0 0", std::nullopt},
      {"no parenthesis here", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cpu_ticks_of_stat(c.line), c.ticks) << c.line;
}

TEST(ProcessUsage, RssComesFromTheVmRssLineInBytes) {
  EXPECT_EQ(rss_of_status("Name:\tx\nVmPeak:\t  9000 kB\nVmRSS:\t    2048 kB\nRssAnon:\t 1 kB\n"), 2048u * 1024);
  EXPECT_EQ(rss_of_status("Name:\tx\nVmPeak:\t  9000 kB\n"), std::nullopt);
}

// Spins until this thread itself has used `cpu` of processor time, however loaded the machine is.
void spin_for_thread_cpu(std::chrono::milliseconds cpu) {
  timespec start{}, now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  volatile std::uint64_t sink = 0;
  do {
    for (int i = 0; i < 100000; ++i) sink = sink + static_cast<std::uint64_t>(i);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  } while ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 < cpu.count());
}

TEST(ProcessUsage, CpuWindowCountsThreadsThatHaveAlreadyEnded) {
  auto window = CpuWindow::start(::getpid());
  ASSERT_TRUE(window.ok()) << window.error_text();
  std::thread([] { spin_for_thread_cpu(std::chrono::milliseconds(300)); }).join();
  std::thread([] { spin_for_thread_cpu(std::chrono::milliseconds(300)); }).join();
  auto used = window->read();
  ASSERT_TRUE(used.ok()) << used.error_text();
  EXPECT_GE(used->cpu_seconds, 0.55);  // clock ticks are 10 ms
  EXPECT_GT(used->wall_seconds, 0);
}

TEST(ProcessUsage, PeakRssSeesMemoryThatIsGoneAgain) {
  constexpr std::size_t kBlock = 96u << 20;
  auto before = process_rss_bytes(::getpid());
  ASSERT_TRUE(before.ok()) << before.error_text();
  PeakRss peak(::getpid());
  // Mapped directly, so that it is surely gone from the process when unmapped, whatever the allocator keeps.
  void* block = ::mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  std::memset(block, 1, kBlock);  // resident only once touched
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (peak.peak_bytes() < *before + kBlock * 9 / 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::munmap(block, kBlock);
  EXPECT_GE(peak.peak_bytes(), *before + kBlock * 9 / 10);
  // Readings taken after the block went must not lower the peak.
  const std::uint64_t samples = peak.samples();
  while (peak.samples() < samples + 2 && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(peak.samples(), samples + 2);
  auto after = process_rss_bytes(::getpid());
  ASSERT_TRUE(after.ok()) << after.error_text();
  EXPECT_LT(*after + kBlock / 2, peak.peak_bytes());
}

}  // namespace
}  // namespace wl::bench
