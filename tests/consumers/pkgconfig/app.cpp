// A shop's program built with nothing but the pkg-config flags of the
// installed library: creates a charge whose notification address is its own
// loopback listener, takes the provider's callback there, reads the token
// from the body and looks it up through the API. A token nobody issued must
// yield no events.
//
// Environment: PAGVELA_HOST, PAGVELA_CA_FILE, PAGVELA_CLIENT_ID,
// PAGVELA_CLIENT_SECRET (a sandbox from `pagvela-sandbox`).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pagvela/PVCharge.h>
#include <pagvela/PVNotification.h>
#include <pagvela/PVRequest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

// A variable that is missing or set to an empty string is treated the same way: both throw and
// name the variable to set.
std::string Env(const char* AName) {
  const char* V = std::getenv(AName);
  if (!V || !*V) throw std::runtime_error(std::string("set ") + AName);
  return V;
}

// Owns one descriptor and closes it on destruction. Copying is deleted so the descriptor is closed
// exactly once, and the constructor turns a negative result from socket or accept into an
// exception.
class TSocket {
 public:
  explicit TSocket(int AFd) : FFd(AFd) {
    if (FFd < 0) throw std::runtime_error("socket failed");
  }
  ~TSocket() { close(FFd); }
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;
  int Fd() const { return FFd; }

 private:
  int FFd;
};

// Waits for one POST and answers 200; returns its body.
std::string TakeOnePost(const TSocket& AListener) {
  // Waits at most 30 s for a connection before accepting one.
  pollfd Wait{AListener.Fd(), POLLIN, 0};
  if (poll(&Wait, 1, 30000) != 1) throw std::runtime_error("no callback within 30 s");
  const TSocket Peer(accept(AListener.Fd(), nullptr, nullptr));
  std::string Request;
  size_t BodyAt = std::string::npos, Length = 0;
  char Buf[4096];
  // Reads until the header end has been found and at least Content-Length bytes of body have
  // arrived. Each read has its own 10 s stall limit.
  while (BodyAt == std::string::npos || Request.size() < BodyAt + Length) {
    pollfd In{Peer.Fd(), POLLIN, 0};
    if (poll(&In, 1, 10000) != 1) throw std::runtime_error("callback request stalled");
    const ssize_t N = read(Peer.Fd(), Buf, sizeof Buf);
    if (N <= 0) throw std::runtime_error("callback request cut short");
    Request.append(Buf, static_cast<size_t>(N));
    // Stops reading once more than 65536 bytes have arrived, so a sender that never ends its
    // headers cannot grow the buffer without bound.
    if (Request.size() > 65536) throw std::runtime_error("callback request too large");
    // The header end is searched for only until it is first found. BodyAt then moves past the
    // blank line that ends the headers.
    if (BodyAt == std::string::npos && (BodyAt = Request.find("\r\n\r\n")) != std::string::npos) {
      BodyAt += 4;
      std::string Head = Request.substr(0, BodyAt);
      // The head is lowercased so the method check and the header name match in any case.
      for (char& C : Head) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
      if (Head.rfind("post ", 0) != 0) throw std::runtime_error("callback is not a POST");
      const size_t At = Head.find("\r\ncontent-length:");
      if (At == std::string::npos) throw std::runtime_error("callback without Content-Length");
      // The offset 17 is the length of "\r\ncontent-length:". stoul skips the spaces that follow
      // the colon and stops at the CR.
      Length = std::stoul(Head.substr(At + 17));
    }
  }
  const std::string Ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  if (write(Peer.Fd(), Ok.data(), Ok.size()) < 0) throw std::runtime_error("answer failed");
  // Returns exactly Length bytes from the body start; any bytes that arrived after them are
  // ignored.
  return Request.substr(BodyAt, Length);
}

}  // namespace

int main() try {
  PVRequest::PVSandboxHost = Env("PAGVELA_HOST");
  PVRequest::PVCAFile = Env("PAGVELA_CA_FILE");
  PVRequest::PVAuthorization(Env("PAGVELA_CLIENT_ID"), Env("PAGVELA_CLIENT_SECRET"), true);

  // Addr is zeroed, so its port is 0 and bind takes any free loopback port. getsockname then reads
  // back which port was given, for the notification URL.
  const TSocket Listener(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in Addr{};
  Addr.sin_family = AF_INET;
  Addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t AddrLen = sizeof Addr;
  if (bind(Listener.Fd(), reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) != 0 ||
      listen(Listener.Fd(), 8) != 0 ||
      getsockname(Listener.Fd(), reinterpret_cast<sockaddr*>(&Addr), &AddrLen) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");

  PVCharge::TPVCharge Charge;
  auto Item = std::make_unique<PVCharge::TPVChargeItem>();
  Item->Amount = 1;
  Item->Name = "Camiseta";
  Item->Value = PVLib::PVAmountToCents(151.52);
  Charge.AddItem(std::move(Item));
  Charge.Metadata->notification_url =
      "http://127.0.0.1:" + std::to_string(ntohs(Addr.sin_port)) + "/pagvela/callback";
  const auto Created = Charge.CreateCharge();
  if (!Created || !Created->data) throw std::runtime_error("the API answered no charge");
  // charge_id is a double here, and the events' charge_id is compared against it as a double.
  const double Id = Created->data->charge_id;

  // The callback's body is parsed for the notification token, which is then looked up through the
  // API.
  const std::string Token = PVNotification::PVReadCallbackToken(TakeOnePost(Listener));
  const auto Events = PVNotification::PVNotificationGet(Token);
  bool Found = false;
  // Passes only if some non-null event carries identifiers whose charge_id equals the new charge's
  // ID.
  if (Events)
    for (const auto& Event : Events->data)
      Found = Found || (Event && Event->identifiers && Event->identifiers->charge_id == Id);
  if (!Found) throw std::runtime_error("the callback's token has no event of the new charge");

  bool Forged = false;
  // A made-up token counts as refused if the lookup yields no answer, an answer with no events, or
  // an EPVException with HTTP status 400 or above. Any other exception reaches the outer handler
  // and exits 1.
  try {
    const auto None = PVNotification::PVNotificationGet("0000-forged-token");
    Forged = !None || None->data.empty();
  } catch (const PVLib::EPVException& E) {
    Forged = E.HttpStatus() >= 400;
  }
  if (!Forged) throw std::runtime_error("a token nobody issued yielded events");

  std::cout << "pkg-config consumer: charge " << PVLib::FloatToStr(Id)
            << ", callback token looked up, forged token refused\n";
  return 0;
} catch (const std::exception& E) {
  std::cerr << "pkg-config consumer: " << E.what() << "\n";
  return 1;
}
