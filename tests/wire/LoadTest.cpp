// 16 concurrent clients against the sandbox for a bounded time
// (PAGVELA_LOAD_SECONDS, default 30): no failed request, every created charge
// readable afterwards; and memory flat over PAGVELA_LOAD_READS (default
// 10,000) sequential reads.
#include <gtest/gtest.h>
#include <pagvela/PVCharge.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "WireFixture.h"

namespace PagvelaTest {
namespace {

class TLoadFixture : public TWireFixture {};

int FromEnvironment(const char* AName, int ADefault, int AMax) {
  const char* V = std::getenv(AName);
  const int N = V ? std::atoi(V) : ADefault;
  return N > 0 && N <= AMax ? N : ADefault;
}

long ResidentKb() {
  std::ifstream Status("/proc/self/status");
  std::string Line;
  while (std::getline(Status, Line))
    if (Line.rfind("VmRSS:", 0) == 0) return std::atol(Line.c_str() + 6);
  return 0;
}

std::unique_ptr<PVCharge::TPVCharge> SampleCharge(int AClient, int ANumber) {
  auto C = std::make_unique<PVCharge::TPVCharge>();
  auto Item = std::make_unique<PVCharge::TPVChargeItem>();
  Item->Amount = 1;
  Item->Name = "Item " + std::to_string(AClient) + "/" + std::to_string(ANumber);
  Item->Value = 1000 + ANumber;
  C->AddItem(std::move(Item));
  C->Metadata->custom_id = std::to_string(AClient) + "-" + std::to_string(ANumber);
  return C;
}

}  // namespace

// The library's operations only read the shared token and settings, so
// clients on several threads may share one authorization.
TEST_F(TLoadFixture, SixteenClientsLoseNothing) {
  Authorize();
  constexpr int Clients = 16;
  const auto Deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(FromEnvironment("PAGVELA_LOAD_SECONDS", 30, 120));
  std::atomic<int> Failures{0};
  std::mutex Guard;
  std::vector<std::pair<double, std::string>> Created;  // id, custom_id
  std::string FirstFailure;

  std::vector<std::thread> Threads;
  Threads.reserve(Clients);
  for (int Client = 0; Client < Clients; ++Client) {
    Threads.emplace_back([&, Client] {
      for (int N = 0; std::chrono::steady_clock::now() < Deadline && N < 100000; ++N) {
        try {
          const auto Charge = SampleCharge(Client, N);
          const auto Answer = Charge->CreateCharge();
          if (!Answer || Answer->code != 200) throw std::runtime_error("no creation answer");
          const auto Read = PVCharge::TPVCharge::GetCharge(Answer->data->charge_id);
          if (!Read || Read->data->custom_id != Charge->Metadata->custom_id)
            throw std::runtime_error("read back another charge");
          std::lock_guard<std::mutex> Lock(Guard);
          Created.emplace_back(Answer->data->charge_id, Charge->Metadata->custom_id);
        } catch (const std::exception& E) {
          std::lock_guard<std::mutex> Lock(Guard);
          if (Failures++ == 0) FirstFailure = E.what();
        }
      }
    });
  }
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Failures.load(), 0) << FirstFailure;
  ASSERT_GT(Created.size(), 0u);

  // Nothing lost: every created charge is there with its own reference.
  std::set<double> Ids;
  for (const auto& [Id, CustomId] : Created) {
    EXPECT_TRUE(Ids.insert(Id).second) << "id given twice: " << Id;
    const auto Read = PVCharge::TPVCharge::GetCharge(Id);
    ASSERT_TRUE(Read);
    EXPECT_EQ(Read->data->custom_id, CustomId);
  }
}

TEST_F(TLoadFixture, MemoryStaysFlatOverManyReads) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine; resident size says nothing";
#endif
  Authorize();
  const int Rounds = FromEnvironment("PAGVELA_LOAD_READS", 10000, 100000) / 1000;
  const std::string Path = "notification/" + std::string(PagvelaSandbox::DefaultNotificationToken);
  const auto Read = [&](int ACount) {
    for (int I = 0; I < ACount; ++I)
      PVRequest::PVSendRequest(Path, "", PVRequest::PVAuthToken.get(), "GET");
  };
  Read(1000);  // warm up caches, pools and the journal's first growth
  Sandbox().ClearJournal();
  const long Before = ResidentKb();
  for (int Round = 1; Round < Rounds; ++Round) {
    Read(1000);
    Sandbox().ClearJournal();  // the journal keeps what it is given, by design
  }
  const long After = ResidentKb();
  EXPECT_LT(After - Before, 8 * 1024)
      << "resident memory grew from " << Before << " kB to " << After << " kB";
}

}  // namespace PagvelaTest
