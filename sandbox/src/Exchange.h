#pragma once

// One request on a TLS connection as a worker serves it: the request's framed
// bytes in, the answer out over TLS. Faults reach past cpp-httplib through it.

#include "HttplibSeam.h"
#include "TlsConnection.h"

#include <atomic>
#include <string>
#include <string_view>

namespace PagvelaSandbox::Detail {

class TExchange final : public IExchange {
 public:
  // ARawHead: the head as sent; ARequest: what cpp-httplib reads.
  TExchange(TTlsConnection& AConnection, std::string ARawHead, std::string ARequest,
            const std::atomic<bool>& AStopping)
      : FConnection(AConnection),
        FRawHead(std::move(ARawHead)),
        FRequest(std::move(ARequest)),
        FStopping(AStopping) {}

  ssize_t Read(char* APtr, size_t ASize) override;
  ssize_t Write(const char* APtr, size_t ASize) override;
  bool CanWrite() const override;
  void RemoteAddress(std::string& AIp, int& APort) const override {
    FConnection.RemoteAddress(AIp, APort);
  }
  void LocalAddress(std::string& AIp, int& APort) const override {
    FConnection.LocalAddress(AIp, APort);
  }

  const std::string& RawHead() const { return FRawHead; }
  // Sends bytes past cpp-httplib; its own answer is then dropped, and the
  // connection ends after this request.
  bool WriteRaw(std::string_view ABytes);
  // Ends the connection without a TLS close_notify, as a dropped link would.
  void Drop();
  bool Silenced() const { return FSilenced; }

  // The exchange this thread serves; nullptr outside one.
  static TExchange* Current();
  class TCurrent {
   public:
    explicit TCurrent(TExchange& AExchange);
    ~TCurrent();
    TCurrent(const TCurrent&) = delete;
    TCurrent& operator=(const TCurrent&) = delete;
  };

 private:
  TTlsConnection& FConnection;
  const std::string FRawHead, FRequest;
  size_t FPos = 0;
  const std::atomic<bool>& FStopping;
  bool FSilenced = false;
};

}  // namespace PagvelaSandbox::Detail
