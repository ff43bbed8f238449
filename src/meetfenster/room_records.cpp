/*
 * Turns a RoomAction into a short text, the action's name followed by its values with single
 * spaces between them. Values are written in a fixed order, switches as 1 or 0 and numbers in
 * decimal, so the same action gives the same text each time. The spelling is a contract with
 * whoever compares these lines: renaming a word or swapping two values changes the result even
 * though the program still behaves the same.
 */
#include "meetfenster/room_records.h"

#include <string>
#include <type_traits>

namespace wl {

namespace {

std::string flag(bool on) { return on ? "1" : "0"; }

}  // namespace

std::string describe_action(const RoomAction& action) {
  // std::visit calls the lambda with the alternative the variant holds, and the if constexpr chain
  // compiles just the matching branch for each type, so a branch may use members that other
  // actions lack. The closing else belongs to RevokeControl and treats peer as an optional. A new
  // action needs its own branch before it.
  return std::visit(
      [](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, act::SetMicMuted>) return "SetMicMuted " + flag(a.on);
        else if constexpr (std::is_same_v<A, act::SetCamera>) return "SetCamera " + flag(a.on);
        else if constexpr (std::is_same_v<A, act::SetSharing>) return "SetSharing " + flag(a.on);
        else if constexpr (std::is_same_v<A, act::SetHand>) return "SetHand " + flag(a.up);
        else if constexpr (std::is_same_v<A, act::AllowControl>) return "AllowControl " + flag(a.on);
        else if constexpr (std::is_same_v<A, act::Leave>) return "Leave";
        else if constexpr (std::is_same_v<A, act::EndForAll>) return "EndForAll";
        else if constexpr (std::is_same_v<A, act::MuteAll>) return "MuteAll";
        else if constexpr (std::is_same_v<A, act::SendChat>) return "SendChat " + a.text;
        else if constexpr (std::is_same_v<A, act::Typing>) return "Typing " + flag(a.on);
        else if constexpr (std::is_same_v<A, act::Admit>) return "Admit " + std::to_string(a.peer);
        else if constexpr (std::is_same_v<A, act::Deny>) return "Deny " + std::to_string(a.peer);
        else if constexpr (std::is_same_v<A, act::AdmitAll>) return "AdmitAll";
        else if constexpr (std::is_same_v<A, act::SetLobby>) return "SetLobby " + flag(a.on);
        else if constexpr (std::is_same_v<A, act::MutePeer>) return "MutePeer " + std::to_string(a.peer);
        else if constexpr (std::is_same_v<A, act::Kick>) return "Kick " + std::to_string(a.peer);
        else if constexpr (std::is_same_v<A, act::TakeControl>) return "TakeControl " + a.number + " " + a.name;
        else if constexpr (std::is_same_v<A, act::CopyInvitation>) return "CopyInvitation";
        else if constexpr (std::is_same_v<A, act::SetCameraDevice>) return "SetCameraDevice " + std::to_string(a.choice);
        else if constexpr (std::is_same_v<A, act::SetMicDevice>) return "SetMicDevice " + std::to_string(a.choice);
        else if constexpr (std::is_same_v<A, act::SetSpeakerDevice>) return "SetSpeakerDevice " + std::to_string(a.choice);
        else if constexpr (std::is_same_v<A, act::RescanDevices>) return "RescanDevices";
        else if constexpr (std::is_same_v<A, act::ShareMonitor>) return "ShareMonitor " + std::to_string(a.index);
        else if constexpr (std::is_same_v<A, act::ShareWindow>) return "ShareWindow " + std::to_string(a.handle);
        else if constexpr (std::is_same_v<A, act::SetShareBorder>) return "SetShareBorder " + flag(a.on);
        else if constexpr (std::is_same_v<A, act::SetNoiseGate>)
          return "SetNoiseGate " + flag(a.on) + " " + std::to_string(a.strictness);
        else if constexpr (std::is_same_v<A, act::SetAvatar>) return "SetAvatar " + flag(a.on);
        else if constexpr (std::is_same_v<A, act::SetAvatarLook>) {
          // The seven numbers follow the order of the list below, not the order of declaration in
          // AvatarLook. The braced list also needs all seven fields to share one type, or the loop
          // does not compile.
          const AvatarLook& l = a.look;
          std::string out = "SetAvatarLook";
          for (int v : {l.glasses, l.beard, l.skin, l.hair, l.hairstyle, l.eyes, l.background})
            out += " " + std::to_string(v);
          // With 1, 0, 2, 3, 4, 0, 5 in list order this gives "SetAvatarLook 1 0 2 3 4 0 5".
          return out;
        } else if constexpr (std::is_same_v<A, act::RequestControl>) return "RequestControl";
        else if constexpr (std::is_same_v<A, act::AnswerControl>)
          return "AnswerControl " + std::to_string(a.peer) + " " + flag(a.grant);
        else return a.peer ? "RevokeControl " + std::to_string(*a.peer) : std::string("RevokeControl");
      },
      action);
}

}  // namespace wl
