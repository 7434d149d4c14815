#include "commands/search_bm25.h"

#include <cmath>

namespace tovrell::commands {
namespace {

constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// SQLite's varint as the document-size record holds it. Four bytes hold any count below 2^28; a longer
// one (which the library clamps in ways of its own) makes the record count as malformed here.
std::optional<std::uint32_t> read_varint32(std::string_view record, std::size_t& offset) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (offset >= record.size()) return std::nullopt;
    const auto byte = static_cast<unsigned char>(record[offset++]);
    value = (value << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

}  // namespace

double bm25_idf(std::int64_t rows, std::int64_t hits) {
  double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
  if (idf <= 0.0) idf = 1e-6;
  return idf;
}

double bm25_average_length(std::int64_t rows, std::int64_t tokens) {
  return static_cast<double>(tokens) / static_cast<double>(rows);
}

double bm25_score(std::span<const double> idf, std::span<const std::uint32_t> counts, std::int64_t tokens,
                  double average_length) {
  const double D = static_cast<double>(static_cast<int>(tokens));
  double score = 0.0;
  for (std::size_t i = 0; i < idf.size(); ++i) {
    const double freq = static_cast<double>(counts[i]);
    score += idf[i] * ((freq * (kK1 + 1.0)) / (freq + kK1 * (1 - kB + kB * D / average_length)));
  }
  return -1.0 * score;
}

std::optional<std::int64_t> document_tokens(std::string_view record, int columns) {
  std::size_t offset = 0;
  std::int64_t total = 0;
  for (int i = 0; i < columns; ++i) {
    auto size = read_varint32(record, offset);
    if (!size) return std::nullopt;
    // The library adds the sizes as ints.
    total += static_cast<int>(*size);
  }
  if (offset != record.size()) return std::nullopt;
  return total;
}

}  // namespace tovrell::commands
