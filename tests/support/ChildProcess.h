// A built program run as a child process, the way a shop's CI or a terminal
// runs it: standard input from /dev/null, standard output and error gathered
// as they come, killed if it still runs when the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace PagvelaTest {

struct TChildResult {
  int Exit = -1;
  std::string Out, Err;
};

struct TChildOptions {
  // The child's whole environment when given, so that the developer's own
  // variables and config files play no part; else the test's environment.
  std::optional<std::map<std::string, std::string>> Environment;
  // Standard error for Err() and ErrorLineWith(); dropped when false.
  bool KeepErrors = true;
};

class TChildProcess {
 public:
  TChildProcess(const std::string& AProgram, const std::vector<std::string>& AArgs,
                const TChildOptions& AOptions = {}) {
    std::vector<char*> Argv{const_cast<char*>(AProgram.c_str())};
    for (const auto& A : AArgs) Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    std::vector<std::string> Env;
    if (AOptions.Environment)
      for (const auto& [K, V] : *AOptions.Environment) Env.push_back(K + "=" + V);
    std::vector<char*> Envp;
    for (auto& E : Env) Envp.push_back(E.data());
    Envp.push_back(nullptr);

    FOutClosed = FErrClosed = true;  // until there are pipes to read
    // Close-on-exec, so that no other child started meanwhile holds them open.
    int Out[2], Err[2] = {-1, -1};
    if (pipe2(Out, O_CLOEXEC) != 0) return;
    if (AOptions.KeepErrors && pipe2(Err, O_CLOEXEC) != 0) {
      close(Out[0]);
      close(Out[1]);
      return;
    }
    FOutClosed = false;
    FErrClosed = !AOptions.KeepErrors;
    if (pipe2(FWake, O_CLOEXEC) != 0) FWake[0] = FWake[1] = -1;
    posix_spawn_file_actions_t Files;
    posix_spawn_file_actions_init(&Files);
    posix_spawn_file_actions_addopen(&Files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&Files, Out[1], STDOUT_FILENO);
    if (AOptions.KeepErrors)
      posix_spawn_file_actions_adddup2(&Files, Err[1], STDERR_FILENO);
    else
      posix_spawn_file_actions_addopen(&Files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&FPid, AProgram.c_str(), &Files, nullptr, Argv.data(),
                    AOptions.Environment ? Envp.data() : environ) != 0)
      FPid = -1;
    posix_spawn_file_actions_destroy(&Files);
    close(Out[1]);
    if (Err[1] >= 0) close(Err[1]);
    FReader = std::thread([this, OutFd = Out[0], ErrFd = Err[0]] { Gather(OutFd, ErrFd); });
  }
  ~TChildProcess() {
    if (FPid > 0 && !FExited) {
      kill(FPid, SIGKILL);
      Wait();
    }
    // The pipes close with the child, unless something it started holds them.
    if (FWake[1] >= 0) (void)!write(FWake[1], "x", 1);
    if (FReader.joinable()) FReader.join();
    for (int Fd : FWake)
      if (Fd >= 0) close(Fd);
  }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return FPid; }

  // Everything on standard output / error so far.
  std::string Out() const {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FOut;
  }
  std::string Err() const {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FErr;
  }

  // The next line of standard output, without its newline; empty once the
  // output ended or none came within ATimeout.
  std::string ReadLine(std::chrono::milliseconds ATimeout = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> Lock(FMutex);
    size_t End = std::string::npos;
    FChanged.wait_for(Lock, ATimeout, [&] {
      End = FOut.find('\n', FOutRead);
      return End != std::string::npos || FOutClosed;
    });
    if (End == std::string::npos) {
      if (!FOutClosed || FOutRead >= FOut.size()) return {};
      End = FOut.size();  // a last line without '\n'
    }
    std::string Line = FOut.substr(FOutRead, End - FOutRead);
    FOutRead = std::min(End + 1, FOut.size());
    return Line;
  }

  // The rest of standard output, once the program closed it.
  std::string ReadAll() {
    std::unique_lock<std::mutex> Lock(FMutex);
    FChanged.wait(Lock, [&] { return FOutClosed; });
    std::string Rest = FOut.substr(FOutRead);
    FOutRead = FOut.size();
    return Rest;
  }

  // The first line on standard error after those already looked at that holds
  // AText; empty when none came within ATimeout.
  std::string ErrorLineWith(const std::string& AText, std::chrono::milliseconds ATimeout) {
    std::unique_lock<std::mutex> Lock(FMutex);
    std::string Found;
    FChanged.wait_for(Lock, ATimeout, [&] {
      for (size_t End; (End = FErr.find('\n', FErrRead)) != std::string::npos;) {
        std::string Line = FErr.substr(FErrRead, End - FErrRead);
        FErrRead = End + 1;
        if (Line.find(AText) != std::string::npos) {
          Found = std::move(Line);
          return true;
        }
      }
      return FErrClosed;
    });
    return Found;
  }

  // The exit code; -1 when the program died of a signal or did not start.
  int Wait() {
    if (FPid <= 0) return -1;
    if (!FExited) {
      int Status = 0;
      waitpid(FPid, &Status, 0);
      Exited(Status);
    }
    return FExitCode;
  }
  // As Wait(), and -1 when it did not end within ATimeout: it is then killed.
  int Wait(std::chrono::milliseconds ATimeout) {
    if (FPid <= 0) return -1;
    const auto Deadline = std::chrono::steady_clock::now() + ATimeout;
    while (!FExited) {
      int Status = 0;
      const pid_t R = waitpid(FPid, &Status, WNOHANG);
      if (R == FPid) {
        Exited(Status);
      } else if (R < 0) {
        return -1;
      } else if (std::chrono::steady_clock::now() > Deadline) {
        kill(FPid, SIGKILL);
        Wait();
        return -1;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return FExitCode;
  }
  // SIGTERM, then the exit code.
  int Terminate() {
    if (FPid > 0 && !FExited) kill(FPid, SIGTERM);
    return Wait();
  }

  // Waits as Wait(ATimeout), then gives the exit code with the whole output.
  TChildResult Finish(std::chrono::milliseconds ATimeout = std::chrono::seconds(120)) {
    TChildResult R;
    R.Exit = Wait(ATimeout);
    {
      // What the program wrote before it ended is still on its way through the pipes.
      std::unique_lock<std::mutex> Lock(FMutex);
      FChanged.wait_for(Lock, std::chrono::seconds(10), [&] { return FOutClosed && FErrClosed; });
      R.Out = FOut;
      R.Err = FErr;
    }
    return R;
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
  void Exited(int AStatus) {
    FExited = true;
    FExitCode = WIFEXITED(AStatus) ? WEXITSTATUS(AStatus) : -1;
  }

  // Reads both pipes until the program closes them (or the object goes).
  void Gather(int AOut, int AErr) {
    pollfd Fds[3] = {{AOut, POLLIN, 0}, {AErr, POLLIN, 0}, {FWake[0], POLLIN, 0}};
    while (Fds[0].fd >= 0 || Fds[1].fd >= 0) {
      if (poll(Fds, 3, -1) < 0) break;
      if (Fds[2].revents) break;
      for (int I = 0; I < 2; ++I) {
        if (Fds[I].fd < 0 || !Fds[I].revents) continue;
        char Buf[4096];
        const ssize_t N = read(Fds[I].fd, Buf, sizeof Buf);
        std::lock_guard<std::mutex> Lock(FMutex);
        if (N > 0) {
          (I == 0 ? FOut : FErr).append(Buf, static_cast<size_t>(N));
        } else {
          close(Fds[I].fd);
          Fds[I].fd = -1;
          (I == 0 ? FOutClosed : FErrClosed) = true;
        }
        FChanged.notify_all();
      }
    }
    for (int I = 0; I < 2; ++I)
      if (Fds[I].fd >= 0) close(Fds[I].fd);
    std::lock_guard<std::mutex> Lock(FMutex);
    FOutClosed = FErrClosed = true;
    FChanged.notify_all();
  }

  pid_t FPid = -1;
  bool FExited = false;
  int FExitCode = -1;
  int FWake[2] = {-1, -1};
  std::thread FReader;
  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  std::string FOut, FErr;
  size_t FOutRead = 0, FErrRead = 0;
  bool FOutClosed = false, FErrClosed = false;
};

}  // namespace PagvelaTest
