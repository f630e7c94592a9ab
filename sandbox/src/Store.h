#pragma once

// In-memory state of the sandbox API: charges, carnets with their parcel charges,
// and notifications. Every operation takes the raw path segments and body as sent
// and answers with the HTTP status and JSON body to send back, so the HTTP layer
// only routes. Not thread-safe: the server serialises calls.

#include "Util.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace PagvelaSandbox::Detail {

struct TAnswer {
  int Status = 200;
  std::string Body;  // JSON
};

// A notification to POST to a merchant's notification_url.
struct TOutgoingNotification {
  std::string Url, Token;
};

struct TStoreConfig {
  uint64_t Seed = 0;
  std::string BaseUrl;  // "https://127.0.0.1:<port>", prefix of billet links
  bool AllowPastDueDates = false;
};

// Flat error body {"code":..,"error":..,"error_description":..}.
std::string FlatError(int ACode, std::string_view AError, std::string_view ADescription);
// Nested 500 body {"code":500,"error":..,"error_description":{"message":..,"property":..}}.
std::string NestedError(std::string_view AError, std::string_view AMessage,
                        std::string_view AProperty);

class TStore {
 public:
  explicit TStore(TStoreConfig AConfig);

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
  std::vector<TOutgoingNotification> TakeOutgoing();
  std::vector<std::string> TakeLogLines();

  struct TEvent {
    int64_t Id = 0;
    std::string CreatedAt, Type, Status;
    int64_t ChargeID = 0, CarnetID = 0;
  };
  struct THistory {
    std::string CreatedAt, Message;
  };
  struct TItem {
    std::string Name;
    int64_t Amount = 1, Value = 0;
  };
  struct TAddress {
    std::string City, Complement, Neighborhood, Number, State, Street, Zipcode;
  };
  struct TCustomer {
    std::string Name, Cpf, Cnpj, CorporateName, Email, PhoneNumber, Birth;
    std::optional<TAddress> Address;
  };
  struct TBillet {
    std::string Barcode, ExpireAt, Link, CreatedAt;
    std::vector<std::string> Instructions;
  };
  struct TCharge {
    int64_t ID = 0;
    std::string CreatedAt, Status;
    std::vector<TItem> Items;
    int64_t Total = 0, PaidValue = 0;
    std::optional<std::string> CustomID, NotificationUrl;
    std::optional<TCustomer> Customer;
    std::optional<TBillet> Billet;
    std::vector<THistory> History;
    std::vector<TEvent> Events;  // standalone charges only; parcels report to their carnet
    int64_t CarnetID = 0;        // 0 for a standalone charge
    int Parcel = 0;
  };
  struct TCarnet {
    int64_t ID = 0;
    std::string CreatedAt, Status;
    std::optional<std::string> CustomID, NotificationUrl;
    int Repeats = 0;
    bool SplitItems = false;
    int64_t Value = 0;
    std::vector<int64_t> ChargeIDs;  // by parcel
    std::vector<THistory> History;
    std::vector<TEvent> Events;
    TCustomer Customer;
  };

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
  std::string ChargeDetailJson(const TCharge& ACharge) const;
  std::string ParcelLink(const TCharge& ACharge) const;

  TStoreConfig FConfig;
  TRandom FRandom;
  int64_t FNextChargeID, FNextCarnetID, FNextEventID = 1;
  std::map<int64_t, TCharge> FCharges;
  std::map<int64_t, TCarnet> FCarnets;
  std::map<std::string, std::vector<TEvent>, std::less<>> FNotifications;
  std::vector<std::string> FTokenOrder;
  std::vector<TOutgoingNotification> FOutgoing;
  std::vector<std::string> FLogLines;
};

}  // namespace PagvelaSandbox::Detail
