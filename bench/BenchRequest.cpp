// The cost of one HTTPS request on loopback: the library's PVSendRequest and
// client object against libcurl baselines written directly (new handles, and a
// kept-alive handle), all against the same in-process sandbox and the same CA
// bundle (system CAs plus the sandbox's).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pagvela/PVClient.h>
#include <pagvela/PVRequest.h>
#include <pagvela_sandbox/Sandbox.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace {

struct TEnv {
  PagvelaSandbox::TSandbox Sandbox;
  std::string Bundle;
  std::string Url;
  std::string Bearer;

  TEnv() {
    Sandbox.Start();
    std::ifstream System("/etc/ssl/certs/ca-certificates.crt");
    std::stringstream Pem;
    Pem << System.rdbuf() << Sandbox.CAPem();
    Bundle = "/tmp/pagvela-bench-bundle.pem";
    std::ofstream(Bundle) << Pem.str();
    PVRequest::PVSandboxHost = Sandbox.Host();
    PVRequest::PVCAFile = Bundle;
    PVRequest::PVAuthorization(PagvelaSandbox::DefaultClientID, PagvelaSandbox::DefaultClientSecret,
                               true);
    Url = "https://" + Sandbox.Host() + "/v1/notification/" +
          PagvelaSandbox::DefaultNotificationToken;
    Bearer = "authorization: Bearer " + PVRequest::PVAuthToken->access_token;
  }
};

TEnv& Env() {
  static TEnv E;
  return E;
}

size_t Sink(char*, size_t ASize, size_t ACount, void*) {
  return ASize * ACount;
}

void Check(CURLcode ARc, CURL* AHandle) {
  long Status = 0;
  curl_easy_getinfo(AHandle, CURLINFO_RESPONSE_CODE, &Status);
  if (ARc != CURLE_OK || Status != 200) throw std::runtime_error("request failed");
}

void BM_PVSendRequest(benchmark::State& AState) {
  Env();
  const std::string Path = "notification/" + std::string(PagvelaSandbox::DefaultNotificationToken);
  for (auto _ : AState)
    benchmark::DoNotOptimize(
        PVRequest::PVSendRequest(Path, "", PVRequest::PVAuthToken.get(), "GET"));
}

// A new handle with default options: the CA bundle is read on every handshake.
void BM_CurlDefaultNewHandle(benchmark::State& AState) {
  TEnv& E = Env();
  curl_slist* H = curl_slist_append(nullptr, E.Bearer.c_str());
  for (auto _ : AState) {
    CURL* C = curl_easy_init();
    curl_easy_setopt(C, CURLOPT_URL, E.Url.c_str());
    curl_easy_setopt(C, CURLOPT_CAINFO, E.Bundle.c_str());
    curl_easy_setopt(C, CURLOPT_HTTPHEADER, H);
    curl_easy_setopt(C, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(C, CURLOPT_WRITEFUNCTION, &Sink);
    Check(curl_easy_perform(C), C);
    curl_easy_cleanup(C);
  }
  curl_slist_free_all(H);
}

// The best a new handle can do: a CA store loaded once and a share handle for
// TLS sessions and DNS.
X509_STORE* SharedStore() {
  static X509_STORE* S = [] {
    X509_STORE* St = X509_STORE_new();
    X509_STORE_load_file(St, Env().Bundle.c_str());
    return St;
  }();
  return S;
}

CURLcode InstallStore(CURL*, void* ACtx, void*) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ACtx), SharedStore());
  return CURLE_OK;
}

