// Notifications: events behind tokens, the seeded token, and POSTs to loopback
// notification URLs.

#include "SandboxTestSupport.h"
#include "support/NotificationReceiver.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using namespace PagvelaSandbox;

namespace PagvelaTest {
namespace {

struct TEventView {
  int64_t Id, ChargeID;
  std::string Type, Status;
};

class TNotificationFixture : public TSandboxFixture {
 protected:
  std::vector<TEventView> Events(const std::string& AToken) {
    const TReply r = Call("GET", "/v1/notification/" + AToken);
    EXPECT_EQ(r.Status, 200) << r.Body;
    std::vector<TEventView> out;
    auto doc = Json(r.Body);
    if (!doc.IsObject() || !doc.HasMember("data")) return out;
    EXPECT_EQ(doc["code"].GetInt(), 200);
    for (const auto& e : doc["data"].GetArray()) {
      std::vector<std::string> keys;
      for (const auto& m : e.GetObject()) keys.emplace_back(m.name.GetString());
      EXPECT_EQ(keys,
                (std::vector<std::string>{"created_at", "id", "identifiers", "status", "type"}));
      const auto& ids = e["identifiers"];
      out.push_back({e["id"].GetInt64(),
                     ids.HasMember("charge_id") ? ids["charge_id"].GetInt64() : 0, Str(e["type"]),
                     Str(e["status"]["current"])});
    }
    return out;
  }
};

class TSeededNotificationFixture : public TNotificationFixture {
 protected:
  TOptions Options() override {
    TOptions o = TSandboxFixture::Options();
    o.SeedDemoData = true;
    return o;
  }
};

}  // namespace

TEST_F(TSeededNotificationFixture, DefaultTokenCoversChargesAndTheCarnet) {
  const auto events = Events(DefaultNotificationToken);
  ASSERT_FALSE(events.empty());
  std::set<std::string> types;
  for (size_t i = 0; i < events.size(); ++i) {
    types.insert(events[i].Type);
    if (i > 0) {
      EXPECT_GT(events[i].Id, events[i - 1].Id);
    }
  }
  EXPECT_EQ(types, (std::set<std::string>{"carnet", "carnet_charge", "charge"}));

  // What the demo does with each event must work: charges have a billet barcode,
  // carnet charges a parcel billet.
  std::set<std::string> statuses;
  for (const auto& e : events) {
    if (e.Type == "carnet") continue;
    const TReply r = Call("GET", "/v1/charge/" + std::to_string(e.ChargeID));
    ASSERT_EQ(r.Status, 200) << r.Body;
    auto doc = Json(r.Body);
    const char* key = e.Type == "charge" ? "banking_billet" : "carnet";
    ASSERT_TRUE(doc["data"]["payment"].IsObject()) << e.ChargeID;
    EXPECT_TRUE(doc["data"]["payment"][key]["barcode"].IsString()) << e.ChargeID;
    if (e.Type == "charge") statuses.insert(e.Status);
  }
  EXPECT_TRUE(statuses.count("waiting") && statuses.count("paid"));
  EXPECT_EQ(Sandbox->ChargeCount(), 5u);
  EXPECT_EQ(Sandbox->CarnetCount(), 1u);
}

TEST_F(TNotificationFixture, ChargeChangesArePostedToALoopbackReceiver) {
  TNotificationReceiver receiver;
  const int64_t id =
      CreateCharge("{\"custom_id\":\"n1\",\"notification_url\":\"" + receiver.Url() + "\"}");
  const std::string path = "/v1/charge/" + std::to_string(id);
  ASSERT_EQ(Call("POST", path + "/pay", PayBody(Person(), DaysFromToday(3))).Status, 200);
  ASSERT_EQ(Call("PUT", path + "/billet", "{\"expire_at\":\"" + DaysFromToday(9) + "\"}").Status,
            200);
  ASSERT_EQ(Call("POST", path + "/history", "{\"description\":\"no status change\"}").Status, 200);
  ASSERT_TRUE(Sandbox->MarkChargePaid(id));
  ASSERT_TRUE(Sandbox->WaitForNotificationDeliveries(4, std::chrono::seconds(5)));

  const auto deliveries = Sandbox->NotificationDeliveries();
  ASSERT_EQ(deliveries.size(), 4u);
  const auto received = receiver.Received();
  ASSERT_EQ(received.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(deliveries[i].Status, 200) << deliveries[i].Error;
    EXPECT_EQ(received[i].Body, "notification=" + deliveries[i].Token);
    EXPECT_EQ(received[i].ContentType, "application/x-www-form-urlencoded");
  }
  // The last token lists the whole history of the charge, in order.
  const auto events = Events(deliveries.back().Token);
  ASSERT_EQ(events.size(), 4u);
  const std::vector<std::string> expected = {"new", "waiting", "waiting", "paid"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(events[i].Type, "charge");
    EXPECT_EQ(events[i].ChargeID, id);
    EXPECT_EQ(events[i].Status, expected[i]);
  }
  // An earlier token still answers with the events up to its change.
  EXPECT_EQ(Events(deliveries.front().Token).size(), 1u);
}

TEST_F(TNotificationFixture, CarnetChangesUseTheCarnetUrlAndTypes) {
  TNotificationReceiver receiver;
  const TReply created = Call("POST", "/v1/carnet",
                              "{\"items\":[{\"amount\":1,\"name\":\"X\",\"value\":900}],"
                              "\"customer\":{\"cpf\":\"52998224725\","
                              "\"name\":\"A\"},\"expire_at\":\"" +
                                  DaysFromToday(4) +
                                  "\",\"repeats\":2,\"metadata\":{"
                                  "\"custom_id\":\"c\",\"notification_url\":\"" +
                                  receiver.Url() + "\"}}");
  ASSERT_EQ(created.Status, 200) << created.Body;
  const int64_t carnetID = Json(created.Body)["data"]["carnet_id"].GetInt64();
  ASSERT_EQ(Call("PUT", "/v1/carnet/" + std::to_string(carnetID) + "/parcel/2/cancel", "").Status,
            200);
  ASSERT_TRUE(Sandbox->WaitForNotificationDeliveries(2, std::chrono::seconds(5)));
  const auto deliveries = Sandbox->NotificationDeliveries();
  const auto events = Events(deliveries.back().Token);
  std::vector<std::string> seen;
  for (const auto& e : events) seen.push_back(e.Type + ":" + e.Status);
  EXPECT_EQ(seen, (std::vector<std::string>{"carnet:active", "carnet_charge:waiting",
                                            "carnet_charge:waiting", "carnet_charge:canceled"}));
  EXPECT_EQ(receiver.Received().size(), 2u);
}

TEST_F(TNotificationFixture, OnlyLoopbackUrlsAreEverContacted) {
  TNotificationReceiver receiver;
  const std::string elsewhere[] = {
      "http://example.invalid/hook",
      "http://127.0.0.2:1/hook",
      "http://127.0.0.1@example.invalid/hook",
      "ftp://127.0.0.1/hook",
  };
  for (const auto& url : elsewhere) {
    const TReply r =
        Call("POST", "/v1/charge",
             "{\"items\":[{\"name\":\"x\",\"value\":1}],\"metadata\":{\"notification_url\":\"" +
                 url + "\"}}");
    if (url.rfind("ftp", 0) == 0) {
      EXPECT_EQ(r.Status, 400) << "not even stored";
      continue;
    }
    EXPECT_EQ(r.Status, 200) << r.Body;
  }
  ASSERT_TRUE(Sandbox->WaitForNotificationDeliveries(3, std::chrono::seconds(5)));
  for (const auto& d : Sandbox->NotificationDeliveries()) {
    EXPECT_EQ(d.Status, 0) << d.Url;
    EXPECT_EQ(d.Error.rfind("not sent:", 0), 0u) << d.Url << ": " << d.Error;
  }
  EXPECT_TRUE(receiver.Received().empty());
}

TEST_F(TNotificationFixture, UnknownTokensAreRefused) {
  CreateCharge();
  const std::string known = Sandbox->NotificationTokens().back();
  EXPECT_EQ(Events(known).size(), 1u);
  const std::vector<std::string> tokens = {"00000000-0000-4000-8000-000000000000",
                                           "",
                                           known.substr(1),
                                           "a%2Fb",
                                           "..",
                                           "%2E%2E",
                                           known + "%20"};
  for (const std::string& token : tokens) {
    const TReply r = Call("GET", "/v1/notification/" + token);
    EXPECT_EQ(Refusal(r), "Notificação não encontrada.") << token;
  }
}

TEST(HttpsNotifications, ReceiverCertificateIsVerifiedAgainstTheConfiguredCa) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("pagvela-https-receiver-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const TCertificateSet set = GenerateCertificates({"localhost"}, {"127.0.0.1"}, 30);
  std::ofstream(dir / "cert.pem") << set.CertPem;
  std::ofstream(dir / "key.pem") << set.KeyPem;
  std::ofstream(dir / "ca.pem") << set.CAPem;

  httplib::SSLServer receiver((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
  std::atomic<int> received{0};
  receiver.Post("/hook", [&](const httplib::Request&, httplib::Response& ARes) {
    ++received;
    ARes.set_content("ok", "text/plain");
  });
  const int port = receiver.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { receiver.listen_after_bind(); });
  while (!receiver.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Trusting the receiver's CA delivers; the system store alone does not know it.
  for (const bool trusted : {true, false}) {
    TOptions o;
    o.SeedDemoData = false;
    if (trusted) o.NotificationCAFile = (dir / "ca.pem").string();
    TSandbox s(o);
    s.Start();
    httplib::SSLClient c("127.0.0.1", s.Port());
    c.set_ca_cert_path(s.CAFile().c_str());
    c.enable_server_certificate_verification(true);
    auto r = c.Post("/v1/charge", {{"authorization", "Bearer " + s.IssueTokenForTests()}},
                    "{\"items\":[{\"name\":\"a\",\"value\":1}],\"metadata\":{"
                    "\"notification_url\":\"https://127.0.0.1:" +
                        std::to_string(port) + "/hook\"}}",
                    "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    ASSERT_TRUE(s.WaitForNotificationDeliveries(1, std::chrono::seconds(5)));
    const auto d = s.NotificationDeliveries().front();
    EXPECT_EQ(d.Status, trusted ? 200 : 0) << d.Error;
  }
  EXPECT_EQ(received, 1);
  receiver.stop();
  serving.join();
  std::filesystem::remove_all(dir);
}

}  // namespace PagvelaTest
