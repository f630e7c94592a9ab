#include "Answers.h"

#include "JsonWriter.h"

namespace PagvelaSandbox::Detail {
namespace {

// {"code":200,"data":{...}} with AData writing the members of data.
template <class F>
std::string Success(F&& AData) {
  return JsonObject([&](TObjectWriter& o) { o.Number("code", 200).Object("data", AData); });
}

void History(TObjectWriter& o, const THistory& h) {
  o.Text("created_at", h.CreatedAt).Text("message", h.Message);
}

void Item(TObjectWriter& o, const TItem& i) {
  o.Number("amount", i.Amount).Text("name", i.Name).Number("value", i.Value);
}

void Address(TObjectWriter& o, const TAddress& a) {
  o.Text("city", a.City)
      .Text("complement", a.Complement)
      .Text("neighborhood", a.Neighborhood)
      .Text("number", a.Number)
      .Text("state", a.State)
      .Text("street", a.Street)
      .Text("zipcode", a.Zipcode);
}

void Event(TObjectWriter& o, const TEvent& e) {
  o.Text("created_at", e.CreatedAt)
      .Number("id", e.Id)
      .Object("identifiers",
              [&](TObjectWriter& ids) {
                if (e.CarnetID != 0) ids.Number("carnet_id", e.CarnetID);
                if (e.ChargeID != 0) ids.Number("charge_id", e.ChargeID);
              })
      .Object("status", [&](TObjectWriter& s) { s.Text("current", e.Status); })
      .Text("type", e.Type);
}

// A parcel in a carnet's list. The creation answer holds the parcel number as
// text and adds the parcel's value; the lookup holds the number as a number.
enum class TParcelForm { Creation, Lookup };

void Parcels(TObjectWriter& o, const TCarnet& k, const TCharges& ACharges, TParcelForm AForm) {
  o.Objects("charges", k.ChargeIDs, [&](TObjectWriter& p, int64_t AId) {
    const TCharge& c = ACharges.at(AId);
    p.Text("barcode", c.Billet->Barcode)
        .Number("charge_id", c.ID)
        .Text("expire_at", c.Billet->ExpireAt);
    if (AForm == TParcelForm::Creation) {
      p.Text("parcel", std::to_string(c.Parcel));
    } else {
      p.Number("parcel", c.Parcel);
    }
    p.Text("status", c.Status).Text("url", c.Billet->Link);
    if (AForm == TParcelForm::Creation) p.Number("value", c.Total);
  });
}

// A parcel's payer carries the address, a charge's the e-mail.
void Customer(TObjectWriter& o, const TCustomer& cu, bool AParcel) {
  if (AParcel) {
    o.ObjectOrNull("address", cu.Address.has_value(),
                   [&](TObjectWriter& a) { Address(a, *cu.Address); });
  }
  o.NonEmptyOrNull("cpf", cu.Cpf);
  if (!AParcel) o.NonEmptyOrNull("email", cu.Email);
  if (!cu.Cnpj.empty()) {
    o.Object("juridical_person", [&](TObjectWriter& j) {
      j.Text("cnpj", cu.Cnpj).Text("corporate_name", cu.CorporateName);
    });
  }
  o.Text("name", cu.Name).NonEmptyOrNull("phone_number", cu.PhoneNumber);
}

// A parcel's billet is a carnet payment, with its parcel number and an "url".
void Payment(TObjectWriter& o, const TCharge& c, bool AParcel) {
  const char* method = AParcel ? "carnet" : "banking_billet";
  o.Object(method,
           [&](TObjectWriter& b) {
             b.Text("barcode", c.Billet->Barcode).Text("expire_at", c.Billet->ExpireAt);
             if (AParcel) {
               b.Number("parcel", c.Parcel).Text("url", c.Billet->Link);
             } else {
               b.Text("link", c.Billet->Link);
             }
           })
      .Text("created_at", c.Billet->CreatedAt)
      .Text("method", method);
}

}  // namespace

void Fail(std::string_view ADescription, std::string_view AError) {
  throw TApiError{400, std::string(AError), std::string(ADescription)};
}

std::string FlatError(int ACode, std::string_view AError, std::string_view ADescription) {
  return JsonObject([&](TObjectWriter& o) {
    o.Number("code", ACode).Text("error", AError).Text("error_description", ADescription);
  });
}

std::string NestedError(std::string_view AError, std::string_view AMessage,
                        std::string_view AProperty) {
  return JsonObject([&](TObjectWriter& o) {
    o.Number("code", 500).Text("error", AError).Object("error_description", [&](TObjectWriter& d) {
      d.Text("message", AMessage).Text("property", AProperty);
    });
  });
}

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
  return JsonObject([](TObjectWriter& o) { o.Number("code", 200); });
}

