#pragma once

// The JSON answers of the API, one function per record form, and the refusal
// that any operation may throw instead.

#include "Records.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace PagvelaSandbox::Detail {

struct TAnswer {
  int Status = 200;
  std::string Body;  // JSON
};

// A refusal of the API, answered in the flat error form.
struct TApiError {
  int Status;
  std::string Error, Description;
};

[[noreturn]] void Fail(std::string_view ADescription, std::string_view AError = "validation_error");

// Flat error body {"code":..,"error":..,"error_description":..}.
std::string FlatError(int ACode, std::string_view AError, std::string_view ADescription);
// Nested 500 body {"code":500,"error":..,"error_description":{"message":..,"property":..}}.
std::string NestedError(std::string_view AError, std::string_view AMessage,
                        std::string_view AProperty);
// The standard reason phrase of a status line; nullptr for codes without one.
const char* ReasonPhrase(int AStatus);

// {"code":200}: what maintenance operations answer.
std::string CodeOk();
// {"code":200,"data":{AKey:ACount}}.
std::string CountAnswer(const char* AKey, int64_t ACount);

std::string AccessTokenAnswer(std::string_view AToken, int64_t AExpireAt, int ALifetimeSeconds,
                              std::string_view ARefreshToken);

std::string ChargeCreatedAnswer(const TCharge& ACharge);
std::string BilletIssuedAnswer(const TCharge& ACharge);
// ACarnet: the parcel's carnet, nullptr for a standalone charge.
std::string ChargeDetailAnswer(const TCharge& ACharge, const TCarnet* ACarnet);

// ALink: the carnet's page; its cover is ALink + "/cover".
std::string CarnetCreatedAnswer(const TCarnet& ACarnet, const TCharges& ACharges,
                                std::string_view ALink);
std::string CarnetDetailAnswer(const TCarnet& ACarnet, const TCharges& ACharges,
                               std::string_view ALink);

std::string EventsAnswer(const std::vector<TEvent>& AEvents);

// AOperation's answer, or the flat error of the TApiError it throws.
template <class F>
TAnswer Guard(F&& AOperation) {
  try {
    return AOperation();
  } catch (const TApiError& E) {
    return TAnswer{E.Status, FlatError(E.Status, E.Error, E.Description)};
  }
}

}  // namespace PagvelaSandbox::Detail
