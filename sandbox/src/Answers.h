#pragma once

// The JSON answers of the API, one function per record form.

#include "Records.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace PagvelaSandbox::Detail {

// Flat error body {"code":..,"error":..,"error_description":..}.
std::string FlatError(int ACode, std::string_view AError, std::string_view ADescription);
// Nested 500 body {"code":500,"error":..,"error_description":{"message":..,"property":..}}.
std::string NestedError(std::string_view AError, std::string_view AMessage,
                        std::string_view AProperty);
// {"code":200}: what maintenance operations answer.
std::string CodeOk();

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

}  // namespace PagvelaSandbox::Detail
