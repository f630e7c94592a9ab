// pagvela listen under load and abuse: a bounded queue that answers 503 when
// full, lookups and forwards that hold nothing else up, connections that must
// deliver their request in time, and a stop within 2 s whatever is in flight.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <regex>

#include "CliTestSupport.h"

using namespace PagvelaCliTest;

namespace {

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point AStart) {
  return std::chrono::duration<double>(TClock::now() - AStart).count();
}

// A blocking socket connected to 127.0.0.1:APort; reads give up after 15 s.
int ConnectTo(int APort) {
  const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Address.sin_port = htons(static_cast<uint16_t>(APort));
  timeval Limit{15, 0};
  setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Limit, sizeof Limit);
  if (connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0) {
    close(Fd);
    return -1;
  }
  return Fd;
}

void SendText(int AFd, const std::string& AText) {
  if (send(AFd, AText.data(), AText.size(), MSG_NOSIGNAL) < 0) {
    // The listener may have closed it: what it answered is read next.
  }
}

// Everything the listener sends until it closes the connection.
std::string ReadToEnd(int AFd) {
  std::string Text;
  char Buffer[4096];
  for (ssize_t N; (N = recv(AFd, Buffer, sizeof Buffer, 0)) > 0;)
    Text.append(Buffer, static_cast<size_t>(N));
  return Text;
}

