// What reading an answer may build: a small text of many empty objects or
// strings, within the answer cap, is refused before it builds many times its
// size in records. Peak memory is read in a child process, where no other
// test's allocations count.
#include <gtest/gtest.h>
#include <pagvela/PVCarnet.h>
#include <pagvela/PVLib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/FailureOf.h"

namespace {

constexpr size_t AnswerCap = 16u << 20;  // the default MaxResponseBytes

// {"code":200,"data":{"<AList>":[<AItem>,<AItem>,...]}} of about AnswerCap bytes.
std::string AnswerOf(const std::string& AList, const std::string& AItem) {
  std::string Text = R"({"code":200,"data":{")" + AList + R"(":[)";
  Text.reserve(AnswerCap + 64);
  while (Text.size() + AItem.size() + 8 < AnswerCap) Text += AItem + ",";
  return Text + AItem + "]}}";
}

// The failure AAction gives in a child, and how far the child's peak resident
// memory grew while it ran, in MiB.
struct TChildRun {
  std::string Failure;
  long PeakGrowthMiB = -1;
};

TChildRun RunInChild(const std::function<std::string()>& AAction) {
  int Pipe[2];
  if (pipe(Pipe) != 0) return {"<no pipe>"};
  const pid_t Child = fork();
  if (Child == 0) {
    close(Pipe[0]);
    rusage Before{}, After{};
    getrusage(RUSAGE_SELF, &Before);
    const std::string Failure = AAction();
    getrusage(RUSAGE_SELF, &After);
    const std::string Out =
        std::to_string((After.ru_maxrss - Before.ru_maxrss) / 1024) + "\n" + Failure;
    (void)!write(Pipe[1], Out.data(), Out.size());
    _exit(0);
  }
  close(Pipe[1]);
  std::string In;
  char Buf[4096];
  for (ssize_t N; (N = read(Pipe[0], Buf, sizeof Buf)) > 0;) In.append(Buf, static_cast<size_t>(N));
  close(Pipe[0]);
  int Status = 0;
  waitpid(Child, &Status, 0);
  const size_t Eol = In.find('\n');
  if (Eol == std::string::npos) return {"<child died>"};
  return {In.substr(Eol + 1), std::stol(In.substr(0, Eol))};
}

bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

}  // namespace

TEST(ReadBudget, ManySmallValuesAreRefusedWithinBoundedMemory) {
  const std::string TooLarge =
      "The input value is too large to read: it would build more than 128 MiB of records";
  const struct {
    const char* Name;
    std::function<std::string()> Read;
    std::string Failure;
  } Cases[] = {
      {"empty records in a list",
       [] {
         const std::string Text = AnswerOf("charges", "{}");
         return PagvelaTest::FailureOf([&] { PVCarnet::TPVCarneDetail::FromJsonString(Text); });
       },
       TooLarge},
      {"empty records through the helper",
       [] {
         const std::string Text = AnswerOf("charges", "{}");
         return PagvelaTest::FailureOf(
             [&] { PVLib::PVJsonToObject<PVCarnet::TPVCarneDetail>(Text); });
       },
       TooLarge},
      // A null costs a list slot only: read, within the same bound.
      {"nulls in a list",
       [] {
         const std::string Text = AnswerOf("charges", "null");
         return PagvelaTest::FailureOf([&] { PVCarnet::TPVCarneDetail::FromJsonString(Text); });
       },
       "<no failure>"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TChildRun Run = RunInChild(C.Read);
    EXPECT_EQ(Run.Failure, C.Failure);
    // The text, the parser's copy of it and the budget: well under 256 MiB.
    if (!UnderAddressSanitizer()) {
      EXPECT_LT(Run.PeakGrowthMiB, 256);
    }
  }
}

TEST(ReadBudget, AnAnswerOfRealSizeIsRead) {
  std::string Text = R"({"code":200,"data":{"carnet_id":7,"charges":[)";
  for (int I = 0; I < 2000; ++I)
    Text += std::string(I ? "," : "") + R"({"charge_id":)" + std::to_string(I) +
            R"(,"status":"waiting","url":"https://example.com/)" + std::string(200, 'x') + R"("})";
  Text += "]}}";
  const auto Detail = PVCarnet::TPVCarneDetail::FromJsonString(Text);
  ASSERT_TRUE(Detail && Detail->data);
  EXPECT_EQ(Detail->data->charges.size(), 2000u);
}
