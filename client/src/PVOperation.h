// The shape every API operation shares: send with the current token, read a
// non-empty answer into its record, all under the operation's label. Not
// installed.
#pragma once

#include <pagvela/PVLib.h>
#include <pagvela/PVRequest.h>

#include "PVTransport.h"

#include <memory>
#include <string>
#include <string_view>

namespace PVRequest::Detail {

// Sends through ASender; an empty answer is no error and gives nullptr.
template <class T>
std::unique_ptr<T> SendAndRead(TSender& ASender, const std::string& APath, const std::string& ABody,
                               const std::string& AMethod) {
  const std::string Answer = ASender.Send(AMethod, APath, ABody);
  if (Answer.empty()) return nullptr;
  return T::FromJsonString(Answer);
}

// The maintenance operations: ABody() builds the body inside the labelled
// scope, so that nothing of the operation can fail unlabelled.
template <class FBody>
std::unique_ptr<TPVCodeResponse> Maintain(TSender& ASender, std::string_view ALabel,
                                          const std::string& APath, const std::string& AMethod,
                                          FBody&& ABody) {
  return PVLib::WithErrorLabel(ALabel, [&] {
    const std::string Body = ABody();
    return SendAndRead<TPVCodeResponse>(ASender, APath, Body, AMethod);
  });
}

inline std::string NoBody() {
  return {};
}

// The JSON of a body record with its one text field set.
template <class TBody>
std::string OneFieldBody(std::string TBody::*AField, const std::string& AValue) {
  TBody Body;
  Body.*AField = AValue;
  return Body.ToJsonString();
}

// "charge/<id><suffix>", the id in the process's number format.
inline std::string ChargePath(double AChargeID, std::string_view ASuffix = {}) {
  return "charge/" + PVLib::FloatToStr(AChargeID) + std::string(ASuffix);
}

}  // namespace PVRequest::Detail
