// Routing through the entry: handled, unhandled and unknown selectors, the request line, and
// exceptions turned into imOtherErr.
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "EntryTestSupport.h"
#include "importer/ZelkorPrivateData.h"
#include "foundation/LoggerSetup.h"
#include "support/LogCapture.h"

namespace zeltest {
namespace {

// Taking the lines also empties the capture, so a bare call at the start of a test drops what
// SetUp logged and the next call returns only the lines of the test itself.
std::vector<CapturedLine> logged() { return takeLoggedLines(zlog::verbose); }

using EntryDispatch = EntryTest;

// Every selector is sent with null parameters, so the table also shows which selectors cope
// without a record.
TEST_F(EntryDispatch, SelectorsWithoutWorkAndUnknownSelectors) {
    logged();
    const struct {
        int selector;
        int result;
    } cases[] = {
        {imGetSupports8, malSupports8},
        {imCreateAsyncImporter, imUnsupported},
        {imImportImage, imUnsupported},
        {2, imUnsupported},
        {imGetSupportsPerInstancePrefs, imUnsupported},
        {imGetDataStreamChunk, imUnsupported},  // 74: outside the table
        {100, imUnsupported},
        {-1, imUnsupported},
        {imGetMetaData, imUnsupported},  // no record: still imUnsupported, no exception
        {imSetMetaData, imNoErr},
        {imSetTimeInfo8, imNoErr},
    };
    for (const auto& c : cases) EXPECT_EQ(callEntry(c.selector), c.result) << c.selector;
    const auto lines = logged();
    // The capture holds the lines of all the calls above, hence a search instead of a fixed index.
    // The duration varies from run to run, so only the text before and after it is compared.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const CapturedLine& line) {
        // rfind with position 0 is a "starts with" test. No clip is known here, so the tag is a
        // bare "LP"; a request with clip 12 would begin "LP#12".
        return line.message.rfind("LP [took ", 0) == 0 &&
               line.message.find("ms] imGetSupports8 -> malSupports8") != std::string::npos;
    }));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const CapturedLine& line) {
        return line.message.find("ms] Unnamed PrImporterSelector 100 -> imUnsupported") != std::string::npos;
    }));
}

TEST_F(EntryDispatch, InvalidPrivateDataEndsAsOtherErrorWithoutRequestLine) {
    logged();
    // A handle of another importer: the master pointer leads to a block without our mark.
    char foreignBlock[16] = {1, 2, 3};
    // A host handle points to a master pointer, which points to the block. Both levels must exist
    // here, because the entry has to follow them before it can reject the contents.
    char* master = foreignBlock;
    HostHandle foreign = &master;
    HostFileRef fileRef = hostInvalidFileRef();
    EXPECT_EQ(callEntry(imQuietFile, &fileRef, &foreign), imOtherErr);
    EXPECT_EQ(callEntry(imCloseFile, &fileRef, &foreign), imOtherErr);
    alignas(8) HostTimeInfo timeInfo{};
    // This selector finds the handle in its record, not behind param2, so the check is exercised
    // on a second way in.
    timeInfo.privateData = foreign;
    EXPECT_EQ(callEntry(imGetTimeInfo8, nullptr, &timeInfo), imOtherErr);
    // A null handle and a null handle address close nothing and succeed.
    HostHandle none = nullptr;
    EXPECT_EQ(callEntry(imCloseFile, &fileRef, &none), imNoErr);
    EXPECT_EQ(callEntry(imCloseFile, nullptr, nullptr), imNoErr);

    // Only the three calls with the foreign handle may log an error; the two null closes add none.
    // The function name must be that of the entry, where the exception ends up.
    const auto lines = logged();
    int errors = 0;
    for (const auto& line : lines) {
        if (line.severity == zlog::error) {
            EXPECT_EQ(line.message, "Adobe supplied invalid Zelkor private data");
            EXPECT_EQ(line.function, "xZelkorEntry");
            ++errors;
        }
        // Checked on lines of every severity: a request that ends in the exception writes no
        // "selector -> result" line.
        EXPECT_EQ(line.message.find("-> imOtherErr"), std::string::npos) << line.message;
    }
    EXPECT_EQ(errors, 3);
}

// The two field20 values differ on purpose. A plain copy would leave 77 in the selected descriptor
// and a skipped write would leave 5, so 0 proves that the word was cleared.
TEST_F(EntryDispatch, ClipFrameDescriptorIsCopiedWithItsWordAt20Cleared) {
    alignas(8) HostClipFrameDescriptorRecord record{};
    record.requested = {1920, 1080, 0x12345678u, 1, 1, 77};
    record.selected.field20 = 5;
    EXPECT_EQ(callEntry(imSelectClipFrameDescriptor, nullptr, &record), imNoErr);
    EXPECT_EQ(record.selected.width, 1920);
    EXPECT_EQ(record.selected.pixelFormat, 0x12345678u);
    EXPECT_EQ(record.selected.field20, 0);
    // The clearing must touch the copy alone, not the requested descriptor it was taken from.
    EXPECT_EQ(record.requested.field20, 77);
    EXPECT_EQ(callEntry(imSelectClipFrameDescriptor), imOtherErr);
}

TEST_F(EntryDispatch, FormatIndexBeyondTheListAndMissingRecord) {
    EXPECT_EQ(callEntry(imGetIndFormat, nullptr, nullptr), imOtherErr);
    alignas(8) HostFormatEntry entry{};
    // The length of the list is found by asking for 0, 1, 2 and so on until a call fails. The
    // index travels in param1 as a pointer-sized integer, and the limit of 1000 ends the loop if
    // no index is ever refused.
    std::uintptr_t count = 0;
    while (count < 1000 && callEntry(imGetIndFormat, reinterpret_cast<void*>(count), &entry) == imNoErr) ++count;
    ASSERT_LT(count, 1000u);
    // The loop stops on any failure; this call pins down that the first index past the end gives
    // imBadFormatIndex.
    EXPECT_EQ(callEntry(imGetIndFormat, reinterpret_cast<void*>(count), &entry), imBadFormatIndex);
    // All bits set is the largest index and reads as -1 when signed, so a signed "index < count"
    // comparison would let it through.
    EXPECT_EQ(callEntry(imGetIndFormat, reinterpret_cast<void*>(~std::uintptr_t{0}), &entry), imBadFormatIndex);
}

// 2048 * 1048576 is 2147483648, one more than a signed 32-bit integer holds, and 4096 * 1048576 is
// exactly 2^32. The LL suffix keeps the expected products in 64 bits too.
TEST(LogRotationSize, LargeSizesDoNotWrap) {
    // 2048 MiB and more overflow 32 bits; 4096 MiB once gave 0 and a log rolling at 1,000 bytes.
    EXPECT_EQ(logRotationFor(2048).maxFileSize, 2048LL * 1048576);
    EXPECT_EQ(logRotationFor(4096).maxFileSize, 4096LL * 1048576);
}

}  // namespace
}  // namespace zeltest
