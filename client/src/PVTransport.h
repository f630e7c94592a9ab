// The HTTPS exchange under every request (libcurl), blocking on the calling
// thread or driven by a client's event loop, and the authorization request.
// Not installed.
#pragma once

#include <pagvela/PVLib.h>
#include <pagvela/PVRequest.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace PVRequest::Detail {

// Limits and connection settings of one exchange.
struct TLimits {
  double ConnectSeconds = 30;
  double StallSeconds = 60;
  double TotalSeconds = 120;  // 0: none
  std::size_t MaxResponseBytes = 16u << 20;
  // Empty: libcurl's own choice from the environment (https_proxy, ...);
  // "none": no proxy; else the proxy's URL.
  std::string Proxy;
};

struct TRequest {
  std::string Url;
  std::string Method;  // "GET", "POST" or "PUT"
  std::string_view Body;
  std::vector<std::string> Headers;  // "name: value", after the common ones
  // GET and PUT: the server applies them the same however often they arrive.
  // Anything else is sent at most once, by anything below the library too.
  bool Repeatable() const;
};

struct TAnswer {
  long Status = 0;
  std::string StatusLine;         // at most 200 characters
  std::string Body;               // UTF-8, invalid sequences replaced
  double RetryAfterSeconds = -1;  // the Retry-After header in seconds; -1 when absent
};

// The failure of a call that was cancelled; ARequestSent: whether any of it
// may have reached the server.
PVLib::EPVTransportError Cancelled(bool ARequestSent);

// One exchange's libcurl state: the easy handle's options and what comes
// back. Lives until the transfer ends, on whichever thread drives it.
class TExchange {
 public:
  TExchange(const TRequest& ARequest, const TLimits& ALimits);
  ~TExchange();
  TExchange(const TExchange&) = delete;
  TExchange& operator=(const TExchange&) = delete;

  // Sets AEasy up for this exchange; AFresh: on a new connection.
  void Prepare(void* AEasy, void* AShare, bool AFresh);
  // After the transfer ended with ACode: whether a second try on a fresh
  // connection is due (a kept-alive connection died before the request could
  // reach the server), else the answer, or the failure thrown.
  bool Stale(void* AEasy, int ACode);
  TAnswer Finish(void* AEasy, int ACode);
  // Whether any byte of the request may have left.
  bool Sent() const;
  // A transfer stopped before its end; returns Sent().
  bool Abandon(void* AEasy);

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};

// One trust setting: its CA store (read once), a TLS session and DNS cache
// shared by its handles, and a pool of handles whose connections stay open
// between requests. Safe to use from any number of threads.
class TTransport {
 public:
  explicit TTransport(std::string ACAFile);
  ~TTransport();
  TTransport(const TTransport&) = delete;
  TTransport& operator=(const TTransport&) = delete;

  const std::string& CAFile() const noexcept { return FCAFile; }
  // The share handle for an event loop's own transfers.
  void* Share() const;

  // Performs one exchange on the calling thread. A failure without an answer
  // throws PVLib::EPVTransportError with libcurl's text (no prefix); a stop
  // requested through AStop ends it within a few milliseconds, as Cancelled.
  TAnswer Perform(const TRequest& ARequest, const TLimits& ALimits,
                  const std::stop_token& AStop = {});

  class TShared;

 private:
  struct THandle;
  std::unique_ptr<THandle> Acquire();
  void Release(std::unique_ptr<THandle> AHandle);

  std::string FCAFile;
  std::unique_ptr<TShared> FShared;
  std::mutex FPoolGuard;
  std::vector<std::unique_ptr<THandle>> FPool;
};

// The static API's transport for the current PVCAFile. Rebuilt when it changes,
// so that no connection or TLS session made under one trust setting is used
// under another.
std::shared_ptr<TTransport> GlobalTransport();
// The static API's limits, from the settings.
TLimits GlobalLimits();

// "https://<host>/v1/".
std::string BaseUrl(const std::string& AHost);

// Refuses a value that would break the header block.
void CheckHeaderValue(std::string_view AValue, const char* AWhat);

// An API request with a bearer token: `<ABaseUrl><APath>`, the body for all but
// GET. Refuses a token that would break the header block.
TRequest BearerRequest(const std::string& ABaseUrl, const std::string& APath,
                       const std::string& AMethod, std::string_view ABody,
                       const std::string& AAccessToken, const std::string& ASdkIdentifier);

// The client-credentials request.
TRequest TokenRequest(const std::string& AHost, const std::string& AClientID,
                      const std::string& AClientSecret, const std::string& ASdkIdentifier);
// The token in the authorization's answer. Answers outside 2xx throw
// PVLib::EPVAuthError (mapped as PVRaiseHttpError maps them). Another 2xx than
// 200 fails with its body as the message, every token in it masked, when
// AQuoteOddAnswer; else with its status only. The token's sandbox flag is left
// to the caller.
std::unique_ptr<TAuthTokenClass> TokenFromAnswer(const TAnswer& AAnswer, bool AQuoteOddAnswer);

// ABody with the value of every member or form field whose name ends in
// "token" replaced by "****"; anything else kept as it stands.
std::string MaskTokens(std::string_view ABody);

// The standard reason phrase of a status, for a status line made up from a
// bare status; empty when there is none.
std::string_view ReasonPhrase(long AStatus);

// PVRaiseHttpError with the exception type chosen by the caller.
template <class TError>
[[noreturn]] void RaiseHttpErrorAs(int AStatus, const std::string& AStatusLine,
                                   const std::string& ABody);

}  // namespace PVRequest::Detail
