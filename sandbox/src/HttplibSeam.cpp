// The one place that leans on cpp-httplib's internals. Written against 0.11.4 as
// Debian 12 packages it (libcpp-httplib-dev: a shared library, so only the header
// shows what is inside). Relied on beyond the documented API:
// - Server::process_request, a protected member, reads one request from a Stream,
//   routes it and writes the answer;
// - it reads only through Stream::read and takes a read of 0 as the end of the
//   input; Stream::socket() plays no part in it;
// - a ContentReader whose receiver returns false stops reading there.
// The version check below stops the build on any other version, and SeamTest
// checks each point against the library linked: review them, then SeamVersion.

#include "HttplibSeam.h"

#include "Answers.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

namespace PagvelaSandbox::Detail {
namespace {

constexpr std::string_view SeamVersion = "0.11.4";
static_assert(std::string_view(CPPHTTPLIB_VERSION) == SeamVersion,
              "cpp-httplib changed version: review HttplibSeam.cpp against it");

const char* const JsonType = "application/json; charset=utf-8";

// cpp-httplib's view of an exchange. There is no socket to hand out: every byte
// goes through the exchange.
class TStream final : public httplib::Stream {
 public:
  explicit TStream(IExchange& AExchange) : FExchange(AExchange) {}

  bool is_readable() const override { return true; }
  bool is_writable() const override { return FExchange.CanWrite(); }
  ssize_t read(char* APtr, size_t ASize) override { return FExchange.Read(APtr, ASize); }
  ssize_t write(const char* APtr, size_t ASize) override { return FExchange.Write(APtr, ASize); }
  void get_remote_ip_and_port(std::string& AIp, int& APort) const override {
    FExchange.RemoteAddress(AIp, APort);
  }
  void get_local_ip_and_port(std::string& AIp, int& APort) const override {
    FExchange.LocalAddress(AIp, APort);
  }
  socket_t socket() const override { return INVALID_SOCKET; }

 private:
  IExchange& FExchange;
};

}  // namespace

class THttpEngine::TServer final : public httplib::Server {
 public:
  using httplib::Server::process_request;
};

THttpEngine::THttpEngine(THandler AHandler, size_t AMaxBody, int AIdleSeconds)
    : FHandler(std::move(AHandler)), FServer(std::make_unique<TServer>()) {
  static_assert(
      std::is_same_v<decltype(&TServer::process_request),
                     bool (httplib::Server::*)(httplib::Stream&, bool, bool&,
                                               const std::function<void(httplib::Request&)>&)>,
      "Server::process_request changed: review HttplibSeam.cpp");

  auto WithoutBody = [this](const httplib::Request& AReq, httplib::Response& ARes) {
    FHandler(AReq, ARes);
  };
  // The body is read here so that its decoded size is counted as it comes:
  // cpp-httplib checks only the declared length.
  auto WithBody = [this, AMaxBody](const httplib::Request& AReq, httplib::Response& ARes,
                                   const httplib::ContentReader& ARead) {
    std::string Body;
    Body.reserve(std::min<size_t>(AReq.get_header_value<uint64_t>("Content-Length"), AMaxBody));
    bool TooLarge = false;
    const bool Read = ARead([&](const char* AData, size_t ASize) {
      TooLarge = Body.size() + ASize > AMaxBody;
      if (!TooLarge) Body.append(AData, ASize);
      return !TooLarge;
    });
    if (TooLarge) {
      ARes.status = 413;
      return;
    }
    if (!Read) {
      if (ARes.status == -1) ARes.status = 400;
      return;
    }
    httplib::Request Request = AReq;
    Request.body = std::move(Body);
    FHandler(Request, ARes);
  };
  FServer->Get(".*", WithoutBody);
  FServer->Options(".*", WithoutBody);
  FServer->Post(".*", WithBody);
  FServer->Put(".*", WithBody);
  FServer->Patch(".*", WithBody);
  FServer->Delete(".*", WithBody);
  FServer->set_payload_max_length(AMaxBody);
  FServer->set_keep_alive_max_count(100);
  FServer->set_keep_alive_timeout(AIdleSeconds);
  FServer->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&,
                                                                     httplib::Response& ARes) {
    if (!ARes.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    ARes.set_content(FlatError(ARes.status, "invalid_request", "Requisição inválida."), JsonType);
    return httplib::Server::HandlerResponse::Handled;
  }));
  FServer->set_exception_handler(
      [](const httplib::Request&, httplib::Response& ARes, const std::exception_ptr&) {
        ARes.status = 500;
        ARes.set_content(NestedError("internal_server_error", "Erro interno do servidor.", ""),
                         JsonType);
      });
}

THttpEngine::~THttpEngine() = default;

bool THttpEngine::Serve(IExchange& AExchange, bool ALastOnConnection) {
  TStream Stream(AExchange);
  bool Closed = false;
  const bool Ok = FServer->process_request(Stream, ALastOnConnection, Closed, nullptr);
  return Ok && !Closed && !ALastOnConnection;
}

}  // namespace PagvelaSandbox::Detail
