// Notifications: events behind tokens, the seeded token, and POSTs to loopback
// notification URLs.

#include "Notifier.h"
#include "SandboxTestSupport.h"
#include "support/NotificationReceiver.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using namespace PagvelaSandbox;

namespace PagvelaTest {
namespace {

// ChargeID is 0 when the event's identifiers carry no charge_id, as carnet events do.
struct TEventView {
  int64_t Id, ChargeID;
  std::string Type, Status;
};

class TNotificationFixture : public TSandboxFixture {
 protected:
  // Fetches the token's events and checks that each event has exactly these five keys, in this
  // order. A body without a data member gives an empty list.
  std::vector<TEventView> EventsOf(const std::string& AToken) {
    const TReply R = Call("GET", "/v1/notification/" + AToken);
    EXPECT_EQ(R.Status, 200) << R.Body;
    std::vector<TEventView> Out;
    auto Doc = Json(R.Body);
    if (!Doc.IsObject() || !Doc.HasMember("data")) return Out;
    EXPECT_EQ(Doc["code"].GetInt(), 200);
    for (const auto& E : Doc["data"].GetArray()) {
      std::vector<std::string> Keys;
      for (const auto& M : E.GetObject()) Keys.emplace_back(M.name.GetString());
      EXPECT_EQ(Keys,
                (std::vector<std::string>{"created_at", "id", "identifiers", "status", "type"}));
      const auto& Ids = E["identifiers"];
      Out.push_back({E["id"].GetInt64(),
                     Ids.HasMember("charge_id") ? Ids["charge_id"].GetInt64() : 0, Str(E["type"]),
                     Str(E["status"]["current"])});
    }
    return Out;
  }
};

// The same checks, with the demo data the base options leave out.
class TSeededNotificationFixture : public TNotificationFixture {
 protected:
  TOptions Options() override {
    TOptions O = TSandboxFixture::Options();
    O.SeedDemoData = true;
    return O;
  }
};

}  // namespace

// Event ids of the seeded token rise strictly, and the types are exactly carnet, carnet_charge and
// charge.
TEST_F(TSeededNotificationFixture, DefaultTokenCoversChargesAndTheCarnet) {
  const auto Events = EventsOf(DefaultNotificationToken);
  ASSERT_FALSE(Events.empty());
  std::set<std::string> Types;
  for (size_t I = 0; I < Events.size(); ++I) {
    Types.insert(Events[I].Type);
    if (I > 0) {
      EXPECT_GT(Events[I].Id, Events[I - 1].Id);
    }
  }
  EXPECT_EQ(Types, (std::set<std::string>{"carnet", "carnet_charge", "charge"}));

  // What the demo does with each event must work: charges have a billet barcode,
  // carnet charges a parcel billet.
  std::set<std::string> Statuses;
  // Carnet events are skipped, since their ChargeID stays 0. A charge's barcode is under
  // banking_billet, and a carnet charge's is under carnet.
  for (const auto& E : Events) {
    if (E.Type == "carnet") continue;
    const TReply R = Call("GET", "/v1/charge/" + std::to_string(E.ChargeID));
    ASSERT_EQ(R.Status, 200) << R.Body;
    auto Doc = Json(R.Body);
    const char* Key = E.Type == "charge" ? "banking_billet" : "carnet";
    ASSERT_TRUE(Doc["data"]["payment"].IsObject()) << E.ChargeID;
    EXPECT_TRUE(Doc["data"]["payment"][Key]["barcode"].IsString()) << E.ChargeID;
    if (E.Type == "charge") Statuses.insert(E.Status);
  }
  EXPECT_TRUE(Statuses.count("waiting") && Statuses.count("paid"));
  EXPECT_EQ(Sandbox->ChargeCount(), 5u);
  EXPECT_EQ(Sandbox->CarnetCount(), 1u);
}

// Four changes each post one notification: creation, payment, the new billet date and marking the
// charge paid. The history entry changes no status and posts none. Each receiver body is
// "notification=" followed by that delivery's token, sent form-encoded.
TEST_F(TNotificationFixture, ChargeChangesArePostedToALoopbackReceiver) {
  TNotificationReceiver Receiver;
  const int64_t Id =
      CreateCharge("{\"custom_id\":\"n1\",\"notification_url\":\"" + Receiver.Url() + "\"}");
  const std::string Path = "/v1/charge/" + std::to_string(Id);
  ASSERT_EQ(Call("POST", Path + "/pay", PayBody(Person(), DaysFromToday(3))).Status, 200);
  ASSERT_EQ(Call("PUT", Path + "/billet", "{\"expire_at\":\"" + DaysFromToday(9) + "\"}").Status,
            200);
  ASSERT_EQ(Call("POST", Path + "/history", "{\"description\":\"no status change\"}").Status, 200);
  ASSERT_TRUE(Sandbox->MarkChargePaid(Id));
  ASSERT_TRUE(Sandbox->WaitForNotificationDeliveries(4, std::chrono::seconds(5)));

  const auto Deliveries = Sandbox->NotificationDeliveries();
  ASSERT_EQ(Deliveries.size(), 4u);
  const auto Received = Receiver.Received();
  ASSERT_EQ(Received.size(), 4u);
  for (size_t I = 0; I < 4; ++I) {
    EXPECT_EQ(Deliveries[I].Status, 200) << Deliveries[I].Error;
    EXPECT_EQ(Received[I].Body, "notification=" + Deliveries[I].Token);
    EXPECT_EQ(Received[I].ContentType, "application/x-www-form-urlencoded");
  }
  // The last token lists the whole history of the charge, in order.
  const auto Events = EventsOf(Deliveries.back().Token);
  // Statuses in order: new on creation, waiting after pay, still waiting after the billet change,
  // then paid.
  ASSERT_EQ(Events.size(), 4u);
  const std::vector<std::string> Expected = {"new", "waiting", "waiting", "paid"};
  for (size_t I = 0; I < 4; ++I) {
    EXPECT_EQ(Events[I].Type, "charge");
    EXPECT_EQ(Events[I].ChargeID, Id);
    EXPECT_EQ(Events[I].Status, Expected[I]);
  }
  // An earlier token still answers with the events up to its change.
  EXPECT_EQ(EventsOf(Deliveries.front().Token).size(), 1u);
}

// A carnet of two parcels gives the carnet event and two parcel charges. Cancelling parcel 2 adds
// a fourth event, and the receiver gets two posts.
TEST_F(TNotificationFixture, CarnetChangesUseTheCarnetUrlAndTypes) {
  TNotificationReceiver Receiver;
  const TReply Created = Call("POST", "/v1/carnet",
                              "{\"items\":[{\"amount\":1,\"name\":\"X\",\"value\":900}],"
                              "\"customer\":{\"cpf\":\"52998224725\","
                              "\"name\":\"A\"},\"expire_at\":\"" +
                                  DaysFromToday(4) +
                                  "\",\"repeats\":2,\"metadata\":{"
                                  "\"custom_id\":\"c\",\"notification_url\":\"" +
                                  Receiver.Url() + "\"}}");
  ASSERT_EQ(Created.Status, 200) << Created.Body;
  const int64_t CarnetId = Json(Created.Body)["data"]["carnet_id"].GetInt64();
  ASSERT_EQ(Call("PUT", "/v1/carnet/" + std::to_string(CarnetId) + "/parcel/2/cancel", "").Status,
            200);
  ASSERT_TRUE(Sandbox->WaitForNotificationDeliveries(2, std::chrono::seconds(5)));
  const auto Deliveries = Sandbox->NotificationDeliveries();
  const auto Events = EventsOf(Deliveries.back().Token);
  std::vector<std::string> Seen;
  for (const auto& E : Events) Seen.push_back(E.Type + ":" + E.Status);
  EXPECT_EQ(Seen, (std::vector<std::string>{"carnet:active", "carnet_charge:waiting",
                                            "carnet_charge:waiting", "carnet_charge:canceled"}));
  EXPECT_EQ(Receiver.Received().size(), 2u);
}

TEST_F(TNotificationFixture, OnlyLoopbackUrlsAreEverContacted) {
  TNotificationReceiver Receiver;
  const std::string Elsewhere[] = {
      "http://example.invalid/hook",
      "http://127.0.0.2:1/hook",
      "http://127.0.0.1@example.invalid/hook",
      "ftp://127.0.0.1/hook",
  };
  for (const auto& Url : Elsewhere) {
    const TReply R =
        Call("POST", "/v1/charge",
             "{\"items\":[{\"name\":\"x\",\"value\":1}],\"metadata\":{\"notification_url\":\"" +
                 Url + "\"}}");
    if (Url.rfind("ftp", 0) == 0) {
      EXPECT_EQ(R.Status, 400) << "not even stored";
      continue;
    }
    EXPECT_EQ(R.Status, 200) << R.Body;
  }
  ASSERT_TRUE(Sandbox->WaitForNotificationDeliveries(3, std::chrono::seconds(5)));
  for (const auto& D : Sandbox->NotificationDeliveries()) {
    EXPECT_EQ(D.Status, 0) << D.Url;
    EXPECT_EQ(D.Error.rfind("not sent:", 0), 0u) << D.Url << ": " << D.Error;
  }
  EXPECT_TRUE(Receiver.Received().empty());
}

// Near misses all get the same refusal as a token never issued: a shortened token, an empty one,
// an encoded slash, dot segments plain and encoded, and a trailing encoded space.
TEST_F(TNotificationFixture, UnknownTokensAreRefused) {
  CreateCharge();
  const std::string Known = Sandbox->NotificationTokens().back();
  EXPECT_EQ(EventsOf(Known).size(), 1u);
  const std::vector<std::string> Tokens = {"00000000-0000-4000-8000-000000000000",
                                           "",
                                           Known.substr(1),
                                           "a%2Fb",
                                           "..",
                                           "%2E%2E",
                                           Known + "%20"};
  for (const std::string& Unknown : Tokens) {
    const TReply R = Call("GET", "/v1/notification/" + Unknown);
    EXPECT_EQ(Refusal(R), "Notificação não encontrada.") << Unknown;
  }
}

// An HTTPS receiver uses certificates made for localhost and 127.0.0.1. Two sandboxes each create
// a charge that notifies it. Only the one given the receiver's CA file delivers, with status 200,
// so the receiver counts exactly one post.
TEST(HttpsNotifications, ReceiverCertificateIsVerifiedAgainstTheConfiguredCa) {
  const auto Dir = std::filesystem::temp_directory_path() /
                   ("pagvela-https-receiver-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Dir);
  const TCertificateSet Set = GenerateCertificates({"localhost"}, {"127.0.0.1"}, 30);
  std::ofstream(Dir / "cert.pem") << Set.CertPem;
  std::ofstream(Dir / "key.pem") << Set.KeyPem;
  std::ofstream(Dir / "ca.pem") << Set.CAPem;

  httplib::SSLServer Receiver((Dir / "cert.pem").c_str(), (Dir / "key.pem").c_str());
  std::atomic<int> Received{0};
  Receiver.Post("/hook", [&](const httplib::Request&, httplib::Response& ARes) {
    ++Received;
    ARes.set_content("ok", "text/plain");
  });
  // The port is taken before serving starts, and the loop waits until the server runs so that no
  // delivery comes too early.
  const int Port = Receiver.bind_to_any_port("127.0.0.1");
  std::thread Serving([&] { Receiver.listen_after_bind(); });
  while (!Receiver.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Trusting the receiver's CA delivers; the system store alone does not know it.
  for (const bool Trusted : {true, false}) {
    TOptions O;
    O.SeedDemoData = false;
    if (Trusted) O.NotificationCAFile = (Dir / "ca.pem").string();
    TSandbox S(O);
    S.Start();
    const auto C = VerifiedClient(S);
    auto R = C->Post("/v1/charge", {{"authorization", "Bearer " + S.IssueTokenForTests()}},
                     "{\"items\":[{\"name\":\"a\",\"value\":1}],\"metadata\":{"
                     "\"notification_url\":\"https://127.0.0.1:" +
                         std::to_string(Port) + "/hook\"}}",
                     "application/json");
    ASSERT_TRUE(R);
    ASSERT_EQ(R->status, 200) << R->body;
    ASSERT_TRUE(S.WaitForNotificationDeliveries(1, std::chrono::seconds(5)));
    const auto D = S.NotificationDeliveries().front();
    EXPECT_EQ(D.Status, Trusted ? 200 : 0) << D.Error;
  }
  EXPECT_EQ(Received, 1);
  Receiver.stop();
  Serving.join();
  std::filesystem::remove_all(Dir);
}

TEST(LoopbackUrls, OnlyLoopbackHttpIsAccepted) {
  struct TCase {
    const char* Url;
    const char* Connect;  // nullptr: refused
    int Port;
    const char* Path;
  };
  const TCase Cases[] = {
      {"http://127.0.0.1:8080/hook?x=1", "127.0.0.1", 8080, "/hook?x=1"},
      {"https://localhost/n", "127.0.0.1", 443, "/n"},
      {"http://LOCALHOST:9", "127.0.0.1", 9, "/"},
      {"http://[::1]:7000/a#frag", "::1", 7000, "/a"},
      {"http://127.0.0.1:8080?q", "127.0.0.1", 8080, "/?q"},
      {"http://example.com/hook", nullptr, 0, nullptr},
      {"http://127.0.0.1.example.com/", nullptr, 0, nullptr},
      {"http://localhost.example.com/", nullptr, 0, nullptr},
      {"http://user@127.0.0.1/", nullptr, 0, nullptr},
      {"http://127.0.0.1@example.com/", nullptr, 0, nullptr},
      {"http://127.0.0.2/", nullptr, 0, nullptr},
      {"http://0.0.0.0/", nullptr, 0, nullptr},
      {"http://2130706433/", nullptr, 0, nullptr},
      {"http://[::ffff:127.0.0.1]/", nullptr, 0, nullptr},
      {"ftp://127.0.0.1/", nullptr, 0, nullptr},
      {"http://127.0.0.1:0/", nullptr, 0, nullptr},
      {"http://127.0.0.1:65536/", nullptr, 0, nullptr},
      {"http://127.0.0.1:/", nullptr, 0, nullptr},
      {"http://127.0.0.1\\@example.com/", nullptr, 0, nullptr},
      {"http://127.0.0.1 /", nullptr, 0, nullptr},
      {"http://127.0.0.1:80\r\nHost: x/", nullptr, 0, nullptr},
  };
  for (const auto& C : Cases) {
    std::string Why;
    const auto Url = Detail::ParseLoopbackUrl(C.Url, &Why);
    if (!C.Connect) {
      EXPECT_FALSE(Url.has_value()) << C.Url;
      continue;
    }
    ASSERT_TRUE(Url.has_value()) << C.Url << ": " << Why;
    EXPECT_EQ(Url->ConnectHost, C.Connect) << C.Url;
    EXPECT_EQ(Url->Port, C.Port) << C.Url;
    EXPECT_EQ(Url->PathAndQuery, C.Path) << C.Url;
  }
}

}  // namespace PagvelaTest
