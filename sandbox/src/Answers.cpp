/*
 * Builds the sandbox's JSON answer bodies by chaining calls on a TObjectWriter inside JsonObject.
 * Success answers put code 200 beside a "data" object, and the error helpers build flat or nested
 * error bodies. Fail throws a TApiError with status 400 instead of returning a body. Private
 * helpers write the shared pieces, such as history lines, items, addresses, events, parcels,
 * payers and payments, so the public answers reuse them. Every writer here emits its keys in
 * alphabetical order, and a new key keeps that order.
 */
#include "Answers.h"

#include "JsonWriter.h"

namespace PagvelaSandbox::Detail {
namespace {

// {"code":200,"data":{...}} with AData writing the members of data.
template <class F>
std::string Success(F&& AData) {
  // AData receives the writer of the "data" object, so a caller adds only the inner members.
  return JsonObject([&](TObjectWriter& O) { O.Number("code", 200).Object("data", AData); });
}

void History(TObjectWriter& AWriter, const THistory& AHistory) {
  AWriter.Text("created_at", AHistory.CreatedAt).Text("message", AHistory.Message);
}

void Item(TObjectWriter& AWriter, const TItem& AItem) {
  AWriter.Number("amount", AItem.Amount).Text("name", AItem.Name).Number("value", AItem.Value);
}

void Address(TObjectWriter& AWriter, const TAddress& AAddress) {
  AWriter.Text("city", AAddress.City)
      .Text("complement", AAddress.Complement)
      .Text("neighborhood", AAddress.Neighborhood)
      .Text("number", AAddress.Number)
      .Text("state", AAddress.State)
      .Text("street", AAddress.Street)
      .Text("zipcode", AAddress.Zipcode);
}

void Event(TObjectWriter& AWriter, const TEvent& AEvent) {
  AWriter.Text("created_at", AEvent.CreatedAt)
      .Number("id", AEvent.Id)
      .Object("identifiers",
              [&](TObjectWriter& Ids) {
                // A zero id is left out. An event of a charge carries only charge_id, and an event
                // with both ids zero writes an empty identifiers object.
                if (AEvent.CarnetID != 0) Ids.Number("carnet_id", AEvent.CarnetID);
                if (AEvent.ChargeID != 0) Ids.Number("charge_id", AEvent.ChargeID);
              })
      .Object("status", [&](TObjectWriter& S) { S.Text("current", AEvent.Status); })
      .Text("type", AEvent.Type);
}

// A parcel in a carnet's list. The creation answer holds the parcel number as
// text and adds the parcel's value; the lookup holds the number as a number.
enum class TParcelForm { Creation, Lookup };

void Parcels(TObjectWriter& AWriter, const TCarnet& ACarnet, const TCharges& ACharges,
             TParcelForm AForm) {
  // One object is written per id in ChargeIDs, in that order. Each id must be in ACharges, since
  // at() throws std::out_of_range otherwise, and each such charge must have its Billet set.
  AWriter.Objects("charges", ACarnet.ChargeIDs, [&](TObjectWriter& P, int64_t AId) {
    const TCharge& C = ACharges.at(AId);
    P.Text("barcode", C.Billet->Barcode)
        .Number("charge_id", C.ID)
        .Text("expire_at", C.Billet->ExpireAt);
    if (AForm == TParcelForm::Creation) {
      // The same parcel is written as "3" in the creation form and as 3 in the lookup form.
      P.Text("parcel", std::to_string(C.Parcel));
    } else {
      P.Number("parcel", C.Parcel);
    }
    P.Text("status", C.Status).Text("url", C.Billet->Link);
    // Only the creation form carries the parcel's value, taken from the charge's Total.
    if (AForm == TParcelForm::Creation) P.Number("value", C.Total);
  });
}

// A parcel's payer carries the address, a charge's the e-mail.
void Customer(TObjectWriter& AWriter, const TCustomer& ACustomer, bool AParcel) {
  // The address key is written for a parcel's payer only, and is null when the payer has none.
  if (AParcel) {
    AWriter.ObjectOrNull("address", ACustomer.Address.has_value(),
                         [&](TObjectWriter& A) { Address(A, *ACustomer.Address); });
  }
  AWriter.NonEmptyOrNull("cpf", ACustomer.Cpf);
  if (!AParcel) AWriter.NonEmptyOrNull("email", ACustomer.Email);
  // When Cnpj is empty the juridical_person key is omitted altogether rather than written as null.
  if (!ACustomer.Cnpj.empty()) {
    AWriter.Object("juridical_person", [&](TObjectWriter& J) {
      J.Text("cnpj", ACustomer.Cnpj).Text("corporate_name", ACustomer.CorporateName);
    });
  }
  AWriter.Text("name", ACustomer.Name).NonEmptyOrNull("phone_number", ACustomer.PhoneNumber);
}

// A parcel's billet is a carnet payment, with its parcel number and an "url".
void Payment(TObjectWriter& AWriter, const TCharge& ACharge, bool AParcel) {
  // The same string names the nested payment object and fills the "method" member, so the two
  // always agree.
  const char* Method = AParcel ? "carnet" : "banking_billet";
  AWriter
      .Object(
          Method,
          [&](TObjectWriter& B) {
            B.Text("barcode", ACharge.Billet->Barcode).Text("expire_at", ACharge.Billet->ExpireAt);
            if (AParcel) {
              // A parcel's billet writes its link under "url" together with the parcel number,
              // while a charge's billet writes it under "link".
              B.Number("parcel", ACharge.Parcel).Text("url", ACharge.Billet->Link);
            } else {
              B.Text("link", ACharge.Billet->Link);
            }
          })
      .Text("created_at", ACharge.Billet->CreatedAt)
      .Text("method", Method);
}

}  // namespace

// The arguments are swapped when stored: AError becomes the error and ADescription the
// description. The status is always 400.
void Fail(std::string_view ADescription, std::string_view AError) {
  throw TApiError{400, std::string(AError), std::string(ADescription)};
}

// ACode is written into the body only. The HTTP status that carries the body is set elsewhere.
std::string FlatError(int ACode, std::string_view AError, std::string_view ADescription) {
  return JsonObject([&](TObjectWriter& O) {
    O.Number("code", ACode).Text("error", AError).Text("error_description", ADescription);
  });
}

// The body's code is always 500, and the description is an object holding message and property
// rather than text.
std::string NestedError(std::string_view AError, std::string_view AMessage,
                        std::string_view AProperty) {
  return JsonObject([&](TObjectWriter& O) {
    O.Number("code", 500).Text("error", AError).Object("error_description", [&](TObjectWriter& D) {
      D.Text("message", AMessage).Text("property", AProperty);
    });
  });
}

// Any status without a case, such as 499, gives nullptr, so a caller must handle the null itself.
const char* ReasonPhrase(int AStatus) {
  switch (AStatus) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 418:
      return "I'm a teapot";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return nullptr;
  }
}

