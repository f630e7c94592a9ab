// The provider's two error body forms.
#pragma once

#include <pagvela/PVLib.h>

#include <memory>
#include <string>

namespace PVErrorMessage {

// The flat form: {"code":400,"error":"...","error_description":"..."}.
class TErrorMessageClass {
 public:
  double code = 0;
  std::string error;
  std::string error_description;
  PV_RECORD(TErrorMessageClass);
};

// The description object of the nested form.
class TError_descriptionClass {
 public:
  std::string message;
  std::string property;
  PV_RECORD(TError_descriptionClass);
};

// The nested form: {"code":500,"error":"...","error_description":{"message":...}}.
class TError500Class {
 public:
  TError500Class();
  double code = 0;
  std::string error;
  std::unique_ptr<TError_descriptionClass> error_description;
  PV_RECORD(TError500Class);
};

}  // namespace PVErrorMessage
