// The HTTP(S) client on WinHTTP, the system's own client (the Linux build uses libcurl behind the
// same header). Redirects are followed here rather than by WinHTTP, so that the limit on their
// number, the headers sent again and the rule "an https:// start never goes to http://" hold the
// same as on Linux; every call is given the time that is left of the whole exchange.
#include "platform/windows_common.h"

#include <winhttp.h>

#include <algorithm>
#include <cctype>

#include "platform/https.h"

namespace tvn::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A WinHTTP handle closed on scope exit.
struct Net {
  HINTERNET h = nullptr;
  Net() = default;
  explicit Net(HINTERNET handle) : h(handle) {}
  ~Net() {
    if (h) ::WinHttpCloseHandle(h);
  }
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;
};

std::string lowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool startsWith(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() && lowerAscii(s.substr(0, prefix.size())) == prefix;
}

// The short text of a WinHTTP failure, like the client's own description on Linux.
std::string failureText(DWORD err) {
  switch (err) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "could not resolve host name";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "could not connect to server";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "connection was reset";
    case ERROR_WINHTTP_SECURE_FAILURE: return "SSL connect error";
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "URL using bad/illegal format or missing URL";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "invalid server response";
    case ERROR_WINHTTP_REDIRECT_FAILED: return "redirect failed";
    default: break;
  }
  std::wstring text(512, L'\0');
  HMODULE module = ::GetModuleHandleW(L"winhttp.dll");
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, module, err,
                             0, text.data(), static_cast<DWORD>(text.size()), nullptr);
  while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L'.' || text[n - 1] == L' ')) --n;
  if (n == 0) return "transfer failed (error " + std::to_string(err) + ")";
  return win::utf8(std::wstring_view(text.data(), n));
}

// Proxies: one named in the environment (https_proxy, http_proxy, ALL_PROXY as on Linux), else the
// system's own settings. Loopback never goes through a proxy, nor do the no_proxy names.
struct ProxyChoice {
  DWORD access = WINHTTP_ACCESS_TYPE_NO_PROXY;
  std::wstring proxy, bypass;
};

bool isLoopback(const std::wstring& host) {
  std::string h = lowerAscii(win::utf8(host));
  return h == "localhost" || h == "[::1]" || h == "::1" || h.rfind("127.", 0) == 0;
}

ProxyChoice proxyFor(bool https, const std::wstring& host) {
  ProxyChoice choice;
  if (isLoopback(host)) return choice;
  // HTTP_PROXY in capitals is left out on purpose, as libcurl does (a CGI environment sets it).
  static const wchar_t* const forHttps[] = {L"https_proxy", L"HTTPS_PROXY", L"all_proxy", L"ALL_PROXY", nullptr};
  static const wchar_t* const forHttp[] = {L"http_proxy", L"all_proxy", L"ALL_PROXY", nullptr};
  std::string named;
  for (const wchar_t* const* name = https ? forHttps : forHttp; *name && named.empty(); ++name) named = win::env(*name);
  std::string noProxy = win::env(L"no_proxy");
  if (noProxy.empty()) noProxy = win::env(L"NO_PROXY");
  if (noProxy == "*") return choice;
  if (named.empty()) {
    choice.access = WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;
    return choice;
  }
  // WinHTTP wants "host:port" (an "http://" in front is accepted) and a ';'-separated bypass list.
  choice.access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  choice.proxy = win::wide(named);
  std::string bypass = "<local>;localhost;127.0.0.1;[::1]";
  for (char& c : noProxy) {
    if (c == ',') c = ';';
  }
  if (!noProxy.empty()) bypass += ";" + noProxy;
  choice.bypass = win::wide(bypass);
  return choice;
}

// The parts of an address that WinHTTP needs; false when it is not a usable http(s) address.
struct Target {
  bool https = false;
  std::wstring host, path;
  INTERNET_PORT port = 0;
};

