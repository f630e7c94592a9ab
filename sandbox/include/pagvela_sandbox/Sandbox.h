#pragma once

// Local HTTPS stand-in for the Pagvela API: serves /v1/ on 127.0.0.1 over TLS
// with an in-memory store of charges, carnets and notifications, so the client
// library, its tests and the demo run with no account and no network.

#include <pagvela_sandbox/Certificates.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace PagvelaSandbox {

// The demo's test credentials (provider prefix + 40 lowercase hex digits).
inline constexpr const char* DefaultClientID = "Client_Id_4e4327e045ceb277ed5f62db8c46c399c309e0bf";
inline constexpr const char* DefaultClientSecret =
    "Client_Secret_5c7e2c0b1b8a1f3d9e4a6b2c8d0f1e3a5b7c9d2e";
// Token of the notification seeded at start (see TOptions::SeedDemoData).
inline constexpr const char* DefaultNotificationToken = "8a1f6c3e-2b4d-4e7a-9c1f-5d3b7e9a2c4f";

// Largest request body, counted after any transfer or content coding is undone;
// past it the answer is 413, given before the rest is read.
inline constexpr size_t MaxRequestBodyBytes = 1u << 20;
// Bounds of the journal: each body is kept up to JournalBodyLimit bytes, and the
// oldest entries are dropped past JournalByteLimit bytes or JournalEntryLimit entries.
inline constexpr size_t JournalBodyLimit = 64u << 10;
inline constexpr size_t JournalByteLimit = 16u << 20;
inline constexpr size_t JournalEntryLimit = 100000;

struct TOptions {
  int Port = 0;                   // 0 = any free port
  std::string CAOutFile;          // where the CA PEM is written; empty: a file in a fresh temp dir
  std::string CertFile, KeyFile;  // server certificate and key (PEM files)
  std::string CertPem, KeyPem;    // same, given in memory; used when the files are empty
  std::string IssuerPem;          // CA of a given certificate: what CAPem()/CAFile() report
  // Credentials that /v1/authorize accepts.
  std::string ClientID = DefaultClientID;
  std::string ClientSecret = DefaultClientSecret;
  int TokenLifetimeSeconds = 600;  // 0 gives tokens that are already expired
  uint64_t Seed = 0;               // 0: random; otherwise deterministic ids and tokens
  bool Quiet = true;               // false: request and notification log lines on stderr
  bool SeedDemoData = true;        // seeded charges, carnet and DefaultNotificationToken
  bool AllowPastDueDates = false;  // accept due dates before today (old fixed sample data)
  // CA bundle trusted for https notification receivers; empty: the system store.
  std::string NotificationCAFile;
  // Against stuck or hostile clients: a connection is closed when its TLS handshake,
  // the start of its next request, or a request from its first byte to its last,
  // takes longer than these. No client waits on another meanwhile.
  int HandshakeTimeoutSeconds = 10;
  int IdleTimeoutSeconds = 5;
  int RequestTimeoutSeconds = 10;
};

// One request as received. Header lines keep the order and the name spelling of
// the wire; only a request whose head could not be re-read falls back to
// cpp-httplib's header map, which is sorted by name. Requests refused before
// routing (an unreadable request line or head, a body over MaxRequestBodyBytes)
// are answered but not journaled.
struct TJournalEntry {
  std::string Method, Path /*decoded*/, Target /*path+query as sent*/, Version;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;     // raw bytes, the first JournalBodyLimit of them
  int Status = 0;       // status answered; 0 when the connection was dropped instead
  size_t BodySize = 0;  // bytes of the whole body
  // First value of a header, name compared case-insensitively; empty when absent.
  std::string Header(const std::string& AName) const;
  bool HasHeader(const std::string& AName) const;
  // The x-request-id header, the id the client gives each attempt; empty when absent.
  std::string RequestId() const { return Header("x-request-id"); }
};

enum class TFaultKind {
  Status,          // answer Status + Body verbatim (JSON content type when Body parses as JSON)
  Hang,            // wait HangMillis (at most 60 s, ends early on Stop), then answer normally
  CloseMidAnswer,  // send the head and part of a body, then drop the connection
  CorruptGzip,     // Content-Encoding: gzip with a body that is no valid gzip stream
  GzipBomb,        // valid gzip of BombBytes zero bytes
  Redirect,        // 301 to another path on this host
  Trickle,         // Status + Body, one byte every TrickleMillis (ends early on Stop)
  // Serve the request as usual (the store does its work), then close the
  // connection before the first byte of the answer: what a client sees when a
  // kept-alive connection dies under a request it sent.
  DropAfterApply,
};

