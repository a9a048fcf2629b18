// The "vorn" prolog of the PostScript device: the procedures that page descriptions call in
// place of PostScript operators, one table of lines for every level. A line beginning with
// "~" is a marker, never written: its characters ("1", "2", "3" for the language levels,
// "n" and "s" for normal and separation output) select the lines that follow, up to the
// next marker. Lines before the first marker are written at every level.
#pragma once

// The prolog lines, ending with a null entry.
extern const char* const psPrologLines[];
// The level 3 definitions of the CMaps Identity-H and Identity-V, ending with a null entry.
extern const char* const psIdentityCMapLines[];

// Whether a marker line selects its lines for a level: its number '1'..'3' and kind 'n'
// (normal) or 's' (separations) must both appear after the "~".
bool psPrologMarkerSelects(const char* marker, char levelNumber, char kind);