std::string CodeOk() {
  return JsonObject([](TObjectWriter& O) { O.Number("code", 200); });
}

// CountAnswer("total", 3) gives code 200 with a data object holding the single member total set to
// 3.
std::string CountAnswer(const char* AKey, int64_t ACount) {
  return Success([&](TObjectWriter& Data) { Data.Number(AKey, ACount); });
}

std::string AccessTokenAnswer(std::string_view AToken, int64_t AExpireAt, int ALifetimeSeconds,
                              std::string_view ARefreshToken) {
  return JsonObject([&](TObjectWriter& O) {
    // expire_at is written as the decimal text of the number, so 1700000000 becomes "1700000000",
    // while expires_in stays a number.
    O.Text("access_token", AToken)
        .Text("expire_at", std::to_string(AExpireAt))
        .Number("expires_in", ALifetimeSeconds)
        .Text("refresh_token", ARefreshToken)
        .Text("token_type", "Bearer");
  });
}

std::string ChargeCreatedAnswer(const TCharge& ACharge) {
  return Success([&](TObjectWriter& O) {
    O.Number("charge_id", ACharge.ID)
        .Text("created_at", ACharge.CreatedAt)
        .Text("status", ACharge.Status)
        .Number("total", ACharge.Total);
  });
}

// ACharge.Billet must be set, since it is dereferenced without a check.
std::string BilletIssuedAnswer(const TCharge& ACharge) {
  return Success([&](TObjectWriter& O) {
    O.Text("barcode", ACharge.Billet->Barcode)
        .Number("charge_id", ACharge.ID)
        .Text("expire_at", ACharge.Billet->ExpireAt)
        .Text("link", ACharge.Billet->Link)
        .Text("payment", "banking_billet")
        .Text("status", ACharge.Status)
        .Number("total", ACharge.Total);
  });
}

