#pragma once

// Finds where one request ends in the bytes of a connection before anything
// reads it: the head up to its empty line, then the body by its Content-Length
// or its chunks. A head or body past its limit is refused as soon as that shows,
// and so is framing that cpp-httplib could read otherwise (two lengths, a length
// and chunks, an unknown transfer coding): a worker then only ever gets one
// whole request of bounded size.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace PagvelaSandbox::Detail {

class TRequestFramer {
 public:
  enum class TState { NeedMore, Complete, Refused };

  TRequestFramer(size_t AMaxHead, size_t AMaxBody) : FMaxHead(AMaxHead), FMaxBody(AMaxBody) {}

  // AInput: every byte received since the request's first, more on each call.
  TState Scan(std::string_view AInput);
  void Reset();

  bool HeadComplete() const { return FHeadLength != 0; }
  // The head asks for "100 Continue" before its body, which has not all come.
  bool AwaitsContinue() const { return FExpectContinue && FState == TState::NeedMore; }
  size_t HeadLength() const { return FHeadLength; }
  size_t Length() const { return FLength; }       // once Complete
  int RefusalStatus() const { return FRefusal; }  // once Refused: 400, 413, 431 or 501

  // Once Complete: takes the request out of AInput, leaving what follows it,
  // and returns it as cpp-httplib is to read it: the head without its Range and
  // Expect lines (the sandbox serves no ranges and has sent any 100 itself),
  // then the body as sent.
  std::string TakeEngineRequest(std::string& AInput) const;

 private:
  enum class TBody { None, Length, Chunked };
  enum class TChunk { Size, Data, DataEnd, Trailer };

  TState Refuse(int AStatus);
  TState ScanHead(std::string_view AInput);
  TState ScanChunks(std::string_view AInput);

  size_t FMaxHead, FMaxBody;
  TState FState = TState::NeedMore;
  size_t FScanned = 0;  // where the next look starts
  size_t FHeadLength = 0, FLength = 0;
  int FRefusal = 0;
  TBody FBody = TBody::None;
  uint64_t FContentLength = 0;
  bool FExpectContinue = false;
  std::vector<std::pair<size_t, size_t>> FDroppedLines;  // [begin, end) within the head
  TChunk FChunk = TChunk::Size;
  uint64_t FChunkLeft = 0, FDecoded = 0;
};

}  // namespace PagvelaSandbox::Detail