struct TFault {
  TFault(TFaultKind AKind = TFaultKind::Status, int AStatus = 500, std::string ABody = {})
      : Kind(AKind), Status(AStatus), Body(std::move(ABody)) {}
  TFaultKind Kind = TFaultKind::Status;
  int Status = 500;          // the answer's status, for every kind but Hang and Redirect
  std::string Body;          // Status: sent verbatim; CloseMidAnswer: half of it is sent
  std::string StatusReason;  // empty: the standard reason phrase of Status
  // Status and Trickle: extra header lines of the answer, e.g. Retry-After.
  std::vector<std::pair<std::string, std::string>> Headers;
  int TrickleMillis = 500;
  int HangMillis = 5000;
  size_t BombBytes = 64u << 20;
  // Which requests it hits: empty = any /v1/ path; "/..." = a path prefix;
  // anything else is relative to /v1/ ("charge" hits /v1/charge and /v1/charge/7/pay).
  std::string PathPrefix;
  // When set, used instead of PathPrefix: the path after /v1/ as sent, segment by
  // segment; "*" stands for any one segment, a last "**" for whatever follows,
  // none included ("charge/*/pay" hits /v1/charge/7/pay; "charge/**" every charge path).
  std::string PathPattern;
};

// A count for TSandbox::InjectFault: every matching request until ClearFaults.
inline constexpr int UntilCleared = -1;

// A notification POST that the sandbox made to a loopback notification_url.
struct TNotificationDelivery {
  std::string Url, Token;
  int Status = 0;     // HTTP status answered by the receiver; 0 when it failed
  std::string Error;  // why it failed, or why the URL was refused
};

class TSandbox {
 public:
  explicit TSandbox(TOptions AOptions = {});
  ~TSandbox();  // stops
  TSandbox(const TSandbox&) = delete;
  TSandbox& operator=(const TSandbox&) = delete;

  // Binds 127.0.0.1 and serves on a background thread; throws std::runtime_error on failure.
  void Start();
  void Stop();
  bool IsRunning() const;

  int Port() const;
  std::string Host() const;  // "127.0.0.1:<port>"
  std::string CAFile() const;
  std::string CAPem() const;

  // Every request received, in order, within the journal's bounds (see JournalByteLimit).
  std::vector<TJournalEntry> Journal() const;
  // How many of the oldest entries were dropped for room since the last ClearJournal.
  uint64_t JournalDropped() const;
  void ClearJournal();

  // The next ACount requests (UntilCleared: all) matching AFault's path get the
  // fault instead of the normal answer, before any token check, so /v1/authorize
  // is hit too. The test controls under /v1/_sandbox/ are never hit. A separate
  // process arms the same faults through POST /v1/_sandbox/faults (sandbox/README.md).
  void InjectFault(const TFault& AFault, int ACount = 1);
  void ClearFaults();

  // Test controls.
  bool MarkChargePaid(int64_t AChargeID);  // false if unknown or not awaiting payment
  std::string IssueTokenForTests();        // a valid bearer token without a round trip
  void ExpireAllTokens();
  size_t ChargeCount() const;
  size_t CarnetCount() const;
  std::vector<std::string> NotificationTokens() const;  // in order of creation
  std::vector<TNotificationDelivery> NotificationDeliveries() const;
  // Waits until at least ACount deliveries were attempted; false on time-out.
  bool WaitForNotificationDeliveries(size_t ACount, std::chrono::milliseconds ATimeout) const;

  // One request through the routing, the token check and the store, without
  // a socket: the journal records it, faults do not apply. Needs Start().
  // For fuzzing and tests of odd requests that no client would send.
  struct TDirectAnswer {
    int Status = 0;
    std::string ContentType;
    std::string Body;  // as it would go out (gzip when the headers accept it)
  };
  TDirectAnswer HandleDirect(const std::string& AMethod, const std::string& ATarget,
                             const std::vector<std::pair<std::string, std::string>>& AHeaders,
                             const std::string& ABody);

  struct TImpl;

 private:
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace PagvelaSandbox
