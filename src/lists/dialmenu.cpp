// The autodial menu.
// Minimal version: returns the cursor unchanged, until the full autodial menu lands.
#include "lists/dialmenu.h"

int autodialCursor = 0;

int showAutodialMenu(int cursor) { return cursor; }
