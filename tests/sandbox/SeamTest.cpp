// What the sandbox relies on in the cpp-httplib it is linked with, beyond its
// documented API (see HttplibSeam.cpp): one request read from the bytes given
// and no further, its body read and capped by the sandbox, the answer written
// back. A new cpp-httplib that behaves otherwise fails here first.

#include "Gzip.h"
#include "HttplibSeam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace PagvelaSandbox::Detail;

namespace PagvelaTest {
namespace {

// The body cap handed to the engine. The gzip case below inflates to MaxBody + 1 = 65 zero bytes,
// one past it, which must be refused with 413 even though the compressed bytes on the wire are far
// fewer.
constexpr size_t MaxBody = 64;

// Stands in for a connection. Read hands out the request bytes from FPos and returns 0 once they
// run out, and Write appends everything to Answer, so a test sees exactly what the engine read and
// wrote.
class TMemoryExchange final : public IExchange {
 public:
  explicit TMemoryExchange(std::string ARequest) : FRequest(std::move(ARequest)) {}
  ssize_t Read(char* APtr, size_t ASize) override {
    // Once FPos reaches the end of the request, N is 0, and memcpy with a count of 0 copies
    // nothing.
    const size_t N = std::min(ASize, FRequest.size() - FPos);
    std::memcpy(APtr, FRequest.data() + FPos, N);
    FPos += N;
    // Each read that finds nothing left is counted, so the fixture can see whether the engine kept
    // asking for bytes past the request.
    ReadsAtEnd += N == 0;
    return static_cast<ssize_t>(N);
  }
  ssize_t Write(const char* APtr, size_t ASize) override {
    Answer.append(APtr, ASize);
    return static_cast<ssize_t>(ASize);
  }
  // Writes are always accepted, so an answer is never held back for lack of room.
  bool CanWrite() const override { return true; }
  void RemoteAddress(std::string& AIp, int& APort) const override {
    AIp = "127.0.0.1";
    APort = 40000;
  }
  void LocalAddress(std::string& AIp, int& APort) const override {
    AIp = "127.0.0.1";
    APort = 443;
  }

  std::string Answer;
  int ReadsAtEnd = 0;

 private:
  std::string FRequest;
  size_t FPos = 0;
};

class THttplibSeamFixture : public ::testing::Test {
 protected:
  // The handler counts its calls, keeps the body it was given and echoes the method and target. A
  // test can then tell which request reached it and in what form.
  THttplibSeamFixture()
      : Engine(
            [this](const httplib::Request& AReq, httplib::Response& ARes) {
              ++Calls;
              Body = AReq.body;
              ARes.set_content("seen " + AReq.method + " " + AReq.target, "text/plain");
            },
            MaxBody, 5) {}

  // The answer to ARequest, and whether the connection may carry another.
  std::pair<std::string, bool> Serve(const std::string& ARequest) {
    TMemoryExchange Exchange(ARequest);
    // Keep is the engine's verdict on whether this connection could carry another request.
    const bool Keep = Engine.Serve(Exchange, false);
    // One read that hits the end is allowed. More than one means the engine went on reading after
    // it already had everything.
    EXPECT_LE(Exchange.ReadsAtEnd, 1) << "read on past the end: " << ARequest.substr(0, 80);
    return {Exchange.Answer, Keep};
  }

  THttpEngine Engine;
  int Calls = 0;
  std::string Body;
};

// The text up to the first CRLF. If there is none, find returns npos and substr yields the whole
// answer.
std::string StatusLine(const std::string& AAnswer) {
  return AAnswer.substr(0, AAnswer.find("\r\n"));
}

}  // namespace

TEST_F(THttplibSeamFixture, OneRequestFromTheBytesGivenIsAnsweredThroughTheHandler) {
  // Bytes of a second request follow the first. The answer must echo /a?b=1 and never /next, so
  // the engine consumed one request only.
  const auto [Answer, Keep] = Serve("GET /a?b=1 HTTP/1.1\r\nHost: x\r\n\r\nGET /next HTTP/1.1\r\n");
  EXPECT_EQ(StatusLine(Answer), "HTTP/1.1 200 OK");
  EXPECT_NE(Answer.find("\r\n\r\nseen GET /a?b=1"), std::string::npos) << Answer;
  EXPECT_EQ(Answer.find("/next"), std::string::npos) << "one request only";
  EXPECT_TRUE(Keep);
  // Connection: close turns Keep off. Calls reaches 2 because both requests were served.
  EXPECT_FALSE(Serve("GET / HTTP/1.1\r\nConnection: close\r\n\r\n").second);
  EXPECT_EQ(Calls, 2);
}

TEST_F(THttplibSeamFixture, BodiesReachTheHandlerDecodedAndCapped) {
  const std::string Post = "POST /p HTTP/1.1\r\nHost: x\r\n";
  // Compressed, these zeros are small enough to get past the body cap; inflated, they are 65
  // bytes.
  const std::string Zeros = GzipOfZeros(MaxBody + 1);
  const struct {
    const char* Name;
    std::string Request;
    const char* StatusLine;
    std::string Body;  // as the handler saw it
  } Cases[] = {
      {"by length", Post + "Content-Length: 4\r\n\r\n{\"\"}", "HTTP/1.1 200 OK", "{\"\"}"},
      {"chunked", Post + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n1\r\nc\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK", "abc"},
      {"gzip",
       Post + "Content-Encoding: gzip\r\nContent-Length: " +
           std::to_string(GzipCompress("hello").size()) + "\r\n\r\n" + GzipCompress("hello"),
       "HTTP/1.1 200 OK", "hello"},
      {"past the cap once decoded",
       Post + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(Zeros.size()) +
           "\r\n\r\n" + Zeros,
       "HTTP/1.1 413 Payload Too Large", ""},
      {"shorter than declared", Post + "Content-Length: 10\r\n\r\nabc", "HTTP/1.1 400 Bad Request",
       ""},
  };
  for (const auto& C : Cases) {
    Calls = 0;
    Body.clear();
    const std::string Answer = Serve(C.Request).first;
    EXPECT_EQ(StatusLine(Answer), C.StatusLine) << C.Name;
    EXPECT_EQ(Body, C.Body) << C.Name;
    // Only cases that expect a body reach the handler. Refused requests, the 413 and the short
    // body, never call it.
    EXPECT_EQ(Calls, C.Body.empty() ? 0 : 1) << C.Name;
    // Refusals from the engine carry the JSON content type like the sandbox's own answers.
    if (Answer.rfind("HTTP/1.1 4", 0) == 0) {
      EXPECT_NE(Answer.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos)
          << C.Name;
    }
  }
}

}  // namespace PagvelaTest
