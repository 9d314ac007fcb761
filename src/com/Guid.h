// GUID text in the braced form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <orvi/Types.h>

namespace orvi::com {

std::u16string guidToString(REFGUID guid);
std::optional<GUID> parseGuid(std::u16string_view text);  // braced form only, hex digits in any case

}  // namespace orvi::com
