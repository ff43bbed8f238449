// The leak check at exit must survive whatever threads are alive then. GCC's sanitizer runtime (up to
// GCC 13) takes a run-time loaded library's thread-local block that happens to start 16 bytes into a
// page for one with an old glibc header, reads a made-up range from before it and crashes the check.
// The test set-up turns that guess off (intercept_tls_get_addr=0); this test builds the case on purpose.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <thread>

namespace {

constexpr std::uintptr_t kOldHeaderOffset = 16;

TEST(LeakCheck, SurvivesALiveThreadWhoseLoadedLibraryBlockStartsSixteenBytesIntoAPage) {
  void* module = dlopen(DYNAMIC_TLS_MODULE, RTLD_NOW);
  ASSERT_NE(module, nullptr) << dlerror();
  auto slot_address = reinterpret_cast<long* (*)()>(dlsym(module, "thread_slot_address"));
  ASSERT_NE(slot_address, nullptr);

  // Threads come and go until one's block lands on that offset; that one stays alive for the check.
  std::atomic<bool> release{false};
  std::thread kept;
  for (int attempt = 0; attempt < 20000 && !kept.joinable(); ++attempt) {
    std::promise<std::uintptr_t> where;
    std::future<std::uintptr_t> answer = where.get_future();
    std::thread thread([&] {
      const auto address = reinterpret_cast<std::uintptr_t>(slot_address());
      where.set_value(address);
      if (address % 4096 == kOldHeaderOffset)
        while (!release.load()) std::this_thread::yield();
    });
    if (answer.get() % 4096 == kOldHeaderOffset) kept = std::move(thread);
    else thread.join();
  }
  ASSERT_TRUE(kept.joinable()) << "kein Thread-Block am Versatz 16 einer Seite";

  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  release = true;
  kept.join();
}

}  // namespace
