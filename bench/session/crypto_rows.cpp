/*
 * Measures how fast SessionCipher seals and opens frames and sets the rates beside what the
 * openssl speed tool reports for AES-256-GCM at the same block size. Our cipher is timed in two
 * halves around the two tool runs, and the better half counts. The tool's text output is parsed
 * into bytes per second, the unit both sides use until the rows are formatted. A failure of our
 * cipher fails both rows, while a failed tool run costs a row just its reference and ratio.
 */
#include "session/crypto_rows.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "crypto/sealing.h"
#include "session/tool_command.h"

namespace wl::bench {

namespace {

using Seconds = std::chrono::duration<double>;
constexpr std::size_t kFrameSize = 16384;  // a picture fragment; also openssl's largest default block
constexpr std::size_t kBatch = 64;         // frames sealed before they are opened in order

// Sealing and opening are summed separately over the same frames, so one frame count serves both
// rates.
struct CipherTimes {
  Seconds seal{};
  Seconds open{};
  std::size_t frames = 0;
};

// A fixed pattern (0xA5, 0xA4, 0xA7, ...) that gives both ends the same key without any key
// exchange; it serves for timing alone.
SessionKey bench_key() {
  SessionKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA5 ^ i);
  return key;
}

// Host seals, viewer opens, through the counter rule of the relay path: every frame must open.
Result<CipherTimes> time_session_cipher(std::chrono::milliseconds duration) {
  SessionCipher host(bench_key(), SessionRole::host);
  SessionCipher viewer(bench_key(), SessionRole::viewer);
  const Bytes plaintext(kFrameSize, 0x3C);
  std::vector<Bytes> sealed(kBatch);
  CipherTimes times;
  // The limit applies to sealing and opening together and is checked between batches, so a run
  // ends with a full batch and may go slightly past the duration.
  while (times.seal + times.open < duration) {
    auto start = std::chrono::steady_clock::now();
    // The whole batch is sealed between two clock readings, which keeps the cost of reading the
    // clock out of the single frame's time.
    for (auto& frame : sealed) frame = host.seal(plaintext);
    auto sealed_at = std::chrono::steady_clock::now();
    for (const auto& frame : sealed) {
      // The check also makes sure that the figure stands for real decryption: a frame that is
      // rejected or has the wrong length ends the measurement with an error.
      if (auto opened = viewer.open(frame); !opened || opened->size() != kFrameSize) {
        return fail("Versiegelter Rahmen liess sich nicht oeffnen");
      }
    }
    times.seal += sealed_at - start;
    times.open += std::chrono::steady_clock::now() - sealed_at;
    times.frames += kBatch;
  }
  return times;
}

Result<double> openssl_rate(bool decrypt, std::chrono::milliseconds duration) {
  // The tool is given whole seconds, at least one: 2500 ms becomes 2, and 400 ms becomes 1.
  const long seconds = std::max<long>(1, static_cast<long>(duration.count() / 1000));
  const std::string command = std::string("openssl speed -seconds ") + std::to_string(seconds) + " -bytes " +
                              std::to_string(kFrameSize) + (decrypt ? " -decrypt" : "") + " -evp aes-256-gcm";
  auto output = command_output(command);
  if (!output) return output.error();
  auto rate = parse_openssl_speed(*output, kFrameSize);
  if (!rate) return fail("Ausgabe von openssl speed ohne Ergebnis fuer " + std::to_string(kFrameSize) + " Bytes");
  return *rate;
}

// Takes our rate in bytes per second. A ratio above 1 means we are faster than the tool: 3000 MB/s
// against 4000 MB/s gives 0.75.
BenchRow cipher_row(std::string name, double ours, const Result<double>& reference, std::size_t frames) {
  BenchRow row{std::move(name), fixed(ours / 1e6, 0) + " MB/s"};
  row.note = std::to_string(frames) + " frames of " + std::to_string(kFrameSize) + " B";
  if (!reference) {
    // Our own figure stays in the row; the ratio keeps its default dash.
    row.reference = "fehlgeschlagen: " + reference.error_text();
    return row;
  }
  row.reference = fixed(*reference / 1e6, 0) + " MB/s";
  row.ratio = fixed(ours / *reference, 2);
  return row;
}

}  // namespace

