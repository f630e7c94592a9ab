/*
 * Puts the sandbox together. TImpl owns the log, journal, faults, tokens, notifier and store.
 * Start wires them into a TLS connection loop, which hands each exchange to the HTTP engine and
 * from there to the router. The certificate comes from inline options, from files or from a
 * freshly generated set, and its CA is written to disk for clients to trust. The public TSandbox
 * methods forward to these parts. Those that touch the store take its mutex and answer empty or
 * false before Start has built it. HandleDirect feeds the router without a socket, and only while
 * running.
 */
#include <pagvela_sandbox/Sandbox.h>

#include "ConnectionLoop.h"
#include "Faults.h"
#include "HttplibSeam.h"
#include "Journal.h"
#include "Log.h"
#include "Notifier.h"
#include "Router.h"
#include "Store.h"
#include "Text.h"
#include "Tokens.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace PagvelaSandbox {

using namespace Detail;

// Header names compare without case. The first matching header wins, and an absent one yields an
// empty string, so use HasHeader to tell absent from empty.
std::string TJournalEntry::Header(const std::string& AName) const {
  for (const auto& [Name, Value] : Headers) {
    if (EqualsNoCase(Name, AName)) return Value;
  }
  return {};
}

bool TJournalEntry::HasHeader(const std::string& AName) const {
  for (const auto& H : Headers) {
    if (EqualsNoCase(H.first, AName)) return true;
  }
  return false;
}

namespace {

// Reads the whole file in binary mode so PEM text comes back byte for byte. A file that cannot be
// opened throws with its path in the message.
std::string ReadFile(const std::string& APath) {
  std::ifstream In(APath, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + APath);
  std::ostringstream Ss;
  Ss << In.rdbuf();
  return Ss.str();
}

// Truncates any existing file. The stream state is checked after writing, so a failure to open and
// a failure to write both throw.
void WriteFile(const std::string& APath, const std::string& AData) {
  std::ofstream Out(APath, std::ios::binary | std::ios::trunc);
  Out << AData;
  if (!Out) throw std::runtime_error("cannot write " + APath);
}

// The certificate and key to serve, and the CA to report for them.
struct TServedCertificate {
  std::string CertPem, KeyPem, CAPem;
};

TServedCertificate ServedCertificate(const TOptions& AOptions) {
  TServedCertificate Served{AOptions.CertPem, AOptions.KeyPem, AOptions.IssuerPem};
  if (!AOptions.CertFile.empty() || !AOptions.KeyFile.empty()) {
    if (AOptions.CertFile.empty() || AOptions.KeyFile.empty())
      throw std::runtime_error("--cert and --key must be given together");
    Served.CertPem = ReadFile(AOptions.CertFile);
    Served.KeyPem = ReadFile(AOptions.KeyFile);
  }
  if (Served.CertPem.empty() != Served.KeyPem.empty())
    throw std::runtime_error("a certificate needs its key, and a key its certificate");
  if (Served.CertPem.empty()) {
    const TCertificateSet Set = GenerateCertificates({"localhost"}, {"127.0.0.1"}, 825);
    Served = {Set.CertPem, Set.KeyPem, Set.CAPem};
  }
  return Served;
}

// Clamps to at least one second, so an option of 0 or a negative number still gives a 1000 ms
// limit.
std::chrono::milliseconds Seconds(int ASeconds) {
  return std::chrono::seconds(std::max(1, ASeconds));
}

}  // namespace

struct TSandbox::TImpl {
  // Members are built in declaration order. Log precedes Journal and Notifier, which take it, and
  // Stopping precedes Faults, which holds it. Reordering the fields would hand them unbuilt
  // objects.
  explicit TImpl(TOptions AOptions)
      : Options(std::move(AOptions)),
        Log(Options.Quiet),
        Journal(Log),
        Faults(Stopping),
        Tokens(Options.Seed, Options.TokenLifetimeSeconds),
        Notifier(Options.NotificationCAFile, Log) {}

  TOptions Options;
  std::atomic<bool> Stopping{false};
  TLog Log;
  TJournal Journal;
  TFaults Faults;
  TTokens Tokens;
  TNotifier Notifier;
  TSharedStore Store;
  std::string CAPem, CAPath, TempDir;
  int BoundPort = 0;
  bool Running = false;
  TSslContext Context;
  std::unique_ptr<TRouter> Router;
  std::unique_ptr<THttpEngine> Engine;
  std::unique_ptr<TConnectionLoop> Connections;

