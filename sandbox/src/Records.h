/*
 * Holds the plain records the sandbox keeps for charges, carnets, their histories and notification
 * events. Charges live in a map keyed by ID. A carnet lists its parcel charges by ID, and each
 * parcel points back through CarnetID and Parcel.
 */
#pragma once

// What the sandbox keeps of charges, carnets and their notifications.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace PagvelaSandbox::Detail {

// A notification event. ChargeID or CarnetID names the record it belongs to.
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
  // Value is in cents, the unit in which totals are printed.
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
  // Total and PaidValue are in cents.
  int64_t Total = 0, PaidValue = 0;
  // Unset rather than empty when absent, so JSON can write null.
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
  // Indexed by parcel order. Each ID must be a key in TCharges.
  std::vector<int64_t> ChargeIDs;  // by parcel
  std::vector<THistory> History;
  std::vector<TEvent> Events;
  TCustomer Customer;
};

using TCharges = std::map<int64_t, TCharge>;

}  // namespace PagvelaSandbox::Detail
