#pragma once
// The page's files embedded in the program. The asset embedder generates a table of entries (path,
// MIME type, Brotli-compressed bytes); a program installs it once at start. Without a table every
// lookup finds nothing.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovrell {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-….js"
  std::string_view mime;
  std::string_view brotli;  // the file compressed with Brotli
};

struct Asset {
  std::string path;  // the entry that answered
  std::string mime;
  std::string bytes;
};

// The generated table. It is defined only in programs linked with the asset embedder's output (the
// CMake target `tovrell_assets`, which also defines TOVRELL_EMBEDDED_ASSETS for them).
std::span<const EmbeddedAsset> embedded_asset_table();

// Installs the table for the life of the process (the entries must outlive it).
void install_asset_table(std::span<const EmbeddedAsset> table);

// Looks the path up as itself, with ".html" appended, followed by "/index.html", and falls back to
// "/index.html", so the page's own addresses load the page. Nothing when no table is installed, no
// entry answers, or the entry does not decompress.
std::optional<Asset> find_asset(std::string_view path);

}  // namespace tovrell
