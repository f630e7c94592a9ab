// Where a request ends in the bytes of a connection, and which heads and
// bodies are refused before anything reads them.

#include "RequestFraming.h"

#include <gtest/gtest.h>

#include <string>

using namespace PagvelaSandbox::Detail;
using TState = TRequestFramer::TState;

namespace PagvelaTest {
namespace {

// Small caps let short inputs cross them: 256 bytes of head and 16 of body.
constexpr size_t MaxHead = 256, MaxBody = 16;

struct TFramed {
  TState State;
  size_t Length;  // Complete: the request's bytes
  int Status;     // Refused
};

// A new framer for each input, so every case is one scan from nothing.
TFramed Frame(const std::string& AInput) {
  TRequestFramer Framer(MaxHead, MaxBody);
  const TState State = Framer.Scan(AInput);
  return {State, Framer.Length(), Framer.RefusalStatus()};
}

const std::string Post = "POST /v1/charge HTTP/1.1\r\nHost: a\r\n";

}  // namespace

// Length is where the first request ends, and any bytes after it are left for the next request.
// Worked: "GET / HTTP/1.1\r\n\r\n" is 18 bytes, and "Host: a\r\n" adds 9, for 27. "Content-Length:
// 5\r\n" plus the blank line is 21, plus 5 of body is 26. With chunks, the 28-byte
// Transfer-Encoding line plus the blank line is 30, and the chunked body with its trailer is 25.
// On the bare LF line, 18 + 2 = 20 ends the head with no body, so "hello" is left over.
TEST(RequestFraming, FindsTheEndOfEachRequest) {
  const struct {
    const char* Name;
    std::string Input;
    size_t Length;  // 0: more is needed
  } Cases[] = {
      {"head only", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", 27},
      {"no header at all", "GET / HTTP/1.1\r\n\r\n", 18},
      {"the next request stays", "GET / HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n", 18},
      {"body by length", Post + "Content-Length: 5\r\n\r\nhello", Post.size() + 26},
      {"length zero", Post + "Content-Length: 0\r\n\r\nGET", Post.size() + 21},
      {"body cut short", Post + "Content-Length: 5\r\n\r\nhel", 0},
      {"chunks, extension and trailer",
       Post + "Transfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n0\r\nT: v\r\n\r\nGET",
       Post.size() + 30 + 25},
      {"chunks without the last", Post + "Transfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n", 0},
      // cpp-httplib passes over a line without CR, so it declares nothing.
      {"length on a bare LF line", Post + "Content-Length: 5\n\r\nhello", Post.size() + 20},
      {"head cut short", "GET / HTTP/1.1\r\nHost: a\r\n", 0},
  };
  for (const auto& C : Cases) {
    const TFramed Framed = Frame(C.Input);
    EXPECT_EQ(Framed.State, C.Length ? TState::Complete : TState::NeedMore) << C.Name;
    EXPECT_EQ(Framed.Length, C.Length) << C.Name;
  }
}

// Refusals come as soon as the bytes show them. 413 is for a body past the cap: chunk 0x10 fills
// all 16 bytes, and the next chunk size goes past it before any of its data arrives. 431 is for a
// head past its cap, even an unfinished one. 400 is for malformed framing, and 501 for a transfer
// coding the framer does not know.
TEST(RequestFraming, RefusesAsSoonAsARequestCannotBeRead) {
  const std::string Chunked = Post + "Transfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* Name;
    std::string Input;
    int Status;
  } Cases[] = {
      {"declared length past the cap", Post + "Content-Length: 17\r\n\r\n", 413},
      {"chunks past the cap, before their data",
       Chunked + "10\r\n" + std::string(16, 'x') + "\r\n1\r\n", 413},
      {"one huge chunk", Chunked + "ffffffffffffffffffff\r\n", 413},
      {"head past its cap", "GET /" + std::string(300, 'a'), 431},
      {"complete head past its cap", "GET /" + std::string(300, 'a') + " HTTP/1.1\r\n\r\n", 431},
      {"length and chunks", Post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"two lengths", Post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
      {"signed length", Post + "Content-Length: +5\r\n\r\n", 400},
      {"encoded length", Post + "Content-Length: %35\r\n\r\n", 400},
      {"unknown coding", Post + "Transfer-Encoding: gzip\r\n\r\n", 501},
      {"two codings", Post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       400},
      {"space before the colon", Post + "Content-Length : 5\r\n\r\n", 400},
      {"folded line", Post + "X-A: 1\r\n Content-Length: 5\r\n\r\n", 400},
      {"chunk size not hex", Chunked + "x5\r\n", 400},
      {"chunk size with 0x", Chunked + "0x5\r\nhello\r\n", 400},
      {"chunk data too long", Chunked + "2\r\nabc\r\n", 400},
      {"chunk size line without end", Chunked + "1" + std::string(1100, ' '), 400},
  };
  for (const auto& C : Cases) {
    const TFramed Framed = Frame(C.Input);
    EXPECT_EQ(Framed.State, TState::Refused) << C.Name;
    EXPECT_EQ(Framed.Status, C.Status) << C.Name;
  }
}

// One framer rescans a growing prefix. Every proper prefix needs more, and the full input
// completes at its whole length: chunks 3 and A (hex for 10) make 13 body bytes, under the cap.
// Reset lets the same framer take a new request.
TEST(RequestFraming, ByteByByteComesToTheSameEnd) {
  const std::string Request = Post +
                              "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nA\r\n0123456789\r\n"
                              "0\r\n\r\n";
  TRequestFramer Framer(MaxHead, MaxBody);
  for (size_t N = 1; N < Request.size(); ++N) {
    ASSERT_EQ(Framer.Scan(std::string_view(Request).substr(0, N)), TState::NeedMore) << N;
  }
  EXPECT_EQ(Framer.Scan(Request), TState::Complete);
  EXPECT_EQ(Framer.Length(), Request.size());
  Framer.Reset();
  EXPECT_EQ(Framer.Scan("GET / HTTP/1.1\r\n\r\n"), TState::Complete) << "ready for the next";
}

// While the body is missing, Expect: 100-continue makes AwaitsContinue true, and it turns false
// once the two bytes arrive. HeadLength counts the head as received. TakeEngineRequest returns the
// request without its Range and Expect lines and removes its bytes from Input, leaving the next
// request.
TEST(RequestFraming, TheEngineSeesNoRangeOrExpectAndNoContinueIsOwedOnceTheBodyCame) {
  const std::string Head = Post +
                           "Range: bytes=0-1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n"
                           "X-After: 1\r\n\r\n";
  TRequestFramer Framer(MaxHead, MaxBody);
  EXPECT_EQ(Framer.Scan(Head), TState::NeedMore);
  EXPECT_TRUE(Framer.AwaitsContinue());
  EXPECT_EQ(Framer.Scan(Head + "{}"), TState::Complete);
  EXPECT_FALSE(Framer.AwaitsContinue());
  EXPECT_EQ(Framer.HeadLength(), Head.size());
  std::string Input = Head + "{}GET / HTTP/1.1\r\n\r\n";
  EXPECT_EQ(Framer.TakeEngineRequest(Input), Post + "Content-Length: 2\r\nX-After: 1\r\n\r\n{}");
  EXPECT_EQ(Input, "GET / HTTP/1.1\r\n\r\n") << "the next request stays";
}

}  // namespace PagvelaTest
