// Turns a regular expression of fixed-length input into an edit mask: one action per
// grammar rule over the parse tree (quantifiers that open the length, unequal count
// ranges and alternatives of different shapes fail the conversion).
#pragma once
#include <string>

namespace QVBVorn {

// 0 with the mask in *mask (possibly empty); non-zero on failure, *mask unchanged. Fails
// for a text longer than limits::kMaxRegexBytes, a repetition count of more than
// limits::kMaxRegexCountDigits digits, "{n,}" (an open count) and a mask that would be
// longer than limits::kMaxMaskBytes; "{0}" adds nothing.
int regExToMask(const char* regex, std::string* mask);
// The same, true on success.
bool assignMaskFromRegex(std::string* mask, const char* regex);

// A bracket set's members with their ranges expanded ("a-c" becomes "abc"; a "-" first,
// last or between bytes not in increasing order is itself a member).
std::string expandSetRanges(const std::string& members);
// The mask character that stands for a set: "A" letters and digits, "?" letters, "#"
// digits, "&" anything else (also no member at all).
char classifySetMembers(const std::string& members);

}  // namespace QVBVorn
