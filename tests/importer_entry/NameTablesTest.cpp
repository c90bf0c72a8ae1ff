// The selector and result-code name tables the request and handler logs print.
#include <gtest/gtest.h>

#include "importer/SelectorNames.h"

namespace {

// The unnamed form prints exactly three digits, worked out one by one: 2 is padded to 002 and 1234
// keeps only its last three, 234. For -1 the quotients are 0 and the last remainder is -1, so the
// final character is '0' - 1, which is '/'.
TEST(SelectorNames, KnownNumbersAndTheUnnamedForm) {
    const struct {
        int selector;
        const char* name;
    } cases[] = {
        {0, "imInit"},
        {5, "imImportImage"},
        {36, "imGetSupports8"},
        {47, "imGetSourceVideo"},
        {53, "imSetTimeInfo8"},
        {73, "imGetIndColorSpace"},
        {82, "imGetEmbeddedLUT"},
        {2, "Unnamed PrImporterSelector 002"},
        {31, "Unnamed PrImporterSelector 031"},
        {83, "Unnamed PrImporterSelector 083"},
        {100, "Unnamed PrImporterSelector 100"},
        {1234, "Unnamed PrImporterSelector 234"},
        // Truncating division: a negative number gives a character below '0'.
        {-1, "Unnamed PrImporterSelector 00/"},
    };
    for (const auto& c : cases) EXPECT_EQ(selectorName(c.selector), c.name) << c.selector;
}

// The codes sit at the edges of the named ranges: 42 still has a name and 43 does not, 98 has none
// and 99 does.
TEST(ImporterErrorNames, EveryRangeAndTheFallback) {
    const struct {
        int code;
        const char* name;
    } cases[] = {
        {0, "imNoErr"},           {3, "imUnsupported"},         {18, "imIterateStreams"},
        {36, "imDecompressionError"}, {38, "inFileNotAvailable"}, {42, "imComplexEditList"},
        {43, "UNNAMED ERROR"},    {98, "UNNAMED ERROR"},        {99, "malUnknownError"},
        {101, "malSupports8"},    {102, "malSupportsPerInstancePrefs"}, {255, "imDelegate"},
        {300, "imCancel"},        {301, "imBadFormatIndex"},    {400, "imIsCacheable"},
        {-1, "UNNAMED ERROR"},
    };
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    for (const auto& c : cases) EXPECT_STREQ(importerErrorName(c.code), c.name) << c.code;
}

}  // namespace