std::string Post(int APort, const std::string& ABody) {
  const int Fd = ConnectTo(APort);
  SendText(Fd,
           "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
           "application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(ABody.size()) + "\r\n\r\n" + ABody);
  std::string Answer = ReadToEnd(Fd);
  close(Fd);
  return Answer;
}

// Until standard output holds ALines lines, 20 s at most.
std::string WaitForLines(const TChildProcess& AProcess, size_t ALines) {
  std::string Out;
  for (int I = 0; I < 400; ++I) {
    Out = AProcess.Out();
    if (static_cast<size_t>(std::count(Out.begin(), Out.end(), '\n')) >= ALines) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Out;
}

// SIGTERM, then how long the listener took to end (-1: it did not in 10 s).
double StopTimed(TChildProcess& AListener, int& AExit) {
  const auto Start = TClock::now();
  kill(AListener.Pid(), SIGTERM);
  AExit = AListener.Wait(std::chrono::seconds(10));
  return AExit == -1 ? -1 : SecondsSince(Start);
}

// A forward target that takes connections and never answers.
class TSilentReceiver {
 public:
  TSilentReceiver() {
    FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Size = sizeof Address;
    if (bind(FFd, reinterpret_cast<sockaddr*>(&Address), Size) == 0 && listen(FFd, 64) == 0 &&
        getsockname(FFd, reinterpret_cast<sockaddr*>(&Address), &Size) == 0)
      FPort = ntohs(Address.sin_port);
  }
  ~TSilentReceiver() { close(FFd); }
  int Port() const { return FPort; }

 private:
  int FFd = -1;
  int FPort = 0;
};

}  // namespace

TEST_F(CliTest, ListenIsBoundedAndStopsWithinTwoSecondsWhateverIsInFlight) {
  // A sandbox of its own, whose lookups all hang: stopping it ends them.
  PagvelaSandbox::TOptions O;
  O.Seed = 12;
  PagvelaSandbox::TSandbox Slow(O);
  Slow.Start();
  PagvelaSandbox::TFault Hang(PagvelaSandbox::TFaultKind::Hang);
  Hang.HangMillis = 60000;
  Hang.PathPrefix = "notification";
  Slow.InjectFault(Hang, 1000);

  TChildProcess Listener(PAGVELA_CLI_EXE,
                         {"listen", "--port", "0", "--timeout", "60", "--host", Slow.Host(),
                          "--ca-file", Slow.CAFile()},
                         {Env()});
  const int Port = WaitForListening(Listener);
  ASSERT_GT(Port, 0) << Listener.Err();

  // 64 callbacks in hand; the next ones are refused until some are done.
  const std::string Padding = "&pad=" + std::string(60000, 'x');
  int Taken = 0, Refused = 0;
  std::string RefusedAnswer;
  for (int I = 0; I < 80; ++I) {
    const std::string Answer = Post(Port, "notification=tok-" + std::to_string(I) + Padding);
    if (Answer.rfind("HTTP/1.1 200 ", 0) == 0) ++Taken;
    if (Answer.rfind("HTTP/1.1 503 ", 0) == 0) {
      ++Refused;
      RefusedAnswer = Answer;
    }
  }
  EXPECT_EQ(Taken, 64);
  EXPECT_EQ(Refused, 16);
  EXPECT_NE(RefusedAnswer.find("\r\nRetry-After: "), std::string::npos) << RefusedAnswer;

  int Exit = 0;
  const double Seconds = StopTimed(Listener, Exit);
  EXPECT_EQ(Exit, 0) << Listener.Err();
  EXPECT_GE(Seconds, 0);
  EXPECT_LT(Seconds, 2.0);
  EXPECT_NE(Listener.Err().find("Stopped after 0 callback(s); 64 still in hand were left."),
            std::string::npos)
      << Listener.Err();
}

TEST_F(CliTest, ListenKeepsArrivalOrderWhileALookupOrForwardIsStuck) {
  // Three charges, each with its first notification token.
  std::vector<std::string> Ids, Tokens;
  for (int I = 0; I < 3; ++I) {
    const TResult R = Run({"charge", "create", "--item", "Caneca:1:10.00", "-q"});
    ASSERT_EQ(R.Exit, 0) << R.Err;
    Ids.push_back(R.Out.substr(0, R.Out.find('\n')));
    Tokens.push_back(Sandbox().NotificationTokens().back());
  }
  TSilentReceiver Stuck;
  ASSERT_GT(Stuck.Port(), 0);
  std::vector<std::string> Args = {"listen",
                                   "--port",
                                   "0",
                                   "--timeout",
                                   "60",
                                   "--forward-to",
                                   "http://127.0.0.1:" + std::to_string(Stuck.Port()) + "/"};
  for (auto& A : Connection()) Args.push_back(A);
  TChildProcess Listener(PAGVELA_CLI_EXE, Args, {Env()});
  const int Port = WaitForListening(Listener);
  ASSERT_GT(Port, 0) << Listener.Err();

  // The first lookup is slow; the others finish first but print after it.
  PagvelaSandbox::TFault Slow(PagvelaSandbox::TFaultKind::Hang);
  Slow.HangMillis = 1500;
  Slow.PathPrefix = "notification/" + Tokens[0];
  Sandbox().InjectFault(Slow);
  for (const auto& Token : Tokens)
    EXPECT_EQ(Post(Port, "notification=" + Token).rfind("HTTP/1.1 200 ", 0), 0u);

  // Every forward hangs on the silent receiver: the events print all the same.
  const std::string Out = WaitForLines(Listener, 3);
  Sandbox().ClearFaults();
  const std::regex Expected("[0-9-]+ [0-9:]+  charge " + Ids[0] + "  new\n" +
                            "[0-9-]+ [0-9:]+  charge " + Ids[1] + "  new\n" +
                            "[0-9-]+ [0-9:]+  charge " + Ids[2] + "  new\n");
  EXPECT_TRUE(std::regex_match(Out, Expected)) << Out;

  int Exit = 0;
  const double Seconds = StopTimed(Listener, Exit);
  EXPECT_EQ(Exit, 0) << Listener.Err();
  EXPECT_GE(Seconds, 0);
  EXPECT_LT(Seconds, 2.0);
  EXPECT_NE(Listener.Err().find("3 still in hand were left."), std::string::npos) << Listener.Err();
}

TEST_F(CliTest, ListenClosesSlowConnectionsAndServesRealCallbacksMeanwhile) {
  std::vector<std::string> Args = {"listen", "--port", "0"};
  for (auto& A : Connection()) Args.push_back(A);
  TChildProcess Listener(PAGVELA_CLI_EXE, Args, {Env()});
  const int Port = WaitForListening(Listener);
  ASSERT_GT(Port, 0) << Listener.Err();

  // Silent connections, more than the listener keeps; heads and bodies
  // dripping a byte every 300 ms.
  std::vector<int> Silent;
  for (int I = 0; I < 300; ++I) Silent.push_back(ConnectTo(Port));
  std::vector<int> HeadDrips, BodyDrips;
  for (int I = 0; I < 12; ++I) {
    HeadDrips.push_back(ConnectTo(Port));
    SendText(HeadDrips.back(), "POST / HTTP/1.1\r\nX-Drip: ");
    BodyDrips.push_back(ConnectTo(Port));
    SendText(BodyDrips.back(), "POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\nnotification=");
  }
  std::atomic<bool> Dripping{true};
  std::thread Drip([&] {
    while (Dripping) {
      for (const int Fd : HeadDrips) SendText(Fd, "a");
      for (const int Fd : BodyDrips) SendText(Fd, "a");
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });

  // A real callback meanwhile: answered and looked up at once.
  const auto Start = TClock::now();
  const std::string Answer =
      Post(Port, std::string("notification=") + PagvelaSandbox::DefaultNotificationToken);
  const double Answered = SecondsSince(Start);
  EXPECT_EQ(Answer.rfind("HTTP/1.1 200 ", 0), 0u) << Answer;
  EXPECT_LT(Answered, 2.0);

  // The dripping heads are cut at 5 s, the bodies at 10 s, each with a 408.
  std::vector<std::pair<std::string, double>> Ends;
  for (const auto& [Kind, Fds] :
       {std::pair<std::string, std::vector<int>*>{"head", &HeadDrips}, {"body", &BodyDrips}}) {
    for (const int Fd : *Fds) {
      const std::string Got = ReadToEnd(Fd);
      EXPECT_EQ(Got.rfind("HTTP/1.1 408 ", 0), 0u) << Kind << ": " << Got;
      Ends.emplace_back(Kind, SecondsSince(Start));
    }
  }
  Dripping = false;
  Drip.join();
  for (const auto& [Kind, Seconds] : Ends) EXPECT_LT(Seconds, Kind == "head" ? 7.0 : 12.0) << Kind;

  // The oldest silent connections made room; the rest were closed at 5 s with
  // a 408 (a connection still open would keep ReadToEnd for 15 s).
  size_t Evicted = 0;
  for (const int Fd : Silent) {
    const std::string Got = ReadToEnd(Fd);
    Evicted += Got.empty() ? 1 : 0;
    EXPECT_TRUE(Got.empty() || Got.rfind("HTTP/1.1 408 ", 0) == 0) << Got;
  }
  EXPECT_GE(Evicted, 300u + 24 + 1 - 256);
  EXPECT_LT(SecondsSince(Start), 12.0);
  for (const auto& Fds : {Silent, HeadDrips, BodyDrips})
    for (const int Fd : Fds) close(Fd);

  int Exit = 0;
  EXPECT_GE(StopTimed(Listener, Exit), 0);
  EXPECT_EQ(Exit, 0);
  EXPECT_NE(Listener.Out().find("carnet_charge "), std::string::npos) << Listener.Out();
  EXPECT_NE(Listener.Err().find("Stopped after 1 callback(s)."), std::string::npos)
      << Listener.Err();
}

TEST_F(CliTest, ListenAnswersWhatIsNoCallback) {
  std::vector<std::string> Args = {"listen", "--port", "0"};
  for (auto& A : Connection()) Args.push_back(A);
  TChildProcess Listener(PAGVELA_CLI_EXE, Args, {Env()});
  const int Port = WaitForListening(Listener);
  ASSERT_GT(Port, 0) << Listener.Err();
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 "},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "HTTP/1.1 411 "},
      {"POST / HTTP/1.1\r\n\r\n", "HTTP/1.1 411 "},
      {"POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", "HTTP/1.1 400 "},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", "HTTP/1.1 400 "},
      {"POST / HTTP/1.1\r\nContent-Length: 70000\r\n\r\n" + std::string(70000, 'a'),
       "HTTP/1.1 413 "},
      {"POST / HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
      {"hello\r\n\r\n", "HTTP/1.1 400 "},
      {"POST / HTTP/1.1\r\nContent-Length: 7\r\n\r\nother=1", "HTTP/1.1 400 "},
      {"POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 21\r\n\r\n",
       "HTTP/1.1 100 Continue\r\n\r\n"},
  };
  for (const auto& [Request, Status] : Cases) {
    const int Fd = ConnectTo(Port);
    SendText(Fd, Request);
    if (Status.find("100") != std::string::npos) {
      char Head[64] = {};
      const ssize_t N = recv(Fd, Head, sizeof Head, 0);
      EXPECT_EQ(std::string(Head, static_cast<size_t>(std::max<ssize_t>(N, 0))), Status);
      SendText(Fd, "notification=tok-1234");
      EXPECT_EQ(ReadToEnd(Fd).rfind("HTTP/1.1 200 ", 0), 0u);
    } else {
      const std::string Answer = ReadToEnd(Fd);
      EXPECT_EQ(Answer.rfind(Status, 0), 0u) << Request.substr(0, 60) << "\n" << Answer;
    }
    close(Fd);
  }
  int Exit = 0;
  EXPECT_GE(StopTimed(Listener, Exit), 0);
  EXPECT_EQ(Exit, 0);
}
