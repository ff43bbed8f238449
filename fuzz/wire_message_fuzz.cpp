// Any bytes into decode_wire_message: no crash, no read outside the input, and whatever decodes encodes back
// to bytes that decode again as the same kind. (Not always to the same message: a text with invalid UTF-8
// grows by its replacement characters and may then be cut by the encoder.)
#include <cstdint>
#include <cstdlib>

#include "wire/wire_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto message = wl::decode_wire_message({data, size});
  if (!message) return 0;
  const wl::Bytes again = wl::encode_wire_message(*message);
  const auto decoded_again = wl::decode_wire_message(again);
  if (!decoded_again || decoded_again->kind() != message->kind()) std::abort();
  return 0;
}
