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

std::vector<std::string> SplitPath(std::string_view APath) {
  std::vector<std::string> segments;
  size_t start = 1;  // past the leading '/'
  while (start <= APath.size()) {
    size_t slash = APath.find('/', start);
    if (slash == std::string_view::npos) slash = APath.size();
    segments.emplace_back(APath.substr(start, slash - start));
    start = slash + 1;
  }
  return segments;
}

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
  const uint64_t Number =
      FJournal.Add(MakeJournalEntry(AReq, Exchange ? Exchange->RawHead() : std::string()));
  // Faults hit only requests that came over a connection; the path is the one sent.
  const std::optional<TFault> Fault =
      Exchange ? FFaults.Take(AReq.target.substr(0, AReq.target.find('?'))) : std::nullopt;
  const bool DropAfter = Fault && Fault->Kind == TFaultKind::DropAfterApply;
  int Status = -1;
  try {
    if (Fault && !DropAfter) Status = FFaults.Apply(*Fault, Exchange, FBaseUrl);
    if (Status < 0) Status = HandleCore(AReq, ARes);
  } catch (const std::exception& E) {
    // The cause goes to the log only; the answer says nothing of the internals.
    FLog.Line("internal error on " + AReq.method + " " + AReq.target + ": " + E.what());
    ARes = httplib::Response();
    SendJson(AReq, ARes, 500,
             NestedError("internal_server_error", "Erro interno do servidor.", ""));
    Status = 500;
  }
  if (DropAfter) {
    // The work is done; the answer goes down with the connection, unsent.
    Exchange->Drop();
    Status = 0;
  }
  FJournal.SetStatus(Number, Status);
  std::string Line =
      AReq.method + " " + AReq.target + " -> " + (Status ? std::to_string(Status) : "dropped");
  if (const std::string Id = AReq.get_header_value("x-request-id"); !Id.empty())
    Line += " x-request-id " +
            (Id.size() > MaxLoggedIdBytes ? Id.substr(0, MaxLoggedIdBytes) + "..." : Id);
  FLog.Line(Line);
}

int TRouter::HandleCore(const httplib::Request& AReq, httplib::Response& ARes) {
  // Route on the path as sent: a decoded "%2F" must not make a new segment.
  const std::string rawPath = AReq.target.substr(0, AReq.target.find('?'));
  std::vector<std::string> seg;
  for (const auto& raw : SplitPath(rawPath)) {
    auto decoded = PercentDecode(raw);
    if (!decoded) return BadPath(AReq, ARes);
    seg.push_back(std::move(*decoded));
  }
  if (rawPath.empty() || rawPath.front() != '/') return BadPath(AReq, ARes);
  if (seg.empty() || seg[0] != "v1") return ServePage(AReq, ARes, seg);
  if (seg.size() == 2 && seg[1] == "authorize") {
    if (AReq.method != "POST") return MethodNotAllowed(AReq, ARes);
    return Authorize(AReq, ARes);
  }
  if (!FTokens.Authorizes(AReq.get_header_value("Authorization"))) {
    ARes.set_header("WWW-Authenticate", "Bearer");
    SendJson(AReq, ARes, 401,
             FlatError(401, "unauthorized", "Token de acesso ausente, inválido ou expirado."));
    return 401;
  }
  return RouteApi(AReq, ARes, seg);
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
  std::string refresh;
  const std::string token = FTokens.Issue(&refresh);
  const int lifetime = FTokens.LifetimeSeconds();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  SendJson(AReq, ARes, 200, AccessTokenAnswer(token, now + lifetime, lifetime, refresh));
  return 200;
}

