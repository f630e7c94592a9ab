#include "PVTransport.h"

#include <pagvela/PVErrorMessage.h>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "PVText.h"

namespace PVRequest::Detail {

namespace {

constexpr const char* UserAgent =
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/39.0.2171.71 Safari/537.36";
constexpr std::string_view AuthorizeBody = "{ \"grant_type\": \"client_credentials\" }";
// A status line quoted as a message; a server may send any length.
constexpr std::size_t MaxStatusLine = 200;
// Idle handles kept per transport; more are made under load and freed after.
constexpr std::size_t MaxPooledHandles = 32;
// A request that must not be repeated avoids connections idle for longer: a
// server closing an idle connection just as the request is written is the
// common way to lose one whose outcome is then unknown.
constexpr long NonRepeatableMaxIdleSeconds = 2;

void GlobalInit() {
  static std::once_flag Once;
  std::call_once(Once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TSlistDeleter {
  void operator()(curl_slist* L) const { curl_slist_free_all(L); }
};
using TSlist = std::unique_ptr<curl_slist, TSlistDeleter>;

struct TReceived {
  TAnswer Answer;
  std::size_t Limit = 0;
  bool TooLarge = false;
};

// The body of a request that must not be repeated. libcurl resends a request
// on a new connection when a reused one dies before the answer; it can only
// do so by rewinding the body, which this refuses, so the transfer fails
// instead (CURLE_SEND_FAIL_REWIND) and nothing below the library repeats it.
struct TOnceBody {
  std::string_view Rest;
  static size_t Read(char* ABuffer, size_t ASize, size_t ACount, void* AUser) {
    auto* B = static_cast<TOnceBody*>(AUser);
    const size_t N = std::min(ASize * ACount, B->Rest.size());
    std::memcpy(ABuffer, B->Rest.data(), N);
    B->Rest.remove_prefix(N);
    return N;
  }
  static int Seek(void*, curl_off_t, int) { return CURL_SEEKFUNC_FAIL; }
};

size_t OnBody(char* AData, size_t ASize, size_t ACount, void* AUser) {
  auto* R = static_cast<TReceived*>(AUser);
  const size_t N = ASize * ACount;
  if (R->Answer.Body.size() + N > R->Limit) {
    R->TooLarge = true;
    return 0;
  }
  R->Answer.Body.append(AData, N);
  return N;
}

bool StartsWithNoCase(std::string_view AText, std::string_view APrefix) {
  if (AText.size() < APrefix.size()) return false;
  for (size_t I = 0; I < APrefix.size(); ++I) {
    char C = AText[I];
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    if (C != APrefix[I]) return false;
  }
  return true;
}

size_t OnHeader(char* AData, size_t ASize, size_t ACount, void* AUser) {
  auto* R = static_cast<TReceived*>(AUser);
  const size_t N = ASize * ACount;
  const std::string_view Line(AData, N);
  if (Line.size() >= 5 && Line.substr(0, 5) == "HTTP/") {
    R->Answer.StatusLine = std::string(PVLib::PVTrim(Line).substr(0, MaxStatusLine));
    R->Answer.Body.clear();  // an interim answer's body is not ours
    R->Answer.RetryAfterSeconds = -1;
  } else if (StartsWithNoCase(Line, "retry-after:")) {
    // Only the seconds form; a date is ignored.
    const std::string_view V = PVLib::PVTrim(Line.substr(12));
    unsigned long Seconds = 0;
    const auto [End, Ec] = std::from_chars(V.data(), V.data() + V.size(), Seconds);
    if (Ec == std::errc() && End == V.data() + V.size())
      R->Answer.RetryAfterSeconds = static_cast<double>(Seconds);
  }
  return N;
}

PVLib::TTransportKind KindOf(CURLcode ACode) {
  using PVLib::TTransportKind;
  switch (ACode) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return TTransportKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return TTransportKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return TTransportKind::Tls;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_FAIL_REWIND:
      return TTransportKind::Broken;
    default:
      return TTransportKind::Other;
  }
}

// access_token, refresh_token, id_token, token: names that end in "token".
bool IsTokenKey(std::string_view AKey) {
  constexpr std::string_view Suffix = "token";
  return AKey.size() >= Suffix.size() &&
         StartsWithNoCase(AKey.substr(AKey.size() - Suffix.size()), Suffix);
}

// The JSON string that starts at AText[AOpen] ('"'): the index after its
// closing quote, or npos when it is not closed.
size_t StringEnd(std::string_view AText, size_t AOpen) {
  for (size_t I = AOpen + 1; I < AText.size(); ++I) {
    if (AText[I] == '\\')
      ++I;
    else if (AText[I] == '"')
      return I + 1;
  }
  return std::string_view::npos;
}

size_t SkipBlanks(std::string_view AText, size_t I) {
  while (I < AText.size() &&
         (AText[I] == ' ' || AText[I] == '\t' || AText[I] == '\n' || AText[I] == '\r'))
    ++I;
  return I;
}

// A form body: the value of every field whose name holds "token".
std::string MaskFormTokens(std::string_view ABody) {
  std::string Out;
  while (true) {
    const size_t End = ABody.find('&');
    const std::string_view Pair = ABody.substr(0, End);
    const size_t Eq = Pair.find('=');
    if (Eq != std::string_view::npos && IsTokenKey(Pair.substr(0, Eq)))
      Out.append(Pair.substr(0, Eq + 1)).append("****");
    else
      Out.append(Pair);
    if (End == std::string_view::npos) return Out;
    Out.push_back('&');
    ABody.remove_prefix(End + 1);
  }
}

// The proxy libcurl takes from the environment for an https URL.
std::string EnvironmentProxy() {
  for (const char* Name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    if (const char* Value = std::getenv(Name); Value && *Value) return Value;
  return {};
}

// A proxy's URL without its credentials, if it holds any.
std::string WithoutCredentials(std::string AUrl) {
  const size_t Scheme = AUrl.find("://");
  const size_t HostStart = Scheme == std::string::npos ? 0 : Scheme + 3;
  const size_t At = AUrl.find('@', HostStart);
  const size_t Slash = AUrl.find('/', HostStart);
  if (At != std::string::npos && (Slash == std::string::npos || At < Slash))
    AUrl.erase(HostStart, At + 1 - HostStart);
  return AUrl;
}

// The host of an https URL, without its port.
std::string_view HostOf(std::string_view AUrl) {
  constexpr std::string_view Scheme = "https://";
  if (AUrl.substr(0, Scheme.size()) == Scheme) AUrl.remove_prefix(Scheme.size());
  AUrl = AUrl.substr(0, AUrl.find('/'));
  if (!AUrl.empty() && AUrl.front() == '[') return AUrl.substr(0, AUrl.find(']') + 1);
  return AUrl.substr(0, AUrl.find(':'));
}

// Whether no_proxy exempts AHost, as libcurl reads it: "*", or a name that is
// the host or one of its parent domains.
bool ExemptFromProxy(std::string_view AHost) {
  const char* List = std::getenv("no_proxy");
  if (!List || !*List) List = std::getenv("NO_PROXY");
  if (!List) return false;
  std::string_view Rest(List);
  while (!Rest.empty()) {
    const size_t Comma = Rest.find(',');
    std::string_view Name = PVLib::PVTrim(Rest.substr(0, Comma));
    Rest = Comma == std::string_view::npos ? std::string_view() : Rest.substr(Comma + 1);
    if (!Name.empty() && Name.front() == '.') Name.remove_prefix(1);
    if (Name == "*" || Name == AHost) return true;
    if (AHost.size() > Name.size() && AHost.substr(AHost.size() - Name.size()) == Name &&
        AHost[AHost.size() - Name.size() - 1] == '.')
      return true;
  }
  return false;
}

// A connection that failed through a proxy says which one and where it came
// from: a proxy taken silently from the environment is the last thing a
// reader would suspect.
std::string ProxyNote(CURLcode ACode, const std::string& AProxy, std::string_view AUrl) {
  const bool Connecting = KindOf(ACode) == PVLib::TTransportKind::Connect ||
                          ACode == CURLE_OPERATION_TIMEDOUT || ACode == CURLE_RECV_ERROR ||
                          ACode == CURLE_SEND_ERROR || ACode == CURLE_GOT_NOTHING;
  if (!Connecting || AProxy == "none") return {};
  if (!AProxy.empty()) return " (through the proxy " + WithoutCredentials(AProxy) + ")";
  const std::string Proxy = EnvironmentProxy();
  if (Proxy.empty() || ExemptFromProxy(HostOf(AUrl))) return {};
  return " (through the proxy " + WithoutCredentials(Proxy) + " from the environment)";
}

long WholeSeconds(double ASeconds) {
  return ASeconds <= 0 ? 0L : static_cast<long>(std::ceil(ASeconds));
}
long Milliseconds(double ASeconds) {
  return ASeconds <= 0 ? 0L : std::max(1L, static_cast<long>(std::llround(ASeconds * 1000)));
}

}  // namespace

// ---------------------------------------------------------------------------

class TTransport::TShared {
 public:
  explicit TShared(const std::string& ACAFile) {
    FStore = X509_STORE_new();
    if (!FStore) throw PVLib::EPVException("cannot create the certificate store");
    const int Loaded = ACAFile.empty() ? X509_STORE_set_default_paths(FStore)
                                       : X509_STORE_load_file(FStore, ACAFile.c_str());
    if (Loaded != 1) {
      X509_STORE_free(FStore);
      throw PVLib::EPVTransportError("cannot read the CA file " + ACAFile, 0,
                                     PVLib::TTransportKind::Other, false);
    }
    FShare = curl_share_init();
    // Connections are not shared: libcurl does not support that across
    // threads; each pooled handle keeps its own instead.
    curl_share_setopt(FShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(FShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(FShare, CURLSHOPT_LOCKFUNC, &TShared::Lock);
    curl_share_setopt(FShare, CURLSHOPT_UNLOCKFUNC, &TShared::Unlock);
    curl_share_setopt(FShare, CURLSHOPT_USERDATA, this);
  }
  ~TShared() {
    curl_share_cleanup(FShare);
    X509_STORE_free(FStore);
  }
  TShared(const TShared&) = delete;
  TShared& operator=(const TShared&) = delete;

  CURLSH* Share() const { return FShare; }

  static CURLcode InstallStore(CURL*, void* ASslCtx, void* AUser) {
    auto* Self = static_cast<TShared*>(AUser);
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ASslCtx), Self->FStore);
    return CURLE_OK;
  }

 private:
  static void Lock(CURL*, curl_lock_data AData, curl_lock_access, void* AUser) {
    static_cast<TShared*>(AUser)->FLocks[AData % CURL_LOCK_DATA_LAST].lock();
  }
  static void Unlock(CURL*, curl_lock_data AData, void* AUser) {
    static_cast<TShared*>(AUser)->FLocks[AData % CURL_LOCK_DATA_LAST].unlock();
  }

  X509_STORE* FStore = nullptr;
  CURLSH* FShare = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> FLocks;
};

bool TRequest::Repeatable() const {
  return Method == "GET" || Method == "PUT";
}

PVLib::EPVTransportError Cancelled(bool ARequestSent) {
  return PVLib::EPVTransportError(
      ARequestSent ? "the call was cancelled after the request may have reached the server"
                   : "the call was cancelled",
      0, PVLib::TTransportKind::Cancelled, ARequestSent);
}

// ---------------------------------------------------------------------------

struct TExchange::TState {
  const TRequest& Request;
  const TLimits& Limits;
  TSlist Headers;
  char ErrorText[CURL_ERROR_SIZE] = {0};
  TOnceBody Once;
  TReceived Received;
  bool EverSent = false;
  TState(const TRequest& ARequest, const TLimits& ALimits)
      : Request(ARequest), Limits(ALimits), Once{ARequest.Body} {}

  void Add(const std::string& ALine) {
    curl_slist* L = curl_slist_append(Headers.get(), ALine.c_str());
    if (!L) throw PVLib::EPVException("out of memory");
    (void)Headers.release();
    Headers.reset(L);
  }
};

TExchange::TExchange(const TRequest& ARequest, const TLimits& ALimits)
    : FState(std::make_unique<TState>(ARequest, ALimits)) {
  TState& S = *FState;
  S.Add("Content-Type: application/json");
  S.Add("Accept: application/json");
  S.Add("Accept-Language: en-US,en;q=0.8");
  S.Add("Accept-Encoding: gzip, deflate, identity");
  S.Add(std::string("User-Agent: ") + UserAgent);
  for (const std::string& Line : ARequest.Headers) S.Add(Line);
  S.Add("Expect:");  // no 100-continue round trip for large bodies
}

TExchange::~TExchange() = default;

void TExchange::Prepare(void* AEasy, void* AShare, bool AFresh) {
  CURL* H = static_cast<CURL*>(AEasy);
  TState& S = *FState;
  const TRequest& R = S.Request;
  const TLimits& L = S.Limits;
  // Options go, the handle's TLS sessions stay.
  curl_easy_reset(H);
  S.Received = TReceived{};
  S.Received.Limit = L.MaxResponseBytes;
  S.Once.Rest = R.Body;
  S.ErrorText[0] = 0;
  curl_easy_setopt(H, CURLOPT_URL, R.Url.c_str());
  curl_easy_setopt(H, CURLOPT_PATH_AS_IS, 1L);  // the path goes as given, dot segments too
  curl_easy_setopt(H, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(H, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(H, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(H, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(H, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(H, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(H, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(H, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(H, CURLOPT_CAPATH, nullptr);
  auto* Shared = static_cast<TTransport::TShared*>(AShare);
  curl_easy_setopt(H, CURLOPT_SSL_CTX_FUNCTION, &TTransport::TShared::InstallStore);
  curl_easy_setopt(H, CURLOPT_SSL_CTX_DATA, Shared);
  curl_easy_setopt(H, CURLOPT_SHARE, Shared->Share());
  curl_easy_setopt(H, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(H, CURLOPT_CONNECTTIMEOUT_MS, Milliseconds(L.ConnectSeconds));
  curl_easy_setopt(H, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(H, CURLOPT_LOW_SPEED_TIME, WholeSeconds(L.StallSeconds));
  // A server trickling bytes stays above the stall limit; this ends it anyway.
  curl_easy_setopt(H, CURLOPT_TIMEOUT_MS, Milliseconds(L.TotalSeconds));
  curl_easy_setopt(H, CURLOPT_HTTPHEADER, S.Headers.get());
  curl_easy_setopt(H, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(H, CURLOPT_WRITEDATA, &S.Received);
  curl_easy_setopt(H, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(H, CURLOPT_HEADERDATA, &S.Received);
  curl_easy_setopt(H, CURLOPT_ERRORBUFFER, S.ErrorText);
  if (L.Proxy == "none")
    curl_easy_setopt(H, CURLOPT_PROXY, "");
  else if (!L.Proxy.empty())
    curl_easy_setopt(H, CURLOPT_PROXY, L.Proxy.c_str());
  if (AFresh) curl_easy_setopt(H, CURLOPT_FRESH_CONNECT, 1L);

  if (R.Method == "GET") {
    curl_easy_setopt(H, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(H, CURLOPT_POST, 1L);
    curl_easy_setopt(H, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(R.Body.size()));
    if (R.Repeatable()) {
      curl_easy_setopt(H, CURLOPT_POSTFIELDS, R.Body.data());
    } else {
      curl_easy_setopt(H, CURLOPT_READFUNCTION, &TOnceBody::Read);
      curl_easy_setopt(H, CURLOPT_READDATA, &S.Once);
      curl_easy_setopt(H, CURLOPT_SEEKFUNCTION, &TOnceBody::Seek);
      curl_easy_setopt(H, CURLOPT_MAXAGE_CONN, NonRepeatableMaxIdleSeconds);
    }
    if (R.Method == "PUT") curl_easy_setopt(H, CURLOPT_CUSTOMREQUEST, "PUT");
  }
}

bool TExchange::Stale(void* AEasy, int ACode) {
  CURL* H = static_cast<CURL*>(AEasy);
  TState& S = *FState;
  const auto Rc = static_cast<CURLcode>(ACode);
  const PVLib::TTransportKind Kind = KindOf(Rc);
  long Sent = 0;
  curl_easy_getinfo(H, CURLINFO_REQUEST_SIZE, &Sent);
  // libcurl keeps the request size of the handle's last transfer when this
  // one fails before sending; a failure to connect or to shake hands sent
  // nothing of the request.
  const bool BeforeRequest =
      Rc != CURLE_OK && (Kind == PVLib::TTransportKind::Connect ||
                         (Kind == PVLib::TTransportKind::Tls && Rc != CURLE_SSL_SHUTDOWN_FAILED));
  const bool SentNow = !BeforeRequest && (Sent > 0 || S.Once.Rest.size() < S.Request.Body.size());
  S.EverSent = S.EverSent || SentNow;
  if (Rc == CURLE_OK || Kind != PVLib::TTransportKind::Broken) return false;
  long NewConnections = 0;
  curl_easy_getinfo(H, CURLINFO_NUM_CONNECTS, &NewConnections);
  long HeaderBytes = 0;
  curl_easy_getinfo(H, CURLINFO_HEADER_SIZE, &HeaderBytes);
  // Broken on a reused connection before any answer byte, and either nothing
  // of it left or it may be sent again.
  return NewConnections == 0 && HeaderBytes == 0 && (!SentNow || S.Request.Repeatable());
}

bool TExchange::Sent() const {
  return FState->EverSent;
}

bool TExchange::Abandon(void* AEasy) {
  (void)Stale(AEasy, CURLE_ABORTED_BY_CALLBACK);
  curl_easy_setopt(static_cast<CURL*>(AEasy), CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(static_cast<CURL*>(AEasy), CURLOPT_ERRORBUFFER, nullptr);
  return Sent();
}

TAnswer TExchange::Finish(void* AEasy, int ACode) {
  CURL* H = static_cast<CURL*>(AEasy);
  TState& S = *FState;
  const auto Rc = static_cast<CURLcode>(ACode);
  long Status = 0;
  curl_easy_getinfo(H, CURLINFO_RESPONSE_CODE, &Status);
  const std::string ErrorText =
      Rc == CURLE_OK ? std::string()
                     : (S.ErrorText[0] ? std::string(S.ErrorText) : curl_easy_strerror(Rc));
  // The header list and error buffer are ours; the handle must not keep them.
  curl_easy_setopt(H, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(H, CURLOPT_ERRORBUFFER, nullptr);
  if (Rc != CURLE_OK) {
    if (S.Received.TooLarge)
      throw PVLib::EPVTransportError(
          "the answer is larger than " + std::to_string(S.Limits.MaxResponseBytes) + " bytes", Rc,
          PVLib::TTransportKind::TooLarge, true);
    if (Rc == CURLE_SEND_FAIL_REWIND)
      throw PVLib::EPVTransportError(
          "the connection closed after the request was sent, before any answer; whether the "
          "server applied it is unknown",
          Rc, PVLib::TTransportKind::Broken, true);
    throw PVLib::EPVTransportError(ErrorText + ProxyNote(Rc, S.Limits.Proxy, S.Request.Url), Rc,
                                   KindOf(Rc), S.EverSent);
  }
  TAnswer& Answer = S.Received.Answer;
  Answer.Status = Status;
  if (Answer.StatusLine.empty()) Answer.StatusLine = "HTTP/1.1 " + std::to_string(Status);
  Answer.Body = PVLib::Detail::SanitizeUtf8(std::move(Answer.Body));
  return std::move(Answer);
}

// ---------------------------------------------------------------------------

// An easy handle for blocking exchanges and the multi handle that drives it,
// where its connections stay between requests.
struct TTransport::THandle {
  CURL* Easy = nullptr;
  CURLM* Multi = nullptr;
  THandle() : Easy(curl_easy_init()), Multi(curl_multi_init()) {
    if (!Easy || !Multi) {
      curl_easy_cleanup(Easy);
      curl_multi_cleanup(Multi);
      throw PVLib::EPVException("cannot create the HTTP client");
    }
  }
  ~THandle() {
    curl_multi_cleanup(Multi);
    curl_easy_cleanup(Easy);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;

  // Runs the prepared transfer; false when AStop ended it first.
  bool Run(const std::stop_token& AStop, CURLcode& ACode) {
    curl_multi_add_handle(Multi, Easy);
    // Wakes the poll below at once instead of at its next time-out.
    const std::stop_callback Wake(AStop, [this] { curl_multi_wakeup(Multi); });
    bool Done = false;
    while (!Done && !AStop.stop_requested()) {
      int Running = 0;
      curl_multi_perform(Multi, &Running);
      int Left = 0;
      while (CURLMsg* Msg = curl_multi_info_read(Multi, &Left))
        if (Msg->msg == CURLMSG_DONE) {
          ACode = Msg->data.result;
          Done = true;
        }
      if (!Done) curl_multi_poll(Multi, nullptr, 0, 1000, nullptr);
    }
    curl_multi_remove_handle(Multi, Easy);
    return Done;
  }
};

TTransport::TTransport(std::string ACAFile) : FCAFile(std::move(ACAFile)) {
  GlobalInit();
  FShared = std::make_unique<TShared>(FCAFile);
}

TTransport::~TTransport() {
  FPool.clear();  // the handles use the share: free them first
}

void* TTransport::Share() const {
  return FShared.get();
}

std::unique_ptr<TTransport::THandle> TTransport::Acquire() {
  {
    std::lock_guard<std::mutex> Lock(FPoolGuard);
    if (!FPool.empty()) {
      std::unique_ptr<THandle> H = std::move(FPool.back());
      FPool.pop_back();
      return H;
    }
  }
  return std::make_unique<THandle>();
}

void TTransport::Release(std::unique_ptr<THandle> AHandle) {
  std::lock_guard<std::mutex> Lock(FPoolGuard);
  if (FPool.size() < MaxPooledHandles) FPool.push_back(std::move(AHandle));
}

TAnswer TTransport::Perform(const TRequest& ARequest, const TLimits& ALimits,
                            const std::stop_token& AStop) {
  std::unique_ptr<THandle> Handle = Acquire();
  TExchange Exchange(ARequest, ALimits);
  // A kept-alive connection that died while idle fails before anything of the
  // request can reach the server; that is no failure of the request, so it
  // gets one more try on a fresh connection, and its failure, if any, is the
  // one a fresh connection gives.
  for (bool Fresh = false;; Fresh = true) {
    Exchange.Prepare(Handle->Easy, FShared.get(), Fresh);
    CURLcode Rc = CURLE_OK;
    if (!Handle->Run(AStop, Rc)) {
      // The handle's connection may be half-way through an exchange: not kept.
      throw Cancelled(Exchange.Abandon(Handle->Easy));
    }
    if (!Fresh && Exchange.Stale(Handle->Easy, Rc)) continue;
    TAnswer Answer = Exchange.Finish(Handle->Easy, Rc);
    Release(std::move(Handle));
    return Answer;
  }
}

// ---------------------------------------------------------------------------

std::shared_ptr<TTransport> GlobalTransport() {
  static std::mutex Guard;
  static std::shared_ptr<TTransport> Current;
  std::lock_guard<std::mutex> Lock(Guard);
  if (!Current || Current->CAFile() != PVCAFile) {
    Current.reset();  // its connections close once the last request on it ends
    Current = std::make_shared<TTransport>(PVCAFile);
  }
  return Current;
}

TLimits GlobalLimits() {
  TLimits L;
  L.ConnectSeconds = static_cast<double>(PVConnectTimeoutSeconds);
  L.StallSeconds = static_cast<double>(PVStallTimeoutSeconds);
  L.TotalSeconds = static_cast<double>(PVRequestTimeoutSeconds);
  L.MaxResponseBytes = PVMaxResponseBytes;
  return L;
}

std::string BaseUrl(const std::string& AHost) {
  return "https://" + AHost + "/v1/";
}

void CheckHeaderValue(std::string_view AValue, const char* AWhat) {
  for (char C : AValue)
    if (C == '\r' || C == '\n' || C == '\0')
      throw PVLib::EPVTransportError(std::string("the ") + AWhat + " holds a line break", 0,
                                     PVLib::TTransportKind::Other, false);
}

TRequest BearerRequest(const std::string& ABaseUrl, const std::string& APath,
                       const std::string& AMethod, std::string_view ABody,
                       const std::string& AAccessToken, const std::string& ASdkIdentifier) {
  CheckHeaderValue(AAccessToken, "access token");
  TRequest R;
  R.Url = ABaseUrl + APath;
  R.Method = AMethod;
  if (AMethod != "GET") R.Body = ABody;
  R.Headers = {"authorization: Bearer " + AAccessToken, "api-sdk: " + ASdkIdentifier};
  return R;
}

std::string MaskTokens(std::string_view ABody) {
  const size_t First = SkipBlanks(ABody, 0);
  if (First == ABody.size() || (ABody[First] != '{' && ABody[First] != '['))
    return ABody.find('=') != std::string_view::npos ? MaskFormTokens(ABody) : std::string(ABody);
  // A lexical pass: any nesting, no recursion, the rest kept byte for byte.
  std::string Out;
  size_t Copied = 0;
  for (size_t I = First; I < ABody.size();) {
    if (ABody[I] != '"') {
      ++I;
      continue;
    }
    const size_t KeyEnd = StringEnd(ABody, I);
    if (KeyEnd == std::string_view::npos) break;
    const size_t Colon = SkipBlanks(ABody, KeyEnd);
    if (Colon < ABody.size() && ABody[Colon] == ':' &&
        IsTokenKey(ABody.substr(I + 1, KeyEnd - I - 2))) {
      const size_t Value = SkipBlanks(ABody, Colon + 1);
      if (Value < ABody.size() && ABody[Value] == '"') {
        const size_t ValueEnd = StringEnd(ABody, Value);
        const size_t Stop = ValueEnd == std::string_view::npos ? ABody.size() : ValueEnd - 1;
        Out.append(ABody.substr(Copied, Value + 1 - Copied)).append("****");
        Copied = Stop;  // the closing quote stays
        I = ValueEnd == std::string_view::npos ? ABody.size() : ValueEnd;
        continue;
      }
    }
    I = KeyEnd;
  }
  return Out.append(ABody.substr(Copied));
}

template <class TError>
void RaiseHttpErrorAs(int AStatus, const std::string& AStatusLine, const std::string& ABody) {
  using namespace PVErrorMessage;
  const std::string StatusLine = AStatusLine.substr(0, MaxStatusLine);
  const TError Plain(StatusLine, AStatus);
  // A body that is not the API's JSON (a proxy's page, say) keeps the status line.
  const auto ReadFlat = [&] {
    std::unique_ptr<TErrorMessageClass> Flat;
    try {
      Flat = TErrorMessageClass::FromJsonString(ABody);
    } catch (const std::exception&) {
      throw Plain;
    }
    if (!Flat) throw Plain;
    return Flat;
  };
  if (AStatus == 400) {
    const auto Flat = ReadFlat();
    if (PVLib::PVIsBlank(Flat->error_description)) throw Plain;
    throw TError(Flat->error_description, AStatus, Flat->error, Flat->error_description);
  }
  if (AStatus == 500) {
    std::unique_ptr<TError500Class> Nested;
    try {
      Nested = TError500Class::FromJsonString(ABody);
    } catch (const std::exception&) {
    }
    if (Nested && Nested->error_description) {
      const std::string& Message = Nested->error_description->message;
      if (PVLib::PVIsBlank(Message)) throw Plain;
      throw TError(Message, AStatus, Nested->error, Message);
    }
    const auto Flat = ReadFlat();
    if (PVLib::PVIsBlank(Flat->error) && PVLib::PVIsBlank(Flat->error_description)) throw Plain;
    throw TError(Flat->error + " - " + Flat->error_description, AStatus, Flat->error,
                 Flat->error_description);
  }
  throw Plain;
}

template void RaiseHttpErrorAs<PVLib::EPVApiError>(int, const std::string&, const std::string&);
template void RaiseHttpErrorAs<PVLib::EPVAuthError>(int, const std::string&, const std::string&);

TRequest TokenRequest(const std::string& AHost, const std::string& AClientID,
                      const std::string& AClientSecret, const std::string& ASdkIdentifier) {
  CheckHeaderValue(AClientID, "client ID");
  TRequest R;
  R.Url = BaseUrl(AHost) + "authorize";
  R.Method = "POST";
  R.Body = AuthorizeBody;
  // The secret travels only inside the Basic credentials.
  R.Headers = {"client_id: " + AClientID,
               "authorization: Basic " + PVEncodeBase64(AClientID + ":" + AClientSecret),
               "api-sdk: " + ASdkIdentifier};
  return R;
}

std::unique_ptr<TAuthTokenClass> TokenFromAnswer(const TAnswer& AAnswer, bool AQuoteOddAnswer) {
  const int Status = static_cast<int>(AAnswer.Status);
  if (Status < 200 || Status > 299)
    RaiseHttpErrorAs<PVLib::EPVAuthError>(Status, AAnswer.StatusLine, AAnswer.Body);
  // Another 2xx may still carry a token: it never reaches a message.
  if (Status != 200)
    throw PVLib::EPVException(AQuoteOddAnswer ? MaskTokens(AAnswer.Body)
                                              : "The authorization answered HTTP " +
                                                    std::to_string(Status) + " instead of 200",
                              Status);

  std::unique_ptr<TAuthTokenClass> Token = TAuthTokenClass::FromJsonString(AAnswer.Body);
  // A token without an access token would make every later request fail obscurely.
  if (!Token || PVLib::PVIsBlank(Token->access_token))
    throw PVLib::EPVException("The authorization answer holds no access token", 200);
  return Token;
}

std::string_view ReasonPhrase(long AStatus) {
  switch (AStatus) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return {};
  }
}

}  // namespace PVRequest::Detail
