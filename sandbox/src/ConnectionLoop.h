#pragma once

// The sandbox's connections: one thread accepts them and watches them all, and
// hands each connection that has something to read (or room to write) to one of
// a small pool of workers. A worker takes it as far as it goes without waiting:
// the TLS handshake, reading and framing requests, answering each that came
// whole; then it goes back to be watched. Idle, slow or silent clients thus
// hold a socket and a buffer, never a thread, and are closed at their deadline;
// nobody else waits on them.

#include "Exchange.h"
#include "Log.h"
#include "RequestFraming.h"
#include "TlsConnection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace PagvelaSandbox::Detail {

struct TConnectionLimits {
  std::chrono::milliseconds Handshake{10000}, Idle{5000}, Request{10000};
  size_t MaxHead = 64u << 10;
  size_t MaxBody = 1u << 20;
  // Connections waiting for a request; past it, the one nearest its deadline goes.
  size_t MaxWaiting = 4096;
  int Workers = 16;
  int RequestsPerConnection = 100;
};

class TConnectionLoop {
 public:
  // Answers one request; false when the connection must end after it.
  using TServe = std::function<bool(TExchange& AExchange, bool ALastOnConnection)>;

  TConnectionLoop(SSL_CTX* AContext, TConnectionLimits ALimits, TServe AServe, TLog& ALog,
                  const std::atomic<bool>& AStopping);
  ~TConnectionLoop();
  TConnectionLoop(const TConnectionLoop&) = delete;
  TConnectionLoop& operator=(const TConnectionLoop&) = delete;

  // Binds 127.0.0.1:APort (0: any free port) and returns the port; throws
  // std::runtime_error when it cannot.
  int Listen(int APort);
  void Start();
  // Call once AStopping is set: ends the threads and closes every connection.
  void Stop();

  struct TConnection;

 private:
  enum class TNext { Wait, Close };

  void Loop();
  void Work();
  void Accept();
  TNext Advance(TConnection& AConnection);
  void AwaitRequest(TConnection& AConnection);
  bool Serve(TConnection& AConnection);
  void Refuse(TConnection& AConnection, int AStatus);
  void EvictOne();
  void Wake();
  void Hand(std::unique_ptr<TConnection> AConnection);

  SSL_CTX* const FContext;
  const TConnectionLimits FLimits;
  const TServe FServe;
  TLog& FLog;
  const std::atomic<bool>& FStopping;
  int FListen = -1, FWakeRead = -1, FWakeWrite = -1;
  std::chrono::steady_clock::time_point FAcceptPausedUntil;
  std::thread FLoopThread;
  std::vector<std::thread> FWorkers;
  std::vector<std::unique_ptr<TConnection>> FWaiting;  // the loop thread's only

  std::mutex FMutex;  // guards the two queues
  std::condition_variable FReadyChanged;
  std::deque<std::unique_ptr<TConnection>> FReady;      // whole requests for the workers
  std::vector<std::unique_ptr<TConnection>> FReturned;  // kept alive, back to the loop
};

}  // namespace PagvelaSandbox::Detail