  std::string BaseUrl() const { return "https://127.0.0.1:" + std::to_string(BoundPort); }

  // Where the CA is written: the given file, else ca.pem in a temporary directory
  // of the sandbox's own.
  void WriteCA() {
    // Without a CA there is nothing to write, and CAPath keeps whatever value it had before.
    if (CAPem.empty()) return;
    CAPath = Options.CAOutFile;
    if (CAPath.empty()) {
      // The temporary directory is made once and reused on a later Start; the destructor removes
      // it.
      if (TempDir.empty()) {
        std::string Tmpl =
            (std::filesystem::temp_directory_path() / "pagvela-sandbox-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why the template is held in a mutable
        // string.
        if (!mkdtemp(Tmpl.data())) throw std::runtime_error("cannot create a temporary directory");
        TempDir = Tmpl;
      }
      CAPath = TempDir + "/ca.pem";
    }
    WriteFile(CAPath, CAPem);
  }

  void Start() {
    // A second Start while running is refused rather than binding another listener.
    if (Running) throw std::runtime_error("sandbox already started");
    const TServedCertificate Served = ServedCertificate(Options);
    CAPem = Served.CAPem;
    WriteCA();
    Context = MakeServerContext(Served.CertPem, Served.KeyPem);
    if (!Context) throw std::runtime_error("the certificate or key is not usable");

    // Stop leaves the flag set, so it is cleared here; a restarted loop would otherwise begin in
    // the stopping state.
    Stopping = false;
    TConnectionLimits Limits;
    Limits.Handshake = Seconds(Options.HandshakeTimeoutSeconds);
    Limits.Idle = Seconds(Options.IdleTimeoutSeconds);
    Limits.Request = Seconds(Options.RequestTimeoutSeconds);
    Limits.MaxBody = MaxRequestBodyBytes;
    // The engine and the loop call through these captures at request time. Router and Engine
    // therefore only need to exist before the loop starts taking connections, not when the lambdas
    // are made.
    Engine = std::make_unique<THttpEngine>(
        [this](const httplib::Request& AReq, httplib::Response& ARes) {
          Router->Handle(AReq, ARes);
        },
        MaxRequestBodyBytes, std::max(1, Options.IdleTimeoutSeconds));
    Connections = std::make_unique<TConnectionLoop>(
        Context.get(), Limits,
        [this](TExchange& AExchange, bool ALast) { return Engine->Serve(AExchange, ALast); }, Log,
        Stopping);
    // BaseUrl is built from the port Listen returns, so the router and the store, which embed it
    // in links, are created only after this call.
    BoundPort = Connections->Listen(Options.Port);
    Router = std::make_unique<TRouter>(Options, BaseUrl(), Store, Tokens, Faults, Journal, Log);
    {
      // The store is built under its mutex because the public accessors read it under the same
      // lock. Each Start builds a new store from the same seed, so a restart begins with the same
      // ID sequence and no old objects.
      std::lock_guard<std::mutex> Lock(Store.Mutex);
      Store.Store = std::make_unique<TStore>(
          TStoreConfig{Options.Seed, BaseUrl(), Options.AllowPastDueDates},
          TStoreSinks{[this](TOutgoingNotification ANotification) {
                        Notifier.Post(std::move(ANotification));
                      },
                      [this](const std::string& ALine) { Log.Line(ALine); }});
      if (Options.SeedDemoData) Store.Store->SeedDemoData(DefaultNotificationToken);
    }
    // The notifier and the connection loop start last, once every part a request can reach exists.
    Notifier.Start();
    Connections->Start();
    Running = true;
    Log.Line("listening on 127.0.0.1:" + std::to_string(BoundPort));
  }

  void Stop() {
    if (!Running) return;
    // Stopping is raised and hung faults are woken before the loop is stopped, so requests held by
    // a hang fault can return instead of keeping the loop waiting.
    Stopping = true;
    Faults.WakeHangs();
    Connections->Stop();
    Notifier.Stop();
    Running = false;
  }
};

TSandbox::TSandbox(TOptions AOptions) : FImpl(std::make_unique<TImpl>(std::move(AOptions))) {}

TSandbox::~TSandbox() {
  Stop();
  // The temporary CA directory is removed only after stopping. The error_code overload keeps a
  // failed removal from throwing out of the destructor.
  if (!FImpl->TempDir.empty()) {
    std::error_code Ec;
    std::filesystem::remove_all(FImpl->TempDir, Ec);
  }
}

void TSandbox::Start() {
  FImpl->Start();
}
void TSandbox::Stop() {
  FImpl->Stop();
}
bool TSandbox::IsRunning() const {
  return FImpl->Running;
}
int TSandbox::Port() const {
  return FImpl->BoundPort;
}
std::string TSandbox::Host() const {
  return "127.0.0.1:" + std::to_string(FImpl->BoundPort);
}
std::string TSandbox::CAFile() const {
  return FImpl->CAPath;
}
std::string TSandbox::CAPem() const {
  return FImpl->CAPem;
}

std::vector<TJournalEntry> TSandbox::Journal() const {
  return FImpl->Journal.Entries();
}

uint64_t TSandbox::JournalDropped() const {
  return FImpl->Journal.Dropped();
}

void TSandbox::ClearJournal() {
  FImpl->Journal.Clear();
}

void TSandbox::InjectFault(const TFault& AFault, int ACount) {
  FImpl->Faults.Inject(AFault, ACount);
}

void TSandbox::ClearFaults() {
  FImpl->Faults.Clear();
}

// Takes the store lock itself. The answer is false before Start, when there is no store, and also
// for an unknown charge or one that is not waiting.
bool TSandbox::MarkChargePaid(int64_t AChargeID) {
  std::lock_guard<std::mutex> Lock(FImpl->Store.Mutex);
  return FImpl->Store.Store && FImpl->Store.Store->MarkChargePaid(AChargeID);
}

TSandbox::TDirectAnswer TSandbox::HandleDirect(
    const std::string& AMethod, const std::string& ATarget,
    const std::vector<std::pair<std::string, std::string>>& AHeaders, const std::string& ABody) {
  // Builds the request httplib would have parsed. The path is the target up to the first '?', and
  // headers are added as given, with duplicates kept. The router's answer is returned as status,
  // Content-Type and body.
  if (!FImpl->Running) throw std::runtime_error("the sandbox is not started");
  httplib::Request Req;
  Req.method = AMethod;
  Req.target = ATarget;
  Req.path = ATarget.substr(0, ATarget.find('?'));
  Req.version = "HTTP/1.1";
  for (const auto& [Name, Value] : AHeaders) Req.headers.emplace(Name, Value);
  Req.body = ABody;
  httplib::Response Res;
  FImpl->Router->Handle(Req, Res);
  return {Res.status, Res.get_header_value("Content-Type"), Res.body};
}

std::string TSandbox::IssueTokenForTests() {
  return FImpl->Tokens.Issue();
}

void TSandbox::ExpireAllTokens() {
  FImpl->Tokens.ExpireAll();
}

size_t TSandbox::ChargeCount() const {
  std::lock_guard<std::mutex> Lock(FImpl->Store.Mutex);
  return FImpl->Store.Store ? FImpl->Store.Store->ChargeCount() : 0;
}

size_t TSandbox::CarnetCount() const {
  std::lock_guard<std::mutex> Lock(FImpl->Store.Mutex);
  return FImpl->Store.Store ? FImpl->Store.Store->CarnetCount() : 0;
}

std::vector<std::string> TSandbox::NotificationTokens() const {
  std::lock_guard<std::mutex> Lock(FImpl->Store.Mutex);
  return FImpl->Store.Store ? FImpl->Store.Store->NotificationTokens() : std::vector<std::string>{};
}

std::vector<TNotificationDelivery> TSandbox::NotificationDeliveries() const {
  return FImpl->Notifier.Deliveries();
}

bool TSandbox::WaitForNotificationDeliveries(size_t ACount,
                                             std::chrono::milliseconds ATimeout) const {
  return FImpl->Notifier.WaitForDeliveries(ACount, ATimeout);
}

}  // namespace PagvelaSandbox
