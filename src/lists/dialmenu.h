// The autodial menu: the list on the full screen, the entry to start from, the marks.
// Minimal version: the menu is not shown, until the full autodial menu lands.
#pragma once

// Index of the autodial entry at which the next autodial search begins.
extern int autodialCursor;

// Shows the menu from the entry at cursor; returns the entry selected when it is left.
int showAutodialMenu(int cursor);
