/*
 * Stores the process-wide settings and the current token, obtains a bearer token from the client
 * credentials, and sends authorized requests through the global transport. PVAuthorization writes
 * the sandbox choice and token into globals that PVSendRequest reads, and the sender from
 * GlobalSender reads them too, so authorization has to come first. A request made before it
 * throws. PVEncodeBase64 builds the Basic credentials for the token request, and any answer
 * outside 2xx becomes an EPVApiError through PVRaiseHttpError.
 */
#include <pagvela/PVErrorMessage.h>
#include <pagvela/PVRequest.h>

#include "PVOperations.h"
#include "PVText.h"
#include "PVTransport.h"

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
// 16u << 20 is 16,777,216 bytes (16 MiB). GlobalLimits copies it, along with the three timeouts
// above, into the TLimits of each request.
std::size_t PVMaxResponseBytes = 16u << 20;

void PVRaiseHttpError(int AStatus, const std::string& AStatusLine, const std::string& ABody) {
  Detail::RaiseHttpErrorAs<PVLib::EPVApiError>(AStatus, AStatusLine, ABody);
}

// Standard Base64 with '=' padding, turning three input bytes into four characters. The '=' at the
// end of Alphabet is never indexed, because every index is masked to 0–63. For "Ma", the tail
// branch has Rest 2, V is 0x4D6100 and the output is "TWE=".
std::string PVEncodeBase64(std::string_view AText) {
  static const char Alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  std::string Out;
  // Room for ceil(n/3)*4 characters: 4 input bytes reserve 8.
  Out.reserve((AText.size() + 2) / 3 * 4);
  size_t I = 0;
  const auto B = [&](size_t K) {
    // Going through unsigned char keeps bytes above 0x7F from sign-extending into the bits that
    // the shifts combine.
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
  // The token is dropped before the token request, so if that request throws, no earlier token is
  // left for PVSendRequest to use.
  PVAuthToken.reset();

  std::unique_ptr<TAuthTokenClass> Token =
      Detail::RequestToken(*Detail::GlobalTransport(), Detail::GlobalLimits(),
                           PVSandbox ? PVSandboxHost : PVProductionHost, AClientID, AClientSecret,
                           PVSdkIdentifier, nullptr, /*AQuoteOddAnswer=*/true);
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

  Detail::TAnswer Answer;
  try {
    Answer = Detail::GlobalTransport()->Perform(
        Detail::BearerRequest(Detail::BaseUrl(PVSandbox ? PVSandboxHost : PVProductionHost), APath,
                              AMethod, ABody, AToken->access_token, PVSdkIdentifier),
        Detail::GlobalLimits());
  } catch (const PVLib::EPVTransportError& E) {
    // A transport error is rethrown with the "Request Error: " prefix and built from the original
    // E. Any other std::exception becomes a transport error of kind Other with code 0.
    throw PVLib::EPVTransportError(std::string("Request Error: ") + E.what(), E);
  } catch (const std::exception& E) {
    throw PVLib::EPVTransportError(std::string("Request Error: ") + E.what(), 0,
                                   PVLib::TTransportKind::Other, false);
  }
  // Only 2xx counts as success. A 204 returns its body, possibly empty, while a 302 or 404 raises
  // through PVRaiseHttpError.
  if (Answer.Status < 200 || Answer.Status > 299)
    PVRaiseHttpError(static_cast<int>(Answer.Status), Answer.StatusLine, Answer.Body);
  return std::move(Answer.Body);
}

namespace Detail {

// The function-local static gives one sender for the process, made on first use. Each Send reads
// PVAuthToken at that moment, so a later PVAuthorization applies to later sends.
TSender& GlobalSender() {
  struct TGlobal final : TSender {
    std::string Send(const TCall& ACall) override {
      return PVSendRequest(ACall.Path, ACall.Body, PVAuthToken.get(), ACall.Method);
    }
  };
  static TGlobal Sender;
  return Sender;
}

}  // namespace Detail

}  // namespace PVRequest
