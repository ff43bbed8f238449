#pragma once
// The friends records, their strict JSON reading (the book file and the relay's answers share the
// rules) and the book's exact written form, plus the book file freunde.json with its backup.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace wl {

enum class RequestDirection { eingehend, ausgehend };

struct FreundGeraet {
  std::string tnid;
  std::string label;
  bool online = false;
  std::uint64_t gesehen = 0;  // ms since 1970; 0 = never
  bool operator==(const FreundGeraet&) const = default;
};

struct Freund {
  std::string tnid;
  std::string name;
  std::uint64_t seit = 0;
  bool online = false;
  std::uint64_t gesehen = 0;  // ms since 1970; 0 = never
  std::string person;
  std::string handle;  // without the "@"
  std::vector<FreundGeraet> geraete;
  std::string quelle;
  bool operator==(const Freund&) const = default;
};

struct Anfrage {
  std::string tnid;
  std::string name;
  std::uint64_t wann = 0;
  RequestDirection richtung = RequestDirection::eingehend;
  std::string nachricht;
  bool online = false;
  std::string person;
  std::string handle;
  std::string quelle;
  bool operator==(const Anfrage&) const = default;
};

struct Blockiert {
  std::string tnid;
  std::uint64_t seit = 0;
  std::string person;
  std::string handle;
  std::string name;
  bool operator==(const Blockiert&) const = default;
};

struct Buch {
  std::uint32_t version = 0;
  std::vector<Freund> freunde;
  std::vector<Anfrage> anfragen;
  std::vector<Blockiert> blockiert;
  std::string tnid;
  std::string konto;
  std::uint64_t stand = 0;
  bool operator==(const Buch&) const = default;

  // freunde.json, else freunde.bak.json, else the empty book; never fails, changes no file.
  static Buch load();
  // Backup of a main file that still reads, then the new text through freunde.json.tmp and a rename.
  // Failures leave a capture.log line and nothing else.
  void save() const;
  // Defined with the targets (targets.cpp).
  Result<Freund> accept_incoming(std::string_view target);
};

// The relay's answer to a sync; never stored as such.
struct Stand {
  bool ok = false;
  std::string tnid;
  std::string konto;
  std::vector<Freund> freunde;
  std::vector<Anfrage> eingehend;
  std::vector<Anfrage> ausgehend;
  std::vector<Blockiert> blockiert;
  std::string error;
};

std::filesystem::path friends_path();
std::filesystem::path friends_backup_path();

// The whole file's text: one object, no byte-order mark, nothing but white space after it.
Result<Buch> read_buch_text(std::string_view text);
Result<Stand> read_stand(const nlohmann::json& value);
// Pretty-printed by two, every field in record order, no newline at the end.
std::string buch_file_text(const Buch& book);

}  // namespace wl
