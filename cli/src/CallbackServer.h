// The listener's HTTP(S) endpoint on 127.0.0.1. One thread watches every
// connection with poll(), so a slow, silent or dripping client costs a socket
// and a little memory, never a thread; each connection must deliver its head
// and its body within deadlines, gets one answer and is closed.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace PagvelaCli {

struct TCallbackRequest {
  std::string Method, Target, ContentType, Body;
};

struct TCallbackAnswer {
  int Status = 200;
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;
};

struct TServerLimits {
  double HeadSeconds = 5;      // from the connection to the end of the head, TLS included
  double RequestSeconds = 10;  // from the connection to the end of the body
  double AnswerSeconds = 5;    // to write the answer
  size_t MaxHeadBytes = 16u << 10;
  size_t MaxBodyBytes = 64u << 10;
  // Past it the connection that has waited longest for its request is closed.
  size_t MaxConnections = 256;
};

class TCallbackServer {
 public:
  // Called on the server's thread for every complete POST; must not block.
  using THandler = std::function<TCallbackAnswer(const TCallbackRequest&)>;

  // HTTPS when ACertFile and AKeyFile are given.
  // @throws TUsageError when they cannot be loaded together.
  TCallbackServer(THandler AHandler, TServerLimits ALimits, const std::string& ACertFile,
                  const std::string& AKeyFile);
  ~TCallbackServer();  // stops
  TCallbackServer(const TCallbackServer&) = delete;
  TCallbackServer& operator=(const TCallbackServer&) = delete;

  // Binds 127.0.0.1:APort (0: any free port); the port, or -1.
  int Bind(int APort);
  void Start();
  // Closes every connection and ends the thread at once.
  void Stop();

  class TImpl;

 private:
  std::unique_ptr<TImpl> FImpl;
  std::thread FThread;
};

}  // namespace PagvelaCli
