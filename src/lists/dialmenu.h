// The autodial menu: the list on the full screen with its marks and a clock; the operator
// picks the entry at which the next autodial search starts and marks entries immediate (I)
// or held (H). Leaving it restores the screen as it was.
#pragma once
#include <cstdint>

#include "lists/diallist.h"
#include "modem/link.h"

namespace kestrun {

// Shows the menu of the list from the entry at cursor; returns the entry selected when it
// is left (ESC or Enter, or a stop). The operator's marks are set in the list's entries.
int showAutodialMenu(ModemLink& link, DialList* list, int cursor);
// Writes text into consecutive cells of row `row` from column `col` (1-based) with the
// attribute; the text is clipped at column 80.
void writeAt(int col, int row, const char* text, uint8_t attr);

}  // namespace kestrun