void BM_CurlBestNewHandle(benchmark::State& AState) {
  TEnv& E = Env();
  CURLSH* Share = curl_share_init();
  curl_share_setopt(Share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(Share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_slist* H = curl_slist_append(nullptr, E.Bearer.c_str());
  for (auto _ : AState) {
    CURL* C = curl_easy_init();
    curl_easy_setopt(C, CURLOPT_URL, E.Url.c_str());
    curl_easy_setopt(C, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(C, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(C, CURLOPT_SSL_CTX_FUNCTION, &InstallStore);
    curl_easy_setopt(C, CURLOPT_SHARE, Share);
    curl_easy_setopt(C, CURLOPT_HTTPHEADER, H);
    curl_easy_setopt(C, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(C, CURLOPT_WRITEFUNCTION, &Sink);
    Check(curl_easy_perform(C), C);
    curl_easy_cleanup(C);
  }
  curl_slist_free_all(H);
  curl_share_cleanup(Share);
}

// The floor: one handle, its connection kept alive; one per thread when threaded.
void CurlKeptAlive(benchmark::State& AState) {
  TEnv& E = Env();
  curl_slist* H = curl_slist_append(nullptr, E.Bearer.c_str());
  CURL* C = curl_easy_init();
  curl_easy_setopt(C, CURLOPT_URL, E.Url.c_str());
  // The CA store loaded once, as the library does: should the server close
  // the connection, the new handshake does not parse the bundle again.
  curl_easy_setopt(C, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(C, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(C, CURLOPT_SSL_CTX_FUNCTION, &InstallStore);
  curl_easy_setopt(C, CURLOPT_HTTPHEADER, H);
  curl_easy_setopt(C, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(C, CURLOPT_WRITEFUNCTION, &Sink);
  Check(curl_easy_perform(C), C);  // the handshake is not what is measured
  for (auto _ : AState) Check(curl_easy_perform(C), C);
  curl_easy_cleanup(C);
  curl_slist_free_all(H);
}
void BM_CurlKeptAlive(benchmark::State& AState) {
  CurlKeptAlive(AState);
}
void BM_CurlKeptAliveThreads(benchmark::State& AState) {
  CurlKeptAlive(AState);
}

PVClient::TPVClient& Client() {
  static PVClient::TPVClient C([] {
    TEnv& E = Env();
    PVClient::TPVClientOptions O;
    O.ClientID = PagvelaSandbox::DefaultClientID;
    O.ClientSecret = PagvelaSandbox::DefaultClientSecret;
    O.SandboxHost = E.Sandbox.Host();
    O.CAFile = E.Bundle;
    return O;
  }());
  return C;
}

// The same request as the baselines, through the client: token, pool, policies.
void ClientRequest(benchmark::State& AState) {
  PVClient::TPVClient& C = Client();
  const std::string Path = "notification/" + std::string(PagvelaSandbox::DefaultNotificationToken);
  C.Send("GET", Path, "");  // this thread's connection
  for (auto _ : AState) benchmark::DoNotOptimize(C.Send("GET", Path, ""));
}
void BM_ClientRequest(benchmark::State& AState) {
  ClientRequest(AState);
}
// One client shared by all threads, as a server would.
void BM_ClientRequestThreads(benchmark::State& AState) {
  ClientRequest(AState);
}

// A provider's answer takes milliseconds, not the loopback's tenths: with
// this delay on every answer, what a call costs is mostly waiting, as it is
// in production.
constexpr int ProviderDelayMillis = 5;

class TProviderDelay {
 public:
  explicit TProviderDelay(bool AOn) : FOn(AOn) {
    if (!FOn) return;
    PagvelaSandbox::TFault F(PagvelaSandbox::TFaultKind::Hang);
    F.HangMillis = ProviderDelayMillis;
    F.PathPrefix = "notification";
    Env().Sandbox.InjectFault(F, PagvelaSandbox::UntilCleared);
  }
  ~TProviderDelay() {
    if (FOn) Env().Sandbox.ClearFaults();
  }
  TProviderDelay(const TProviderDelay&) = delete;
  TProviderDelay& operator=(const TProviderDelay&) = delete;

 private:
  bool FOn;
};

void BM_ClientRequestThreadsDelayed(benchmark::State& AState) {
  Client();  // the sandbox is up before the first thread arms the delay
  std::optional<TProviderDelay> Delay;
  if (AState.thread_index() == 0) Delay.emplace(true);
  ClientRequest(AState);
}

// The same request, 64 in flight at once on the client's event thread; the
// time is per request, as the threaded figures' is.
void Async64InFlight(benchmark::State& AState, bool ADelayed) {
  PVClient::TPVClient& C = Client();
  const std::string Path = "notification/" + std::string(PagvelaSandbox::DefaultNotificationToken);
  C.SendAsync("GET", Path, "").get();  // the event thread and its first connection
  const TProviderDelay Delay(ADelayed);
  constexpr int Batch = 640, InFlight = 64;
  for (auto _ : AState) {
    std::atomic<int> Issued{0}, Left{Batch};
    std::promise<void> Done;
    std::function<void()> Issue = [&] {
      if (Issued.fetch_add(1) >= Batch) return;
      C.SendAsync("GET", Path, "", [&](std::string, std::exception_ptr AError) {
        if (AError) std::abort();
        Issue();
        if (--Left == 0) Done.set_value();
      });
    };
    const auto Start = std::chrono::steady_clock::now();
    for (int I = 0; I < InFlight; ++I) Issue();
    Done.get_future().wait();
    AState.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count() / Batch);
  }
}
void BM_ClientRequestAsync64InFlight(benchmark::State& AState) {
  Async64InFlight(AState, false);
}
void BM_ClientRequestAsync64InFlightDelayed(benchmark::State& AState) {
  Async64InFlight(AState, true);
}

}  // namespace

BENCHMARK(BM_PVSendRequest)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CurlDefaultNewHandle)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CurlBestNewHandle)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CurlKeptAlive)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ClientRequest)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CurlKeptAliveThreads)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(BM_ClientRequestThreads)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Threads(8)
    ->UseRealTime();
// A fixed count: the time is set per request, so MinTime would take each
// batch of 640 for one request and run thousands of them.
BENCHMARK(BM_ClientRequestAsync64InFlight)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(16)
    ->UseManualTime();
BENCHMARK(BM_ClientRequestThreadsDelayed)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(BM_ClientRequestAsync64InFlightDelayed)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->UseManualTime();

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
