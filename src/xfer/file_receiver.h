#pragma once
// Files between the two ends of a session. Each session end owns one FileReceiver: it receives files
// into the download folder, acknowledges what it wrote, and keeps the acknowledgement counters of the
// files its own end sends (one sending thread per file).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "xfer/transfer_entry.h"

namespace wl {

struct SharedHostState;
struct WireMessage;
namespace wire {
struct FileStart;
struct FileData;
struct FileEnd;
struct FileAck;
}  // namespace wire

// Which end of a session a receiver serves. Each end numbers the files it sends in its own half of
// the ID space (the viewer's with the top bit set), so a file end for one of our sends can never be
// taken for an incoming file of the same number.
enum class TransferSide { host, viewer };

struct FileTransferTimings {
  std::chrono::milliseconds ack_timeout{90'000};  // no acknowledgement progress for longer: give up
};

inline constexpr std::size_t file_chunk_size = 65'536;
inline constexpr std::uint64_t max_unacknowledged = 4'194'304;
inline constexpr std::uint64_t ack_step = 524'288;

using SendToPeer = std::function<void(WireMessage)>;

class FileReceiver {
 public:
  FileReceiver(std::shared_ptr<SharedHostState> shared, SendToPeer send, TransferSide side,
               FileTransferTimings timings = {});
  ~FileReceiver();
  FileReceiver(const FileReceiver&) = delete;
  FileReceiver& operator=(const FileReceiver&) = delete;

  // Kinds FileStart, FileData, FileEnd and FileAck; every other kind is dropped.
  void handle(const WireMessage& message);
  // The session ended: stops every send, keeps partial incoming files under their ".unvollstaendig" name.
  void abort_all();
  // Starts one sending thread for the file and returns at once.
  void start_file_send(const std::filesystem::path& path);

  bool closed() const { return closed_->load(); }

 private:
  struct IncomingFile {
    std::filesystem::path path;
    int fd = -1;
    std::uint64_t announced = 0;
    std::uint64_t written = 0;
    std::uint64_t acked = 0;
  };

  void on_start(const wire::FileStart& start);
  void on_data(const wire::FileData& data);
  void on_end(const wire::FileEnd& end);
  void on_ack(const wire::FileAck& ack);
  // Closes the file, keeps what arrived under the ".unvollstaendig" name and reports the error.
  void fail_incoming(std::uint32_t id, const std::string& error);
  std::uint32_t take_next_id();
  bool is_own_send_id(std::uint32_t id) const;

  std::shared_ptr<SharedHostState> shared_;
  SendToPeer send_;
  TransferSide side_;
  FileTransferTimings timings_;
  TransferList* list_;
  std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
  std::map<std::uint32_t, IncomingFile> incoming_;
  struct OutgoingSend {
    std::shared_ptr<std::atomic<std::uint64_t>> acked;
    std::shared_ptr<std::atomic<bool>> refused;  // the peer ended it: the sender stops, the peer's text stays
  };
  std::map<std::uint32_t, OutgoingSend> acks_;
  std::uint32_t next_id_ = 1;
  std::vector<std::jthread> senders_;
};

// Moves a partial file to its name with ".unvollstaendig" appended (a free variant of it when taken).
void keep_as_partial(const std::filesystem::path& path);

}  // namespace wl
