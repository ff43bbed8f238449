#pragma once
// The sending thread of one outgoing file.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "xfer/file_receiver.h"

namespace wl {

struct SendJob {
  std::string name;
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::uint32_t id = 0;
  std::shared_ptr<SharedHostState> shared;  // keeps the transfer list alive
  TransferList* list = nullptr;
  SendToPeer send;
  std::shared_ptr<std::atomic<bool>> closed;
  std::shared_ptr<std::atomic<std::uint64_t>> acked;
  std::shared_ptr<std::atomic<bool>> refused;
  FileTransferTimings timings;
};

void send_file_thread(const SendJob& job);

// Publishes the failure and tells the peer, so that it drops its partial file.
void report_send_failure(const SendJob& job, const std::string& text);

}  // namespace wl
