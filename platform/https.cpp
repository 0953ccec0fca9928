// The HTTP(S) client on libcurl. The program does not link the library: it is loaded the first
// time a request is made, so the library and the thirty-odd it brings (TLS, Kerberos, LDAP, SSH,
// ...) cost nothing at start and stay out of a process that never asks. Only its header is used
// here, for the types and constants.
#include "platform/https.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tvn::platform {

namespace {

// The library's functions that the client calls, resolved once for the life of the process.
struct CurlApi {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_setopt) easySetopt = nullptr;
  decltype(&curl_easy_perform) easyPerform = nullptr;
  decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&curl_easy_strerror) easyStrerror = nullptr;
  decltype(&curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&curl_slist_append) slistAppend = nullptr;
  decltype(&curl_slist_free_all) slistFreeAll = nullptr;
  std::string failure;  // why the client cannot be used; empty when every function is there
};

// The library's file name: TVN_CURL_LIBRARY when set (tests name a missing library with it),
// else the run-time name of the system's libcurl.
std::string curlLibraryName() {
  const char* v = std::getenv("TVN_CURL_LIBRARY");
  return v && *v ? std::string(v) : std::string("libcurl.so.4");
}

// Opens the library and resolves every function; on any failure the record holds only the
// reason (the library is closed again) and the client answers transport failures with it.
CurlApi loadCurl() {
  CurlApi api;
  const std::string name = curlLibraryName();
  const std::string prefix = "the HTTPS client library (libcurl) could not be loaded: ";
  void* lib = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    api.failure = prefix + (why ? why : name);
    return api;
  }
  bool missing = false;
  auto resolve = [&](auto& fn, const char* symbol) {
    if (missing) return;
    dlerror();
    void* p = dlsym(lib, symbol);
    if (!p) {
      const char* why = dlerror();
      api.failure = prefix + (why ? std::string(why) : name + ": no " + symbol);
      missing = true;
      return;
    }
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
  };
  resolve(api.globalInit, "curl_global_init");
  resolve(api.easyInit, "curl_easy_init");
  resolve(api.easySetopt, "curl_easy_setopt");
  resolve(api.easyPerform, "curl_easy_perform");
  resolve(api.easyGetinfo, "curl_easy_getinfo");
  resolve(api.easyStrerror, "curl_easy_strerror");
  resolve(api.easyCleanup, "curl_easy_cleanup");
  resolve(api.slistAppend, "curl_slist_append");
  resolve(api.slistFreeAll, "curl_slist_free_all");
  if (missing) {
    dlclose(lib);
    return CurlApi{.failure = api.failure};
  }
  const CURLcode rc = api.globalInit(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) {
    const std::string why = api.easyStrerror(rc);
    return CurlApi{.failure = "the HTTPS client library (libcurl) could not be started: " + why};
  }
  return api;  // the library stays open for the life of the process
}

// The loaded library, or the reason it cannot be used; loaded on the first call from any thread.
// Never freed: a check may still be running while the process ends.
const CurlApi& curl() {
  static std::once_flag once;
  static const CurlApi* api = nullptr;
  std::call_once(once, [] { api = new CurlApi(loadCurl()); });
  return *api;
}

struct BodySink {
  std::string* body;
  size_t limit;
  bool overflow = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  if (sink->body->size() + n > sink->limit) {
    sink->overflow = true;
    return 0;  // makes libcurl stop with a write error
  }
  sink->body->append(data, n);
  return n;
}

// Environment proxies apply, but never to this machine: a local release service (tests, a
// mirror) is reached directly.
std::string noProxyList() {
  std::string list;
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      list = v;
      break;
    }
  }
  if (list == "*") return list;
  if (!list.empty()) list += ",";
  return list + "localhost,127.0.0.1,::1";
}

bool startsWithHttps(const std::string& url) {
  static const std::string scheme = "https://";
  if (url.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  return true;
}

// Frees through the loaded library; only made after it loaded.
struct EasyDeleter {
  void operator()(CURL* c) const { curl().easyCleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl().slistFreeAll(l); }
};

HttpsAnswer transportFailure(std::string detail) {
  HttpsAnswer answer;
  answer.fail = HttpsFail::transport;
  answer.detail = std::move(detail);
  return answer;
}

}  // namespace

