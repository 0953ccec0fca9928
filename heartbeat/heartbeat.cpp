#include "heartbeat/heartbeat.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "config/config.h"
#include "heartbeat/version.h"
#include "platform/platform.h"

namespace tvn {

namespace {

int64_t nowSeconds(const HeartbeatStore& store) {
  if (store.now) return store.now();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

Json toJson(const HeartbeatInfo& info) {
  Json j = Json::object();
  j["installed"] = info.Installed;
  j["latest"] = info.Latest;
  j["url"] = info.URL;
  j["update"] = info.Update;
  j["checked"] = info.Checked;
  if (!info.Error.empty()) j["error"] = info.Error;
  return j;
}

HeartbeatStore::~HeartbeatStore() {
  std::thread last;
  {
    std::lock_guard lock(heartbeatMu);
    last = std::move(checker);
  }
  if (last.joinable()) last.join();
}

HeartbeatStore& heartbeatStore() {
  static HeartbeatStore* const store = new HeartbeatStore;
  return *store;
}

void setReleaseServiceBase(std::string base) {
  HeartbeatStore& store = heartbeatStore();
  std::lock_guard lock(store.heartbeatMu);
  store.service.base = std::move(base);
}

void checkLatest(HeartbeatStore& store) {
  ReleaseService service;
  std::string remembered;
  {
    std::lock_guard lock(store.heartbeatMu);
    service = store.service;
    remembered = store.repo;
  }

  LatestFound found;
  try {
    found = findLatest(service, remembered);
  } catch (...) {  // whatever went wrong, the flag below is cleared and the next check can run
    found = LatestFound{error("could not check"), remembered, "", ""};
  }

  std::lock_guard lock(store.heartbeatMu);
  store.info.Checked = nowSeconds(store);
  store.running = false;
  store.repo = found.repo;
  if (found.err) {
    store.info.Error = found.err.text.empty() ? "could not check" : found.err.text;
  } else {
    store.info.Latest = found.version;
    store.info.Error.clear();
    // The page shows the address as the add-on's download link: only a release page of the
    // repository that was asked passes, whatever else the answer names.
    store.info.URL = releasePageOf(found.pageURL, found.repo) ? found.pageURL : publisherPage;
  }
  store.checkEnded.notify_all();
}

void startCheckIfDue(HeartbeatStore& store, bool force) {
  std::lock_guard lock(store.heartbeatMu);
  const int64_t age = nowSeconds(store) - store.info.Checked;
  const bool due = age > checkEvery || (force && age > forcedCheckEvery);
  if (!due || store.running) return;
  store.running = true;
  try {
    // A finished check's thread has left the lock for good; joining it takes no time.
    if (store.checker.joinable()) store.checker.join();
    store.checker = std::thread(checkLatest, std::ref(store));
  } catch (const std::system_error&) {
    store.running = false;
    store.info.Error = "could not start the release check";
  }
}

HeartbeatInfo heartbeatRecord(HeartbeatStore& store, const std::filesystem::path& joDir) {
  HeartbeatInfo info;
  {
    std::lock_guard lock(store.heartbeatMu);
    info = store.info;
  }
  // Without a game folder there is nothing to look at (an empty folder would mean the working
  // folder of the program).
  info.Installed = joDir.empty() ? "" : installedHeartbeat(store.installed, joDir);
  if (info.URL.empty()) info.URL = publisherPage;
  info.Update = !info.Installed.empty() && info.Installed != "unknown" && !info.Latest.empty() &&
                newer(info.Latest, info.Installed);
  return info;
}

HeartbeatInfo heartbeatInfo(HeartbeatStore& store, const std::filesystem::path& joDir, bool force) {
  startCheckIfDue(store, force);
  return heartbeatRecord(store, joDir);
}

HeartbeatInfo heartbeatInfo(bool force) {
  return heartbeatInfo(heartbeatStore(), platform::pathFromText(confView()->JODir), force);
}

Json heartbeatStateJson() {
  return toJson(heartbeatRecord(heartbeatStore(), platform::pathFromText(confView()->JODir)));
}

void runHeartbeatSchedule(std::function<bool()> someoneLooks) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    if (someoneLooks()) startCheckIfDue(heartbeatStore(), false);
  }
}

bool waitCheckEnded(HeartbeatStore& store, std::chrono::milliseconds timeout) {
  std::unique_lock lock(store.heartbeatMu);
  return store.checkEnded.wait_for(lock, timeout, [&] { return !store.running; });
}

}  // namespace tvn
