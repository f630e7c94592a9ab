#include "PVTransport.h"

#include <pagvela/PVErrorMessage.h>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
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

struct TTransport::TTry {
  CURLcode Rc = CURLE_OK;
  long Status = 0;
  bool Sent = false;
  bool StaleConnection = false;
  std::string ErrorText;
  TReceived Received;
};

struct TTransport::THandle {
  CURL* Easy = nullptr;
  THandle() : Easy(curl_easy_init()) {
    if (!Easy) throw PVLib::EPVException("cannot create the HTTP client");
  }
  ~THandle() { curl_easy_cleanup(Easy); }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
};

TTransport::TTransport(std::string ACAFile) : FCAFile(std::move(ACAFile)) {
  GlobalInit();
  FShared = std::make_unique<TShared>(FCAFile);
}

TTransport::~TTransport() {
  FPool.clear();  // the handles use the share: free them first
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

bool TRequest::Repeatable() const {
  return Method == "GET" || Method == "PUT";
}

TAnswer TTransport::Perform(const TRequest& ARequest, const TLimits& ALimits) {
  std::unique_ptr<THandle> Handle = Acquire();
  // A kept-alive connection that died while idle fails before anything of the
  // request can reach the server; that is no failure of the request, so it
  // gets one more try on a fresh connection, and its failure, if any, is the
  // one a fresh connection gives.
  for (int Try = 1;; ++Try) {
    TTry Result = PerformOnce(Handle->Easy, ARequest, ALimits, Try > 1);
    if (Result.Rc != CURLE_OK && Try == 1 && Result.StaleConnection) continue;
    Release(std::move(Handle));
    return Finish(std::move(Result), ALimits);
  }
}

TTransport::TTry TTransport::PerformOnce(void* AEasy, const TRequest& ARequest,
                                         const TLimits& ALimits, bool AFreshConnection) {
  CURL* H = static_cast<CURL*>(AEasy);
  // Options go, the handle's open connections and TLS sessions stay.
  curl_easy_reset(H);

  TSlist Headers;
  auto Add = [&](const std::string& ALine) {
    curl_slist* L = curl_slist_append(Headers.get(), ALine.c_str());
    if (!L) throw PVLib::EPVException("out of memory");
    (void)Headers.release();
    Headers.reset(L);
  };
  Add("Content-Type: application/json");
  Add("Accept: application/json");
  Add("Accept-Language: en-US,en;q=0.8");
  Add("Accept-Encoding: gzip, deflate, identity");
  Add(std::string("User-Agent: ") + UserAgent);
  for (const std::string& Line : ARequest.Headers) Add(Line);
  Add("Expect:");  // no 100-continue round trip for large bodies

  TTry Result;
  TReceived& Received = Result.Received;
  Received.Limit = ALimits.MaxResponseBytes;
  char ErrorText[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(H, CURLOPT_URL, ARequest.Url.c_str());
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
  curl_easy_setopt(H, CURLOPT_SSL_CTX_FUNCTION, &TShared::InstallStore);
  curl_easy_setopt(H, CURLOPT_SSL_CTX_DATA, FShared.get());
  curl_easy_setopt(H, CURLOPT_SHARE, FShared->Share());
  curl_easy_setopt(H, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(H, CURLOPT_CONNECTTIMEOUT_MS, Milliseconds(ALimits.ConnectSeconds));
  curl_easy_setopt(H, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(H, CURLOPT_LOW_SPEED_TIME, WholeSeconds(ALimits.StallSeconds));
  // A server trickling bytes stays above the stall limit; this ends it anyway.
  curl_easy_setopt(H, CURLOPT_TIMEOUT_MS, Milliseconds(ALimits.TotalSeconds));
  curl_easy_setopt(H, CURLOPT_HTTPHEADER, Headers.get());
  curl_easy_setopt(H, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(H, CURLOPT_WRITEDATA, &Received);
  curl_easy_setopt(H, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(H, CURLOPT_HEADERDATA, &Received);
  curl_easy_setopt(H, CURLOPT_ERRORBUFFER, ErrorText);
  if (AFreshConnection) curl_easy_setopt(H, CURLOPT_FRESH_CONNECT, 1L);

  TOnceBody Once{ARequest.Body};
  if (ARequest.Method == "GET") {
    curl_easy_setopt(H, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(H, CURLOPT_POST, 1L);
    curl_easy_setopt(H, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ARequest.Body.size()));
    if (ARequest.Repeatable()) {
      curl_easy_setopt(H, CURLOPT_POSTFIELDS, ARequest.Body.data());
    } else {
      curl_easy_setopt(H, CURLOPT_READFUNCTION, &TOnceBody::Read);
      curl_easy_setopt(H, CURLOPT_READDATA, &Once);
      curl_easy_setopt(H, CURLOPT_SEEKFUNCTION, &TOnceBody::Seek);
      curl_easy_setopt(H, CURLOPT_MAXAGE_CONN, NonRepeatableMaxIdleSeconds);
    }
    if (ARequest.Method == "PUT") curl_easy_setopt(H, CURLOPT_CUSTOMREQUEST, "PUT");
  }

  Result.Rc = curl_easy_perform(H);
  long Sent = 0;
  curl_easy_getinfo(H, CURLINFO_REQUEST_SIZE, &Sent);
  long NewConnections = 0;
  curl_easy_getinfo(H, CURLINFO_NUM_CONNECTS, &NewConnections);
  long HeaderBytes = 0;
  curl_easy_getinfo(H, CURLINFO_HEADER_SIZE, &HeaderBytes);
  curl_easy_getinfo(H, CURLINFO_RESPONSE_CODE, &Result.Status);
  // libcurl keeps the request size of the handle's last transfer when this
  // one fails before sending; a failure to connect or to shake hands sent
  // nothing of the request.
  const PVLib::TTransportKind Kind = KindOf(Result.Rc);
  const bool BeforeRequest =
      Result.Rc != CURLE_OK &&
      (Kind == PVLib::TTransportKind::Connect ||
       (Kind == PVLib::TTransportKind::Tls && Result.Rc != CURLE_SSL_SHUTDOWN_FAILED));
  Result.Sent = !BeforeRequest && (Sent > 0 || Once.Rest.size() < ARequest.Body.size());
  // Broken on a reused connection before any answer byte, and either nothing
  // of it left or it may be sent again.
  Result.StaleConnection = NewConnections == 0 && HeaderBytes == 0 &&
                           KindOf(Result.Rc) == PVLib::TTransportKind::Broken &&
                           (!Result.Sent || ARequest.Repeatable());
  if (Result.Rc != CURLE_OK)
    Result.ErrorText = ErrorText[0] ? std::string(ErrorText) : curl_easy_strerror(Result.Rc);
  // The header list and error buffer are ours; the handle must not keep them.
  curl_easy_setopt(H, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(H, CURLOPT_ERRORBUFFER, nullptr);
  return Result;
}

TAnswer TTransport::Finish(TTry ATry, const TLimits& ALimits) {
  const CURLcode Rc = ATry.Rc;
  if (Rc != CURLE_OK) {
    if (ATry.Received.TooLarge)
      throw PVLib::EPVTransportError(
          "the answer is larger than " + std::to_string(ALimits.MaxResponseBytes) + " bytes", Rc,
          PVLib::TTransportKind::TooLarge, true);
    if (Rc == CURLE_SEND_FAIL_REWIND)
      throw PVLib::EPVTransportError(
          "the connection closed after the request was sent, before any answer; whether the "
          "server applied it is unknown",
          Rc, PVLib::TTransportKind::Broken, true);
    throw PVLib::EPVTransportError(ATry.ErrorText, Rc, KindOf(Rc), ATry.Sent);
  }
  TAnswer& Answer = ATry.Received.Answer;
  Answer.Status = ATry.Status;
  if (Answer.StatusLine.empty()) Answer.StatusLine = "HTTP/1.1 " + std::to_string(ATry.Status);
  Answer.Body = PVLib::Detail::SanitizeUtf8(std::move(Answer.Body));
  return std::move(Answer);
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

std::unique_ptr<TAuthTokenClass> RequestToken(TTransport& ATransport, const TLimits& ALimits,
                                              const std::string& AHost,
                                              const std::string& AClientID,
                                              const std::string& AClientSecret,
                                              const std::string& ASdkIdentifier,
                                              TAnswer* AAnswerOut, bool AQuoteOddAnswer) {
  CheckHeaderValue(AClientID, "client ID");
  TRequest R;
  R.Url = BaseUrl(AHost) + "authorize";
  R.Method = "POST";
  R.Body = AuthorizeBody;
  // The secret travels only inside the Basic credentials.
  R.Headers = {"client_id: " + AClientID,
               "authorization: Basic " + PVEncodeBase64(AClientID + ":" + AClientSecret),
               "api-sdk: " + ASdkIdentifier};
  TAnswer Answer = ATransport.Perform(R, ALimits);
  if (AAnswerOut) {
    AAnswerOut->Status = Answer.Status;
    AAnswerOut->RetryAfterSeconds = Answer.RetryAfterSeconds;
  }

  const int Status = static_cast<int>(Answer.Status);
  if (Status < 200 || Status > 299)
    RaiseHttpErrorAs<PVLib::EPVAuthError>(Status, Answer.StatusLine, Answer.Body);
  // Another 2xx may still carry a token: it never reaches a message.
  if (Status != 200)
    throw PVLib::EPVException(AQuoteOddAnswer ? MaskTokens(Answer.Body)
                                              : "The authorization answered HTTP " +
                                                    std::to_string(Status) + " instead of 200",
                              Status);

  std::unique_ptr<TAuthTokenClass> Token = TAuthTokenClass::FromJsonString(Answer.Body);
  // A token without an access token would make every later request fail obscurely.
  if (!Token || PVLib::PVIsBlank(Token->access_token))
    throw PVLib::EPVException("The authorization answer holds no access token", 200);
  return Token;
}

}  // namespace PVRequest::Detail