namespace {

// What a GET and a POST share; body is null for a GET.
struct Exchange {
  const std::string& url;
  const std::vector<std::pair<std::string, std::string>>& headers;
  const std::string* body;
  std::chrono::milliseconds timeLimit;
  size_t bodyLimit;
  int maxRedirects;
};

// Keeps the Retry-After header of the last answer: each answer's status line starts afresh.
size_t collectHeader(char* data, size_t size, size_t count, void* user) {
  auto* retryAfter = static_cast<std::string*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  static constexpr std::string_view name = "retry-after:";
  if (line.substr(0, 5) == "HTTP/") {
    retryAfter->clear();
  } else if (line.size() >= name.size()) {
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(line[i])) == name[i];
    }
    if (same) {
      std::string_view value = line.substr(name.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      retryAfter->assign(value.substr(0, 200));
    }
  }
  return n;
}

HttpsAnswer perform(const Exchange& request) {
  const CurlApi& api = curl();
  if (!api.failure.empty()) return transportFailure(api.failure);
  HttpsAnswer answer;
  std::unique_ptr<CURL, EasyDeleter> easy(api.easyInit());
  if (!easy) return transportFailure("the HTTP client could not be started");
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* grown = api.slistAppend(headers.get(), line.c_str());
    if (!grown) return transportFailure("out of memory");
    (void)headers.release();
    headers.reset(grown);
  }

  std::string body;
  BodySink sink{&body, request.bodyLimit};
  std::string retryAfter;
  const std::string noProxy = noProxyList();
  CURL* c = easy.get();
  const auto set = api.easySetopt;
  set(c, CURLOPT_URL, request.url.c_str());
  if (request.body) {
    set(c, CURLOPT_POST, 1L);
    set(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(c, CURLOPT_POSTFIELDS, request.body->c_str());
    set(c, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));  // a redirect keeps the POST
  } else {
    set(c, CURLOPT_HTTPGET, 1L);
  }
  set(c, CURLOPT_HTTPHEADER, headers.get());
  set(c, CURLOPT_NOSIGNAL, 1L);
  set(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeLimit.count()));
  // The library is found at run time and may be older than its header: a library that cannot
  // hold the requests to http and https (and an https start to https) is not used.
  const CURLcode schemes = set(c, CURLOPT_PROTOCOLS_STR, "http,https");
  const CURLcode redirectSchemes =
      set(c, CURLOPT_REDIR_PROTOCOLS_STR, startsWithHttps(request.url) ? "https" : "http,https");
  if (schemes != CURLE_OK || redirectSchemes != CURLE_OK) {
    return transportFailure(std::string("the HTTPS client library (libcurl) cannot limit the protocols: ") +
                            api.easyStrerror(schemes != CURLE_OK ? schemes : redirectSchemes));
  }
  set(c, CURLOPT_FOLLOWLOCATION, 1L);
  set(c, CURLOPT_MAXREDIRS, static_cast<long>(request.maxRedirects));
  set(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.bodyLimit));
  set(c, CURLOPT_ACCEPT_ENCODING, "");  // whatever the library can decode
  set(c, CURLOPT_NOPROXY, noProxy.c_str());
  set(c, CURLOPT_WRITEFUNCTION, collect);
  set(c, CURLOPT_WRITEDATA, &sink);
  set(c, CURLOPT_HEADERFUNCTION, collectHeader);
  set(c, CURLOPT_HEADERDATA, &retryAfter);

  const CURLcode rc = api.easyPerform(c);
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    answer.fail = HttpsFail::timeLimit;
    return answer;
  }
  if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED) {
    answer.fail = HttpsFail::tooLarge;
    return answer;
  }
  if (rc != CURLE_OK) return transportFailure(api.easyStrerror(rc));
  long status = 0;
  api.easyGetinfo(c, CURLINFO_RESPONSE_CODE, &status);
  answer.status = static_cast<int>(status);
  answer.body = std::move(body);
  answer.retryAfter = std::move(retryAfter);
  return answer;
}

}  // namespace

HttpsAnswer httpsGet(const HttpsGet& request) {
  return perform(Exchange{request.url, request.headers, nullptr, request.timeLimit, request.bodyLimit, request.maxRedirects});
}

HttpsAnswer httpsPost(const HttpsPost& request) {
  return perform(Exchange{request.url, request.headers, &request.body, request.timeLimit, request.bodyLimit, request.maxRedirects});
}

}  // namespace tvn::platform
