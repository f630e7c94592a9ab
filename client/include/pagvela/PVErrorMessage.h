/// @file
/// The provider's two error body forms.
#pragma once

#if __cplusplus < 202002L
// One message, however many of these headers a program includes.
#ifndef PAGVELA_NEEDS_CXX20_SAID
#define PAGVELA_NEEDS_CXX20_SAID
#error "pagvela needs C++20"
#endif
#else

#include <pagvela/PVLib.h>

#include <memory>
#include <string>

/// The provider's two error body forms, read by the request routine.
namespace PVErrorMessage {

/// The flat form: `{"code":400,"error":"...","error_description":"..."}`.
/// Reads with the helper pair (PVLib::PVJsonToObject).
class TErrorMessageClass {
 public:
  /// The code the API repeats in the body.
  double code = 0;
  /// Error identifier.
  std::string error;
  /// Readable error text.
  std::string error_description;
  PV_RECORD(TErrorMessageClass);
};

/// The description object of the nested form. Reads with the helper pair.
class TError_descriptionClass {
 public:
  /// Readable error text.
  std::string message;
  /// As the API sends it; not used by the library.
  std::string property;
  PV_RECORD(TError_descriptionClass);
};

/// The nested form: `{"code":500,"error":"...","error_description":{"message":...}}`.
/// Reads with the helper pair.
class TError500Class {
 public:
  /// Creates an empty description.
  TError500Class();
  /// The code the API repeats in the body.
  double code = 0;
  /// Error identifier.
  std::string error;
  /// The description object; null in the body leaves it absent.
  std::unique_ptr<TError_descriptionClass> error_description;
  PV_RECORD(TError500Class);
};

}  // namespace PVErrorMessage

#endif  // C++20