bool crack(const std::string& url, Target& t) {
  if (!startsWith(url, "http://") && !startsWith(url, "https://")) return false;
  const std::wstring w = win::wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(w.c_str(), static_cast<DWORD>(w.size()), 0, &parts)) return false;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
  t.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  t.port = parts.nPort;
  t.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  t.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (t.path.empty()) t.path = L"/";
  return !t.host.empty();
}

// The address a Location header names, made absolute against the address it came from.
std::string resolveLocation(const std::string& base, const std::string& location) {
  if (startsWith(location, "http://") || startsWith(location, "https://")) return location;
  const size_t schemeEnd = base.find("://");
  const std::string scheme = base.substr(0, schemeEnd);
  if (location.rfind("//", 0) == 0) return scheme + ":" + location;
  const size_t pathStart = base.find('/', schemeEnd + 3);
  const std::string origin = base.substr(0, pathStart);
  if (!location.empty() && location[0] == '/') return origin + location;
  std::string dir = pathStart == std::string::npos ? "/" : base.substr(pathStart);
  dir = dir.substr(0, dir.find_first_of("?#"));
  dir = dir.substr(0, dir.rfind('/') + 1);
  return origin + dir + location;
}

// A header of the answer as UTF-8; empty when it is missing.
std::string header(HINTERNET req, DWORD which) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(req, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(req, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size, WINHTTP_NO_HEADER_INDEX)) return {};
  value.resize(size / sizeof(wchar_t));
  return win::utf8(value);
}

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

HttpsAnswer failed(HttpsFail how, std::string detail = {}) {
  HttpsAnswer a;
  a.fail = how;
  a.detail = std::move(detail);
  return a;
}

// What a GET and a POST share; body is null for a GET.
struct Exchange {
  const std::string& url;
  const std::vector<std::pair<std::string, std::string>>& headers;
  const std::string* body;
  std::chrono::milliseconds timeLimit;
  size_t bodyLimit;
  int maxRedirects;
};