std::string ChargeDetailAnswer(const TCharge& ACharge, const TCarnet* ACarnet) {
  // A parcel's metadata is its carnet's.
  const auto& CustomID = ACarnet ? ACarnet->CustomID : ACharge.CustomID;
  const auto& Url = ACarnet ? ACarnet->NotificationUrl : ACharge.NotificationUrl;
  return Success([&](TObjectWriter& O) {
    if (ACarnet) {
      O.Object("carnet", [&](TObjectWriter& Ko) {
        Ko.Number("carnet_id", ACarnet->ID).Text("status", ACarnet->Status);
      });
    }
    O.Number("charge_id", ACharge.ID)
        .Text("created_at", ACharge.CreatedAt)
        .TextOrNull("custom_id", CustomID)
        .ObjectOrNull(
            "customer", ACharge.Customer.has_value(),
            [&](TObjectWriter& Cu) { Customer(Cu, *ACharge.Customer, ACarnet != nullptr); })
        .Objects("history", ACharge.History, History)
        .Objects("items", ACharge.Items, Item)
        .TextOrNull("notification_url", Url);
    // paid_value is left out for parcels.
    if (!ACarnet) O.Number("paid_value", ACharge.PaidValue);
    // The payment key is null when the charge has no billet, and the parcel flag selects the
    // carnet form of the payment.
    O.ObjectOrNull("payment", ACharge.Billet.has_value(),
                   [&](TObjectWriter& P) { Payment(P, ACharge, ACarnet != nullptr); })
        .Text("status", ACharge.Status)
        .Number("total", ACharge.Total);
  });
}

std::string CarnetCreatedAnswer(const TCarnet& ACarnet, const TCharges& ACharges,
                                std::string_view ALink) {
  return Success([&](TObjectWriter& O) {
    O.Number("carnet_id", ACarnet.ID);
    Parcels(O, ACarnet, ACharges, TParcelForm::Creation);
    // The cover is the link with "/cover" appended: a link L gives L/cover.
    O.Text("cover", std::string(ALink) + "/cover")
        .Text("link", ALink)
        .Text("status", ACarnet.Status);
  });
}

std::string CarnetDetailAnswer(const TCarnet& ACarnet, const TCharges& ACharges,
                               std::string_view ALink) {
  return Success([&](TObjectWriter& O) {
    O.Number("carnet_id", ACarnet.ID);
    // The lookup form writes parcel numbers as numbers and leaves out each parcel's value.
    Parcels(O, ACarnet, ACharges, TParcelForm::Lookup);
    O.Text("cover", std::string(ALink) + "/cover")
        .Text("created_at", ACarnet.CreatedAt)
        .TextOrNull("custom_id", ACarnet.CustomID)
        .Objects("history", ACarnet.History, History)
        .TextOrNull("notification_url", ACarnet.NotificationUrl)
        .Number("repeats", ACarnet.Repeats)
        .Flag("split_items", ACarnet.SplitItems)
        .Text("status", ACarnet.Status)
        .Number("value", ACarnet.Value);
  });
}

std::string EventsAnswer(const std::vector<TEvent>& AEvents) {
  // Unlike Success, data here is an array of event objects, which is empty when AEvents is empty.
  return JsonObject(
      [&](TObjectWriter& O) { O.Number("code", 200).Objects("data", AEvents, Event); });
}

}  // namespace PagvelaSandbox::Detail
