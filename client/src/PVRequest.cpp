#include <pagvela/PVErrorMessage.h>
#include <pagvela/PVRequest.h>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <mutex>

#include "PVText.h"

namespace PVRequest {

PV_DEFINE_RECORD(TAuthTokenClass, PV_FIELD(access_token), PV_FIELD(expire_at), PV_FIELD(expires_in),
                 PV_FIELD(refresh_token), PV_FIELD(token_type), PV_FIELD_KEY(Fsandbox, "sandbox"))
PV_HELPER_JSON(TAuthTokenClass)

PV_DEFINE_RECORD(TPVCodeResponse, PV_FIELD(code), PV_FIELD(error), PV_FIELD(error_description))
PV_GENERIC_JSON(TPVCodeResponse)

bool PVSandbox = true;
std::unique_ptr<TAuthTokenClass> PVAuthToken;
double PVTokenExpiresIn = 0;
PVLib::TDateTime PVTokenIssuedAt = 0;
std::chrono::system_clock::time_point PVTokenIssuedAtInstant{};
std::string PVSandboxHost = "sandbox.pagvela.com.br";
std::string PVProductionHost = "api.pagvela.com.br";
std::string PVCAFile;
std::string PVSdkIdentifier = "pagvela-cpp-1.0";
long PVConnectTimeoutSeconds = 30;
long PVStallTimeoutSeconds = 60;
long PVRequestTimeoutSeconds = 120;
std::size_t PVMaxResponseBytes = 64u << 20;

namespace {

constexpr const char* UserAgent =
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/39.0.2171.71 Safari/537.36";
constexpr std::string_view AuthorizeBody = "{ \"grant_type\": \"client_credentials\" }";

// ---------------------------------------------------------------------------
// libcurl plumbing. A handle lives for one call; what outlives it is the CA
// store (read once instead of on every handshake) and the TLS session cache.

void GlobalInit() {
  static std::once_flag Once;
  std::call_once(Once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TEasyDeleter {
  void operator()(CURL* H) const { curl_easy_cleanup(H); }
};
using TEasy = std::unique_ptr<CURL, TEasyDeleter>;

struct TSlistDeleter {
  void operator()(curl_slist* L) const { curl_slist_free_all(L); }
};
using TSlist = std::unique_ptr<curl_slist, TSlistDeleter>;

class TTlsShared {
 public:
  explicit TTlsShared(std::string ACAFile) : FCAFile(std::move(ACAFile)) {
    FStore = X509_STORE_new();
    if (!FStore) throw PVLib::EPVException("cannot create the certificate store");
    const int Loaded = FCAFile.empty() ? X509_STORE_set_default_paths(FStore)
                                       : X509_STORE_load_file(FStore, FCAFile.c_str());
    if (Loaded != 1) {
      X509_STORE_free(FStore);
      throw PVLib::EPVException("cannot read the CA file " + FCAFile);
    }
    FShare = curl_share_init();
    curl_share_setopt(FShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(FShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(FShare, CURLSHOPT_LOCKFUNC, &TTlsShared::Lock);
    curl_share_setopt(FShare, CURLSHOPT_UNLOCKFUNC, &TTlsShared::Unlock);
    curl_share_setopt(FShare, CURLSHOPT_USERDATA, this);
  }
  ~TTlsShared() {
    curl_share_cleanup(FShare);
    X509_STORE_free(FStore);
  }
  TTlsShared(const TTlsShared&) = delete;
  TTlsShared& operator=(const TTlsShared&) = delete;

  const std::string& CAFile() const { return FCAFile; }
  CURLSH* Share() const { return FShare; }

  static CURLcode InstallStore(CURL*, void* ASslCtx, void* AUser) {
    auto* Self = static_cast<TTlsShared*>(AUser);
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ASslCtx), Self->FStore);
    return CURLE_OK;
  }

 private:
  static void Lock(CURL*, curl_lock_data AData, curl_lock_access, void* AUser) {
    static_cast<TTlsShared*>(AUser)->FLocks[AData % CURL_LOCK_DATA_LAST].lock();
  }
  static void Unlock(CURL*, curl_lock_data AData, void* AUser) {
    static_cast<TTlsShared*>(AUser)->FLocks[AData % CURL_LOCK_DATA_LAST].unlock();
  }

  std::string FCAFile;
  X509_STORE* FStore = nullptr;
  CURLSH* FShare = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> FLocks;
};

// Rebuilt when PVCAFile changes, so a session made under one trust setting is
// never resumed under another.
std::shared_ptr<TTlsShared> TlsShared() {
  static std::mutex Guard;
  static std::shared_ptr<TTlsShared> Current;
  std::lock_guard<std::mutex> Lock(Guard);
  if (!Current || Current->CAFile() != PVCAFile) {
    Current.reset();
    Current = std::make_shared<TTlsShared>(PVCAFile);
  }
  return Current;
}

struct TAnswer {
  long Status = 0;
  std::string StatusLine;
  std::string Body;
  bool TooLarge = false;
};

size_t OnBody(char* AData, size_t ASize, size_t ACount, void* AUser) {
  auto* A = static_cast<TAnswer*>(AUser);
  const size_t N = ASize * ACount;
  if (A->Body.size() + N > PVMaxResponseBytes) {
    A->TooLarge = true;
    return 0;
  }
  A->Body.append(AData, N);
  return N;
}

size_t OnHeader(char* AData, size_t ASize, size_t ACount, void* AUser) {
  auto* A = static_cast<TAnswer*>(AUser);
  const size_t N = ASize * ACount;
  std::string_view Line(AData, N);
  if (Line.size() >= 5 && Line.substr(0, 5) == "HTTP/") {
    A->StatusLine = std::string(PVLib::PVTrim(Line));
    A->Body.clear();  // an interim answer's body is not ours
  }
  return N;
}

// A value that would break the header block is refused rather than sent.
void CheckHeaderValue(std::string_view AValue, const char* AWhat) {
  for (char C : AValue)
    if (C == '\r' || C == '\n' || C == '\0')
      throw PVLib::EPVException(std::string("the ") + AWhat + " holds a line break");
}

struct TRequest {
  std::string Url;
  std::string Method;  // "GET", "POST" or "PUT"
  std::string_view Body;
  std::vector<std::string> Headers;  // after the common ones
};

// Performs the exchange. Transport failures throw EPVException with libcurl's
// text; the status is left to the caller.
TAnswer Perform(const TRequest& ARequest) {
  GlobalInit();
  std::shared_ptr<TTlsShared> Tls = TlsShared();
  TEasy Easy(curl_easy_init());
  if (!Easy) throw PVLib::EPVException("cannot create the HTTP client");
  CURL* H = Easy.get();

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

  TAnswer Answer;
  char ErrorText[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(H, CURLOPT_URL, ARequest.Url.c_str());
  curl_easy_setopt(H, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(H, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(H, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(H, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(H, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(H, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(H, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(H, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(H, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(H, CURLOPT_SSL_CTX_FUNCTION, &TTlsShared::InstallStore);
  curl_easy_setopt(H, CURLOPT_SSL_CTX_DATA, Tls.get());
  curl_easy_setopt(H, CURLOPT_SHARE, Tls->Share());
  curl_easy_setopt(H, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(H, CURLOPT_CONNECTTIMEOUT, PVConnectTimeoutSeconds);
  curl_easy_setopt(H, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(H, CURLOPT_LOW_SPEED_TIME, PVStallTimeoutSeconds);
  // A server trickling bytes stays above the stall limit; this ends it anyway.
  curl_easy_setopt(H, CURLOPT_TIMEOUT, PVRequestTimeoutSeconds > 0 ? PVRequestTimeoutSeconds : 0L);
  curl_easy_setopt(H, CURLOPT_HTTPHEADER, Headers.get());
  curl_easy_setopt(H, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(H, CURLOPT_WRITEDATA, &Answer);
  curl_easy_setopt(H, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(H, CURLOPT_HEADERDATA, &Answer);
  curl_easy_setopt(H, CURLOPT_ERRORBUFFER, ErrorText);

  if (ARequest.Method == "GET") {
    curl_easy_setopt(H, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(H, CURLOPT_POST, 1L);
    curl_easy_setopt(H, CURLOPT_POSTFIELDS, ARequest.Body.data());
    curl_easy_setopt(H, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ARequest.Body.size()));
    if (ARequest.Method == "PUT") curl_easy_setopt(H, CURLOPT_CUSTOMREQUEST, "PUT");
  }

  const CURLcode Rc = curl_easy_perform(H);
  if (Rc != CURLE_OK) {
    if (Answer.TooLarge)
      throw PVLib::EPVException("the answer is larger than " + std::to_string(PVMaxResponseBytes) +
                                " bytes");
    throw PVLib::EPVException(ErrorText[0] ? std::string(ErrorText) : curl_easy_strerror(Rc));
  }
  curl_easy_getinfo(H, CURLINFO_RESPONSE_CODE, &Answer.Status);
  if (Answer.StatusLine.empty()) Answer.StatusLine = "HTTP/1.1 " + std::to_string(Answer.Status);
  Answer.Body = PVLib::Detail::SanitizeUtf8(std::move(Answer.Body));
  return Answer;
}

std::string BaseUrl() {
  return "https://" + (PVSandbox ? PVSandboxHost : PVProductionHost) + "/v1/";
}

}  // namespace

// ---------------------------------------------------------------------------

void PVRaiseHttpError(int AStatus, const std::string& AStatusLine, const std::string& ABody) {
  using namespace PVErrorMessage;
  const PVLib::EPVException Plain(AStatusLine, AStatus);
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
    throw PVLib::EPVException(Flat->error_description, AStatus, Flat->error,
                              Flat->error_description);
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
      throw PVLib::EPVException(Message, AStatus, Nested->error, Message);
    }
    const auto Flat = ReadFlat();
    if (PVLib::PVIsBlank(Flat->error) && PVLib::PVIsBlank(Flat->error_description)) throw Plain;
    throw PVLib::EPVException(Flat->error + " - " + Flat->error_description, AStatus, Flat->error,
                              Flat->error_description);
  }
  throw Plain;
}

std::string PVEncodeBase64(std::string_view AText) {
  static const char Alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  std::string Out;
  Out.reserve((AText.size() + 2) / 3 * 4);
  size_t I = 0;
  const auto B = [&](size_t K) {
    return static_cast<unsigned>(static_cast<unsigned char>(AText[K]));
  };
  for (; I + 3 <= AText.size(); I += 3) {
    const unsigned V = B(I) << 16 | B(I + 1) << 8 | B(I + 2);
    Out += Alphabet[V >> 18 & 63];
    Out += Alphabet[V >> 12 & 63];
    Out += Alphabet[V >> 6 & 63];
    Out += Alphabet[V & 63];
  }
  if (const size_t Rest = AText.size() - I) {
    const unsigned V = B(I) << 16 | (Rest == 2 ? B(I + 1) << 8 : 0);
    Out += Alphabet[V >> 18 & 63];
    Out += Alphabet[V >> 12 & 63];
    Out += Rest == 2 ? Alphabet[V >> 6 & 63] : '=';
    Out += '=';
  }
  return Out;
}

bool PVAuthorization(const std::string& AClientID, const std::string& AClientSecret,
                     bool ASandbox) {
  PVSandbox = ASandbox;
  PVAuthToken.reset();

  CheckHeaderValue(AClientID, "client ID");
  TRequest R;
  R.Url = BaseUrl() + "authorize";
  R.Method = "POST";
  R.Body = AuthorizeBody;
  // The secret travels only inside the Basic credentials.
  R.Headers = {"client_id: " + AClientID,
               "authorization: Basic " + PVEncodeBase64(AClientID + ":" + AClientSecret),
               "api-sdk: " + PVSdkIdentifier};
  const TAnswer Answer = Perform(R);

  if (Answer.Status < 200 || Answer.Status > 299)
    PVRaiseHttpError(static_cast<int>(Answer.Status), Answer.StatusLine, Answer.Body);
  if (Answer.Status != 200) throw PVLib::EPVException(Answer.Body, static_cast<int>(Answer.Status));

  std::unique_ptr<TAuthTokenClass> Token = TAuthTokenClass::FromJsonString(Answer.Body);
  // A token without an access token would make every later request fail obscurely.
  if (!Token || PVLib::PVIsBlank(Token->access_token))
    throw PVLib::EPVException("The authorization answer holds no access token", 200);
  Token->Fsandbox = ASandbox;
  PVAuthToken = std::move(Token);
  PVTokenIssuedAtInstant = std::chrono::system_clock::now();
  PVTokenIssuedAt = PVLib::Now();
  PVTokenExpiresIn = PVAuthToken->expires_in;
  return true;
}

std::string PVSendRequest(const std::string& APath, const std::string& ABody,
                          const TAuthTokenClass* AToken, const std::string& AMethod) {
  if (!AToken)
    throw PVLib::EPVException("Access Token is nil! Get Access Token before make request!");
  if (AMethod != "GET" && AMethod != "POST" && AMethod != "PUT") return {};

  TAnswer Answer;
  try {
    CheckHeaderValue(AToken->access_token, "access token");
    TRequest R;
    R.Url = BaseUrl() + APath;
    R.Method = AMethod;
    if (AMethod != "GET") R.Body = ABody;
    R.Headers = {"authorization: Bearer " + AToken->access_token, "api-sdk: " + PVSdkIdentifier};
    Answer = Perform(R);
  } catch (const std::exception& E) {
    throw PVLib::EPVException(std::string("Request Error: ") + E.what());
  }
  if (Answer.Status < 200 || Answer.Status > 299)
    PVRaiseHttpError(static_cast<int>(Answer.Status), Answer.StatusLine, Answer.Body);
  return std::move(Answer.Body);
}

}  // namespace PVRequest
