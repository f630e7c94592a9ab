#pragma once

// What each request gets: faults first, then /v1/authorize, the token check,
// the store's operations, and the pages behind billet and carnet links. Every
// request is journaled and logged.

#include <pagvela_sandbox/Sandbox.h>

#include "Faults.h"
#include "Journal.h"
#include "Log.h"
#include "Store.h"
#include "Tokens.h"

#include <httplib.h>

#include <string>
#include <vector>

namespace PagvelaSandbox::Detail {

class TRouter {
 public:
  // ABaseUrl: "https://127.0.0.1:<port>".
  TRouter(const TOptions& AOptions, std::string ABaseUrl, TSharedStore& AStore, TTokens& ATokens,
          TFaults& AFaults, TJournal& AJournal, TLog& ALog)
      : FOptions(AOptions),
        FBaseUrl(std::move(ABaseUrl)),
        FStore(AStore),
        FTokens(ATokens),
        FFaults(AFaults),
        FJournal(AJournal),
        FLog(ALog) {}

  void Handle(const httplib::Request& AReq, httplib::Response& ARes);

 private:
  // Each returns the status answered, 0 when the connection was dropped.
  int HandleCore(const httplib::Request& AReq, httplib::Response& ARes);
  int Authorize(const httplib::Request& AReq, httplib::Response& ARes);
  int RouteApi(const httplib::Request& AReq, httplib::Response& ARes,
               const std::vector<std::string>& ASeg);
  int ServePage(const httplib::Request& AReq, httplib::Response& ARes,
                const std::vector<std::string>& ASeg);

  const TOptions& FOptions;
  const std::string FBaseUrl;
  TSharedStore& FStore;
  TTokens& FTokens;
  TFaults& FFaults;
  TJournal& FJournal;
  TLog& FLog;
};

}  // namespace PagvelaSandbox::Detail
