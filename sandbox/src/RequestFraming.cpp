#include "RequestFraming.h"

#include "Text.h"

#include <algorithm>

namespace PagvelaSandbox::Detail {
namespace {

constexpr size_t MaxChunkLine = 1024;
constexpr size_t MaxTrailer = 8192;

std::string_view TrimBlanks(std::string_view AText) {
  while (!AText.empty() && (AText.front() == ' ' || AText.front() == '\t')) AText.remove_prefix(1);
  while (!AText.empty() && (AText.back() == ' ' || AText.back() == '\t')) AText.remove_suffix(1);
  return AText;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void TRequestFramer::Reset() {
  *this = TRequestFramer(FMaxHead, FMaxBody);
}

TRequestFramer::TState TRequestFramer::Refuse(int AStatus) {
  FRefusal = AStatus;
  return FState = TState::Refused;
}

TRequestFramer::TState TRequestFramer::Scan(std::string_view AInput) {
  if (FState != TState::NeedMore) return FState;
  if (!HeadComplete() && (ScanHead(AInput) != TState::NeedMore || !HeadComplete())) return FState;
  switch (FBody) {
    case TBody::None:
      FLength = FHeadLength;
      return FState = TState::Complete;
    case TBody::Length:
      if (AInput.size() - FHeadLength < FContentLength) return FState;
      FLength = FHeadLength + static_cast<size_t>(FContentLength);
      return FState = TState::Complete;
    case TBody::Chunked:
      return ScanChunks(AInput);
  }
  return FState;
}

TRequestFramer::TState TRequestFramer::ScanHead(std::string_view AInput) {
  // The request line ends at the first LF, the head at the first line that is
  // "\r\n" alone: where cpp-httplib stops reading it.
  const size_t firstLf = AInput.find('\n');
  const size_t end = firstLf == std::string_view::npos
                         ? std::string_view::npos
                         : AInput.find("\n\r\n", std::max(firstLf, FScanned));
  if (end == std::string_view::npos) {
    FScanned = AInput.size() < 2 ? 0 : AInput.size() - 2;
    return AInput.size() > FMaxHead ? Refuse(431) : FState;
  }
  if (end + 3 > FMaxHead) return Refuse(431);

  bool hasLength = false, chunked = false, hasCoding = false;
  for (size_t pos = firstLf + 1; pos <= end;) {
    const size_t begin = pos;
    const size_t lf = AInput.find('\n', pos);
    std::string_view line = AInput.substr(pos, lf - pos);
    pos = lf + 1;
    // cpp-httplib passes over lines that do not end in CRLF; so does the framing.
    if (line.empty() || line.back() != '\r') continue;
    line.remove_suffix(1);
    if (line.front() == ' ' || line.front() == '\t') return Refuse(400);  // folded
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    if (name.empty() || name.back() == ' ' || name.back() == '\t') return Refuse(400);
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (EqualsNoCase(name, "Content-Length")) {
      if (value.empty() || value.size() > 18 ||
          !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Refuse(400);
      const uint64_t length = std::stoull(std::string(value));
      if (hasLength && length != FContentLength) return Refuse(400);
      hasLength = true;
      FContentLength = length;
    } else if (EqualsNoCase(name, "Transfer-Encoding")) {
      if (hasCoding) return Refuse(400);
      hasCoding = true;
      if (!EqualsNoCase(value, "chunked")) return Refuse(501);
      chunked = true;
    } else if (EqualsNoCase(name, "Expect")) {
      FExpectContinue = FExpectContinue || EqualsNoCase(value, "100-continue");
      FDroppedLines.emplace_back(begin, pos);
    } else if (EqualsNoCase(name, "Range")) {
      FDroppedLines.emplace_back(begin, pos);
    }
  }
  if (hasLength && chunked) return Refuse(400);
  FHeadLength = end + 3;
  FScanned = FHeadLength;
  if (chunked) {
    FBody = TBody::Chunked;
  } else if (hasLength && FContentLength > 0) {
    if (FContentLength > FMaxBody) return Refuse(413);
    FBody = TBody::Length;
  }
  return FState;
}

TRequestFramer::TState TRequestFramer::ScanChunks(std::string_view AInput) {
  for (;;) {
    // Framing costs bytes too: a body of tiny chunks is bounded on the wire as well.
    if (FScanned - FHeadLength > 2 * FMaxBody + MaxChunkLine) return Refuse(413);
    switch (FChunk) {
      case TChunk::Size: {
        const size_t lf = AInput.find('\n', FScanned);
        if (lf == std::string_view::npos)
          return AInput.size() - FScanned > MaxChunkLine ? Refuse(400) : FState;
        std::string_view line = AInput.substr(FScanned, lf - FScanned);
        if (line.size() > MaxChunkLine) return Refuse(400);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        uint64_t size = 0;
        size_t digits = 0;
        for (; digits < line.size() && HexValue(line[digits]) >= 0; ++digits) {
          size = size * 16 + static_cast<uint64_t>(HexValue(line[digits]));
          if (size > FMaxBody) return Refuse(413);
        }
        const std::string_view rest = TrimBlanks(line.substr(digits));
        if (digits == 0 || (!rest.empty() && rest.front() != ';')) return Refuse(400);
        FScanned = lf + 1;
        if (size == 0) {
          FChunk = TChunk::Trailer;
          FChunkLeft = 0;
          break;
        }
        FDecoded += size;
        if (FDecoded > FMaxBody) return Refuse(413);
        FChunkLeft = size;
        FChunk = TChunk::Data;
        break;
      }
      case TChunk::Data: {
        const size_t take =
            static_cast<size_t>(std::min<uint64_t>(AInput.size() - FScanned, FChunkLeft));
        FScanned += take;
        FChunkLeft -= take;
        if (FChunkLeft > 0) return FState;
        FChunk = TChunk::DataEnd;
        break;
      }
      case TChunk::DataEnd:
        if (AInput.size() - FScanned < 2) return FState;
        if (AInput.substr(FScanned, 2) != "\r\n") return Refuse(400);
        FScanned += 2;
        FChunk = TChunk::Size;
        break;
      case TChunk::Trailer: {
        // Trailer lines up to an empty one; FChunkLeft counts their bytes.
        const size_t lf = AInput.find('\n', FScanned);
        if (lf == std::string_view::npos)
          return FChunkLeft + AInput.size() - FScanned > MaxTrailer ? Refuse(400) : FState;
        const std::string_view line = AInput.substr(FScanned, lf + 1 - FScanned);
        FScanned = lf + 1;
        if (line == "\r\n") {
          FLength = FScanned;
          return FState = TState::Complete;
        }
        FChunkLeft += line.size();
        if (FChunkLeft > MaxTrailer) return Refuse(400);
        break;
      }
    }
  }
}

std::string TRequestFramer::TakeEngineRequest(std::string& AInput) const {
  if (FDroppedLines.empty() && FLength == AInput.size()) return std::exchange(AInput, {});
  std::string out;
  out.reserve(FLength);
  size_t pos = 0;
  for (const auto& [begin, end] : FDroppedLines) {
    out.append(AInput, pos, begin - pos);
    pos = end;
  }
  out.append(AInput, pos, FLength - pos);
  // What follows is another request, pipelined; a large buffer is not kept for it.
  AInput = AInput.substr(FLength);
  return out;
}

}  // namespace PagvelaSandbox::Detail
