// Any byte string: decoding either fails with a text or gives a batch that encodes and decodes back to
// itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "sync/batch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto batch = tovrell::sync::decode_batch(std::span<const std::uint8_t>(data, size));
  if (!batch.ok()) {
    if (batch.error().rfind("MessagePack decode error: ", 0) != 0) std::abort();
    return 0;
  }
  auto bytes = tovrell::sync::encode_batch(*batch);
  if (!bytes.ok()) std::abort();
  auto again = tovrell::sync::decode_batch(*bytes);
  if (!again.ok() || !(*again == *batch)) {
    std::fprintf(stderr, "round trip changed the batch\n");
    std::abort();
  }
  return 0;
}
