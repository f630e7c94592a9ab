#pragma once

// In-memory state of the sandbox API: charges, carnets with their parcel charges,
// and notifications. Every operation takes the raw path segments and body as sent
// and answers with the HTTP status and JSON body to send back, so the HTTP layer
// only routes. Not thread-safe: the server serialises calls.

#include "Answers.h"
#include "Random.h"
#include "Records.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace PagvelaSandbox::Detail {

// A notification to POST to a merchant's notification_url.
struct TOutgoingNotification {
  std::string Url, Token;
};

struct TStoreConfig {
  uint64_t Seed = 0;
  std::string BaseUrl;  // "https://127.0.0.1:<port>", prefix of billet links
  bool AllowPastDueDates = false;
};

// Where the store's side effects go, as they happen.
struct TStoreSinks {
  std::function<void(TOutgoingNotification)> Notify;
  std::function<void(const std::string&)> Log;
};

class TStore {
 public:
  TStore(TStoreConfig AConfig, TStoreSinks ASinks);

  TAnswer CreateCharge(std::string_view ABody);
  TAnswer PayCharge(std::string_view AId, std::string_view ABody);
  TAnswer GetCharge(std::string_view AId);
  TAnswer CancelCharge(std::string_view AId);
  TAnswer UpdateChargeMetadata(std::string_view AId, std::string_view ABody);
  TAnswer UpdateChargeBillet(std::string_view AId, std::string_view ABody);
  TAnswer ResendChargeBillet(std::string_view AId, std::string_view ABody);
  TAnswer AddChargeHistory(std::string_view AId, std::string_view ABody);
  TAnswer MarkChargePaid(std::string_view AId);
  bool MarkChargePaid(int64_t AChargeID);

  TAnswer CreateCarnet(std::string_view ABody);
  TAnswer GetCarnet(std::string_view AId);
  TAnswer CancelCarnet(std::string_view AId);
  TAnswer UpdateCarnetMetadata(std::string_view AId, std::string_view ABody);
  TAnswer UpdateParcel(std::string_view AId, std::string_view AParcel, std::string_view ABody);
  TAnswer CancelParcel(std::string_view AId, std::string_view AParcel);
  TAnswer ResendCarnet(std::string_view AId, std::string_view ABody);
  TAnswer ResendParcel(std::string_view AId, std::string_view AParcel, std::string_view ABody);
  TAnswer AddCarnetHistory(std::string_view AId, std::string_view ABody);

  TAnswer GetNotification(std::string_view AToken) const;

  // HTML pages behind the billet, carnet and cover links; nullopt when unknown.
  std::optional<std::string> BilletPage(std::string_view AChargeID) const;
  std::optional<std::string> CarnetPage(std::string_view ACarnetID, bool ACover) const;

  // A waiting charge, a paid one and a carnet, plus DefaultNotificationToken over them.
  void SeedDemoData(const std::string& ADefaultToken);

  size_t ChargeCount() const { return FCharges.size(); }
  size_t CarnetCount() const { return FCarnets.size(); }
  const std::vector<std::string>& NotificationTokens() const { return FTokenOrder; }

 private:
  TCharge& FindCharge(std::string_view AId);
  TCarnet& FindCarnet(std::string_view AId);
  TCharge& FindParcel(TCarnet& ACarnet, std::string_view AParcel);
  void Raise(std::vector<TEvent>& AStream, std::vector<TEvent> AEvents,
             const std::optional<std::string>& AUrl);
  TEvent NewEvent(std::string AType, int64_t AChargeID, int64_t ACarnetID, std::string AStatus);
  void RaiseChargeChange(TCharge& ACharge);
  void IssueBillet(TCharge& ACharge, int64_t ADueDays, std::vector<std::string> AInstructions);
  void CheckDueDate(int64_t ADays) const;
  void SetPaid(TCharge& ACharge);
  void CancelChargeCore(TCharge& ACharge, const char* AWhat);
  void RedateCore(TCharge& ACharge, std::string_view ABody);
  void UpdateCarnetStatusAfterParcelChange(TCarnet& ACarnet);
  std::string CarnetLink(int64_t ACarnetID) const;
  void AddNotification(const std::string& AToken, std::vector<TEvent> AEvents);

  TStoreConfig FConfig;
  TStoreSinks FSinks;
  TRandom FRandom;
  int64_t FNextChargeID, FNextCarnetID, FNextEventID = 1;
  TCharges FCharges;
  std::map<int64_t, TCarnet> FCarnets;
  std::map<std::string, std::vector<TEvent>, std::less<>> FNotifications;
  std::vector<std::string> FTokenOrder;
};

// The store behind the mutex that serialises every call into it.
struct TSharedStore {
  std::mutex Mutex;
  std::unique_ptr<TStore> Store;  // from the sandbox's start on
};

}  // namespace PagvelaSandbox::Detail
