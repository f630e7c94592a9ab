/*
 * Lists the fields of three error records for the generic record mapping; TError500Class's
 * constructor gives it an empty error_description object, so the writer emits an object there
 * instead of null.
 */
#include <pagvela/PVErrorMessage.h>

namespace PVErrorMessage {

PV_DEFINE_RECORD(TErrorMessageClass, PV_FIELD(code), PV_FIELD(error), PV_FIELD(error_description))
PV_HELPER_JSON(TErrorMessageClass)

PV_DEFINE_RECORD(TError_descriptionClass, PV_FIELD(message), PV_FIELD(property))
PV_HELPER_JSON(TError_descriptionClass)

TError500Class::TError500Class() : error_description(std::make_unique<TError_descriptionClass>()) {}

PV_DEFINE_RECORD(TError500Class, PV_FIELD(code), PV_FIELD(error), PV_FIELD(error_description))
PV_HELPER_JSON(TError500Class)

}  // namespace PVErrorMessage
