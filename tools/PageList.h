// Page lists of the command line, in mutool's syntax: comma-separated pages and ranges,
// "N" for the last page ("3", "1-4", "2,5-7", "N", "N-1" for the pages in reverse).
#pragma once
#include <string>
#include <vector>

// The pages of the list in its order, for a document of pageCount pages (which gives N).
// False for text that is not a page list (a number below 1, an empty part, stray
// characters). Pages above the count are kept: the caller reports them.
bool parsePageList(const std::string& text, int pageCount, std::vector<int>* pages);
