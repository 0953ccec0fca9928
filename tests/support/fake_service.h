#pragma once
// A small stand-in for an outside service on loopback (the release service, a chat service's
// webhook): every request is recorded and answered by a function of the test. Answers can be held back until the test lets them go, and every
// wait ends after a few seconds, so a fault fails a test instead of hanging it.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tvn::test {

struct FakeRequest {
  std::string method;                          // as sent ("GET", "POST")
  std::string target;                          // path and query as sent
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // as much as Content-Length announced (and arrived)
};

struct FakeReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool hold = false;      // answer only after release() (or never, when the test ends first)
  bool noLength = false;  // no Content-Length: the body ends when the connection closes
};

// A JSON reply with status 200.
FakeReply jsonReply(std::string body);

struct FakeService {
  explicit FakeService(std::function<FakeReply(const FakeRequest&)> answer);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "http://127.0.0.1:PORT"; empty when no port could be had.
  std::string base() const;
  // The requests so far, in arrival order.
  std::vector<FakeRequest> requests();
  std::vector<std::string> targets();
  // Lets held answers go.
  void release();

  int port = 0;

 private:
  void acceptLoop();
  void serve(int fd);

  std::function<FakeReply(const FakeRequest&)> answer;
  int listenFd = -1;
  std::atomic<bool> stopping{false};
  std::mutex fakeMu;  // guards seen, released, workers
  std::condition_variable releasedChanged;
  std::vector<FakeRequest> seen;
  bool released = false;
  std::vector<std::thread> workers;
  std::thread acceptor;
};

}  // namespace tvn::test
