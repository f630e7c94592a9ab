// Where the steps of a client object's call run: on the thread that makes a
// blocking call (TLocalRunner), or on the client's event thread for the
// non-blocking ones (TEventLoop). A call is written once, as steps that post
// each other; the runner decides the thread. Not installed.
#pragma once

#include <pagvela/PVClient.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <vector>

#include "PVTransport.h"

namespace PVClient::Detail {

using Clock = std::chrono::steady_clock;
using TStep = std::function<void()>;
// A timed step: when it is due, and a number that tells it from others due then.
using TTimer = std::pair<Clock::time_point, uint64_t>;
// The end of one exchange: its answer, or the failure (an EPVTransportError).
using TExchangeDone = std::function<void(PVRequest::Detail::TAnswer, std::exception_ptr)>;

class TRunner {
 public:
  virtual ~TRunner() = default;
  // Runs AStep on this runner; from any thread.
  virtual void Post(TStep AStep) = 0;
  // Runs AStep at AWhen, unless cancelled first; from this runner only.
  virtual TTimer At(Clock::time_point AWhen, TStep AStep) = 0;
  // Drops a timed step that has not run; from this runner only.
  virtual void Cancel(const TTimer& ATimer) = 0;
  // Performs one exchange; ADone runs later on this runner. A stop requested
  // through AStop ends it at once with PVRequest::Detail::Cancelled. From this
  // runner only; ARequest and ALimits are copied.
  virtual void Exchange(const PVRequest::Detail::TRequest& ARequest,
                        const PVRequest::Detail::TLimits& ALimits, std::stop_token AStop,
                        TExchangeDone ADone) = 0;
};

// One exchange on the calling thread, through libcurl or a TPVTransport.
PVRequest::Detail::TAnswer PerformHere(PVRequest::Detail::TTransport& ATransport,
                                       TPVTransport* ASeam,
                                       const PVRequest::Detail::TRequest& ARequest,
                                       const PVRequest::Detail::TLimits& ALimits,
                                       const std::stop_token& AStop);

// A blocking call's steps, run by the calling thread until the call ends.
class TLocalRunner final : public TRunner {
 public:
  TLocalRunner(PVRequest::Detail::TTransport& ATransport, TPVTransport* ASeam)
      : FTransport(ATransport), FSeam(ASeam) {}

  void Post(TStep AStep) override;
  TTimer At(Clock::time_point AWhen, TStep AStep) override;
  void Cancel(const TTimer& ATimer) override;
  void Exchange(const PVRequest::Detail::TRequest& ARequest,
                const PVRequest::Detail::TLimits& ALimits, std::stop_token AStop,
                TExchangeDone ADone) override;
  // Runs steps until ADone() holds, then what is already posted: a renewal
  // this call led ends here too, so that the calls waiting for it learn how
  // it ended even when this one gave up first.
  void RunUntil(const std::function<bool()>& ADone);

 private:
  PVRequest::Detail::TTransport& FTransport;
  TPVTransport* FSeam;
  std::mutex FGuard;
  std::condition_variable FWake;
  std::deque<TStep> FPosted;
  std::map<TTimer, TStep> FTimers;
  uint64_t FNextTimer = 1;
};

// The client's event thread: every non-blocking call's steps and transfers,
// on one libcurl multi handle whose connections stay open between calls.
class TEventLoop final : public TRunner {
 public:
  TEventLoop(std::shared_ptr<PVRequest::Detail::TTransport> ATransport,
             std::shared_ptr<TPVTransport> ASeam, int AMaxConnections);
  // Stop() if it was not called.
  ~TEventLoop() override;
  TEventLoop(const TEventLoop&) = delete;
  TEventLoop& operator=(const TEventLoop&) = delete;

  void Post(TStep AStep) override;
  TTimer At(Clock::time_point AWhen, TStep AStep) override;
  void Cancel(const TTimer& ATimer) override;
  void Exchange(const PVRequest::Detail::TRequest& ARequest,
                const PVRequest::Detail::TLimits& ALimits, std::stop_token AStop,
                TExchangeDone ADone) override;
  // Ends the thread and drops, on the calling thread, what is still posted,
  // timed or in transfer: the steps of calls hold this loop, and would
  // otherwise keep it alive or end it on its own thread.
  void Stop();

 private:
  struct TTransfer;
  void Run();
  void Wake();
  int WaitMillis();
  void ReadEnded();
  void LaunchWaiting();
  void StartTransfer(TTransfer& ATransfer);
  void EndTransfer(uint64_t AId, int ACode, bool AAborted);
  static int OnSocket(void* AEasy, int ASocket, int AWhat, void* ALoop, void* ASocketData);
  static int OnCurlTimer(void* AMulti, long AMillis, void* ALoop);

  std::shared_ptr<PVRequest::Detail::TTransport> FTransport;
  std::shared_ptr<TPVTransport> FSeam;
  void* FMulti = nullptr;
  // libcurl names the sockets to watch and when to call it back; the loop
  // waits on them with epoll, so a round costs what became ready, not what
  // is in flight.
  int FPoll = -1;
  int FWakeFd = -1;
  std::optional<Clock::time_point> FCurlDue;
  std::mutex FGuard;
  std::deque<TStep> FPosted;
  bool FWoken = false;
  bool FStopping = false;
  std::map<TTimer, TStep> FTimers;
  uint64_t FNextTimer = 1;
  uint64_t FNextId = 1;
  const int FMaxConnections;
  std::unordered_map<uint64_t, std::unique_ptr<TTransfer>> FTransfers;
  std::deque<uint64_t> FWaiting;  // not started yet, oldest first
  int FRunning = 0;
  std::vector<void*> FIdleEasy;
  std::thread FThread;
};

}  // namespace PVClient::Detail