// Finds the column of the block size in the header and reads that column of the result line. With
// "type 16384 bytes" the column is 0, and "AES-256-GCM 5000000.00k" then yields 5000000 * 1000 =
// 5e9 bytes per second. Without a matching header before the result line there is no value.
std::optional<double> parse_openssl_speed(std::string_view output, std::size_t block_size) {
  // A header "type  16 bytes  64 bytes ..." names the columns; the result line gives 1000s of bytes/s.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t column = kNone;
  for (const auto& raw_line : split(output, '\n')) {
    std::vector<std::string> words;
    // Columns are padded with runs of spaces, and splitting those leaves empty words that would
    // shift the column index.
    for (const auto& word : split(trimmed(raw_line), ' ')) {
      if (!word.empty()) words.push_back(word);
    }
    if (words.empty()) continue;
    if (words[0] == "type") {
      column = kNone;
      std::size_t index = 0;
      // Size and unit are two words in the header but one cell in the result line, hence the step
      // of two for i and of one for index.
      for (std::size_t i = 1; i + 1 < words.size(); i += 2, ++index) {
        if (words[i] == std::to_string(block_size) && words[i + 1] == "bytes") column = index;
      }
      continue;
    }
    if (words[0] != "AES-256-GCM" || column == kNone || column + 1 >= words.size()) continue;
    const std::string& cell = words[column + 1];
    if (cell.empty() || cell.back() != 'k') return std::nullopt;
    char* end = nullptr;
    const double thousands = std::strtod(cell.c_str(), &end);
    // The number must reach exactly up to the trailing k; a partly numeric cell or a rate of zero
    // counts as no result, which also keeps the later division by the reference valid.
    if (end != cell.c_str() + cell.size() - 1 || thousands <= 0) return std::nullopt;
    return thousands * 1000.0;
  }
  return std::nullopt;
}

std::vector<BenchRow> measure_sealing(std::chrono::milliseconds duration) {
  const std::string seal_name = "seal SessionCipher vs openssl speed -evp aes-256-gcm";
  const std::string open_name = "open SessionCipher vs openssl speed -decrypt -evp aes-256-gcm";
  // Ours before and after the tool, the better of the two: a busy machine hurts both sides alike.
  auto before = time_session_cipher(duration / 2);
  const Result<double> seal_reference = openssl_rate(false, duration);
  const Result<double> open_reference = openssl_rate(true, duration);
  auto after = time_session_cipher(duration / 2);
  if (!before || !after) {
    // Reports the earlier failure if both halves failed.
    const Error& error = before ? after.error() : before.error();
    return {failed_row(seal_name, error), failed_row(open_name, error)};
  }
  const double frame_bytes = static_cast<double>(kFrameSize);
  // Picks the time through times_of, so the same formula serves sealing and opening: one batch is
  // 64 * 16384 = 1048576 bytes, and at 0.5 ms that makes about 2.1e9 bytes per second.
  auto best_rate = [&](auto times_of) {
    return std::max(frame_bytes * static_cast<double>(before->frames) / times_of(*before).count(),
                    frame_bytes * static_cast<double>(after->frames) / times_of(*after).count());
  };
  // The note counts the frames of both halves, although the rate shown comes from the faster one.
  const std::size_t frames = before->frames + after->frames;
  return {cipher_row(seal_name, best_rate([](const CipherTimes& t) { return t.seal; }), seal_reference, frames),
          cipher_row(open_name, best_rate([](const CipherTimes& t) { return t.open; }), open_reference, frames)};
}

}  // namespace wl::bench
