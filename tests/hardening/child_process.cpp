/*
 * Forks, runs the body in the child and brings its text back through a pipe, then reaps the child
 * for its exit status and peak memory. The parent reads to the end before waiting; otherwise a
 * report larger than the pipe's buffer would block both.
 */
#include "child_process.h"

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwell::hardening {

ChildResult RunInChild(const std::function<std::string()>& body) {
  ChildResult result;
  int channel[2];
  if (pipe(channel) != 0) {
    result.report = "no pipe";
    return result;
  }
  const pid_t child = fork();
  if (child < 0) {
    result.report = "no fork";
    return result;
  }
  if (child == 0) {
    close(channel[0]);
    const std::string report = body();
    // Nothing of the test runs on in here: _exit skips gtest's own ending.
    [[maybe_unused]] const ssize_t written = write(channel[1], report.data(), report.size());
    _exit(0);
  }
  // While the parent held this end open, read would never return 0.
  close(channel[1]);
  char buffer[4096];
  ssize_t got;
  while ((got = read(channel[0], buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    result.report.append(buffer, static_cast<size_t>(got));
  }
  close(channel[0]);
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  result.peakKiB = usage.ru_maxrss;
  return result;
}

bool BecomeNobody() {
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNogroup = 65534;
  // The user id goes last: once root is given up, the groups can no longer be changed.
  return setgroups(0, nullptr) == 0 && setgid(kNogroup) == 0 && setuid(kNobody) == 0 &&
         geteuid() == kNobody;
}

}  // namespace tarnwell::hardening
