/*
 * Finds files embedded in the program as Brotli data and unpacks a fresh copy for each request.
 * install_asset_table() keeps only a view, so the table must outlive the lookups; before that call
 * nothing is found.
 */
#include "app/assets.h"

#include <brotli/decode.h>

#include <mutex>

namespace tovrell {
namespace {

std::mutex g_table_mutex;
std::span<const EmbeddedAsset> g_table;

const EmbeddedAsset* find_entry(std::string_view path) {
  std::lock_guard<std::mutex> lock(g_table_mutex);
  for (const EmbeddedAsset& entry : g_table) {
    if (entry.path == path) return &entry;
  }
  return nullptr;
}

std::optional<std::string> decompress(std::string_view compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t available_in = compressed.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // All input is supplied at once, so a call for more input means the data is cut short; it ends
  // the loop and gives nullopt.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buffer[16384];
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace

void install_asset_table(std::span<const EmbeddedAsset> table) {
  std::lock_guard<std::mutex> lock(g_table_mutex);
  g_table = table;
}

std::optional<Asset> find_asset(std::string_view path) {
  const std::string p(path);
  const EmbeddedAsset* entry = nullptr;
  // The first match wins: "/about" tries "/about", "/about.html" and "/about/index.html", then
  // falls back to "/index.html". The returned path and type are those of the entry found.
  for (const std::string& candidate : {p, p + ".html", p + "/index.html", std::string("/index.html")}) {
    if ((entry = find_entry(candidate)) != nullptr) break;
  }
  if (entry == nullptr) return std::nullopt;
  auto bytes = decompress(entry->brotli);
  if (!bytes) return std::nullopt;
  return Asset{std::string(entry->path), std::string(entry->mime), std::move(*bytes)};
}

}  // namespace tovrell
