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

constexpr int PollSliceMs = 50;
constexpr int IoTimeoutMs = 5000;

struct TX509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct TPkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

}  // namespace

TSslContext MakeServerContext(const std::string& ACertPem, const std::string& AKeyPem) {
  TSslContext context(SSL_CTX_new(TLS_server_method()));
  if (!context) return nullptr;
  BIO* certBio = BIO_new_mem_buf(ACertPem.data(), static_cast<int>(ACertPem.size()));
  BIO* keyBio = BIO_new_mem_buf(AKeyPem.data(), static_cast<int>(AKeyPem.size()));
  std::unique_ptr<X509, TX509Free> cert(
      certBio ? PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr) : nullptr);
  std::unique_ptr<EVP_PKEY, TPkeyFree> key(
      keyBio ? PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr) : nullptr);
  BIO_free(certBio);
  BIO_free(keyBio);
  if (!cert || !key) return nullptr;
  SSL_CTX* c = context.get();
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  SSL_CTX_set_options(c, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // Thousands of connections may sit idle: their buffers go back while they do.
  SSL_CTX_set_mode(c, SSL_MODE_RELEASE_BUFFERS);
  if (SSL_CTX_use_certificate(c, cert.get()) != 1 || SSL_CTX_use_PrivateKey(c, key.get()) != 1 ||
      SSL_CTX_check_private_key(c) != 1)
    return nullptr;
  return context;
}

TTlsConnection::TTlsConnection(SSL_CTX* AContext, int ASock) : FSock(ASock) {
  fcntl(FSock, F_SETFL, fcntl(FSock, F_GETFL, 0) | O_NONBLOCK);
  FSsl = SSL_new(AContext);
  if (FSsl && SSL_set_fd(FSsl, FSock) != 1) {
    SSL_free(FSsl);
    FSsl = nullptr;
  }
}

TTlsConnection::~TTlsConnection() {
  if (FSsl) {
    if (!FDropped && !FFailed && !FShutDown && SSL_is_init_finished(FSsl)) SSL_shutdown(FSsl);
    SSL_free(FSsl);
  }
  ::shutdown(FSock, SHUT_RDWR);
  ::close(FSock);
}

TTlsConnection::TStep TTlsConnection::Step(int AResult) {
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
  ERR_clear_error();
  const int r = SSL_accept(FSsl);
  return r == 1 ? TStep::Done : Step(r);
}

TTlsConnection::TStep TTlsConnection::ReadSome(std::string& AInto) {
  char buf[16384];
  ERR_clear_error();
  const int r = SSL_read(FSsl, buf, sizeof buf);
  if (r <= 0) return Step(r);
  AInto.append(buf, static_cast<size_t>(r));
  return TStep::Done;
}

bool TTlsConnection::TryWrite(std::string_view ABytes) {
  ERR_clear_error();
  const int r = SSL_write(FSsl, ABytes.data(), static_cast<int>(ABytes.size()));
  if (r > 0) return static_cast<size_t>(r) == ABytes.size();
  Step(r);
  return false;
}

bool TTlsConnection::WriteAll(std::string_view ABytes, const std::atomic<bool>& AStopping) {
  size_t done = 0;
  while (done < ABytes.size()) {
    ERR_clear_error();
    const int chunk = static_cast<int>(std::min<size_t>(ABytes.size() - done, 1u << 20));
    const int r = SSL_write(FSsl, ABytes.data() + done, chunk);
    if (r > 0) {
      done += static_cast<size_t>(r);
      continue;
    }
    const TStep step = Step(r);
    if ((step == TStep::WantRead || step == TStep::WantWrite) &&
        WaitReady(step == TStep::WantWrite, IoTimeoutMs, AStopping))
      continue;
    return false;
  }
  return true;
}

// Polls in short slices so that a stopping sandbox never waits on a silent peer.
bool TTlsConnection::WaitReady(bool AWrite, int AMillis, const std::atomic<bool>& AStopping) const {
  for (int left = AMillis;;) {
    pollfd pfd{FSock, static_cast<short>(AWrite ? POLLOUT : POLLIN), 0};
    const int slice = std::min(left, PollSliceMs);
    const int r = ::poll(&pfd, 1, slice);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
    left -= slice;
    if (left <= 0 || AStopping) return false;
  }
}

void TTlsConnection::EndSending() {
  if (FSsl && !FFailed && SSL_is_init_finished(FSsl)) SSL_shutdown(FSsl);
  FShutDown = true;
  ::shutdown(FSock, SHUT_WR);
}

TTlsConnection::TStep TTlsConnection::Discard(size_t& ALeft) {
  char buf[16384];
  while (ALeft > 0) {
    const ssize_t n = ::recv(FSock, buf, std::min(sizeof buf, ALeft), 0);
    if (n > 0) {
      ALeft -= static_cast<size_t>(n);
    } else if (n == 0) {
      return TStep::Closed;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return TStep::WantRead;
    } else if (errno != EINTR) {
      return TStep::Failed;
    }
  }
  return TStep::Closed;
}

void TTlsConnection::Address(bool ARemote, std::string& AIp, int& APort) const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int r = ARemote ? getpeername(FSock, reinterpret_cast<sockaddr*>(&addr), &len)
                        : getsockname(FSock, reinterpret_cast<sockaddr*>(&addr), &len);
  AIp.clear();
  APort = -1;
  if (r != 0) return;
  char host[64] = {};
  if (addr.ss_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    APort = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    APort = ntohs(in6->sin6_port);
  }
  AIp = host;
}

}  // namespace PagvelaSandbox::Detail
