// Notification lookup: the token's path segment, the records and how an
// answer is read.
#include <gtest/gtest.h>
#include <pagvela/PVNotification.h>
#include <pagvela/PVRequest.h>

#include <functional>
#include <string>

#include "PVOperations.h"
#include "support/FailureOf.h"

using PVLib::EPVException;
using PVNotification::TDataClass;
using PVNotification::TPVNotificationResult;

namespace {

using PagvelaTest::FailureOf;

}  // namespace

// NotificationPath percent-encodes the token so that it stays one path segment: '/', '?', '#',
// '%', blanks, control bytes and a NUL (kept by the explicit length) are encoded, and so is an
// all-dot "." or ".." segment, but "..." and unreserved characters are not. Non-ASCII text is
// encoded byte by byte with uppercase hex, as "ã" becomes %C3%A3. An empty token gives a trailing
// slash.
TEST(NotificationPath, TokenIsOneEncodedSegment) {
  struct TCase {
    std::string Token;
    std::string Path;
  };
  const TCase Cases[] = {
      {"", "notification/"},
      {"3f2a-9B0c-11ee", "notification/3f2a-9B0c-11ee"},
      {"a_b.c~d", "notification/a_b.c~d"},
      {"a/b", "notification/a%2Fb"},
      {"..", "notification/%2E%2E"},
      {".", "notification/%2E"},
      {"...", "notification/..."},
      {"../charge/1", "notification/..%2Fcharge%2F1"},
      {" tok en ", "notification/%20tok%20en%20"},  // not trimmed
      {"a?b#c%d", "notification/a%3Fb%23c%25d"},
      {"s\xC3\xA3o", "notification/s%C3%A3o"},
      {std::string("a\0b", 3), "notification/a%00b"},
      {"\r\n", "notification/%0D%0A"},
  };
  // The token is streamed after the check so that a failed case names its input.
  for (const TCase& C : Cases)
    EXPECT_EQ(PVNotification::Detail::NotificationPath(C.Token), C.Path) << C.Token;
}

// A new event already owns its identifiers and status records, so both are written as nested
// objects; a created_at of 0 is written as 1899-12-30, and an empty list is written as [] rather
// than null.
TEST(NotificationRecords, WriteTheirKeysInFieldOrder) {
  TDataClass Event;
  ASSERT_NE(Event.identifiers, nullptr);
  ASSERT_NE(Event.status, nullptr);
  EXPECT_EQ(Event.ToJsonString(),
            R"({"created_at":"1899-12-30T00:00:00.000Z","id":0,"identifiers":{"charge_id":0},)"
            R"("status":{"current":""},"type":""})");

  TPVNotificationResult Result;
  EXPECT_TRUE(Result.data.empty());
  EXPECT_EQ(Result.ToJsonString(), R"({"code":0,"data":[]})");
}

// custom_id and status.previous do not appear in the written event above, so they are read here as
// unknown keys and skipped without a failure.
TEST(NotificationReading, EventsKeepTheirOrderAndFields) {
  const auto Result = TPVNotificationResult::FromJsonString(
      R"({"code":200,"data":[)"
      R"({"id":1,"type":"charge","custom_id":null,"status":{"current":"new","previous":null},)"
      R"("identifiers":{"charge_id":1002},"created_at":"2016-05-19T15:18:24.000Z"},)"
      R"({"id":2,"type":"carnet_charge","status":{"current":"waiting"},)"
      R"("identifiers":{"charge_id":1003}},)"
      R"({"id":3,"type":"carnet","status":{"current":"paid"},"identifiers":{"charge_id":1004}}]})");
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(Result->code, 200);
  ASSERT_EQ(Result->data.size(), 3u);
  // Ids are kept as doubles so that they compare directly with the record's numeric fields.
  const struct {
    double Id;
    const char* Type;
    double ChargeId;
    const char* Status;
  } Expected[] = {{1, "charge", 1002, "new"},
                  {2, "carnet_charge", 1003, "waiting"},
                  {3, "carnet", 1004, "paid"}};
  for (size_t I = 0; I < 3; ++I) {
    const TDataClass& E = *Result->data[I];
    EXPECT_EQ(E.id, Expected[I].Id);
    EXPECT_EQ(E.type, Expected[I].Type);
    ASSERT_NE(E.identifiers, nullptr);
    EXPECT_EQ(E.identifiers->charge_id, Expected[I].ChargeId);
    ASSERT_NE(E.status, nullptr);
    EXPECT_EQ(E.status->current, Expected[I].Status);
  }
  // Only the first event carries created_at; its blank-separated text is read as that moment in
  // UTC.
  EXPECT_EQ(Result->data[0]->created_at, PVLib::EncodeDateTime(2016, 5, 19, 15, 18, 24));
}

TEST(NotificationReading, MissingOrNullParts) {
  // No data at all and an empty list both give no events.
  for (const char* Answer : {R"({"code":200})", R"({"code":200,"data":[]})"}) {
    const auto Result = TPVNotificationResult::FromJsonString(Answer);
    ASSERT_NE(Result, nullptr) << Answer;
    EXPECT_TRUE(Result->data.empty()) << Answer;
  }

  // The first event has no identifiers key; the second has identifiers and status set to null.
  const auto Result =
      TPVNotificationResult::FromJsonString(R"({"data":[{"id":1,"status":{"current":"new"}},)"
                                            R"({"id":2,"identifiers":null,"status":null}]})");
  ASSERT_NE(Result, nullptr);
  ASSERT_EQ(Result->data.size(), 2u);
  // A missing key keeps the empty record the event was made with ...
  ASSERT_NE(Result->data[0]->identifiers, nullptr);
  EXPECT_EQ(Result->data[0]->identifiers->charge_id, 0);
  // ... while null leaves nothing.
  EXPECT_EQ(Result->data[1]->identifiers, nullptr);
  EXPECT_EQ(Result->data[1]->status, nullptr);
}

// Empty, blank or "null" text gives no result rather than a failure; a list, or an object cut off
// before it ends, throws.
TEST(NotificationReading, AnswersThatAreNoObject) {
  for (const char* Answer : {"", "  ", "null"})
    EXPECT_EQ(TPVNotificationResult::FromJsonString(Answer), nullptr) << '"' << Answer << '"';
  for (const char* Answer : {"[]", R"([{"code":200}])", R"({"code":200,"data":[)"})
    EXPECT_EQ(FailureOf([&] { TPVNotificationResult::FromJsonString(Answer); }),
              "The input value is not a valid Object")
        << Answer;
  // A malformed member stops the reading.
  EXPECT_NE(FailureOf([] { TPVNotificationResult::FromJsonString(R"({"data":"x"})"); }),
            "<no failure>");
}

// The global token is moved out so the call sees none, and it is put back before any check runs,
// so later tests still find it.
TEST(NotificationGet, WithoutATokenFailsUnderItsLabel) {
  auto Saved = std::move(PVRequest::PVAuthToken);
  // The message carries the operation's "NotificationGet Error: " prefix ahead of the token
  // check's own text.
  const std::string Message = FailureOf([] { PVNotification::PVNotificationGet("abc"); });
  PVRequest::PVAuthToken = std::move(Saved);
  EXPECT_EQ(Message,
            "NotificationGet Error: Access Token is nil! Get Access Token before make request!");
}