int TRouter::RouteApi(const httplib::Request& AReq, httplib::Response& ARes,
                      const std::vector<std::string>& ASeg) {
  const std::string m = AReq.method == "HEAD" ? std::string("GET") : AReq.method;
  const std::string& body = AReq.body;
  const size_t n = ASeg.size();
  auto is = [&](size_t i, const char* lit) { return i < n && ASeg[i] == lit; };
  bool known = false;  // path exists, whatever the method
  std::optional<TAnswer> answer;
  auto on = [&](bool AMatch, const char* AMethod, auto&& AOperation) {
    if (!AMatch || answer) return;
    known = true;
    if (m == AMethod) answer = AOperation();
  };
  on(n == 3 && is(1, "_sandbox") && is(2, "faults"), "POST", [&] {
    return Guard([&] {
      const TFaultOrder Order = ReadFaultOrder(body);
      const auto Armed = FFaults.Arm(Order.Fault, Order.Count, MaxArmedOrders);
      if (!Armed)
        Fail("Já há " + std::to_string(MaxArmedOrders) +
             " falhas armadas: limpe-as com POST /v1/_sandbox/faults/clear.");
      return TAnswer{200, CountAnswer("armed", static_cast<int64_t>(*Armed))};
    });
  });
  on(n == 4 && is(1, "_sandbox") && is(2, "faults") && is(3, "clear"), "POST", [&] {
    return TAnswer{200, CountAnswer("cleared", static_cast<int64_t>(FFaults.Clear()))};
  });
  {
    std::lock_guard<std::mutex> lock(FStore.Mutex);
    TStore& s = *FStore.Store;
    // ASeg[0] is "v1".
    on(n == 2 && is(1, "charge"), "POST", [&] { return s.CreateCharge(body); });
    if (n >= 3 && is(1, "charge")) {
      const std::string& id = ASeg[2];
      on(n == 3, "GET", [&] { return s.GetCharge(id); });
      on(n == 4 && is(3, "pay"), "POST", [&] { return s.PayCharge(id, body); });
      on(n == 4 && is(3, "cancel"), "PUT", [&] { return s.CancelCharge(id); });
      on(n == 4 && is(3, "metadata"), "PUT", [&] { return s.UpdateChargeMetadata(id, body); });
      on(n == 4 && is(3, "billet"), "PUT", [&] { return s.UpdateChargeBillet(id, body); });
      on(n == 5 && is(3, "billet") && is(4, "resend"), "POST",
         [&] { return s.ResendChargeBillet(id, body); });
      on(n == 4 && is(3, "history"), "POST", [&] { return s.AddChargeHistory(id, body); });
    }
    on(n == 2 && is(1, "carnet"), "POST", [&] { return s.CreateCarnet(body); });
    if (n >= 3 && is(1, "carnet")) {
      const std::string& id = ASeg[2];
      on(n == 3, "GET", [&] { return s.GetCarnet(id); });
      on(n == 4 && is(3, "cancel"), "PUT", [&] { return s.CancelCarnet(id); });
      on(n == 4 && is(3, "metadata"), "PUT", [&] { return s.UpdateCarnetMetadata(id, body); });
      on(n == 4 && is(3, "resend"), "POST", [&] { return s.ResendCarnet(id, body); });
      on(n == 4 && is(3, "history"), "POST", [&] { return s.AddCarnetHistory(id, body); });
      on(n == 5 && is(3, "parcel"), "PUT", [&] { return s.UpdateParcel(id, ASeg[4], body); });
      on(n == 6 && is(3, "parcel") && is(5, "cancel"), "PUT",
         [&] { return s.CancelParcel(id, ASeg[4]); });
      on(n == 6 && is(3, "parcel") && is(5, "resend"), "POST",
         [&] { return s.ResendParcel(id, ASeg[4], body); });
    }
    on(n == 3 && is(1, "notification"), "GET", [&] { return s.GetNotification(ASeg[2]); });
    on(n == 5 && is(1, "_sandbox") && is(2, "charge") && is(4, "paid"), "POST",
       [&] { return s.MarkChargePaid(ASeg[3]); });
  }
  if (answer) {
    SendJson(AReq, ARes, answer->Status, answer->Body);
    return answer->Status;
  }
  return known ? MethodNotAllowed(AReq, ARes) : NotFound(AReq, ARes);
}

int TRouter::ServePage(const httplib::Request& AReq, httplib::Response& ARes,
                       const std::vector<std::string>& ASeg) {
  std::optional<std::string> page;
  if (AReq.method == "GET" || AReq.method == "HEAD") {
    std::lock_guard<std::mutex> lock(FStore.Mutex);
    const TStore& s = *FStore.Store;
    if (ASeg.size() == 2 && ASeg[0] == "billet") page = s.BilletPage(ASeg[1]);
    if (ASeg.size() == 2 && ASeg[0] == "carnet") page = s.CarnetPage(ASeg[1], false);
    if (ASeg.size() == 3 && ASeg[0] == "carnet" && ASeg[2] == "cover")
      page = s.CarnetPage(ASeg[1], true);
  }
  if (!page) return NotFound(AReq, ARes);
  ARes.status = 200;
  ARes.set_content(*page, "text/html; charset=utf-8");
  return 200;
}

}  // namespace PagvelaSandbox::Detail
