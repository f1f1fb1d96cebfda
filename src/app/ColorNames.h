// ColorNames: the text colours a user can name outside the windows (the command-line tool):
// "#RRGGBB" or one of a small table of names, turned into a TColor (red in the lowest byte).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

// "#RRGGBB" (hex digits in any case) or a name of the table (any case); nullopt otherwise.
std::optional<TColor> ParseColorText(std::string_view Text);

// The names ParseColorText knows, in table order (for help texts).
std::vector<std::string> KnownColorNames();
