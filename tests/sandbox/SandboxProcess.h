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
    std::vector<char*> Argv{const_cast<char*>(PAGVELA_SANDBOX_EXE)};
    for (const auto& A : AArgs) Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    int Out[2], Err[2] = {-1, -1};
    if (pipe(Out) != 0 || (ACaptureErrors && pipe(Err) != 0)) return;
    FPid = fork();
    if (FPid == 0) {
      dup2(Out[1], STDOUT_FILENO);
      dup2(ACaptureErrors ? Err[1] : open("/dev/null", O_WRONLY), STDERR_FILENO);
      execv(PAGVELA_SANDBOX_EXE, Argv.data());
      _exit(127);
    }
    close(Out[1]);
    FOut = fdopen(Out[0], "r");
    if (ACaptureErrors) {
      close(Err[1]);
      FErr = Err[0];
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
    char Buf[4096];
    if (!FOut || !std::fgets(Buf, sizeof Buf, FOut)) return {};
    std::string Line(Buf);
    if (!Line.empty() && Line.back() == '\n') Line.pop_back();
    return Line;
  }

  std::string ReadAll() {
    std::string Text;
    char Buf[4096];
    size_t N;
    while (FOut && (N = std::fread(Buf, 1, sizeof Buf, FOut)) > 0) Text.append(Buf, N);
    return Text;
  }

  // The first line on standard error that holds AText; empty when none came in time.
  std::string ErrorLineWith(const std::string& AText, std::chrono::milliseconds ATimeout) {
    const auto Deadline = std::chrono::steady_clock::now() + ATimeout;
    for (;;) {
      for (size_t End; (End = FErrors.find('\n')) != std::string::npos;) {
        std::string Line = FErrors.substr(0, End);
        FErrors.erase(0, End + 1);
        if (Line.find(AText) != std::string::npos) return Line;
      }
      const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
          Deadline - std::chrono::steady_clock::now());
      pollfd Pfd{FErr, POLLIN, 0};
      if (FErr < 0 || Left.count() <= 0 || poll(&Pfd, 1, static_cast<int>(Left.count())) <= 0)
        return {};
      char Buf[4096];
      const ssize_t N = read(FErr, Buf, sizeof Buf);
      if (N <= 0) return {};
      FErrors.append(Buf, static_cast<size_t>(N));
    }
  }

  // Exit status; -1 when the program did not exit normally.
  int Wait() {
    int Status = 0;
    waitpid(FPid, &Status, 0);
    FPid = -1;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }
  int Terminate() {
    kill(FPid, SIGTERM);
    return Wait();
  }

  // A field of /proc/<pid>/status in kB: "VmRSS" now, "VmHWM" at its peak.
  long MemoryKb(const std::string& AField) const {
    std::ifstream Status("/proc/" + std::to_string(FPid) + "/status");
    std::string Line;
    while (std::getline(Status, Line)) {
      if (Line.rfind(AField + ":", 0) == 0) return std::atol(Line.c_str() + AField.size() + 1);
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
