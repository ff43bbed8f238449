// File throughput: a sender and a receiver wired back to back in one process (the sender's own pacing
// included), and the receiving side alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shared/host_state.h"
#include "wire/wire_message.h"
#include "xfer/file_receiver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Measures transfers against real files in a temporary folder named after the process id and
// removed at the end of each benchmark. In the back-to-back case each side's receiver sends
// through a Pipe, which encodes the message, queues it and has its own thread decode it and hand
// it to the receiver in the other side's slot. The receive-only case calls one receiver directly
// with start, data and end messages, without pipes or encoding.
struct BenchFolder {
  fs::path path = fs::temp_directory_path() / ("wl_bench_xfer_" + std::to_string(::getpid()));
  BenchFolder() { fs::create_directories(path); }
  ~BenchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// Delivers encoded messages to the far end's receiver on a thread of its own.
class Pipe {
 public:
  explicit Pipe(wl::Guarded<std::shared_ptr<wl::FileReceiver>>& target) : target_(target) {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  ~Pipe() {
    thread_.request_stop();
    ready_.notify_all();
  }
  void push(const wl::WireMessage& message) {
    std::lock_guard lock(mutex_);
    queue_.push_back(wl::encode_wire_message(message));
    ready_.notify_all();
  }

 private:
  void run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      // The predicate looks only at the queue, so a stop request is noticed when the 10 ms run
      // out, not at the notify.
      ready_.wait_for(lock, 10ms, [&] { return !queue_.empty(); });
      while (!queue_.empty()) {
        wl::Bytes bytes = std::move(queue_.front());
        queue_.pop_front();
        // Handling runs without the lock, so other threads can keep queueing here while a message
        // is processed, including replies it sets off.
        lock.unlock();
        if (auto message = wl::decode_wire_message(bytes)) {
          target_.with([&](auto& receiver) {
            // A slot that is still empty, or emptied again at shutdown, drops the message.
            if (receiver) receiver->handle(*message);
          });
        }
        lock.lock();
      }
    }
  }
  wl::Guarded<std::shared_ptr<wl::FileReceiver>>& target_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<wl::Bytes> queue_;
  // Declared last so that it is destroyed, and thereby joined, before the queue, mutex and
  // condition variable its thread uses.
  std::jthread thread_;
};

void write_source(const fs::path& path, std::size_t size) {
  std::string data(size, '\0');
  // Keeps bits 24 to 31 of the product, a repeatable pattern with little regularity: i = 0 gives
  // 0x00, 1 gives 0x9E, 2 gives 0x3C.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 24);
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
}

void BM_FileTransferBackToBack(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
  BenchFolder folder;
  write_source(folder.path / "quelle.bin", size);
  auto viewer = std::make_shared<wl::SharedHostState>();
  auto host = std::make_shared<wl::SharedHostState>();
  host->download_folder.set(folder.path / "host");
  viewer->download_folder.set(folder.path / "viewer");
  // The pipes come before the receivers because the send callbacks refer to them; the slots they
  // deliver to are filled just below.
  Pipe to_host(host->host_file_sender);
  Pipe to_viewer(viewer->file_sender);
  viewer->file_sender.set(std::make_shared<wl::FileReceiver>(
      viewer, [&](wl::WireMessage m) { to_host.push(m); }, wl::TransferSide::viewer));
  host->host_file_sender.set(std::make_shared<wl::FileReceiver>(
      host, [&](wl::WireMessage m) { to_viewer.push(m); }, wl::TransferSide::host));
  for (auto _ : state) {
    viewer->file_sender.with([&](auto& receiver) { receiver->start_file_send(folder.path / "quelle.bin"); });
    for (;;) {
      auto rows = viewer->transfers.get();
      if (!rows.empty() && rows.back().finished) break;
      std::this_thread::sleep_for(1ms);
    }
    state.PauseTiming();
    // A finished row left behind would end the next pass's wait at once. The received copy goes
    // too, so each pass starts without an existing target file.
    viewer->transfers.set({});
    fs::remove_all(folder.path / "host");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  // Takes both receivers out of their slots while the pipes their callbacks refer to still exist.
  for (auto* slot : {&viewer->file_sender, &host->host_file_sender}) {
    if (auto receiver = slot->exchange(nullptr)) receiver->abort_all();
  }
}
// The work happens largely on other threads, so the benchmark thread's CPU time would say little.
BENCHMARK(BM_FileTransferBackToBack)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReceiveChunks(benchmark::State& state) {
  const std::size_t size = 64u << 20;
  BenchFolder folder;
  auto shared = std::make_shared<wl::SharedHostState>();
  shared->download_folder.set(folder.path);
  wl::FileReceiver receiver(shared, [](wl::WireMessage) {}, wl::TransferSide::host);
  wl::Bytes chunk(wl::file_chunk_size, 0x5A);
  std::uint32_t id = 1;
  for (auto _ : state) {
    receiver.handle(wl::wire::FileStart{id, size, "ziel.bin"});
    // Each message carries a full chunk, so size has to be a multiple of wl::file_chunk_size for
    // the last one to end exactly at the file's end.
    for (std::uint64_t offset = 0; offset < size; offset += chunk.size()) {
      receiver.handle(wl::wire::FileData{id, offset, chunk});
    }
    receiver.handle(wl::wire::FileEnd{id, true, {}});
    state.PauseTiming();
    fs::remove(folder.path / "ziel.bin");
    ++id;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ReceiveChunks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
