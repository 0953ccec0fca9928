#include "server/http.h"

#include <cctype>

namespace tvn {

namespace {

// Header names are ASCII tokens, so ASCII case folding is the whole rule.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> headerValue(const HttpRequest& req, std::string_view name) {
  for (const auto& [key, value] : req.headers) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> headerValues(const HttpRequest& req, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [key, value] : req.headers) {
    if (sameName(key, name)) out.push_back(value);
  }
  return out;
}

std::optional<std::string> responseHeader(const HttpResponse& res, std::string_view name) {
  for (const auto& [key, value] : res.headers) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

void setHeader(HttpResponse& res, std::string_view name, std::string value) {
  std::erase_if(res.headers, [&](const auto& h) { return sameName(h.first, name); });
  res.headers.emplace_back(std::string(name), std::move(value));
}

void addHeader(HttpResponse& res, std::string_view name, std::string value) {
  res.headers.emplace_back(std::string(name), std::move(value));
}

void runAfterSent(HttpResponse& res, std::function<void()> work) {
  // The deleter of the last copy runs the work, whichever way the answer goes.
  res.afterSent = std::shared_ptr<void>(nullptr, [work = std::move(work)](void*) {
    try {
      if (work) work();
    } catch (...) {
      // Work after an answer has nobody to tell; it must not end the network thread.
    }
  });
}

void writeText(HttpResponse& res, int status, std::string_view text) {
  res.status = status;
  setHeader(res, "Content-Type", "text/plain; charset=utf-8");
  setHeader(res, "X-Content-Type-Options", "nosniff");
  res.body = std::string(text) + "\n";
}

}  // namespace tvn
