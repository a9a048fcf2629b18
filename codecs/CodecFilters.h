// The image codecs' rows of the filter factory (CCITTFaxDecode, DCTDecode, JBIG2Decode,
// JPXDecode). Every start-up calls registerCodecFilters once before it opens a document:
// the tool's main, the shared library's attach, the test and fuzz mains. Repeated calls
// change nothing.
#pragma once

void registerCodecFilters();
