// abbreviatedDeviceName: the short tag the status item shows for a device
// without a custom label, at most four characters unless the name's digits
// need more: the digits of the first word that has any, after a consonant
// skeleton of the most telling word ("Granite Step 37" reads GR37).
#pragma once

#include <string>
#include <string_view>

namespace qv::kestrul {

// Characters are grapheme clusters; letters and digits by Unicode property, so
// other scripts, superscripts and fractions count. Pure.
std::string abbreviatedDeviceName(std::string_view name);

// The tag for a device whose abbreviation another watched device shares
// ("Virtual Input 1" and "Virtual Output 1" both read VRT1): the first letter
// of each word, then the digits as abbreviatedDeviceName keeps them (VI1,
// VO1), at most four characters unless the digits need more. Pure.
std::string initialledDeviceName(std::string_view name);

}  // namespace qv::kestrul
