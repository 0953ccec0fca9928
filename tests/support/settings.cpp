// The settings file of a test's settings folder. Free of sockets and child programs, so the
// Windows unit tests build it too.
#include <gtest/gtest.h>

#include "support/support.h"

namespace tvn::test {

namespace fs = std::filesystem;

void writeConfig(const fs::path& appdata, const Json& members) {
  EXPECT_FALSE(harness::putFile(appdata / "Tolvane" / "config.json", members.dump(2)));
}

Json readConfig(const fs::path& appdata) {
  Json j = Json::parse(harness::fileText(appdata / "Tolvane" / "config.json"), nullptr, false);
  return j.is_discarded() ? Json(nullptr) : j;
}

}  // namespace tvn::test
