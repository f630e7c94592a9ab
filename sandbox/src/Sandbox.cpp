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

std::string TJournalEntry::Header(const std::string& AName) const {
  for (const auto& [name, value] : Headers) {
    if (EqualsNoCase(name, AName)) return value;
  }
  return {};
}

bool TJournalEntry::HasHeader(const std::string& AName) const {
  for (const auto& h : Headers) {
    if (EqualsNoCase(h.first, AName)) return true;
  }
  return false;
}

namespace {

std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + APath);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& APath, const std::string& AData) {
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out << AData;
  if (!out) throw std::runtime_error("cannot write " + APath);
}

// The certificate and key to serve, and the CA to report for them.
struct TServedCertificate {
  std::string CertPem, KeyPem, CAPem;
};

TServedCertificate ServedCertificate(const TOptions& AOptions) {
  TServedCertificate served{AOptions.CertPem, AOptions.KeyPem, AOptions.IssuerPem};
  if (!AOptions.CertFile.empty() || !AOptions.KeyFile.empty()) {
    if (AOptions.CertFile.empty() || AOptions.KeyFile.empty())
      throw std::runtime_error("--cert and --key must be given together");
    served.CertPem = ReadFile(AOptions.CertFile);
    served.KeyPem = ReadFile(AOptions.KeyFile);
  }
  if (served.CertPem.empty() != served.KeyPem.empty())
    throw std::runtime_error("a certificate needs its key, and a key its certificate");
  if (served.CertPem.empty()) {
    const TCertificateSet set = GenerateCertificates({"localhost"}, {"127.0.0.1"}, 825);
    served = {set.CertPem, set.KeyPem, set.CAPem};
  }
  return served;
}

std::chrono::milliseconds Seconds(int ASeconds) {
  return std::chrono::seconds(std::max(1, ASeconds));
}

}  // namespace

struct TSandbox::TImpl {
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
    if (CAPem.empty()) return;
    CAPath = Options.CAOutFile;
    if (CAPath.empty()) {
      if (TempDir.empty()) {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "pagvela-sandbox-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary directory");
        TempDir = tmpl;
      }
      CAPath = TempDir + "/ca.pem";
    }
    WriteFile(CAPath, CAPem);
  }

  void Start() {
    if (Running) throw std::runtime_error("sandbox already started");
    const TServedCertificate served = ServedCertificate(Options);
    CAPem = served.CAPem;
    WriteCA();
    Context = MakeServerContext(served.CertPem, served.KeyPem);
    if (!Context) throw std::runtime_error("the certificate or key is not usable");

    Stopping = false;
    TConnectionLimits limits;
    limits.Handshake = Seconds(Options.HandshakeTimeoutSeconds);
    limits.Idle = Seconds(Options.IdleTimeoutSeconds);
    limits.Request = Seconds(Options.RequestTimeoutSeconds);
    limits.MaxBody = MaxRequestBodyBytes;
    Engine = std::make_unique<THttpEngine>(
        [this](const httplib::Request& AReq, httplib::Response& ARes) {
          Router->Handle(AReq, ARes);
        },
        MaxRequestBodyBytes, std::max(1, Options.IdleTimeoutSeconds));
    Connections = std::make_unique<TConnectionLoop>(
        Context.get(), limits,
        [this](TExchange& AExchange, bool ALast) { return Engine->Serve(AExchange, ALast); }, Log,
        Stopping);
    BoundPort = Connections->Listen(Options.Port);
    Router = std::make_unique<TRouter>(Options, BaseUrl(), Store, Tokens, Faults, Journal, Log);
    {
      std::lock_guard<std::mutex> lock(Store.Mutex);
      Store.Store = std::make_unique<TStore>(
          TStoreConfig{Options.Seed, BaseUrl(), Options.AllowPastDueDates},
          TStoreSinks{[this](TOutgoingNotification ANotification) {
                        Notifier.Post(std::move(ANotification));
                      },
                      [this](const std::string& ALine) { Log.Line(ALine); }});
      if (Options.SeedDemoData) Store.Store->SeedDemoData(DefaultNotificationToken);
    }
    Notifier.Start();
    Connections->Start();
    Running = true;
    Log.Line("listening on 127.0.0.1:" + std::to_string(BoundPort));
  }

  void Stop() {
    if (!Running) return;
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
  if (!FImpl->TempDir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(FImpl->TempDir, ec);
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

bool TSandbox::MarkChargePaid(int64_t AChargeID) {
  std::lock_guard<std::mutex> lock(FImpl->Store.Mutex);
  return FImpl->Store.Store && FImpl->Store.Store->MarkChargePaid(AChargeID);
}

TSandbox::TDirectAnswer TSandbox::HandleDirect(
    const std::string& AMethod, const std::string& ATarget,
    const std::vector<std::pair<std::string, std::string>>& AHeaders, const std::string& ABody) {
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
  std::lock_guard<std::mutex> lock(FImpl->Store.Mutex);
  return FImpl->Store.Store ? FImpl->Store.Store->ChargeCount() : 0;
}

size_t TSandbox::CarnetCount() const {
  std::lock_guard<std::mutex> lock(FImpl->Store.Mutex);
  return FImpl->Store.Store ? FImpl->Store.Store->CarnetCount() : 0;
}

std::vector<std::string> TSandbox::NotificationTokens() const {
  std::lock_guard<std::mutex> lock(FImpl->Store.Mutex);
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
