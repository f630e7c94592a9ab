#pragma once

// One accepted connection and its TLS session, on a non-blocking socket: the
// connection loop steps it without waiting, a worker writes an answer with
// bounded waits.

#include <openssl/ssl.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace PagvelaSandbox::Detail {

struct TSslContextFree {
  void operator()(SSL_CTX* AContext) const { SSL_CTX_free(AContext); }
};
using TSslContext = std::unique_ptr<SSL_CTX, TSslContextFree>;

// A server context for the certificate and key (PEM), TLS 1.2 or later;
// nullptr when they are not usable together.
TSslContext MakeServerContext(const std::string& ACertPem, const std::string& AKeyPem);

class TTlsConnection {
 public:
  enum class TStep { Done, WantRead, WantWrite, Closed, Failed };

  // Takes ASock, made non-blocking.
  TTlsConnection(SSL_CTX* AContext, int ASock);
  // Sends close_notify unless the connection failed or was dropped.
  ~TTlsConnection();
  TTlsConnection(const TTlsConnection&) = delete;
  TTlsConnection& operator=(const TTlsConnection&) = delete;

  bool Valid() const { return FSsl != nullptr; }
  int Socket() const { return FSock; }

  TStep Handshake();
  // One read of what is there, appended to AInto; Done when bytes came.
  TStep ReadSome(std::string& AInto);
  // One try at a short answer; true when it all went.
  bool TryWrite(std::string_view ABytes);
  // All of ABytes, waiting at most 5 s whenever the peer does not take them,
  // and giving up once AStopping.
  bool WriteAll(std::string_view ABytes, const std::atomic<bool>& AStopping);
  // True once the socket can be read (written) within AMillis.
  bool WaitReady(bool AWrite, int AMillis, const std::atomic<bool>& AStopping) const;

  // After a refusal: close_notify and FIN now, then ALimit more bytes from the
  // peer are read and thrown away (see Discard) so that the refusal is not lost
  // to a reset.
  void EndSending();
  // Closed once the peer ends or ALeft runs out.
  TStep Discard(size_t& ALeft);
  // Ends without close_notify, as a dropped link would.
  void Drop() { FDropped = true; }

  void RemoteAddress(std::string& AIp, int& APort) const { Address(true, AIp, APort); }
  void LocalAddress(std::string& AIp, int& APort) const { Address(false, AIp, APort); }

 private:
  TStep Step(int AResult);
  void Address(bool ARemote, std::string& AIp, int& APort) const;

  SSL* FSsl = nullptr;
  int FSock;
  bool FDropped = false, FFailed = false, FShutDown = false;
};

}  // namespace PagvelaSandbox::Detail