std::string CountAnswer(const char* AKey, int64_t ACount) {
  return Success([&](TObjectWriter& Data) { Data.Number(AKey, ACount); });
}

std::string AccessTokenAnswer(std::string_view AToken, int64_t AExpireAt, int ALifetimeSeconds,
                              std::string_view ARefreshToken) {
  return JsonObject([&](TObjectWriter& o) {
    o.Text("access_token", AToken)
        .Text("expire_at", std::to_string(AExpireAt))
        .Number("expires_in", ALifetimeSeconds)
        .Text("refresh_token", ARefreshToken)
        .Text("token_type", "Bearer");
  });
}

std::string ChargeCreatedAnswer(const TCharge& c) {
  return Success([&](TObjectWriter& o) {
    o.Number("charge_id", c.ID)
        .Text("created_at", c.CreatedAt)
        .Text("status", c.Status)
        .Number("total", c.Total);
  });
}

std::string BilletIssuedAnswer(const TCharge& c) {
  return Success([&](TObjectWriter& o) {
    o.Text("barcode", c.Billet->Barcode)
        .Number("charge_id", c.ID)
        .Text("expire_at", c.Billet->ExpireAt)
        .Text("link", c.Billet->Link)
        .Text("payment", "banking_billet")
        .Text("status", c.Status)
        .Number("total", c.Total);
  });
}

std::string ChargeDetailAnswer(const TCharge& c, const TCarnet* k) {
  // A parcel's metadata is its carnet's.
  const auto& customID = k ? k->CustomID : c.CustomID;
  const auto& url = k ? k->NotificationUrl : c.NotificationUrl;
  return Success([&](TObjectWriter& o) {
    if (k) {
      o.Object("carnet",
               [&](TObjectWriter& ko) { ko.Number("carnet_id", k->ID).Text("status", k->Status); });
    }
    o.Number("charge_id", c.ID)
        .Text("created_at", c.CreatedAt)
        .TextOrNull("custom_id", customID)
        .ObjectOrNull("customer", c.Customer.has_value(),
                      [&](TObjectWriter& cu) { Customer(cu, *c.Customer, k != nullptr); })
        .Objects("history", c.History, History)
        .Objects("items", c.Items, Item)
        .TextOrNull("notification_url", url);
    if (!k) o.Number("paid_value", c.PaidValue);
    o.ObjectOrNull("payment", c.Billet.has_value(),
                   [&](TObjectWriter& p) { Payment(p, c, k != nullptr); })
        .Text("status", c.Status)
        .Number("total", c.Total);
  });
}

std::string CarnetCreatedAnswer(const TCarnet& k, const TCharges& ACharges,
                                std::string_view ALink) {
  return Success([&](TObjectWriter& o) {
    o.Number("carnet_id", k.ID);
    Parcels(o, k, ACharges, TParcelForm::Creation);
    o.Text("cover", std::string(ALink) + "/cover").Text("link", ALink).Text("status", k.Status);
  });
}

std::string CarnetDetailAnswer(const TCarnet& k, const TCharges& ACharges, std::string_view ALink) {
  return Success([&](TObjectWriter& o) {
    o.Number("carnet_id", k.ID);
    Parcels(o, k, ACharges, TParcelForm::Lookup);
    o.Text("cover", std::string(ALink) + "/cover")
        .Text("created_at", k.CreatedAt)
        .TextOrNull("custom_id", k.CustomID)
        .Objects("history", k.History, History)
        .TextOrNull("notification_url", k.NotificationUrl)
        .Number("repeats", k.Repeats)
        .Flag("split_items", k.SplitItems)
        .Text("status", k.Status)
        .Number("value", k.Value);
  });
}

std::string EventsAnswer(const std::vector<TEvent>& AEvents) {
  return JsonObject(
      [&](TObjectWriter& o) { o.Number("code", 200).Objects("data", AEvents, Event); });
}

}  // namespace PagvelaSandbox::Detail
