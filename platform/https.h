#pragma once
// The one HTTP(S) client of the program: a single GET or POST with an overall time limit and a
// cap on the answer's size. A Windows backend implements this same header with the system's client.
#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tvn::platform {

struct HttpsGet {
  std::string url;                                           // http:// or https:// only
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given, also after redirects
  std::chrono::milliseconds timeLimit{12000};                // the whole exchange, redirects included
  size_t bodyLimit = 8u << 20;                               // larger answers are refused
  int maxRedirects = 5;                                      // followed; an https:// start never goes to http://
};

enum class HttpsFail {
  none,       // an answer came (any status)
  timeLimit,  // the time limit ran out
  tooLarge,   // the body would exceed bodyLimit
  transport,  // no answer: name lookup, connection, TLS, protocol or a bad address
};

// A POST of a body: the same limits and rules as HttpsGet. A redirect keeps the method and the
// body (301, 302 and 303 included), and an https:// start never goes to http://.
struct HttpsPost {
  std::string url;                                           // http:// or https:// only
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given (Content-Type among them), also after redirects
  std::string body;                                          // sent as it is
  std::chrono::milliseconds timeLimit{10000};                // the whole exchange, redirects included
  size_t bodyLimit = 1u << 20;                               // larger answers are refused
  int maxRedirects = 3;
};

struct HttpsAnswer {
  HttpsFail fail = HttpsFail::none;
  std::string detail;      // with transport: the client's short description of the failure
  int status = 0;          // status of the last answer (after redirects) when fail is none
  std::string body;        // the whole body when fail is none
  std::string retryAfter;  // the last answer's Retry-After header as sent (trimmed); empty when absent
};

// Makes the request and waits for the whole answer or the failure. Safe to call from several
// threads at once; never throws. Proxies named in the environment are used, never for loopback.
HttpsAnswer httpsGet(const HttpsGet& request);
// The same for a POST: sends request.body and waits for the whole answer or the failure. The
// failure's detail never holds the address.
HttpsAnswer httpsPost(const HttpsPost& request);

}  // namespace tvn::platform
