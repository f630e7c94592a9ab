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

constexpr size_t MaxBody = 64;

class TMemoryExchange final : public IExchange {
 public:
  explicit TMemoryExchange(std::string ARequest) : FRequest(std::move(ARequest)) {}
  ssize_t Read(char* APtr, size_t ASize) override {
    const size_t n = std::min(ASize, FRequest.size() - FPos);
    std::memcpy(APtr, FRequest.data() + FPos, n);
    FPos += n;
    ReadsAtEnd += n == 0;
    return static_cast<ssize_t>(n);
  }
  ssize_t Write(const char* APtr, size_t ASize) override {
    Answer.append(APtr, ASize);
    return static_cast<ssize_t>(ASize);
  }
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
    TMemoryExchange exchange(ARequest);
    const bool keep = Engine.Serve(exchange, false);
    EXPECT_LE(exchange.ReadsAtEnd, 1) << "read on past the end: " << ARequest.substr(0, 80);
    return {exchange.Answer, keep};
  }

  THttpEngine Engine;
  int Calls = 0;
  std::string Body;
};

std::string StatusLine(const std::string& AAnswer) {
  return AAnswer.substr(0, AAnswer.find("\r\n"));
}

}  // namespace

TEST_F(THttplibSeamFixture, OneRequestFromTheBytesGivenIsAnsweredThroughTheHandler) {
  const auto [answer, keep] = Serve("GET /a?b=1 HTTP/1.1\r\nHost: x\r\n\r\nGET /next HTTP/1.1\r\n");
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find("\r\n\r\nseen GET /a?b=1"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("/next"), std::string::npos) << "one request only";
  EXPECT_TRUE(keep);
  EXPECT_FALSE(Serve("GET / HTTP/1.1\r\nConnection: close\r\n\r\n").second);
  EXPECT_EQ(Calls, 2);
}

TEST_F(THttplibSeamFixture, BodiesReachTheHandlerDecodedAndCapped) {
  const std::string post = "POST /p HTTP/1.1\r\nHost: x\r\n";
  const std::string zeros = GzipOfZeros(MaxBody + 1);
  const struct {
    const char* Name;
    std::string Request;
    const char* StatusLine;
    std::string Body;  // as the handler saw it
  } cases[] = {
      {"by length", post + "Content-Length: 4\r\n\r\n{\"\"}", "HTTP/1.1 200 OK", "{\"\"}"},
      {"chunked", post + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n1\r\nc\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK", "abc"},
      {"gzip",
       post + "Content-Encoding: gzip\r\nContent-Length: " +
           std::to_string(GzipCompress("hello").size()) + "\r\n\r\n" + GzipCompress("hello"),
       "HTTP/1.1 200 OK", "hello"},
      {"past the cap once decoded",
       post + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(zeros.size()) +
           "\r\n\r\n" + zeros,
       "HTTP/1.1 413 Payload Too Large", ""},
      {"shorter than declared", post + "Content-Length: 10\r\n\r\nabc", "HTTP/1.1 400 Bad Request",
       ""},
  };
  for (const auto& c : cases) {
    Calls = 0;
    Body.clear();
    const std::string answer = Serve(c.Request).first;
    EXPECT_EQ(StatusLine(answer), c.StatusLine) << c.Name;
    EXPECT_EQ(Body, c.Body) << c.Name;
    EXPECT_EQ(Calls, c.Body.empty() ? 0 : 1) << c.Name;
    if (answer.rfind("HTTP/1.1 4", 0) == 0) {
      EXPECT_NE(answer.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos)
          << c.Name;
    }
  }
}

}  // namespace PagvelaTest
