/*
 * Installs small Brotli-compressed tables and checks which entry a request path resolves to, that
 * its bytes come back decompressed, and that an unusable entry gives nothing.
 */
#include "app/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace tovrell {
namespace {

std::string compress(std::string_view text) {
  // The encoder takes `size` as the room available and overwrites it with the length produced,
  // hence the resize to it afterwards.
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(Assets, NothingWithoutATable) {
  install_asset_table({});
  EXPECT_FALSE(find_asset("/index.html"));
  EXPECT_FALSE(find_asset("/"));
}

TEST(Assets, LookupOrderAndIndexFallback) {
  const std::string index = compress("<html>page</html>");
  const std::string about = compress("about page");
  const std::string docs = compress("docs index");
  const std::string big_text(100000, 'z');
  const std::string big = compress(big_text);
  const std::vector<EmbeddedAsset> table = {
      {"/index.html", "text/html", index},
      {"/about.html", "text/html", about},
      {"/docs/index.html", "text/html", docs},
      {"/assets/app.js", "text/javascript", big},
      {"/broken.css", "text/css", "not brotli at all"},
  };
  install_asset_table(table);
  // "/about" is answered by adding ".html", "/docs" by adding "/index.html", and "/contacts",
  // which matches no entry, by the page at "/index.html".
  struct Case {
    const char* request;
    const char* entry;
  } cases[] = {{"/index.html", "/index.html"}, {"/about", "/about.html"},     {"/docs", "/docs/index.html"},
               {"/contacts", "/index.html"},   {"/", "/index.html"},          {"/assets/app.js", "/assets/app.js"}};
  for (const Case& c : cases) {
    auto asset = find_asset(c.request);
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->path, c.entry) << c.request;
  }
  EXPECT_EQ(find_asset("/about")->bytes, "about page");
  EXPECT_EQ(find_asset("/assets/app.js")->bytes, big_text);
  EXPECT_EQ(find_asset("/assets/app.js")->mime, "text/javascript");
  // The path is in the table but its bytes do not decompress: the result is empty, not the index
  // page.
  EXPECT_FALSE(find_asset("/broken.css"));
  // The installed table outlives this test, so it is emptied for whichever test runs next.
  install_asset_table({});
}

}  // namespace
}  // namespace tovrell
