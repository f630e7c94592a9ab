/*
 * Frames one HTTP request out of a connection buffer that grows between calls. Scan is called with
 * the whole buffer each time and resumes from FScanned instead of rereading it. ScanHead finds the
 * end of the head, checks Content-Length and Transfer-Encoding, notes Expect and Range lines to
 * drop, and picks the body kind. Scan then completes at once, waits for Content-Length bytes, or
 * hands off to ScanChunks, a resumable state machine over size lines, data, CRLF and trailer.
 * Refuse latches a status, and Scan returns that state unchanged from then on.
 */
#include "RequestFraming.h"

#include "Text.h"

#include <algorithm>

namespace PagvelaSandbox::Detail {
namespace {

// Bounds one chunk-size line with its extensions and CR, and is also the slack in the wire bound
// on a chunked body.
constexpr size_t MaxChunkLine = 1024;
constexpr size_t MaxTrailer = 8192;

std::string_view TrimBlanks(std::string_view AText) {
  while (!AText.empty() && (AText.front() == ' ' || AText.front() == '\t')) AText.remove_prefix(1);
  while (!AText.empty() && (AText.back() == ' ' || AText.back() == '\t')) AText.remove_suffix(1);
  return AText;
}

// Returns -1 for a non-hex character, which ends the digit loop in ScanChunks.
int HexValue(char AChar) {
  if (AChar >= '0' && AChar <= '9') return AChar - '0';
  if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
  if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
  return -1;
}

}  // namespace

// Rebuilds the framer from its two limits alone, so the head, body, chunk, Expect and dropped-line
// state all return to their defaults.
void TRequestFramer::Reset() {
  *this = TRequestFramer(FMaxHead, FMaxBody);
}

TRequestFramer::TState TRequestFramer::Refuse(int AStatus) {
  FRefusal = AStatus;
  return FState = TState::Refused;
}

TRequestFramer::TState TRequestFramer::Scan(std::string_view AInput) {
  if (FState != TState::NeedMore) return FState;
  // The head is scanned once. ScanHead returns NeedMore both when the empty line is missing and
  // when the head is done, so HeadComplete tells the two apart.
  if (!HeadComplete() && (ScanHead(AInput) != TState::NeedMore || !HeadComplete())) return FState;
  switch (FBody) {
    case TBody::None:
      FLength = FHeadLength;
      return FState = TState::Complete;
    case TBody::Length:
      // Waits until the buffer holds the whole body. For example, a head of 100, a length of 20
      // and 115 buffered bytes gives 15 < 20, so NeedMore. Bytes past the body stay for the next
      // request.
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
  const size_t FirstLf = AInput.find('\n');
  // End is the LF that closes the last header line, and the head is End + 3 bytes. For "GET /
  // HTTP/1.1\r\n\r\n", FirstLf is 15, End is 15 and the head length is 18.
  const size_t End = FirstLf == std::string_view::npos
                         ? std::string_view::npos
                         : AInput.find("\n\r\n", std::max(FirstLf, FScanned));
  if (End == std::string_view::npos) {
    // The next look starts two bytes back, so a "\n\r\n" split across two reads is still found.
    FScanned = AInput.size() < 2 ? 0 : AInput.size() - 2;
    return AInput.size() > FMaxHead ? Refuse(431) : FState;
  }
  // A head that has been found must still fit in FMaxHead, counting its empty line.
  if (End + 3 > FMaxHead) return Refuse(431);

  bool HasLength = false, Chunked = false, HasCoding = false;
  // Every LF found here lies at or before End, because End is itself an LF. Line is never empty
  // after the CR is removed, because a lone "\r\n" line before End would have been found as the
  // end.
  for (size_t Pos = FirstLf + 1; Pos <= End;) {
    const size_t Begin = Pos;
    const size_t Lf = AInput.find('\n', Pos);
    std::string_view Line = AInput.substr(Pos, Lf - Pos);
    Pos = Lf + 1;
    // cpp-httplib passes over lines that do not end in CRLF; so does the framing.
    if (Line.empty() || Line.back() != '\r') continue;
    Line.remove_suffix(1);
    if (Line.front() == ' ' || Line.front() == '\t') return Refuse(400);  // folded
    const size_t Colon = Line.find(':');
    if (Colon == std::string_view::npos) continue;
    const std::string_view Name = Line.substr(0, Colon);
    if (Name.empty() || Name.back() == ' ' || Name.back() == '\t') return Refuse(400);
    const std::string_view Value = TrimBlanks(Line.substr(Colon + 1));
    if (EqualsNoCase(Name, "Content-Length")) {
      // At most 18 digits keeps the value below 10^18, so stoull cannot overflow.
      if (Value.empty() || Value.size() > 18 ||
          !std::all_of(Value.begin(), Value.end(), [](char C) { return C >= '0' && C <= '9'; }))
        return Refuse(400);
      const uint64_t Length = std::stoull(std::string(Value));
      // A repeated Content-Length is accepted only with the same value.
      if (HasLength && Length != FContentLength) return Refuse(400);
      HasLength = true;
      FContentLength = Length;
    } else if (EqualsNoCase(Name, "Transfer-Encoding")) {
      // A second Transfer-Encoding line is refused even if it repeats the value. Any value other
      // than "chunked" alone, such as "gzip, chunked", gets 501.
      if (HasCoding) return Refuse(400);
      HasCoding = true;
      if (!EqualsNoCase(Value, "chunked")) return Refuse(501);
      Chunked = true;
    } else if (EqualsNoCase(Name, "Expect")) {
      FExpectContinue = FExpectContinue || EqualsNoCase(Value, "100-continue");
      // The range [Begin, Pos) includes the line's LF.
      FDroppedLines.emplace_back(Begin, Pos);
    } else if (EqualsNoCase(Name, "Range")) {
      FDroppedLines.emplace_back(Begin, Pos);
    }
  }
  if (HasLength && Chunked) return Refuse(400);
  FHeadLength = End + 3;
  // The body starts here, and ScanChunks starts here too.
  FScanned = FHeadLength;
  if (Chunked) {
    FBody = TBody::Chunked;
  } else if (HasLength && FContentLength > 0) {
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
        const size_t Lf = AInput.find('\n', FScanned);
        if (Lf == std::string_view::npos)
          return AInput.size() - FScanned > MaxChunkLine ? Refuse(400) : FState;
        std::string_view Line = AInput.substr(FScanned, Lf - FScanned);
        if (Line.size() > MaxChunkLine) return Refuse(400);
        if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
        uint64_t Size = 0;
        size_t Digits = 0;
        // Size is checked after each digit, so a long run of digits stops at the first one that
        // takes Size past FMaxBody.
        for (; Digits < Line.size() && HexValue(Line[Digits]) >= 0; ++Digits) {
          Size = Size * 16 + static_cast<uint64_t>(HexValue(Line[Digits]));
          if (Size > FMaxBody) return Refuse(413);
        }
        const std::string_view Rest = TrimBlanks(Line.substr(Digits));
        // After the digits, only blanks or an extension starting with ';' may follow. The
        // extension itself is not read.
        if (Digits == 0 || (!Rest.empty() && Rest.front() != ';')) return Refuse(400);
        FScanned = Lf + 1;
        // A zero-size chunk ends the data, and FChunkLeft is reused to count trailer bytes.
        if (Size == 0) {
          FChunk = TChunk::Trailer;
          FChunkLeft = 0;
          break;
        }
        // FDecoded is the body without framing, capped at FMaxBody across all chunks.
        FDecoded += Size;
        if (FDecoded > FMaxBody) return Refuse(413);
        FChunkLeft = Size;
        FChunk = TChunk::Data;
        break;
      }
      case TChunk::Data: {
        // Takes whatever part of the chunk has arrived, and the next call goes on from there.
        const size_t Take =
            static_cast<size_t>(std::min<uint64_t>(AInput.size() - FScanned, FChunkLeft));
        FScanned += Take;
        FChunkLeft -= Take;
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
        const size_t Lf = AInput.find('\n', FScanned);
        if (Lf == std::string_view::npos)
          return FChunkLeft + AInput.size() - FScanned > MaxTrailer ? Refuse(400) : FState;
        const std::string_view Line = AInput.substr(FScanned, Lf + 1 - FScanned);
        FScanned = Lf + 1;
        // Only an exact "\r\n" ends the trailer, and FLength includes the trailer.
        if (Line == "\r\n") {
          FLength = FScanned;
          return FState = TState::Complete;
        }
        FChunkLeft += Line.size();
        if (FChunkLeft > MaxTrailer) return Refuse(400);
        break;
      }
    }
  }
}

std::string TRequestFramer::TakeEngineRequest(std::string& AInput) const {
  // When there is nothing to drop and the buffer holds exactly this request, the whole string is
  // moved out.
  if (FDroppedLines.empty() && FLength == AInput.size()) return std::exchange(AInput, {});
  std::string Out;
  Out.reserve(FLength);
  size_t Pos = 0;
  // The dropped ranges were recorded in head order, so copying the gaps between them keeps every
  // other byte in place.
  for (const auto& [Begin, End] : FDroppedLines) {
    Out.append(AInput, Pos, Begin - Pos);
    Pos = End;
  }
  Out.append(AInput, Pos, FLength - Pos);
  // What follows is another request, pipelined; a large buffer is not kept for it.
  AInput = AInput.substr(FLength);
  return Out;
}

}  // namespace PagvelaSandbox::Detail
