/*
 * Keeps one password string behind a mutex; readers get a copy, so no reference outlives the lock.
 */
#include "jobs/jobs.h"

#include <mutex>

namespace tvn {

namespace {
std::mutex jobMu;
std::string lastPassword;  // guarded by jobMu
}  // namespace

void setLastPassword(std::string password) {
  std::lock_guard lock(jobMu);
  lastPassword = std::move(password);
}

std::string lastPasswordCopy() {
  std::lock_guard lock(jobMu);
  return lastPassword;
}

}  // namespace tvn
