#include "jobs/queue.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "audit/audit.h"
#include "jobs/actions.h"
#include "jobs/hooks.h"
#include "activity/log.h"
#include "live/state.h"

namespace tvn {

namespace {

std::mutex jobMu;
std::condition_variable jobArrived;  // a job was put into jobQueue
std::condition_variable roomFreed;   // the worker took a job out of jobQueue
std::deque<job> jobQueue;            // guarded by jobMu; at most jobQueueCapacity
JobInfo jobInfo;                     // guarded by jobMu

constexpr const char* notHostedLine =
    "Not hosted yet: Remote Admin does not answer. Host the server in the game window first";

}  // namespace

Json toJson(const JobInfo& info) {
  Json j = Json::object();
  j["current"] = info.Current;
  j["progress"] = info.Progress ? Json{{"done", info.Progress->done}, {"total", info.Progress->total}} : Json(nullptr);
  j["queued"] = info.Queued;
  if (info.LastFill) {
    Json missed = Json::array();
    for (const FillMiss& m : info.LastFill->Missed) missed.push_back(Json{{"map", m.Map}, {"reason", m.Reason}});
    j["fill"] = Json{{"sent", info.LastFill->Sent}, {"added", info.LastFill->Added}, {"missed", std::move(missed)}};
  }
  return j;
}

void noteFill(FillReport report) {
  std::lock_guard lock(jobMu);
  jobInfo.LastFill = std::move(report);
}

bool isAutoJob(const Json& args) {
  const Json* a = args.is_object() ? memberFold(args, "auto") : nullptr;
  return a && a->is_boolean() && a->get<bool>();
}

namespace {

// Whether a "refresh" is running or waiting already. Called with jobMu held.
bool refreshPending(const std::string& label) {
  bool pending = jobInfo.Current == label;
  for (const auto& q : jobInfo.Queued) pending = pending || q == label;
  return pending;
}

// Puts the job at the end of the queue. Called with jobMu held and room in the queue.
void pushJob(const std::string& label, std::string name, Json args, std::string who) {
  jobInfo.Queued.push_back(label);
  jobQueue.push_back(job{std::move(name), std::move(args), std::move(who)});
  jobArrived.notify_one();
}

}  // namespace

void enqueue(std::string name, Json args, std::string who) {
  const std::string label = actionLabel(name);
  const bool merges = name == "refresh";
  std::unique_lock lock(jobMu);
  if (merges && refreshPending(label)) return;
  // Waiting releases jobMu, so the worker can take jobs and report progress meanwhile.
  roomFreed.wait(lock, [] { return jobQueue.size() < jobQueueCapacity; });
  if (merges && refreshPending(label)) return;  // one may have come while this one waited
  pushJob(label, std::move(name), std::move(args), std::move(who));
}

Err offerJob(std::string name, Json args, std::string who) {
  const std::string label = actionLabel(name);
  std::lock_guard lock(jobMu);
  if (name == "refresh" && refreshPending(label)) return {};
  if (jobQueue.size() >= jobQueueCapacity) return conflict(std::string(jobQueueBusy));
  pushJob(label, std::move(name), std::move(args), std::move(who));
  return {};
}

bool jobQueueFull() {
  std::lock_guard lock(jobMu);
  return jobQueue.size() >= jobQueueCapacity;
}

JobInfo jobInfoCopy() {
  std::lock_guard lock(jobMu);
  return jobInfo;
}

RatProgress jobProgress() {
  return [](size_t done, size_t total) {
    std::lock_guard lock(jobMu);
    jobInfo.Progress = JobProgress{static_cast<int64_t>(done), static_cast<int64_t>(total)};
  };
}

bool runNextJob(std::chrono::milliseconds timeout) {
  job j;
  std::string label;
  {
    std::unique_lock lock(jobMu);
    if (!jobArrived.wait_for(lock, timeout, [] { return !jobQueue.empty(); })) return false;
    j = std::move(jobQueue.front());
    jobQueue.pop_front();
    if (!jobInfo.Queued.empty()) jobInfo.Queued.erase(jobInfo.Queued.begin());
    label = actionLabel(j.name);
    jobInfo.Current = label;
    jobInfo.Progress.reset();
  }
  roomFreed.notify_all();

  // Read when the job runs, never kept with it. A job that throws is that job's failure, logged
  // also for an automatic job (it is a fault, not an answer); the worker goes on.
  Result<std::string> outcome;
  std::optional<std::string> thrown;
  try {
    outcome = runJob(j.name, jobHooks().password(), j.args);
  } catch (const std::exception& e) {
    thrown = e.what();
  } catch (...) {
    thrown = "an unexpected error";
  }
  const bool isAuto = isAutoJob(j.args);
  if (thrown) {
    logf("err", "{} failed: {}", label, *thrown);
  } else if (outcome.err) {
    if (!isAuto) {
      // A refused login or a map change is an answer from a hosted server: show the real error.
      if (j.name == "refresh" && !answeredWhileHosted(outcome.err) && jobHooks().running()) {
        logf("info", "{}", notHostedLine);
      } else {
        logf("err", "{} failed: {}", label, outcome.err.text);
      }
    }
  } else if (!outcome.value.empty()) {
    logf("ok", "{}", outcome.value);
  }
  if (!j.who.empty() && j.name != "refresh") {
    AuditLine line = jobAudit(j.name, j.args);
    line.who = j.who;
    line.outcome = thrown ? *thrown : outcome.err ? outcome.err.text : "ok";
    // A round of repeated messages says what it sent ("Repeated messages sent (3)").
    if (j.name == "chatround" && !thrown && !outcome.err && !outcome.value.empty()) line.what = outcome.value;
    audit(std::move(line));
  }

  std::lock_guard lock(jobMu);
  jobInfo.Current.clear();
  jobInfo.Progress.reset();
  return true;
}

void worker() {
  for (;;) runNextJob(std::chrono::hours(1));
}

void refresherPass(RefresherMemory& memory, const RefresherDeps& deps) {
  using namespace std::chrono;
  const auto now = deps.now();
  const bool hosted = hostStateCopy() == HostState::hosted;
  const bool looking = deps.sessionActive();
  // A page waits for a server that is not hosted yet: ask every 15 s. Otherwise once a minute.
  const seconds period = hosted || !looking ? seconds(60) : seconds(15);
  if (memory.lastAuto && now - *memory.lastAuto < period) return;

  bool busy = false;
  {
    std::lock_guard lock(jobMu);
    busy = !jobInfo.Current.empty() || !jobInfo.Queued.empty();
  }
  // Nobody looks and the bot does not poll: the history still wants a player count each minute,
  // and a game that runs but was never reached (started before Tolvane) is found hosted.
  const bool stale = deps.unixNow() - liveStateCopy().Updated >= 60;
  const bool active = looking || stale;
  const bool running = deps.running();
  if (!busy && active && running && !jobHooks().password().empty()) {
    enqueue("refresh", Json{{"auto", true}});
    memory.lastAuto = now;
  } else if (!running) {
    setHostState(HostState::off);
  }
}

void autoRefresher(RefresherDeps deps) {
  RefresherMemory memory;
  for (;;) {
    deps.sleep(std::chrono::seconds(5));
    refresherPass(memory, deps);
  }
}

void resetJobsForTests() {
  std::lock_guard lock(jobMu);
  jobQueue.clear();
  jobInfo = JobInfo{};
  roomFreed.notify_all();
}

}  // namespace tvn
