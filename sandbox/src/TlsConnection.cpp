/*
 * Builds the server TLS context from PEM text and wraps each accepted socket in a non-blocking
 * OpenSSL session. Handshake, ReadSome and TryWrite each make one SSL call and turn its result
 * into a TStep through Step, which also records hard failures in FFailed. WriteAll and WaitReady
 * add bounded polling for workers that must finish an answer. The FFailed, FDropped and FShutDown
 * flags decide whether EndSending or the destructor may still send close_notify. After a refusal,
 * EndSending followed by Discard drains the peer's raw bytes.
 */
#include "TlsConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace PagvelaSandbox::Detail {
namespace {

// Length of one poll slice; the stop flag is checked between slices, so a stop is noticed within
// about 50 ms.
constexpr int PollSliceMs = 50;
constexpr int IoTimeoutMs = 5000;

struct TX509Free {
  void operator()(X509* ACertificate) const { X509_free(ACertificate); }
};
struct TPkeyFree {
  void operator()(EVP_PKEY* AKey) const { EVP_PKEY_free(AKey); }
};

}  // namespace

TSslContext MakeServerContext(const std::string& ACertPem, const std::string& AKeyPem) {
  TSslContext Context(SSL_CTX_new(TLS_server_method()));
  if (!Context) return nullptr;
  // Memory BIOs read straight from the strings; a missing BIO gives a null certificate or key and
  // so the nullptr return below.
  BIO* CertBio = BIO_new_mem_buf(ACertPem.data(), static_cast<int>(ACertPem.size()));
  BIO* KeyBio = BIO_new_mem_buf(AKeyPem.data(), static_cast<int>(AKeyPem.size()));
  std::unique_ptr<X509, TX509Free> Cert(
      CertBio ? PEM_read_bio_X509(CertBio, nullptr, nullptr, nullptr) : nullptr);
  std::unique_ptr<EVP_PKEY, TPkeyFree> Key(
      KeyBio ? PEM_read_bio_PrivateKey(KeyBio, nullptr, nullptr, nullptr) : nullptr);
  BIO_free(CertBio);
  BIO_free(KeyBio);
  // Any early return frees the context through TSslContext. The context takes its own references
  // to the certificate and key, so Cert and Key can still free theirs.
  if (!Cert || !Key) return nullptr;
  SSL_CTX* C = Context.get();
  SSL_CTX_set_min_proto_version(C, TLS1_2_VERSION);
  SSL_CTX_set_options(C, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // Thousands of connections may sit idle: their buffers go back while they do.
  SSL_CTX_set_mode(C, SSL_MODE_RELEASE_BUFFERS);
  // SSL_CTX_check_private_key refuses a key that does not belong to the certificate.
  if (SSL_CTX_use_certificate(C, Cert.get()) != 1 || SSL_CTX_use_PrivateKey(C, Key.get()) != 1 ||
      SSL_CTX_check_private_key(C) != 1)
    return nullptr;
  return Context;
}

TTlsConnection::TTlsConnection(SSL_CTX* AContext, int ASock) : FSock(ASock) {
  // Made non-blocking before the session is attached, so every SSL call returns at once with a
  // want-read or want-write instead of waiting.
  fcntl(FSock, F_SETFL, fcntl(FSock, F_GETFL, 0) | O_NONBLOCK);
  FSsl = SSL_new(AContext);
  // On failure FSsl stays null and Valid reports false, but the destructor still closes the socket
  // it took.
  if (FSsl && SSL_set_fd(FSsl, FSock) != 1) {
    SSL_free(FSsl);
    FSsl = nullptr;
  }
}

TTlsConnection::~TTlsConnection() {
  if (FSsl) {
    // close_notify goes out only after a completed handshake and never twice, since EndSending
    // sets FShutDown. The single non-blocking SSL_shutdown is not waited on.
    if (!FDropped && !FFailed && !FShutDown && SSL_is_init_finished(FSsl)) SSL_shutdown(FSsl);
    SSL_free(FSsl);
  }
  ::shutdown(FSock, SHUT_RDWR);
  ::close(FSock);
}

TTlsConnection::TStep TTlsConnection::Step(int AResult) {
  // Any result other than a want or a clean close_notify marks the connection failed, so no
  // close_notify is tried later. That includes system-call and protocol errors.
  switch (SSL_get_error(FSsl, AResult)) {
    case SSL_ERROR_WANT_READ:
      return TStep::WantRead;
    case SSL_ERROR_WANT_WRITE:
      return TStep::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
      return TStep::Closed;
    default:
      FFailed = true;
      return TStep::Failed;
  }
}

TTlsConnection::TStep TTlsConnection::Handshake() {
  // SSL_get_error reads the thread's error queue. The queue is cleared before each SSL call so a
  // stale error cannot turn a want into Failed.
  ERR_clear_error();
  const int R = SSL_accept(FSsl);
  return R == 1 ? TStep::Done : Step(R);
}

TTlsConnection::TStep TTlsConnection::ReadSome(std::string& AInto) {
  char Buf[16384];
  ERR_clear_error();
  // At most 16 KiB per call; the connection loop calls again for more.
  const int R = SSL_read(FSsl, Buf, sizeof Buf);
  if (R <= 0) return Step(R);
  AInto.append(Buf, static_cast<size_t>(R));
  return TStep::Done;
}

bool TTlsConnection::TryWrite(std::string_view ABytes) {
  ERR_clear_error();
  const int R = SSL_write(FSsl, ABytes.data(), static_cast<int>(ABytes.size()));
  // On a want this only returns false. A hard error is still recorded in FFailed through Step.
  if (R > 0) return static_cast<size_t>(R) == ABytes.size();
  Step(R);
  return false;
}

bool TTlsConnection::WriteAll(std::string_view ABytes, const std::atomic<bool>& AStopping) {
  size_t Done = 0;
  while (Done < ABytes.size()) {
    ERR_clear_error();
    // Each SSL_write gets at most 1 MiB so the length fits in an int. After a want, Done is
    // unchanged and the same bytes are offered again, as a retried OpenSSL write requires.
    const int Chunk = static_cast<int>(std::min<size_t>(ABytes.size() - Done, 1u << 20));
    const int R = SSL_write(FSsl, ABytes.data() + Done, Chunk);
    if (R > 0) {
      Done += static_cast<size_t>(R);
      continue;
    }
    const TStep Next = Step(R);
    // A want-read while writing means the peer must send first, so the wait follows the direction
    // the session asked for. Each wait is capped, but a peer that keeps taking bytes slowly can
    // make the whole write run longer than one cap.
    if ((Next == TStep::WantRead || Next == TStep::WantWrite) &&
        WaitReady(Next == TStep::WantWrite, IoTimeoutMs, AStopping))
      continue;
    return false;
  }
  return true;
}

// Polls in short slices so that a stopping sandbox never waits on a silent peer.
bool TTlsConnection::WaitReady(bool AWrite, int AMillis, const std::atomic<bool>& AStopping) const {
  for (int Left = AMillis;;) {
    pollfd Pfd{FSock, static_cast<short>(AWrite ? POLLOUT : POLLIN), 0};
    const int Slice = std::min(Left, PollSliceMs);
    // Any event, including an error or hang-up, counts as ready; the next SSL call then reports
    // what happened.
    const int R = ::poll(&Pfd, 1, Slice);
    if (R > 0) return true;
    // An interrupted poll just uses up its slice. Example: AMillis 5000 gives at most 100 slices
    // of 50 ms, and a set AStopping ends the wait after the current slice.
    if (R < 0 && errno != EINTR) return false;
    Left -= Slice;
    if (Left <= 0 || AStopping) return false;
  }
}

void TTlsConnection::EndSending() {
  // FShutDown is set even when close_notify is skipped, so the destructor never tries it
  // afterwards. SHUT_WR sends FIN but leaves the read side open for Discard.
  if (FSsl && !FFailed && SSL_is_init_finished(FSsl)) SSL_shutdown(FSsl);
  FShutDown = true;
  ::shutdown(FSock, SHUT_WR);
}

TTlsConnection::TStep TTlsConnection::Discard(size_t& ALeft) {
  char Buf[16384];
  while (ALeft > 0) {
    // Reads the raw socket beneath TLS; the bytes are only counted and thrown away, never
    // decrypted.
    const ssize_t N = ::recv(FSock, Buf, std::min(sizeof Buf, ALeft), 0);
    if (N > 0) {
      ALeft -= static_cast<size_t>(N);
    } else if (N == 0) {
      return TStep::Closed;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Nothing is available yet. WantRead lets the caller poll and call again with the reduced
      // ALeft.
      return TStep::WantRead;
    } else if (errno != EINTR) {
      return TStep::Failed;
    }
  }
  // Reached when ALeft hits zero, and reported the same as the peer closing.
  return TStep::Closed;
}

void TTlsConnection::Address(bool ARemote, std::string& AIp, int& APort) const {
  // sockaddr_storage holds either address family, and 64 bytes is more than an IPv6 text address
  // needs.
  sockaddr_storage Addr{};
  socklen_t Len = sizeof Addr;
  const int R = ARemote ? getpeername(FSock, reinterpret_cast<sockaddr*>(&Addr), &Len)
                        : getsockname(FSock, reinterpret_cast<sockaddr*>(&Addr), &Len);
  AIp.clear();
  APort = -1;
  // On failure, or for a family other than IPv4 and IPv6, AIp ends up empty and APort stays -1.
  if (R != 0) return;
  char Host[64] = {};
  if (Addr.ss_family == AF_INET) {
    auto* In = reinterpret_cast<sockaddr_in*>(&Addr);
    inet_ntop(AF_INET, &In->sin_addr, Host, sizeof Host);
    APort = ntohs(In->sin_port);
  } else if (Addr.ss_family == AF_INET6) {
    auto* In6 = reinterpret_cast<sockaddr_in6*>(&Addr);
    inet_ntop(AF_INET6, &In6->sin6_addr, Host, sizeof Host);
    APort = ntohs(In6->sin6_port);
  }
  AIp = Host;
}

}  // namespace PagvelaSandbox::Detail