HttpsAnswer perform(const Exchange& request) {
  const Clock::time_point deadline = Clock::now() + request.timeLimit;
  // What is left of the whole exchange, for the next call (at least one millisecond).
  auto left = [&]() -> int {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(ms, 1, 0x7FFFFFFF));
  };
  auto timedOut = [&] { return Clock::now() >= deadline; };
  // A failure past the deadline is the time limit, whatever WinHTTP called it.
  auto transport = [&](DWORD err) {
    if (err == ERROR_WINHTTP_TIMEOUT || timedOut()) return failed(HttpsFail::timeLimit);
    return failed(HttpsFail::transport, failureText(err));
  };

  std::wstring headers;
  for (const auto& [name, value] : request.headers) headers += win::wide(name + ": " + value + "\r\n");
  const bool startedHttps = startsWith(request.url, "https://");

  std::string url = request.url;
  for (int redirects = 0;; ++redirects) {
    Target t;
    if (!crack(url, t)) return failed(HttpsFail::transport, "URL using bad/illegal format or missing URL");
    if (startedHttps && !t.https) return failed(HttpsFail::transport, "redirect from https to http refused");

    const ProxyChoice proxy = proxyFor(t.https, t.host);
    Net session(::WinHttpOpen(L"Tolvane", proxy.access, proxy.proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.proxy.c_str(),
                              proxy.bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : proxy.bypass.c_str(), 0));
    // Systems before Windows 8.1 do not know the automatic setting: their fixed one then.
    if (!session.h && proxy.access == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) {
      session.h = ::WinHttpOpen(L"Tolvane", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (!session.h) return failed(HttpsFail::transport, "the HTTP client could not be started");
    // Whatever the system can decode (ignored where it cannot: then nothing is asked for).
    DWORD decompress = WINHTTP_DECOMPRESSION_FLAG_ALL;
    ::WinHttpSetOption(session.h, WINHTTP_OPTION_DECOMPRESSION, &decompress, sizeof decompress);
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!::WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;  // a system without TLS 1.3 in WinHTTP
      ::WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    const int ms = left();
    ::WinHttpSetTimeouts(session.h, ms, ms, ms, ms);

    Net connect(::WinHttpConnect(session.h, t.host.c_str(), t.port, 0));
    if (!connect.h) return transport(::GetLastError());
    // A POST stays a POST with its body after a redirect, as the Linux client is told to.
    Net req(::WinHttpOpenRequest(connect.h, request.body ? L"POST" : L"GET", t.path.c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                 t.https ? WINHTTP_FLAG_SECURE : 0));
    if (!req.h) return transport(::GetLastError());
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    ::WinHttpSetOption(req.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);

    // Each of the four ordinary time-outs, and the wait for the whole answer head (its own
    // option, 90 s by default), gets what is left.
    auto refreshTimeouts = [&] {
      const int m = left();
      ::WinHttpSetTimeouts(req.h, m, m, m, m);
      DWORD head = static_cast<DWORD>(m);
      ::WinHttpSetOption(req.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head, sizeof head);
    };
    refreshTimeouts();
    LPVOID data = WINHTTP_NO_REQUEST_DATA;
    DWORD dataSize = 0;
    if (request.body && !request.body->empty()) {
      data = const_cast<char*>(request.body->data());
      dataSize = static_cast<DWORD>(request.body->size());
    }
    if (!::WinHttpSendRequest(req.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                              headers.empty() ? 0 : static_cast<DWORD>(-1L), data, dataSize, dataSize, 0)) {
      return transport(::GetLastError());
    }
    refreshTimeouts();
    if (!::WinHttpReceiveResponse(req.h, nullptr)) return transport(::GetLastError());

    DWORD status = 0, size = sizeof status;
    if (!::WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                               &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return transport(::GetLastError());
    }
    if (isRedirect(static_cast<int>(status))) {
      const std::string location = header(req.h, WINHTTP_QUERY_LOCATION);
      if (!location.empty()) {
        if (redirects >= request.maxRedirects) return failed(HttpsFail::transport, "number of redirects hit maximum amount");
        url = resolveLocation(url, location);
        if (timedOut()) return failed(HttpsFail::timeLimit);
        continue;
      }
    }

    // A length announced beyond the limit is refused before a byte of the body is read.
    const std::string length = header(req.h, WINHTTP_QUERY_CONTENT_LENGTH);
    if (!length.empty() && length.find_first_not_of("0123456789") == std::string::npos && length.size() < 20 &&
        std::stoull(length) > request.bodyLimit) {
      return failed(HttpsFail::tooLarge);
    }
    std::string body;
    char buf[16384];
    for (;;) {
      if (timedOut()) return failed(HttpsFail::timeLimit);
      refreshTimeouts();
      DWORD got = 0;
      if (!::WinHttpReadData(req.h, buf, sizeof buf, &got)) return transport(::GetLastError());
      if (got == 0) break;
      if (body.size() + got > request.bodyLimit) return failed(HttpsFail::tooLarge);
      body.append(buf, got);
    }
    if (timedOut()) return failed(HttpsFail::timeLimit);
    HttpsAnswer answer;
    answer.status = static_cast<int>(status);
    answer.body = std::move(body);
    answer.retryAfter = header(req.h, WINHTTP_QUERY_RETRY_AFTER);
    while (!answer.retryAfter.empty() && (answer.retryAfter.back() == ' ' || answer.retryAfter.back() == '\0')) answer.retryAfter.pop_back();
    return answer;
  }
}

}  // namespace

HttpsAnswer httpsGet(const HttpsGet& request) {
  return perform(Exchange{request.url, request.headers, nullptr, request.timeLimit, request.bodyLimit, request.maxRedirects});
}

HttpsAnswer httpsPost(const HttpsPost& request) {
  return perform(Exchange{request.url, request.headers, &request.body, request.timeLimit, request.bodyLimit, request.maxRedirects});
}

}  // namespace tvn::platform
