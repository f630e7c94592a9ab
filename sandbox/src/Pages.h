#pragma once

// The small HTML pages behind billet, carnet and cover links.

#include "Records.h"

#include <string>

namespace PagvelaSandbox::Detail {

std::string BilletPage(const TCharge& ACharge);  // ACharge has a billet
// ACover: the carnet's cover, without the list of parcels.
std::string CarnetPage(const TCarnet& ACarnet, const TCharges& ACharges, bool ACover);

}  // namespace PagvelaSandbox::Detail
