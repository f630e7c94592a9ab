// The sandbox's request handling: any method, target, headers and body get an
// HTTP answer, with no crash, leak or UB. Input: one byte picks the method,
// then the target up to the first newline, then header lines up to an empty
// line, then the body.
#include <pagvela_sandbox/Sandbox.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

PagvelaSandbox::TSandbox& Sandbox() {
  static PagvelaSandbox::TSandbox* S = [] {
    PagvelaSandbox::TOptions O;
    O.Seed = 1;
    auto* Box = new PagvelaSandbox::TSandbox(O);
    Box->Start();
    return Box;
  }();
  return *S;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 1) return 0;
  static const char* Methods[] = {"GET", "POST", "PUT", "DELETE", "get", "PATCH"};
  const std::string Method = Methods[AData[0] % 6];
  std::string_view Rest(reinterpret_cast<const char*>(AData + 1), ASize - 1);

  const size_t TargetEnd = Rest.find('\n');
  std::string Target(Rest.substr(0, TargetEnd));
  Rest = TargetEnd == std::string_view::npos ? std::string_view{} : Rest.substr(TargetEnd + 1);

  auto& S = Sandbox();
  std::vector<std::pair<std::string, std::string>> Headers;
  static const std::string Token = S.IssueTokenForTests();
  // Most inputs carry a valid token so that they reach the store.
  if (AData[0] & 0x80) Headers.emplace_back("authorization", "Bearer " + Token);
  while (!Rest.empty()) {
    const size_t End = Rest.find('\n');
    const std::string_view Line = Rest.substr(0, End);
    Rest = End == std::string_view::npos ? std::string_view{} : Rest.substr(End + 1);
    if (Line.empty()) break;
    const size_t Colon = Line.find(':');
    if (Colon != std::string_view::npos)
      Headers.emplace_back(std::string(Line.substr(0, Colon)), std::string(Line.substr(Colon + 1)));
  }
  const auto Answer = S.HandleDirect(Method, Target, Headers, std::string(Rest));
  if (Answer.Status < 100 || Answer.Status > 599) std::abort();
  S.ClearJournal();
  return 0;
}
