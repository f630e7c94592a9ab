#pragma once

// cpp-httplib reads each request, calls the sandbox's handler and writes the
// answer; the sandbox owns the connections and hands it one framed request at
// a time. Whatever leans on cpp-httplib's internals stays in HttplibSeam.cpp.

#include <httplib.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace PagvelaSandbox::Detail {

// One request's bytes in, its answer out.
class IExchange {
 public:
  virtual ~IExchange() = default;
  // Bytes of the request; 0 once they are all read.
  virtual ssize_t Read(char* APtr, size_t ASize) = 0;
  virtual ssize_t Write(const char* APtr, size_t ASize) = 0;
  virtual bool CanWrite() const = 0;
  virtual void RemoteAddress(std::string& AIp, int& APort) const = 0;
  virtual void LocalAddress(std::string& AIp, int& APort) const = 0;
};

class THttpEngine {
 public:
  using THandler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // AHandler gets every request with its body read and decoded; a body past
  // AMaxBody once decoded is answered 413 instead. Answers announce keep-alive
  // for AIdleSeconds. Answers cpp-httplib makes by itself get a JSON body.
  THttpEngine(THandler AHandler, size_t AMaxBody, int AIdleSeconds);
  ~THttpEngine();
  THttpEngine(const THttpEngine&) = delete;
  THttpEngine& operator=(const THttpEngine&) = delete;

  // Answers the request that AExchange holds; false when the connection must not
  // carry another (an error, "Connection: close", or ALastOnConnection).
  bool Serve(IExchange& AExchange, bool ALastOnConnection);

 private:
  class TServer;
  THandler FHandler;
  std::unique_ptr<TServer> FServer;
};

}  // namespace PagvelaSandbox::Detail
