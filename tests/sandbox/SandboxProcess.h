// The pagvela-sandbox program run as a child process, the way a shop's CI runs it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace PagvelaTest {

class TSandboxProcess {
 public:
  // Starts the program with AArgs; standard output is read through ReadLine and
  // ReadAll, standard error through ErrorLineWith when ACaptureErrors, else dropped.
  explicit TSandboxProcess(const std::vector<std::string>& AArgs, bool ACaptureErrors = false) {
    // Everything the child needs is built before fork: other threads may hold locks.
    std::vector<char*> argv{const_cast<char*>(PAGVELA_SANDBOX_EXE)};
    for (const auto& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int out[2], err[2] = {-1, -1};
    if (pipe(out) != 0 || (ACaptureErrors && pipe(err) != 0)) return;
    FPid = fork();
    if (FPid == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(ACaptureErrors ? err[1] : open("/dev/null", O_WRONLY), STDERR_FILENO);
      execv(PAGVELA_SANDBOX_EXE, argv.data());
      _exit(127);
    }
    close(out[1]);
    FOut = fdopen(out[0], "r");
    if (ACaptureErrors) {
      close(err[1]);
      FErr = err[0];
    }
  }
  ~TSandboxProcess() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      Wait();
    }
    if (FOut) std::fclose(FOut);
    if (FErr >= 0) close(FErr);
  }
  TSandboxProcess(const TSandboxProcess&) = delete;
  TSandboxProcess& operator=(const TSandboxProcess&) = delete;

  pid_t Pid() const { return FPid; }

  std::string ReadLine() {
    char buf[4096];
    if (!FOut || !std::fgets(buf, sizeof buf, FOut)) return {};
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

  std::string ReadAll() {
    std::string text;
    char buf[4096];
    size_t n;
    while (FOut && (n = std::fread(buf, 1, sizeof buf, FOut)) > 0) text.append(buf, n);
    return text;
  }

  // The first line on standard error that holds AText; empty when none came in time.
  std::string ErrorLineWith(const std::string& AText, std::chrono::milliseconds ATimeout) {
    const auto deadline = std::chrono::steady_clock::now() + ATimeout;
    for (;;) {
      for (size_t end; (end = FErrors.find('\n')) != std::string::npos;) {
        std::string line = FErrors.substr(0, end);
        FErrors.erase(0, end + 1);
        if (line.find(AText) != std::string::npos) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd pfd{FErr, POLLIN, 0};
      if (FErr < 0 || left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
        return {};
      char buf[4096];
      const ssize_t n = read(FErr, buf, sizeof buf);
      if (n <= 0) return {};
      FErrors.append(buf, static_cast<size_t>(n));
    }
  }

  // Exit status; -1 when the program did not exit normally.
  int Wait() {
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Terminate() {
    kill(FPid, SIGTERM);
    return Wait();
  }

  // A field of /proc/<pid>/status in kB: "VmRSS" now, "VmHWM" at its peak.
  long MemoryKb(const std::string& AField) const {
    std::ifstream status("/proc/" + std::to_string(FPid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(AField + ":", 0) == 0) return std::atol(line.c_str() + AField.size() + 1);
    }
    return -1;
  }

 private:
  pid_t FPid = -1;
  FILE* FOut = nullptr;
  int FErr = -1;
  std::string FErrors;
};

}  // namespace PagvelaTest
