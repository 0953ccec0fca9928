#pragma once
// A stand-in for the game server and the game process behind the job engine's hooks: it records
// every command list and answers each command through a table of prefixes.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "jobs/hooks.h"
#include "jobs/queue.h"

namespace tvn::test {

struct FakeGame {
  std::mutex mu;  // guards everything below
  std::vector<std::vector<std::string>> sent;
  std::vector<std::vector<std::string>> holds;  // the commands of each hold, in order
  std::map<std::string, std::string> answers;  // command prefix -> answer; longest prefix wins
  Err failWith;                                // when set, every list fails with it
  bool running = true;
  std::string password = "pw";  // the configured user's password in admin.cfg, as the worker reads it
  int starts = 0, stops = 0;
  std::vector<std::chrono::milliseconds> pauses;
  int weaponResets = 0;

  FakeGame() {
    answers = {
        {"GET GAMESTATE", "Current State = Playing\r\nPlayers = 2/50\r\n"},
        {"MISSION LIST", "Mission List:\r\n1: Desert_Fox.bms (CURRENT MISSION)\r\n2: Rock_Hard.bms\r\n"},
        {"PLAYER LIST", "NAME INDEX TEAM CLASS KILLS DEATHS PING\r\nAlice 0 1 0 3 1 40\r\nBob:x 1 2 0 1 2 55\r\n"},
        {"GET GAMESETTINGS", "Game Settings:\r\nFriendlyFire = 1\r\n"},
        {"", "OK"},
    };
  }

  std::string answer(const std::string& command) {
    std::string best;
    size_t bestLen = 0;
    bool found = false;
    for (const auto& [prefix, text] : answers) {
      if (command.rfind(prefix, 0) == 0 && (!found || prefix.size() >= bestLen)) {
        best = text;
        bestLen = prefix.size();
        found = true;
      }
    }
    return best;
  }

  // Every command sent, flattened, leaving out the refreshes' reads.
  std::vector<std::string> writes() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& list : sent)
      for (const auto& c : list)
        if (c.rfind("GET ", 0) != 0 && c != "MISSION LIST" && c != "PLAYER LIST" && c != "CHAT GET") out.push_back(c);
    return out;
  }

  void install() {
    JobHooks h;
    h.rat = [this](const std::string&, const std::vector<std::string>& commands, const RatProgress& progress) {
      std::lock_guard lock(mu);
      sent.push_back(commands);
      if (failWith) return Result<std::vector<std::string>>{{}, failWith};
      std::vector<std::string> out;
      for (size_t i = 0; i < commands.size(); ++i) {
        out.push_back(answer(commands[i]));
        if (progress) progress(i + 1, commands.size());
      }
      return Result<std::vector<std::string>>{out, {}};
    };
    // A hold is a run of lists with nothing in between; each list is also recorded in sent.
    h.hold = [this, rat = h.rat](const std::string& pw, const RatHoldBody& body) {
      {
        std::lock_guard lock(mu);
        holds.emplace_back();
      }
      return body([&](const std::vector<std::string>& commands, const RatProgress& progress) {
        {
          std::lock_guard lock(mu);
          holds.back().insert(holds.back().end(), commands.begin(), commands.end());
        }
        return rat(pw, commands, progress);
      });
    };
    h.password = [this] {
      std::lock_guard lock(mu);
      return password;
    };
    h.running = [this] {
      std::lock_guard lock(mu);
      return running;
    };
    h.start = [this](const std::string&) {
      std::lock_guard lock(mu);
      ++starts;
      running = true;
      return Err{};
    };
    h.stop = [this] {
      std::lock_guard lock(mu);
      ++stops;
      running = false;
      return Err{};
    };
    h.pause = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mu);
      pauses.push_back(d);
    };
    h.unixNow = [] { return int64_t{1700000000}; };
    h.weaponsChanged = [this] {
      std::lock_guard lock(mu);
      ++weaponResets;
    };
    setJobHooks(std::move(h));
  }

  ~FakeGame() {
    setJobHooks(defaultJobHooks());
    resetJobsForTests();
  }
};

}  // namespace tvn::test
