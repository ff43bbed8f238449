/*
 * Handles file transfers in both directions for one side of a session. Incoming start, data and
 * end messages drive an open file per id in incoming_, while each outgoing file gets its own
 * sender thread. Those threads see the peer's acks and refusals through atomics that acks_ shares
 * with them, and stop through the common closed_ flag. Progress and errors of both directions go
 * to the transfer list that list_ points to.
 */
#include "xfer/file_receiver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "base/files.h"
#include "shared/host_state.h"
#include "wire/wire_message.h"
#include "xfer/file_names.h"
#include "xfer/file_send.h"

namespace wl {
namespace {

// The top bit splits the id space, so ids chosen by host and viewer cannot collide.
constexpr std::uint32_t viewer_id_bit = 0x8000'0000u;
constexpr int create_attempts = 3;

// Writes all bytes at the current position; the errno of the first failure otherwise.
int write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A short write just continues with the rest. A return of 0 sets no errno, so it is reported
    // as EIO instead of looping forever.
    if (n <= 0) return n < 0 ? errno : EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Either fd is open and the caller must close it, or fd is -1 and error holds the reason.
struct CreatedFile {
  std::filesystem::path path;
  int fd = -1;
  std::string error;
};

// A new file under a free name; never opens or truncates an existing one.
CreatedFile create_free_file(const std::filesystem::path& folder, const std::string& name) {
  CreatedFile created;
  for (int attempt = 0; attempt < create_attempts; ++attempt) {
    auto path = choose_free_name(folder, name);
    if (!path) break;
    // O_EXCL closes the gap between choosing the name and creating it: if something took the name
    // meanwhile, open fails with EEXIST and the next attempt chooses again. Other errors end the
    // attempts at once.
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return {*path, fd, {}};
    created.error = os_error_text(errno);
    if (errno != EEXIST) return created;
  }
  if (created.error.empty()) created.error = "kein freier Dateiname";
  return created;
}

}  // namespace

// Renames "a.txt" to "a.txt.unvollstaendig", or to "a.txt (2).unvollstaendig" if that exists. A
// free target is needed because rename would replace an existing file. If none is found or the
// rename fails, the file stays under its old name.
void keep_as_partial(const std::filesystem::path& path) {
  std::string name = path.filename().string() + partial_suffix;
  auto target = choose_free_name(path.parent_path(), name);
  if (!target) return;
  std::error_code ignored;
  std::filesystem::rename(path, *target, ignored);
}

FileReceiver::FileReceiver(std::shared_ptr<SharedHostState> shared, SendToPeer send, TransferSide side,
                           FileTransferTimings timings)
    : shared_(std::move(shared)),
      send_(std::move(send)),
      side_(side),
      timings_(timings),
      list_(side == TransferSide::host ? &shared_->host_transfers : &shared_->transfers) {}

FileReceiver::~FileReceiver() {
  // handle does not look at closed_, so a start arriving after abort_all can fill incoming_ again;
  // the second condition covers that. The flag must be set before the join below, or the senders
  // would not know to stop.
  if (!closed_->load() || !incoming_.empty()) abort_all();
  senders_.clear();  // joins: every sender stops at its next check of `closed`
}

void FileReceiver::handle(const WireMessage& message) {
  if (auto* start = message.get_if<wire::FileStart>()) on_start(*start);
  else if (auto* data = message.get_if<wire::FileData>()) on_data(*data);
  else if (auto* end = message.get_if<wire::FileEnd>()) on_end(*end);
  else if (auto* ack = message.get_if<wire::FileAck>()) on_ack(*ack);
}

void FileReceiver::on_start(const wire::FileStart& start) {
  // A reused id first ends the earlier transfer; otherwise its entry would be overwritten while
  // its descriptor is still open.
  if (incoming_.contains(start.id)) fail_incoming(start.id, "neu begonnen");
  auto folder = shared_->download_folder.get();
  std::error_code ignored;
  // A failure here can be ignored because creating the file then fails as well and reports the
  // error to the peer.
  std::filesystem::create_directories(folder, ignored);
  std::string cleaned = clean_file_name(start.name);
  CreatedFile created = create_free_file(folder, cleaned);
  if (created.fd < 0) {
    send_(WireMessage{wire::FileEnd{start.id, false, created.error}});
    publish_transfer(*list_, {cleaned, created.error, start.size, 0, start.id, true, true});
    return;
  }
  incoming_[start.id] = IncomingFile{created.path, created.fd, start.size, 0, 0};
  publish_transfer(*list_, {created.path.filename().string(), {}, start.size, 0, start.id, true, false});
}

void FileReceiver::on_data(const wire::FileData& data) {
  auto it = incoming_.find(data.id);
  if (it == incoming_.end()) return;
  IncomingFile& file = it->second;
  // Subtracting avoids the overflow that offset + size could have, and the first test keeps the
  // difference from wrapping. With 100 bytes announced, 10 bytes at offset 90 pass and 11 fail.
  if (data.offset > file.announced || data.data.size() > file.announced - data.offset) {
    fail_incoming(data.id, "mehr Daten als angekuendigt");
    return;
  }
  if (data.offset != file.written && ::lseek(file.fd, static_cast<off_t>(data.offset), SEEK_SET) < 0) {
    fail_incoming(data.id, "Schreibfehler");
    return;
  }
  if (int error = write_all(file.fd, data.data.data(), data.data.size()); error != 0) {
    fail_incoming(data.id, os_error_text(error));
    return;
  }
  file.written += data.data.size();
  // An ack carries the running total, not the increment. A remainder smaller than ack_step is
  // acknowledged by on_end.
  if (file.written - file.acked >= ack_step) {
    file.acked = file.written;
    send_(WireMessage{wire::FileAck{data.id, file.written}});
  }
  std::uint64_t written = file.written;
  update_transfer(*list_, data.id, true, [&](TransferEntry& e) { e.done = written; });
}

void FileReceiver::fail_incoming(std::uint32_t id, const std::string& error) {
  // Extracting keeps the entry alive in the node until this method returns, and makes a second
  // call for the same id do nothing. Callers must return right afterwards, because their own
  // reference into incoming_ is then dangling.
  auto node = incoming_.extract(id);
  if (node.empty()) return;
  IncomingFile& file = node.mapped();
  ::close(file.fd);
  keep_as_partial(file.path);
  send_(WireMessage{wire::FileEnd{id, false, error}});
  std::uint64_t written = file.written;
  update_transfer(*list_, id, true, [&](TransferEntry& e) {
    e.finished = true;
    e.error = error;
    e.done = written;
  });
}

void FileReceiver::on_end(const wire::FileEnd& end) {
  // A FileEnd can close the peer's transfer or answer one of ours. An id from our own space with
  // an entry in acks_ means ours, and a failure then sets the flag its sender thread shares.
  bool ours = is_own_send_id(end.id) && acks_.contains(end.id);
  auto it = ours ? incoming_.end() : incoming_.find(end.id);
  if (it == incoming_.end()) {
    if (auto send = acks_.find(end.id); send != acks_.end() && !end.ok) send->second.refused->store(true);
    std::string error = end.ok ? std::string() : end.message.empty() ? std::string("abgebrochen") : end.message;
    update_transfer(*list_, end.id, false, [&](TransferEntry& e) {
      e.finished = true;
      if (!end.ok) e.error = error;
    });
    return;
  }
  IncomingFile& file = it->second;
  // Sent before the completeness check, so the peer learns the final count even when the transfer
  // then fails as too short.
  send_(WireMessage{wire::FileAck{end.id, file.written}});
  if (end.ok && file.written != file.announced) {
    fail_incoming(end.id, "nur " + std::to_string(file.written) + " von " + std::to_string(file.announced) +
                              " Bytes empfangen");
    return;
  }
  auto node = incoming_.extract(it);
  IncomingFile& done = node.mapped();
  ::close(done.fd);
  std::string error;
  // When the peer gives up, the file is deleted, whereas fail_incoming keeps the partial data.
  if (!end.ok) {
    error = end.message.empty() ? "abgebrochen" : end.message;
    std::error_code ignored;
    std::filesystem::remove(done.path, ignored);
  }
  update_transfer(*list_, end.id, true, [&](TransferEntry& e) {
    e.finished = true;
    e.done = done.written;
    e.error = error;
  });
}

void FileReceiver::on_ack(const wire::FileAck& ack) {
  auto it = acks_.find(ack.id);
  if (it == acks_.end()) return;
  std::atomic<std::uint64_t>& counter = *it->second.acked;
  std::uint64_t seen = counter.load();
  // Only ever raises the counter: after 500, a late ack of 300 changes nothing. A failed exchange
  // reloads seen, so the comparison is repeated with the current value.
  while (seen < ack.received && !counter.compare_exchange_weak(seen, ack.received)) {
  }
  update_transfer(*list_, ack.id, false, [&](TransferEntry& e) {
    // An empty file would satisfy the comparison with any ack, even 0, so a total of 0 is not
    // finished here.
    if (e.total >= 1 && ack.received >= e.total) {
      e.finished = true;
      e.done = e.total;
    }
  });
}

// Closes and keeps the unfinished incoming files without sending the peer a FileEnd. Outgoing
// entries in the list are left alone.
void FileReceiver::abort_all() {
  closed_->store(true);
  std::set<std::uint32_t> aborted;
  for (auto& [id, file] : incoming_) {
    ::close(file.fd);
    keep_as_partial(file.path);
    aborted.insert(id);
  }
  incoming_.clear();
  list_->with([&](std::vector<TransferEntry>& entries) {
    for (TransferEntry& e : entries) {
      if (e.incoming && !e.finished && aborted.contains(e.id)) {
        e.finished = true;
        e.error = "Sitzung beendet";
      }
    }
  });
}

std::uint32_t FileReceiver::take_next_id() {
  std::uint32_t id = next_id_ | (side_ == TransferSide::viewer ? viewer_id_bit : 0);
  // After 0x7FFFFFFF the counter returns to 1, so it never reaches the side bit and skips 0. A
  // viewer's counter value 5 gives the id 0x80000005.
  next_id_ = next_id_ >= viewer_id_bit - 1 ? 1 : next_id_ + 1;
  return id;
}

bool FileReceiver::is_own_send_id(std::uint32_t id) const {
  bool viewer_space = (id & viewer_id_bit) != 0;
  return viewer_space == (side_ == TransferSide::viewer);
}

void FileReceiver::start_file_send(const std::filesystem::path& path) {
  std::uint32_t id = take_next_id();
  std::string raw_name = path.filename().string();
  std::string name = raw_name.empty()
                         ? std::string("datei")
                         : utf8_with_replacement({reinterpret_cast<const std::uint8_t*>(raw_name.data()), raw_name.size()});
  std::error_code error;
  auto status = std::filesystem::status(path, error);
  if (!error && !std::filesystem::exists(status)) error = std::make_error_code(std::errc::no_such_file_or_directory);
  // Failures before the transfer starts appear only in the list, already finished; the peer hears
  // nothing.
  if (error) {
    publish_transfer(*list_, {name, error.message(), 0, 0, id, false, true});
    return;
  }
  if (std::filesystem::is_directory(status)) {
    publish_transfer(*list_, {name, "Ordner werden (noch) nicht uebertragen", 0, 0, id, false, true});
    return;
  }
  std::uint64_t size = std::filesystem::file_size(path, error);
  if (error) size = 0;
  OutgoingSend outgoing{std::make_shared<std::atomic<std::uint64_t>>(0), std::make_shared<std::atomic<bool>>(false)};
  // The acks_ entry and the list entry must exist before the thread starts, so that an early ack
  // or progress update finds them.
  acks_[id] = outgoing;
  publish_transfer(*list_, {name, {}, size, 0, id, false, false});
  // The job takes shared_ along with list_, because list_ is a plain pointer into that object.
  SendJob job{name, path, size, id, shared_, list_, send_, closed_, outgoing.acked, outgoing.refused, timings_};
  senders_.emplace_back([job = std::move(job)] { send_file_thread(job); });
}

}  // namespace wl
