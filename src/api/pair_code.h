// The pairing code: six characters that a person reads off the agent's
// screen and types into the phone, or that the phone takes from the QR code.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brimol {

// 32 characters that can't be mistaken for one another: the capital letters
// without I and O, then the digits 2 to 9.
inline constexpr std::string_view kPairCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr size_t kPairCodeLength = 6;  // 30 bits, behind an attempt limit

// A new code: kPairCodeLength characters, each drawn uniformly and
// independently from kPairCodeAlphabet with the cryptographic random source.
std::string drawPairCode();

// The form shown to people: "ABC-DEF" for a code of six characters; any
// other text as it is.
std::string prettyCode(std::string_view code);

// A code as typed, in the form codes are compared in: white space removed at
// both ends, every "-" removed, ASCII letters in uppercase.
std::string normalizedPairCode(std::string_view typed);

}  // namespace brimol
