// The notification token of a callback body.
#pragma once

#include <string>
#include <string_view>

namespace PagvelaCli {

// Temporary private copy: the library's PVNotification::PVReadCallbackToken
// replaces it once available (same contract; Listen.cpp is its only caller).
// The token of a form body `notification=<token>` (percent-decoded) or of a JSON
// object {"notification":"<token>"}.
// @throws PVLib::EPVException for a body without one token, an empty token, one
//   longer than 256 characters, or malformed encoding. No message repeats the body.
std::string ReadCallbackToken(std::string_view ABody);

}  // namespace PagvelaCli
