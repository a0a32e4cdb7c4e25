// Expected legacy texts: a nested list is written L({"KEY:value", ...}), as the legacy form nests it.
#pragma once

#include "UFuncoesCrypt.h"

namespace fc::test {

// A length-prefixed list of the items.
inline String L(const TStringArray& items) { return EncodeLengthPrefixedList(items); }

} // namespace fc::test
