/*
 * Walks the built web page on disk and compares each file with what the embedded table returns for
 * its path, then checks the fallback for paths without a file.
 */
#include "app/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Binary mode keeps the bytes exact for the comparison.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// The table generated from the page build: every file comes back byte-identical, and any other
// path falls back to the page itself.
TEST(EmbeddedAssets, ServesThePageBuild) {
  std::filesystem::path dist = std::filesystem::path(TOVRELL_SOURCE_DIR) / "web" / "dist";
  ASSERT_TRUE(std::filesystem::exists(dist / "index.html")) << "build the page first (make build)";
  tovrell::install_asset_table(tovrell::embedded_asset_table());
  // A build with more or fewer files has to change this number.
  ASSERT_EQ(tovrell::embedded_asset_table().size(), 4u);
  std::string index = read_file(dist / "index.html");
  for (const auto& item : std::filesystem::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file()) continue;
    // The path below `dist` with a leading slash, so dist/assets/x.js is requested as
    // "/assets/x.js".
    std::string path = "/" + std::filesystem::relative(item.path(), dist).generic_string();
    auto asset = tovrell::find_asset(path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->path, path);
    EXPECT_EQ(asset->bytes, read_file(item.path())) << path;
    std::string ext = item.path().extension().string();
    // Any extension other than the three named is expected to be SVG; another file type needs its
    // own branch here.
    std::string mime = ext == ".html" ? "text/html" : ext == ".js" ? "text/javascript" : ext == ".css" ? "text/css"
                                                                                                      : "image/svg+xml";
    EXPECT_EQ(asset->mime, mime) << path;
  }
  // Even a missing script gets the page rather than an empty result.
  for (const char* path : {"/", "/contacts", "/contacts/3f1c", "/deals/x/y", "/index", "/assets/missing.js"}) {
    auto asset = tovrell::find_asset(path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->path, "/index.html") << path;
    EXPECT_EQ(asset->bytes, index);
  }
}
