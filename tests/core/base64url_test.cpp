/*
 * Compares base64url with exact expected text for inputs of zero to four bytes.
 */
#include <gtest/gtest.h>

#include "core/base64url.h"

namespace tvn {
namespace {

TEST(Base64url, HasNoPaddingAndTheUrlAlphabet) {
  // The bytes fb ff bf split into sextets 62, 63, 62, 63, giving "-_-_".
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xfb\xff\xbf", "-_-_"},
  };
  for (const auto& c : cases) EXPECT_EQ(base64url(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tvn
