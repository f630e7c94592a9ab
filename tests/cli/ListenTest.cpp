// pagvela listen: the sandbox's callbacks for a charge's life arrive, their
// events are printed in order and each POST is forwarded to a second receiver.

#include <httplib.h>

#include <mutex>
#include <regex>

#include "CliTestSupport.h"
#include "support/TestDates.h"

using namespace PagvelaCliTest;
using PagvelaTest::DaysFromToday;

namespace {

// A loopback receiver that keeps every POST it gets.
class TReceiver {
 public:
  struct TPost {
    std::string Path, ContentType, Body;
  };
  TReceiver() {
    FServer.Post(".*", [this](const httplib::Request& Req, httplib::Response& Res) {
      std::lock_guard<std::mutex> Lock(FMutex);
      FPosts.push_back({Req.path, Req.get_header_value("Content-Type"), Req.body});
      Res.set_content("received", "text/plain");
    });
    FPort = FServer.bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { FServer.listen_after_bind(); });
  }
  ~TReceiver() {
    FServer.stop();
    FThread.join();
  }
  int Port() const { return FPort; }
  std::vector<TPost> Posts() {
    std::lock_guard<std::mutex> Lock(FMutex);
    return FPosts;
  }

 private:
  httplib::Server FServer;
  int FPort = -1;
  std::thread FThread;
  std::mutex FMutex;
  std::vector<TPost> FPosts;
};

}  // namespace

TEST_F(CliTest, ListenPrintsAChargesEventsInOrderAndForwardsThem) {
  TReceiver Receiver;
  ASSERT_GT(Receiver.Port(), 0);
  const std::string Forward = "http://127.0.0.1:" + std::to_string(Receiver.Port()) + "/app/hook";
  std::vector<std::string> Args = {"listen", "--port",       "0", "--forward-to",
                                   Forward,  "--max-events", "3"};
  for (auto& A : Connection()) Args.push_back(A);
  TChildProcess Listener(PAGVELA_CLI_EXE, Args, {Env()});
  const int Port = WaitForListening(Listener);
  ASSERT_GT(Port, 0) << Listener.Err();
  const std::string Hook = "http://127.0.0.1:" + std::to_string(Port) + "/pagvela";

  // Created, paid by billet, then the payer pays.
  const TResult Created =
      Run({"charge", "create", "--item", "Camiseta:1:50.00", "--notification-url", Hook, "-q"});
  ASSERT_EQ(Created.Exit, 0) << Created.Err;
  const std::string Id = Created.Out.substr(0, Created.Out.find('\n'));
  ASSERT_EQ(Run({"charge", "pay", Id, "--expire-at", DaysFromToday(10), "--name", "Maria", "--cpf",
                 "52998224725"})
                .Exit,
            0);
  ASSERT_TRUE(Sandbox().MarkChargePaid(std::stoll(Id)));

  const TResult R = Listener.Finish(std::chrono::seconds(120));
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_NE(R.Err.find("Stopped after 3 callback(s)."), std::string::npos) << R.Err;

  // Each event once, in the order of the charge's life; the forwards run on
  // their own, so each one's line comes after its event's, not before the next.
  const std::string Forwarded = "  forwarded to " + Forward + ": 200";
  std::vector<std::string> Events;
  size_t ForwardsSeen = 0;
  size_t From = 0;
  for (size_t End; (End = R.Out.find('\n', From)) != std::string::npos; From = End + 1) {
    const std::string Line = R.Out.substr(From, End - From);
    if (Line == Forwarded) {
      ++ForwardsSeen;
      EXPECT_LE(ForwardsSeen, Events.size()) << "a forward before its event\n" << R.Out;
    } else {
      Events.push_back(Line);
    }
  }
  EXPECT_EQ(From, R.Out.size()) << R.Out;
  EXPECT_EQ(ForwardsSeen, 3u) << R.Out;
  ASSERT_EQ(Events.size(), 3u) << R.Out;
  const char* const Statuses[] = {"new", "waiting", "paid"};
  for (size_t I = 0; I < 3; ++I)
    EXPECT_TRUE(std::regex_match(Events[I],
                                 std::regex("[0-9-]+ [0-9:]+  charge " + Id + "  " + Statuses[I])))
        << R.Out;

  // The receiver got the original POSTs, unchanged, in the order sent.
  std::vector<std::string> Sent;
  for (const auto& D : Sandbox().NotificationDeliveries())
    if (D.Url == Hook) Sent.push_back("notification=" + D.Token);
  ASSERT_EQ(Sent.size(), 3u);
  const auto Posts = Receiver.Posts();
  ASSERT_EQ(Posts.size(), 3u);
  for (size_t I = 0; I < Posts.size(); ++I) {
    EXPECT_EQ(Posts[I].Body, Sent[I]);
    EXPECT_EQ(Posts[I].Path, "/app/hook");
    EXPECT_EQ(Posts[I].ContentType, "application/x-www-form-urlencoded");
  }
}

