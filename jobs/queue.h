#pragma once
// The job queue and its single worker. Every live operation on the game server is a job; jobs run
// one at a time, in queue order. jobMu guards the queue and the visible job record; it is held
// only for short updates and copies, never while a job runs.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/err.h"
#include "core/json.h"
#include "rat/conn.h"

namespace tvn {

// One queued unit of work. It carries no password: the worker reads the configured user's
// password from admin.cfg when the job runs (JobHooks::password).
struct job {
  std::string name;  // the action name
  Json args;         // checked arguments (an object); "auto": true marks a job the program queued
  // Who asked for it, as the audit trail names them (auditWho of the request, "messages"); the
  // worker records the job's outcome under this name. Empty: not recorded (automatic refreshes).
  std::string who;
};

struct JobProgress {
  int64_t done = 0;
  int64_t total = 0;
};

// A map that a rotation fill sent and the server did not add, and why (for the user to read).
struct FillMiss {
  std::string Map;
  std::string Reason;
};

// What the last rotation fill did: the maps it sent, how many the server added, and the others.
struct FillReport {
  int64_t Sent = 0;
  int64_t Added = 0;
  std::vector<FillMiss> Missed;  // in the order sent
};

// The worker's visible state.
struct JobInfo {
  std::string Current;                  // label of the running job; empty when idle
  std::optional<JobProgress> Progress;  // while the running job reports progress
  std::vector<std::string> Queued;      // labels of the waiting jobs, in run order
  std::optional<FillReport> LastFill;   // once a fill has run, until the next one
};

// {"current", "progress": {"done","total"} or null, "queued": [...]}, and once a fill has run
// "fill": {"sent", "added", "missed": [{"map", "reason"}, ...]}.
Json toJson(const JobInfo& info);

// Keeps the outcome of the fill that just ran in the job record, under jobMu.
void noteFill(FillReport report);

inline constexpr size_t jobQueueCapacity = 50;

// Queues a job. A "refresh" is dropped when one is already running or waiting, before any wait.
// With 50 jobs waiting, the caller waits (not holding jobMu) until the worker takes one; nothing
// else is dropped. For the program's own senders (the repeated messages, the refresher). who:
// see job::who.
void enqueue(std::string name, Json args, std::string who = {});

// What a web request hears when 50 jobs wait.
inline constexpr std::string_view jobQueueBusy = "Tolvane is busy; try again in a moment.";

// Queues a job without waiting, for web requests: a "refresh" is dropped as by enqueue (no
// error); with 50 jobs waiting nothing is queued and the answer is a conflict with jobQueueBusy.
// who: see job::who.
Err offerJob(std::string name, Json args, std::string who = {});

// Whether 50 jobs wait now (a moment later it may differ).
bool jobQueueFull();

// A copy of the job record.
JobInfo jobInfoCopy();

// The progress callback of the running job: sets the progress to (done, total) under jobMu.
RatProgress jobProgress();

// Takes the next job, waiting at most timeout for one; runs it and logs its outcome (and records
// it in the audit trail when the job names who asked, a refresh excepted). A job that
// throws is logged as that job's failure ("LABEL failed: TEXT", automatic jobs too) and never
// leaves this function. False when no job came. The worker is this in a loop.
bool runNextJob(std::chrono::milliseconds timeout);

// Runs jobs for the life of the process. Started once.
[[noreturn]] void worker();

// Whether the args mark a job the program queued by itself.
bool isAutoJob(const Json& args);

// What the automatic refresher needs from outside the job engine, so tests can drive it.
struct RefresherDeps {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<bool()> sessionActive;  // some web session was used in the last 120 seconds
  std::function<bool()> running;        // joRunning
  std::function<int64_t()> unixNow;     // the wall clock, seconds since 1970 UTC (the live state's Updated)
};

// What the refresher remembers between passes.
struct RefresherMemory {
  std::optional<std::chrono::steady_clock::time_point> lastAuto;  // last automatic refresh queued
};

// One pass of the refresher after its 5-second sleep: queues an automatic "refresh" when the
// period (15 s while a session is active and the server is not hosted, else 60 s) has passed,
// admin.cfg holds the configured user's password, the worker is idle, the game runs, and a session
// is active or no poll has updated the live state for 60 s (so the history has a player count
// every minute with nobody looking and the bot off, and a game started before Tolvane is found
// hosted); sets the host state to 0 when the game does not run.
void refresherPass(RefresherMemory& memory, const RefresherDeps& deps);

// Sleeps 5 seconds and runs a pass, forever. Started once.
[[noreturn]] void autoRefresher(RefresherDeps deps);

// Empties the queue and the job record (tests only; no worker may run).
void resetJobsForTests();

}  // namespace tvn
