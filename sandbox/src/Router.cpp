/*
 * Dispatches each HTTP request to the sandbox. Handle wraps every request with a journal entry, an
 * optional armed fault, a catch-all 500 and a log line. HandleCore splits and percent-decodes the
 * raw path, sends paths outside v1 to the HTML pages, and requires a bearer token for everything
 * under v1 except authorize. RouteApi matches the segments against the charge, carnet,
 * notification and sandbox-control routes and calls the store under its mutex. It tells a known
 * path with the wrong method (405) from an unknown path (404).
 */
#include "Router.h"

#include "Answers.h"
#include "Escaping.h"
#include "Exchange.h"
#include "FaultControl.h"
#include "Gzip.h"

#include <chrono>
#include <optional>

namespace PagvelaSandbox::Detail {
namespace {

const char* const JsonType = "application/json; charset=utf-8";
// A request id longer than this (a UUID has 36 characters) is cut in the log.
constexpr size_t MaxLoggedIdBytes = 128;

// For example, "/v1/charge/7" gives ["v1", "charge", "7"], "/" gives [""], and a trailing slash
// adds an empty last segment.
std::vector<std::string> SplitPath(std::string_view APath) {
  std::vector<std::string> Segments;
  size_t Start = 1;  // past the leading '/'
  while (Start <= APath.size()) {
    size_t Slash = APath.find('/', Start);
    if (Slash == std::string_view::npos) Slash = APath.size();
    Segments.emplace_back(APath.substr(Start, Slash - Start));
    Start = Slash + 1;
  }
  return Segments;
}

// Vary is always set because the encoding of the body depends on Accept-Encoding.
void SendJson(const httplib::Request& AReq, httplib::Response& ARes, int AStatus,
              const std::string& ABody) {
  ARes.status = AStatus;
  ARes.set_header("Vary", "Accept-Encoding");
  if (AcceptsGzip(AReq.get_header_value("Accept-Encoding"))) {
    ARes.set_header("Content-Encoding", "gzip");
    ARes.set_content(GzipCompress(ABody), JsonType);
  } else {
    ARes.set_content(ABody, JsonType);
  }
}

int NotFound(const httplib::Request& AReq, httplib::Response& ARes) {
  SendJson(AReq, ARes, 404, FlatError(404, "not_found", "Recurso não encontrado."));
  return 404;
}

int MethodNotAllowed(const httplib::Request& AReq, httplib::Response& ARes) {
  SendJson(AReq, ARes, 405, FlatError(405, "method_not_allowed", "Método não permitido."));
  return 405;
}

int BadPath(const httplib::Request& AReq, httplib::Response& ARes) {
  SendJson(AReq, ARes, 400, FlatError(400, "invalid_request", "Caminho inválido."));
  return 400;
}

}  // namespace

void TRouter::Handle(const httplib::Request& AReq, httplib::Response& ARes) {
  TExchange* Exchange = TExchange::Current();
  // The entry is added before handling, and its status is filled in at the end under Number.
  const uint64_t Number =
      FJournal.Add(MakeJournalEntry(AReq, Exchange ? Exchange->RawHead() : std::string()));
  // Faults hit only requests that came over a connection; the path is the one sent.
  const std::optional<TFault> Fault =
      Exchange ? FFaults.Take(AReq.target.substr(0, AReq.target.find('?'))) : std::nullopt;
  const bool DropAfter = Fault && Fault->Kind == TFaultKind::DropAfterApply;
  int Status = -1;
  try {
    // A negative status from Apply falls through to normal handling. A DropAfterApply fault is
    // never applied here: the request is handled normally and the connection is dropped afterward.
    if (Fault && !DropAfter) Status = FFaults.Apply(*Fault, Exchange, FBaseUrl);
    if (Status < 0) Status = HandleCore(AReq, ARes);
  } catch (const std::exception& E) {
    // The cause goes to the log only; the answer says nothing of the internals.
    FLog.Line("internal error on " + AReq.method + " " + AReq.target + ": " + E.what());
    // The response is cleared so that headers set before the exception are not sent with the 500.
    ARes = httplib::Response();
    SendJson(AReq, ARes, 500,
             NestedError("internal_server_error", "Erro interno do servidor.", ""));
    Status = 500;
  }
  if (DropAfter) {
    // The work is done; the answer goes down with the connection, unsent.
    Exchange->Drop();
    // Status 0 is journaled and logged as "dropped".
    Status = 0;
  }
  FJournal.SetStatus(Number, Status);
  std::string Line =
      AReq.method + " " + AReq.target + " -> " + (Status ? std::to_string(Status) : "dropped");
  // For example, a 200-byte id is logged as its first 128 bytes followed by "...".
  if (const std::string Id = AReq.get_header_value("x-request-id"); !Id.empty())
    Line += " x-request-id " +
            (Id.size() > MaxLoggedIdBytes ? Id.substr(0, MaxLoggedIdBytes) + "..." : Id);
  FLog.Line(Line);
}

int TRouter::HandleCore(const httplib::Request& AReq, httplib::Response& ARes) {
  // Route on the path as sent: a decoded "%2F" must not make a new segment.
  const std::string RawPath = AReq.target.substr(0, AReq.target.find('?'));
  std::vector<std::string> Seg;
  for (const auto& Raw : SplitPath(RawPath)) {
    auto Decoded = PercentDecode(Raw);
    if (!Decoded) return BadPath(AReq, ARes);
    Seg.push_back(std::move(*Decoded));
  }
  // An empty or relative target is refused. SplitPath gives no segments for an empty path.
  if (RawPath.empty() || RawPath.front() != '/') return BadPath(AReq, ARes);
  if (Seg.empty() || Seg[0] != "v1") return ServePage(AReq, ARes, Seg);
  // Authorize is the only v1 route that needs no bearer token. It checks Basic client credentials
  // instead.
  if (Seg.size() == 2 && Seg[1] == "authorize") {
    if (AReq.method != "POST") return MethodNotAllowed(AReq, ARes);
    return Authorize(AReq, ARes);
  }
  if (!FTokens.Authorizes(AReq.get_header_value("Authorization"))) {
    ARes.set_header("WWW-Authenticate", "Bearer");
    SendJson(AReq, ARes, 401,
             FlatError(401, "unauthorized", "Token de acesso ausente, inválido ou expirado."));
    return 401;
  }
  return RouteApi(AReq, ARes, Seg);
}

int TRouter::Authorize(const httplib::Request& AReq, httplib::Response& ARes) {
  if (!BasicCredentialsMatch(AReq.get_header_value("Authorization"), FOptions.ClientID,
                             FOptions.ClientSecret)) {
    ARes.set_header("WWW-Authenticate", "Basic realm=\"Pagvela Sandbox\"");
    SendJson(AReq, ARes, 401,
             FlatError(401, "invalid_client", "Credenciais de cliente inválidas."));
    return 401;
  }
  if (!IsClientCredentialsGrant(AReq.body)) {
    SendJson(AReq, ARes, 400,
             FlatError(400, "invalid_request",
                       "Requisição de autorização inválida: informe grant_type "
                       "client_credentials em um corpo JSON."));
    return 400;
  }
  std::string Refresh;
  const std::string Token = FTokens.Issue(&Refresh);
  const int Lifetime = FTokens.LifetimeSeconds();
  // The expiry is sent as epoch seconds, Now + Lifetime.
  const auto Now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  SendJson(AReq, ARes, 200, AccessTokenAnswer(Token, Now + Lifetime, Lifetime, Refresh));
  return 200;
}

int TRouter::RouteApi(const httplib::Request& AReq, httplib::Response& ARes,
                      const std::vector<std::string>& ASeg) {
  // HEAD is routed as GET, so it reaches the same operations.
  const std::string Method = AReq.method == "HEAD" ? std::string("GET") : AReq.method;
  const std::string& Body = AReq.body;
  const size_t N = ASeg.size();
  auto Is = [&](size_t I, const char* Lit) { return I < N && ASeg[I] == Lit; };
  bool Known = false;  // path exists, whatever the method
  std::optional<TAnswer> Answer;
  // Once a route has answered, later routes are skipped. A matching path sets Known even when the
  // method differs, so another route for the same path can still answer. For example, GET
  // /v1/charge matches only the POST route, so the result is 405.
  auto On = [&](bool AMatch, const char* AMethod, auto&& AOperation) {
    if (!AMatch || Answer) return;
    Known = true;
    if (Method == AMethod) Answer = AOperation();
  };
  // The fault routes run outside the store lock.
  On(N == 3 && Is(1, "_sandbox") && Is(2, "faults"), "POST", [&] {
    return Guard([&] {
      const TFaultOrder Order = ReadFaultOrder(Body);
      const auto Armed = FFaults.Arm(Order.Fault, Order.Count, MaxArmedOrders);
      if (!Armed)
        Fail("Já há " + std::to_string(MaxArmedOrders) +
             " falhas armadas: limpe-as com POST /v1/_sandbox/faults/clear.");
      return TAnswer{200, CountAnswer("armed", static_cast<int64_t>(*Armed))};
    });
  });
  On(N == 4 && Is(1, "_sandbox") && Is(2, "faults") && Is(3, "clear"), "POST", [&] {
    return TAnswer{200, CountAnswer("cleared", static_cast<int64_t>(FFaults.Clear()))};
  });
  {
    // The lock is held while every store route is matched and run, so only one store operation
    // runs at a time.
    std::lock_guard<std::mutex> Lock(FStore.Mutex);
    TStore& Store = *FStore.Store;
    // ASeg[0] is "v1".
    On(N == 2 && Is(1, "charge"), "POST", [&] { return Store.CreateCharge(Body); });
    if (N >= 3 && Is(1, "charge")) {
      // The id segment is passed on decoded but not parsed. Parsing is left to the store.
      const std::string& Id = ASeg[2];
      On(N == 3, "GET", [&] { return Store.GetCharge(Id); });
      On(N == 4 && Is(3, "pay"), "POST", [&] { return Store.PayCharge(Id, Body); });
      On(N == 4 && Is(3, "cancel"), "PUT", [&] { return Store.CancelCharge(Id); });
      On(N == 4 && Is(3, "metadata"), "PUT", [&] { return Store.UpdateChargeMetadata(Id, Body); });
      On(N == 4 && Is(3, "billet"), "PUT", [&] { return Store.UpdateChargeBillet(Id, Body); });
      On(N == 5 && Is(3, "billet") && Is(4, "resend"), "POST",
         [&] { return Store.ResendChargeBillet(Id, Body); });
      On(N == 4 && Is(3, "history"), "POST", [&] { return Store.AddChargeHistory(Id, Body); });
    }
    On(N == 2 && Is(1, "carnet"), "POST", [&] { return Store.CreateCarnet(Body); });
    if (N >= 3 && Is(1, "carnet")) {
      const std::string& Id = ASeg[2];
      On(N == 3, "GET", [&] { return Store.GetCarnet(Id); });
      On(N == 4 && Is(3, "cancel"), "PUT", [&] { return Store.CancelCarnet(Id); });
      On(N == 4 && Is(3, "metadata"), "PUT", [&] { return Store.UpdateCarnetMetadata(Id, Body); });
      On(N == 4 && Is(3, "resend"), "POST", [&] { return Store.ResendCarnet(Id, Body); });
      On(N == 4 && Is(3, "history"), "POST", [&] { return Store.AddCarnetHistory(Id, Body); });
      On(N == 5 && Is(3, "parcel"), "PUT", [&] { return Store.UpdateParcel(Id, ASeg[4], Body); });
      On(N == 6 && Is(3, "parcel") && Is(5, "cancel"), "PUT",
         [&] { return Store.CancelParcel(Id, ASeg[4]); });
      On(N == 6 && Is(3, "parcel") && Is(5, "resend"), "POST",
         [&] { return Store.ResendParcel(Id, ASeg[4], Body); });
    }
    // A notification id is the third segment, as given.
    On(N == 3 && Is(1, "notification"), "GET", [&] { return Store.GetNotification(ASeg[2]); });
    On(N == 5 && Is(1, "_sandbox") && Is(2, "charge") && Is(4, "paid"), "POST",
       [&] { return Store.MarkChargePaid(ASeg[3]); });
  }
  if (Answer) {
    SendJson(AReq, ARes, Answer->Status, Answer->Body);
    return Answer->Status;
  }
  // Reached only when no operation ran.
  return Known ? MethodNotAllowed(AReq, ARes) : NotFound(AReq, ARes);
}

// Pages are only for GET and HEAD. Any other method, or any other path, gets 404 rather than 405,
// and pages are sent without gzip.
int TRouter::ServePage(const httplib::Request& AReq, httplib::Response& ARes,
                       const std::vector<std::string>& ASeg) {
  std::optional<std::string> Page;
  if (AReq.method == "GET" || AReq.method == "HEAD") {
    std::lock_guard<std::mutex> Lock(FStore.Mutex);
    const TStore& S = *FStore.Store;
    if (ASeg.size() == 2 && ASeg[0] == "billet") Page = S.BilletPage(ASeg[1]);
    if (ASeg.size() == 2 && ASeg[0] == "carnet") Page = S.CarnetPage(ASeg[1], false);
    if (ASeg.size() == 3 && ASeg[0] == "carnet" && ASeg[2] == "cover")
      Page = S.CarnetPage(ASeg[1], true);
  }
  if (!Page) return NotFound(AReq, ARes);
  ARes.status = 200;
  ARes.set_content(*Page, "text/html; charset=utf-8");
  return 200;
}

}  // namespace PagvelaSandbox::Detail
