#pragma once
// The heartbeat add-on update check: which version is installed in the game folder and whether
// the publisher offers a newer release. Checks run on a thread of their own, at most one at a
// time, at most every 6 hours (every 2 minutes on request); a request only ever reads the
// result of the last one.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/json.h"
#include "heartbeat/dll.h"
#include "heartbeat/release.h"

namespace tvn {

struct HeartbeatInfo {
  std::string Installed;  // "" no add-on, "unknown" add-on without a readable version
  std::string Latest;     // newest release found; "" until a check succeeded
  std::string URL;        // that release's page, else the publisher's page
  bool Update = false;    // Latest is newer than Installed
  int64_t Checked = 0;    // end of the last check, seconds since 1970 UTC; 0 before the first
  std::string Error;      // why the last check failed; "" after a success
};

// Keys installed, latest, url, update, checked, and error when it is not empty.
Json toJson(const HeartbeatInfo& info);

// The publisher's page, shown until a release page is known.
inline constexpr const char* publisherPage = "https://github.com/Novahq-net";

// Spacing of checks, in seconds.
inline constexpr int64_t checkEvery = 6 * 60 * 60;
inline constexpr int64_t forcedCheckEvery = 2 * 60;

// The release check's state. The program has one (heartbeatStore); tests make their own.
struct HeartbeatStore {
  HeartbeatStore() = default;
  // Waits for a running check to end (bounded by the service's time limit per request).
  ~HeartbeatStore();
  HeartbeatStore(const HeartbeatStore&) = delete;
  HeartbeatStore& operator=(const HeartbeatStore&) = delete;

  std::mutex heartbeatMu;  // guards everything up to checker; never held during a request
  ReleaseService service;
  std::function<int64_t()> now;  // wall clock in seconds since 1970; empty: the system clock
  HeartbeatInfo info;            // of which Latest, URL, Checked and Error are kept
  std::string repo;              // where the last successful check found the release
  bool running = false;          // a check runs
  std::condition_variable checkEnded;
  std::thread checker;  // the thread of the running or the last check; owned by this store

  InstalledCache installed;  // its own lock, installedMu
};

// The program's store (never destroyed: a check may still run when the process ends).
HeartbeatStore& heartbeatStore();

// Sets the release service's base address of the program's store; called once at start with
// the address read from TVN_GH_API (or the public service).
void setReleaseServiceBase(std::string base);

// The current record for the game folder joDir. Starts a check in the background when the last
// one ended more than 6 hours ago (with force, more than 2 minutes ago) and none runs; the
// record that starts a check still carries the previous result. Never waits for the network.
HeartbeatInfo heartbeatInfo(HeartbeatStore& store, const std::filesystem::path& joDir, bool force);
// The same for the program's store and the configured game folder.
HeartbeatInfo heartbeatInfo(bool force);

// Starts a check in the background when the last one ended more than 6 hours ago (with force,
// more than 2 minutes ago) and none runs. Never waits for the network.
void startCheckIfDue(HeartbeatStore& store, bool force);
// The current record for the game folder, as heartbeatInfo gives it, but never starts a check.
HeartbeatInfo heartbeatRecord(HeartbeatStore& store, const std::filesystem::path& joDir);
// The state answer's heartbeat member: the program's record for the configured game folder
// (heartbeatRecord); reading it starts nothing.
Json heartbeatStateJson();
// The program's check schedule: every 5 seconds, while someone looks (a signed-in page was seen
// lately), starts a check when one is due (startCheckIfDue), for the life of the process.
// Started once, from the program's list of background tasks.
[[noreturn]] void runHeartbeatSchedule(std::function<bool()> someoneLooks);

// One check: runs the release search and stores its outcome, clearing the running flag on
// every way out. heartbeatInfo runs it on the store's checker thread.
void checkLatest(HeartbeatStore& store);

// Waits until no check runs; false when the time ran out first.
bool waitCheckEnded(HeartbeatStore& store, std::chrono::milliseconds timeout);

}  // namespace tvn
