// The HTTPS client's library is loaded on the first request, once per process. When it cannot be
// loaded, every request is a transport failure that says why, and the release check shows that
// like any other failure to reach the service; nothing crashes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "heartbeat/release.h"
#include "platform/https.h"
#include "support/support.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;

TEST(ClientLibrary, AMissingLibraryOrFunctionIsATransportFailureThatSaysSo) {
  // Each case in a fresh process (started anew, not forked): the loader's outcome is kept for the
  // life of a process, and this one may already have loaded the real library.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string closed = "http://127.0.0.1:" + std::to_string(harness::freePort()) + "/x";
  struct Case {
    const char* library;  // TVN_CURL_LIBRARY
    const char* want;     // the release check's error, a regular expression
  };
  const Case cases[] = {
      {"libtvn-no-such-curl.so.4",
       "could not reach GitHub: the HTTPS client library \\(libcurl\\) could not be loaded: "
       "libtvn-no-such-curl\\.so\\.4: cannot open shared object file"},
      // A library that loads but is not libcurl: the first function is missing.
      {"libc.so.6",
       "could not reach GitHub: the HTTPS client library \\(libcurl\\) could not be loaded: "
       "[^\n]*libc\\.so\\.6: undefined symbol: curl_global_init"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          setenv("TVN_CURL_LIBRARY", c.library, 1);
          platform::HttpsGet get;
          get.url = closed;
          get.timeLimit = 1s;
          const platform::HttpsAnswer direct = platform::httpsGet(get);
          ghRelease rel;
          const Err err = ghGet(ReleaseService{"", 1s, 1024}, closed, rel);
          std::fprintf(stderr, "%s\n", err.text.c_str());
          std::fflush(stderr);
          // Every later request answers the same.
          const platform::HttpsAnswer again = platform::httpsGet(get);
          const bool same = direct.fail == platform::HttpsFail::transport &&
                            again.fail == platform::HttpsFail::transport && direct.detail == again.detail &&
                            err.text == "could not reach GitHub: " + direct.detail;
          std::_Exit(same ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), c.want)
        << c.library;
  }
}

}  // namespace
}  // namespace tvn