TEST_F(CliTest, ListenRefusesBodiesWithoutATokenAndStopsOnSignals) {
  TReceiver Receiver;
  const std::string Forward = "http://127.0.0.1:" + std::to_string(Receiver.Port()) + "/";
  size_t Forwarded = 0;
  for (const int Signal : {SIGINT, SIGTERM}) {
    std::vector<std::string> Args = {"listen", "--port", "0", "--forward-to", Forward};
    for (auto& A : Connection()) Args.push_back(A);
    TChildProcess Listener(PAGVELA_CLI_EXE, Args, {Env()});
    const int Port = WaitForListening(Listener);
    ASSERT_GT(Port, 0) << Listener.Err();

    // Bound to 127.0.0.1 alone: another loopback address finds nothing.
    httplib::Client Elsewhere("127.0.0.2", Port);
    Elsewhere.set_connection_timeout(5, 0);
    EXPECT_FALSE(Elsewhere.Post("/", "notification=x", "application/x-www-form-urlencoded"));

    httplib::Client Client("127.0.0.1", Port);
    for (const std::string& Body :
         {std::string("other=1"), std::string("notification="), std::string("notification=%zz"),
          std::string("{\"notification\":7}"), std::string("notification=a&notification=b"),
          "notification=" + std::string(257, 'a')}) {
      const auto Answer = Client.Post("/", Body, "application/x-www-form-urlencoded");
      ASSERT_TRUE(Answer);
      EXPECT_EQ(Answer->status, 400) << Body;
    }
    // A well-formed token the API does not know: reported, forwarded anyway.
    const auto Unknown =
        Client.Post("/", "notification=not-a-known-token", "application/x-www-form-urlencoded");
    ASSERT_TRUE(Unknown);
    EXPECT_EQ(Unknown->status, 200);
    ++Forwarded;
    for (int I = 0; I < 600 && Receiver.Posts().size() < Forwarded; ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));

    kill(Listener.Pid(), Signal);
    const TResult R = Listener.Finish(std::chrono::seconds(60));
    EXPECT_EQ(R.Exit, 0) << R.Err;
    EXPECT_NE(R.Err.find("callback refused"), std::string::npos) << R.Err;
    EXPECT_NE(R.Err.find("lookup of a callback's token failed"), std::string::npos) << R.Err;
    EXPECT_NE(R.Err.find("Stopped after 1 callback(s)."), std::string::npos) << R.Err;
  }
  const auto Posts = Receiver.Posts();
  ASSERT_EQ(Posts.size(), 2u);
  EXPECT_EQ(Posts[0].Body, "notification=not-a-known-token");
}

TEST_F(CliTest, ListenServesHttpsWithTheGivenCertificate) {
  const auto Set = PagvelaSandbox::GenerateCertificates({"localhost"}, {"127.0.0.1"}, 30);
  const std::string Cert = WriteTempFile("listen-cert.pem", Set.CertPem, 0600);
  const std::string Key = WriteTempFile("listen-key.pem", Set.KeyPem, 0600);
  const std::string CA = WriteTempFile("listen-ca.pem", Set.CAPem, 0600);
  std::vector<std::string> Args = {"listen", "--port",       "0", "--cert", Cert, "--key",
                                   Key,      "--max-events", "1", "--json"};
  for (auto& A : Connection()) Args.push_back(A);
  TChildProcess Listener(PAGVELA_CLI_EXE, Args, {Env()});
  const int Port = WaitForListening(Listener);
  ASSERT_GT(Port, 0) << Listener.Err();
  EXPECT_NE(Listener.Err().find("https://127.0.0.1:"), std::string::npos);

  httplib::SSLClient Client("127.0.0.1", Port);
  Client.set_ca_cert_path(CA.c_str());
  Client.enable_server_certificate_verification(true);
  const std::string Body =
      std::string("{\"notification\":\"") + PagvelaSandbox::DefaultNotificationToken + "\"}";
  const auto Answer = Client.Post("/", Body, "application/json");
  ASSERT_TRUE(Answer);
  EXPECT_EQ(Answer->status, 200);

  // --json: the lookup's answer as received, one per callback.
  const TResult R = Listener.Finish(std::chrono::seconds(60));
  EXPECT_EQ(R.Exit, 0) << R.Err;
  EXPECT_EQ(R.Out.rfind("{\"code\":200,\"data\":[", 0), 0u) << R.Out;
}
