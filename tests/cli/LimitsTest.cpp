// What bounds a command: answers and request files nested past any real one
// end in a message, not a crash, and --timeout holds for the whole command.

#include "support/SmallStack.h"

#include <chrono>

#include "CliTestSupport.h"
#include "Commands.h"

using namespace PagvelaCliTest;

namespace {

std::string Nested(size_t ALevels) {
  return "{\"code\":200,\"data\":" + std::string(ALevels, '[') + std::string(ALevels, ']') + "}";
}

}  // namespace

TEST(CliReaders, DeepAnswersAreRefusedOnASmallStack) {
  const std::string Deep = Nested(100000);
  EXPECT_EQ(PagvelaTest::FailureOnSmallStack([&] { PagvelaCli::ReadEvents(Deep); }),
            "the answer holds no event list: nesting deeper than 512 levels");
  // Within the limit, an answer is read as before.
  const auto Events = PagvelaCli::ReadEvents(
      R"({"data":[{"id":3,"type":"charge","identifiers":{"charge_id":9},"status":{"current":"paid"}}]})");
  ASSERT_EQ(Events.size(), 1u);
  EXPECT_EQ(Events[0].ChargeId, 9);
  EXPECT_EQ(Events[0].Status, "paid");
}

TEST_F(CliTest, DeepAnswersAndRequestFilesEndInAMessage) {
  const std::string Deep = Nested(200000);
  struct TCase {
    std::string Path;
    std::vector<std::string> Args;
    std::string Said;
  };
  // The charge is read by the library's record reader, which has its own words.
  for (const auto& Case :
       {TCase{
            "notification/deep", {"notification", "get", "deep"}, "nesting deeper than 512 levels"},
        TCase{"charge/77", {"charge", "get", "77"}, "pagvela: "}}) {
    PagvelaSandbox::TFault Answer(PagvelaSandbox::TFaultKind::Status, 200, Deep);
    Answer.PathPrefix = Case.Path;
    Sandbox().InjectFault(Answer);
    const TResult R = Run(Case.Args);
    Sandbox().ClearFaults();
    EXPECT_EQ(R.Exit, 1) << Case.Path << "\n" << R.Err;
    EXPECT_NE(R.Err.find(Case.Said), std::string::npos) << R.Err;
  }

  const std::string Request = WriteTempFile("deep-request.json", Deep, 0600);
  const TResult R = Run({"charge", "issue-billet", "1", "--request", Request});
  EXPECT_EQ(R.Exit, 2) << R.Err;
  EXPECT_NE(R.Err.find("nesting deeper than 512 levels"), std::string::npos) << R.Err;
}

TEST_F(CliTest, TimeoutBoundsTheWholeCommand) {
  // Every attempt hangs: retried GETs would take three times the timeout.
  PagvelaSandbox::TFault Hang(PagvelaSandbox::TFaultKind::Hang);
  Hang.HangMillis = 8000;
  Hang.PathPrefix = "charge/1";
  Sandbox().InjectFault(Hang, 5);
  const auto Start = std::chrono::steady_clock::now();
  const TResult R = Run({"charge", "get", "1", "--timeout", "2"});
  const double Seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  Sandbox().ClearFaults();
  EXPECT_EQ(R.Exit, 3) << R.Err;
  EXPECT_LT(Seconds, 3.5) << R.Err;
}
