// The simulated host itself: allocation counting, frame buffers and its call sequence, driven by a
// small stand-in importer written against the host definitions.
#include "host/SimHost.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace simhost;

namespace {

// A minimal importer: answers the opening sequence, makes a buffer for a video request and marks
// memory row y of plane 0 with the byte y, and frees its handle at close.
int standInImporter(int selector, imStdParms* stdParms, void* param1, void* param2)
{
    // The handle functions come from the host's own table, so what the opening and closing cases
    // allocate, lock and free goes into the counters that balance() reports.
    HostMemoryFuncs* memory = hostMemoryFuncs(stdParms);
    switch (selector) {
    case imInit:
        static_cast<HostImporterInfo*>(param1)->priority = 7;
        return imNoErr;
    case imGetSupports8:
        return malSupports8;
    case imGetIndFormat:
        // Indices 0 and 1 answer file types 1 and 2, and index 2 ends the list. Registration
        // therefore collects two formats and keeps imBadFormatIndex as the end answer.
        if (hostIndexFromParam(param1) < 2) {
            static_cast<HostFormatEntry*>(param2)->fileType = uint32_t(hostIndexFromParam(param1)) + 1;
            return imNoErr;
        }
        return imBadFormatIndex;
    case imGetPrefs8: {
        auto* record = static_cast<HostPrefsRecord*>(param2);
        // The selector arrives twice: length 0 asks how much to allocate, and any other length
        // means the host's block is there to be filled. The importer fills that block but does not
        // own it.
        if (record->prefsLength == 0) {
            record->prefsLength = 32;
        } else {
            std::memset(record->prefs, 0x11, size_t(record->prefsLength));
        }
        return imNoErr;
    }
    case imOpenFile8: {
        auto* record = static_cast<HostFileOpenRecord*>(param2);
        // The handle travels in the host's record: imGetInfo8 gets it back to lock it, and
        // imCloseFile frees it. A failed allocation must be reported here, since the later
        // selectors use the handle without checking it.
        record->privateData = memory->newHandleClear(16);
        return record->privateData ? imNoErr : imMemErr;
    }
    case imGetInfo8: {
        auto* info = static_cast<HostFileInfo*>(param2);
        // This lock needs the unlock further down. Leaving the case between the two would keep
        // lockedHandles at 1 in the balance.
        memory->lockHandle(info->privateData);
        info->hasVideo = 1;
        info->imageWidth = 64;
        info->imageHeight = 48;
        info->frameRateNum = 30000;
        info->frameRateDen = 1001;
        // The wrapper gives the suite back when the case's braces close, so the return below needs
        // no release call.
        ScopedHostSuite<HostStringSuite> strings(stdParms);
        // Ownership of the string passes to the host, which reads and disposes it, so the importer
        // must not free it here.
        strings->allocateFromUTF8(reinterpret_cast<const uint8_t*>("Stand-in codec"), &info->codecDescription);
        memory->unlockHandle(info->privateData);
        return imNoErr;
    }
    case imGetSourceVideo: {
        auto* record = static_cast<HostSourceVideoRecord*>(param2);
        ScopedHostSuite<HostPPixCreatorSuite> creator(stdParms);
        ScopedHostSuite<HostPPixSuite> ppix(stdParms);
        ScopedHostSuite<HostTimeSuite> time(stdParms);
        int64_t ticks = 0;
        // With kTicksPerSecond, one frame at 30000/1001 lasts exactly 8475667200 ticks. Frame 5
        // starts at 42378336000, and the division further down gives back 5 with no remainder.
        time->getTicksPerSecond(&ticks);
        HostFrameFormat& format = record->formats[0];
        // A width or height of 0 means the stream's own size, the 64 x 48 that imGetInfo8
        // reported. Each is replaced separately.
        const HostRect bounds{0, 0, format.width ? format.width : 64, format.height ? format.height : 48};
        // The size is written back because the host takes the first format entry after the call as
        // the importer's answer; a request for 0 x 0 would otherwise still read as zero.
        format.width = bounds.right;
        format.height = bounds.bottom;
        // On failure the three wrappers above still release their suites on the way out, so an
        // error leaves no hold behind.
        if (creator->createPPix(record->outFrame, kHostPPixAccessReadWrite, format.pixelFormat, &bounds) != 0) {
            return imOtherErr;
        }
        char* pixels = nullptr;
        int32_t rowBytes = 0;
        ppix->getPixels(*record->outFrame, kHostPPixAccessReadWrite, &pixels);
        ppix->getRowBytes(*record->outFrame, &rowBytes);
        // Frame number from the time, written into every row's first byte after the row number.
        const int64_t frame = record->frameTime * 30000 / (ticks * 1001);
        // Rows are marked in memory order, without regard to whether the format is bottom-up. That
        // lets a test tell memory rows from picture rows. The step is rowBytes, not the picture
        // width, because rows are padded.
        for (int32_t y = 0; y < bounds.bottom; ++y) {
            pixels[ptrdiff_t(y) * rowBytes] = char(y);
            pixels[ptrdiff_t(y) * rowBytes + 1] = char(frame);
        }
        return imNoErr;
    }
    case imCloseFile:
        // For this selector param2 is the address of the private handle itself, not a record as in
        // the cases above.
        memory->disposeHandle(*static_cast<HostHandle*>(param2));
        return imNoErr;
    default:
        return imUnsupported;
    }
}

}  // namespace

// Holds one block of each kind to see the counters rise, frees both to see them return to zero,
// then makes two calls the host must refuse and count.
TEST(SimHostMemory, CountsEveryAllocationLockAndStrayCall)
{
    SimHost host(standInImporter);
    HostMemoryFuncs* memory = hostMemoryFuncs(host.stdParms());
    ASSERT_NE(memory, nullptr);
    HostPtr ptr = memory->newPtrClear(10);
    HostHandle handle = memory->newHandleClear(16);
    ASSERT_NE(ptr, nullptr);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(ptr[9], 0);
    EXPECT_EQ((*handle)[15], 0);
    EXPECT_EQ(memory->getHandleSize(handle), 16u);
    memory->lockHandle(handle);
    HostBalance held = host.balance();
    EXPECT_EQ(held.livePtrs, 1);
    EXPECT_EQ(held.liveHandles, 1);
    EXPECT_EQ(held.lockedHandles, 1);
    EXPECT_NE(held.describe(), "");

    memory->unlockHandle(handle);
    memory->disposeHandle(handle);
    memory->disposePtr(ptr);
    EXPECT_EQ(host.balance().describe(), "");

    memory->unlockHandle(handle);  // no longer a handle of the host
    // A stack array the host never handed out. Together with the unlock above it brings badCalls
    // to 2.
    char stray[4];
    memory->disposePtr(stray);
    EXPECT_EQ(host.balance().badCalls, 2);

    // The count of 1 is used up by the handle request below, so the pointer request after it
    // succeeds.
    host.failNextAllocations(1);
    EXPECT_EQ(memory->newHandleClear(16), nullptr);
    HostPtr after = memory->newPtr(4);
    EXPECT_NE(after, nullptr);
    memory->disposePtr(after);
}

// Walks through acquisition by name and version, removal and return of a suite, the message
// record, and string conversion. The suites are reached through the same basic suite an importer
// would use.
TEST(SimHostSuites, OffersSuitesByNameAndVersionAndCountsHolds)
{
    SimHost host(standInImporter);
    HostBasicSuite* basic = hostBasicSuite(host.stdParms());
    const void* suite = nullptr;
    // The name is known but this version is not offered, so the pointer must stay null. The
    // refusal is not a bad call: badCalls is still only 1 at the end of the test.
    EXPECT_NE(basic->acquireSuite(kHostPPixCacheSuiteName, 5, &suite), kHostSuiteNoError);
    EXPECT_EQ(suite, nullptr);
    {
        ScopedHostSuite<HostAppInfoSuite> appInfo(basic);
        ASSERT_TRUE(appInfo);
        EXPECT_EQ(host.balance().heldSuites, 1);
        uint32_t code = 0;
        // The version item fills three words (major, minor, patch) where the code item fills one,
        // so the array must have room for all three.
        uint32_t version[3] = {};
        appInfo->getAppInfo(kHostAppInfoItemCode, &code);
        appInfo->getAppInfo(kHostAppInfoItemVersion, version);
        EXPECT_EQ(code, kHostAppPremierePro);
        EXPECT_EQ(version[0], 25u);
    }
    host.setApp(kHostAppMediaEncoder, 28, 1, 0);
    host.removeSuite(kHostErrorSuiteName);
    // The temporary wrapper converts to false when its suite cannot be acquired. Code using a
    // suite must make this test before it dereferences the wrapper.
    EXPECT_FALSE(ScopedHostSuite<HostErrorSuite>(basic));
    host.restoreSuite(kHostErrorSuiteName);
    {
        ScopedHostSuite<HostErrorSuite> error(basic);
        error->setEventString(kHostEventTypeWarning, "Title", "Text");
    }
    ASSERT_EQ(host.messages().size(), 1u);
    EXPECT_EQ(host.messages()[0].eventType, kHostEventTypeWarning);
    EXPECT_EQ(host.messages()[0].text, "Text");

    // This wrapper lives to the end of the test, so one suite is still held at the last checks.
    // They read single counters for that reason; describe() would not be empty.
    ScopedHostSuite<HostStringSuite> strings(basic);
    HostString string{};
    strings->allocateFromUTF16(u"Caf\u00e9", &string);
    EXPECT_EQ(host.stringText(string), "Caf\xc3\xa9");
    uint32_t length = 0;
    // With a null buffer the call answers just the length needed. The accented letter takes two
    // bytes in UTF-8, so the text is 5 bytes, and the terminator makes 6.
    strings->copyToUTF8(&string, &length, nullptr);
    EXPECT_EQ(length, 6u);
    strings->disposeString(&string);
    EXPECT_EQ(host.balance().liveStrings, 0);
    // The time suite was never acquired in this test, so its release fails and counts as the one
    // bad call.
    EXPECT_EQ(basic->releaseSuite(kHostTimeSuiteName, kHostTimeSuiteVersion), kHostSuiteErrFailed);
    EXPECT_EQ(host.balance().badCalls, 1);
}

// Creates one buffer per format and compares its layout with the table, then turns on the two host
// quirks and checks what the importer would be told.
TEST(SimHostBuffers, EveryFormatHasPaddedRowsItsPlanesAndReadsBackItsFormat)
{
    struct Case {
        uint32_t format;
        int planes;
        bool bottomUp;
        int32_t rowSize0;  // for a 7 x 5 buffer
    };
    // Row sizes for 7 pixels: 4 bytes each give 28, and 8 bytes give 56. UYVY stores pairs in 4
    // bytes, so 4 pairs give 16. V210 stores 6 pixels in 16 bytes, so 2 groups give 32. Planar
    // luma takes 7 bytes, or 14 with 16-bit samples.
    const Case cases[] = {
        {PrPixelFormat_BGRA_4444_8u, 1, true, 28},
        {PrPixelFormat_ARGB_4444_8u, 1, true, 28},
        {PrPixelFormat_BGRX_4444_8u, 1, true, 28},
        {PrPixelFormat_VUYA_4444_8u, 1, true, 28},
        {PrPixelFormat_VUYA_4444_8u_709, 1, true, 28},
        {PrPixelFormat_BGRA_4444_16u, 1, true, 56},
        {PrPixelFormat_UYVY_422_8u_709, 1, false, 16},
        {PrPixelFormat_V210_422_10u_709, 1, false, 32},
        {PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709, 3, false, 7},
        {PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709_FullRange, 3, false, 7},
        {PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_PLANAR_8u_709, 3, false, 7},
        {PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_PLANAR_8u_709_FullRange, 3, false, 7},
        {PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709, 2, false, 14},
        {PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709_FullRange, 2, false, 14},
    };
    SimHost host(standInImporter);
    {
        ScopedHostSuite<HostPPixCreatorSuite> creator(host.stdParms());
        ScopedHostSuite<HostPPixSuite> ppix(host.stdParms());
        ScopedHostSuite<HostPPix2Suite> ppix2(host.stdParms());
        // Both sides are odd, so subsampled planes have to round up: 5 luma rows need 3 chroma
        // rows.
        const HostRect bounds{0, 0, 7, 5};
        for (const Case& c : cases) {
            SCOPED_TRACE(hostPixelFormatName(c.format));
            PPixHand buffer = nullptr;
            ASSERT_EQ(creator->createPPix(&buffer, kHostPPixAccessReadWrite, c.format, &bounds), kHostSuiteNoError);
            const BufferView view = host.describeBuffer(buffer);
            EXPECT_EQ(view.planeCount, c.planes);
            EXPECT_EQ(view.bottomUp, c.bottomUp);
            EXPECT_EQ(view.planes[0].rowSize, c.rowSize0);
            for (int p = 0; p < view.planeCount; ++p) {
                // Strictly greater, not equal: without at least one padding byte per row, a write
                // past the picture would leave no trace in the canary.
                EXPECT_GT(view.planes[p].stride, view.planes[p].rowSize);
            }
            uint32_t format = 0;
            ppix->getPixelFormat(buffer, &format);
            EXPECT_EQ(format, c.format);
            char* y = nullptr;
            char* u = nullptr;
            char* v = nullptr;
            uint32_t rows[3] = {};
            // The call must fail for packed and two-plane buffers, so its result doubles as the
            // test for a three-plane layout.
            const bool planar = ppix2->getYUV420PlanarBuffers(buffer, kHostPPixAccessReadWrite, &y, &rows[0], &u, &rows[1],
                                                              &v, &rows[2]) == kHostSuiteNoError;
            EXPECT_EQ(planar, c.planes == 3);
            if (c.planes == 2) {
                // One block: chroma right after the luma rows, and the size leaves one spare row.
                uint64_t size = 0;
                // For height 5 the block is 5 luma rows, 3 chroma rows and 1 spare row, so 9
                // strides in all.
                ppix2->getSize(buffer, &size);
                EXPECT_EQ(view.planes[1].data, view.planes[0].data + 5 * view.planes[0].stride);
                EXPECT_EQ(size, uint64_t(view.planes[0].stride) * (5 + 3 + 1));
            }
            EXPECT_EQ(ppix->dispose(buffer), kHostSuiteNoError);
    }
    PPixHand none = nullptr;
    EXPECT_NE(creator->createPPix(&none, kHostPPixAccessReadWrite, PrPixelFormat_Invalid, &bounds), kHostSuiteNoError);
    EXPECT_EQ(none, nullptr);

    // Set after the loop, because the replacement applies to later requests for this format and
    // would make the BGRA case above read back as VUYA.
    host.replacePixelFormat(PrPixelFormat_BGRA_4444_8u, PrPixelFormat_VUYA_4444_8u_709);
    host.setP010ReportsZeroRowBytes(true);
    PPixHand replaced = nullptr;
    PPixHand p010 = nullptr;
    creator->createPPix(&replaced, kHostPPixAccessReadWrite, PrPixelFormat_BGRA_4444_8u, &bounds);
    creator->createPPix(&p010, kHostPPixAccessReadWrite,
                        PrPixelFormat_YUV_420_MPEG4_FRAME_PICTURE_BIPLANAR_10u_as16u_709, &bounds);
    uint32_t format = 0;
    // Starts at -1 so that the expected 0 can only be a value the suite wrote.
    int32_t rowBytes = -1;
    ppix->getPixelFormat(replaced, &format);
    ppix->getRowBytes(p010, &rowBytes);
    EXPECT_EQ(format, PrPixelFormat_VUYA_4444_8u_709);
    EXPECT_EQ(rowBytes, 0);
    ppix->dispose(replaced);
    ppix->dispose(p010);
    }
    // Checked outside the block, once the wrappers have released their suites, since a held suite
    // would also make the text non-empty.
    EXPECT_EQ(host.balance().describe(), "");
}

// The frame cache keeps a reference to the delivered buffer (no copy) and drops its oldest frame
// beyond its capacity; a reused buffer comes back with its padding refilled with the canary.
TEST(SimHostBuffers, CacheSharesTheBufferAndReusedBuffersGetFreshPadding)
{
    SimHost host(standInImporter);
    {
        ScopedHostSuite<HostPPixCreatorSuite> creator(host.stdParms());
        ScopedHostSuite<HostPPixSuite> ppix(host.stdParms());
        ScopedHostSuite<HostPPixCacheSuite> cache(host.stdParms());
        const HostRect bounds{0, 0, 7, 5};
        const HostFrameFormat wanted{7, 5, PrPixelFormat_UYVY_422_8u_709, 0};
        // With room for one frame, adding frame 11 below is enough to drop frame 10.
        host.setFrameCacheCapacity(1);
        host.setReuseFrameBuffers(true);

        PPixHand first = nullptr;
        ASSERT_EQ(creator->createPPix(&first, kHostPPixAccessReadWrite, PrPixelFormat_UYVY_422_8u_709, &bounds), 0);
        // The view is taken once and read again after the buffer has been given back and reissued.
        // That holds because the pool hands out the same memory, which the comparison of reused
        // with first confirms.
        const BufferView view = host.describeBuffer(first);
        const PlaneView& plane = view.planes[0];
        // Overwrites the canary as well, so finding 0xA5 in the padding later proves a refill and
        // not an untouched row.
        std::memset(plane.data, 0x42, size_t(plane.stride) * size_t(plane.rows));  // picture and padding
        // The cache takes its own reference here, so the buffer now has two: the handle from
        // createPPix and the cache entry.
        ASSERT_EQ(cache->addFrameToCache(1, 0, first, 10, nullptr, 0), kHostSuiteNoError);
        // Drops the handle's reference and leaves the cache's. livePPix leaves out buffers held by
        // the cache alone, hence 0.
        ppix->dispose(first);
        EXPECT_EQ(host.balance().livePPix, 0);

        PPixHand hit = nullptr;
        // A hit adds a reference for the caller, who must dispose it like a created buffer.
        // Getting the same pointer back shows that no copy was made.
        ASSERT_EQ(cache->getFrameFromCache(1, 0, 10, 1, &wanted, &hit, nullptr, 0), kHostSuiteNoError);
        EXPECT_EQ(hit, first);
        EXPECT_EQ(host.balance().livePPix, 1);

        // A second frame pushes frame 10 out; the buffer lives on through the handle still held.
        PPixHand second = nullptr;
        creator->createPPix(&second, kHostPPixAccessReadWrite, PrPixelFormat_UYVY_422_8u_709, &bounds);
        cache->addFrameToCache(1, 0, second, 11, nullptr, 0);
        EXPECT_EQ(host.cachedFrames(), 1);
        EXPECT_NE(cache->getFrameFromCache(1, 0, 10, 1, &wanted, &hit, nullptr, 0), kHostSuiteNoError);
        EXPECT_EQ(host.describeBuffer(first).planes[0].data[0], 0x42);
        ppix->dispose(first);  // the last reference: the buffer goes back to the host

        PPixHand reused = nullptr;
        creator->createPPix(&reused, kHostPPixAccessReadWrite, PrPixelFormat_UYVY_422_8u_709, &bounds);
        EXPECT_EQ(reused, first);
        EXPECT_EQ(plane.data[0], 0x42) << "the picture keeps the old frame, as a host's pool gives it";
        // Looks at the first and the last padding byte of each row, at offsets rowSize and stride
        // - 1, so a refill that stops short or starts late is caught.
        for (int y = 0; y < plane.rows; ++y) {
            EXPECT_EQ(plane.data[ptrdiff_t(y) * plane.stride + plane.rowSize], 0xA5) << "row " << y;
            EXPECT_EQ(plane.data[ptrdiff_t(y) * plane.stride + plane.stride - 1], 0xA5) << "row " << y;
        }
        ppix->dispose(reused);
        // This buffer is also cached as frame 11, so its last reference goes when the cache is
        // emptied below.
        ppix->dispose(second);
        host.clearFrameCache();
    }
    EXPECT_EQ(host.balance().describe(), "");
}

TEST(SimHostSequence, OpensReadsAndClosesAClipInTheHostsOrderAndEndsBalanced)
{
    SimHost host(standInImporter);
    const ImporterRegistration registration = host.registerImporter();
    EXPECT_EQ(registration.info.priority, 7);
    EXPECT_EQ(registration.supportsResult, malSupports8);
    EXPECT_EQ(registration.formats.size(), 2u);
    EXPECT_EQ(registration.formatEndResult, imBadFormatIndex);

    // Forgets the registration calls, so the list compared below holds the opening sequence alone.
    host.clearSelectorsCalled();
    {
        std::unique_ptr<SimClip> clip = host.openClip("/media/clip.mov");
        // imGetPrefs8 appears twice, first for the length and then for the contents.
        EXPECT_EQ(host.selectorsCalled(), (std::vector<int>{imGetPrefs8, imGetPrefs8, imOpenFile8, imGetInfo8}));
        EXPECT_EQ(clip->prefsLength, 32);
        EXPECT_EQ(clip->prefs()[31], 0x11);
        EXPECT_TRUE(clip->opened());
        EXPECT_EQ(clip->codecDescription, "Stand-in codec");

        // Frame 5 at 29.97 is found again from the host time; packed RGB rows are bottom-up.
        SimFrame frame = clip->readFrame(5, PrPixelFormat_BGRA_4444_8u);
        // Stops the test on failure, since the row reads below need a buffer.
        ASSERT_TRUE(frame.ok());
        EXPECT_EQ(frame.buffer.pixelFormat, PrPixelFormat_BGRA_4444_8u);
        EXPECT_EQ(frame.row(0, 0)[0], 47);  // memory row 47 is picture row 0
        EXPECT_EQ(frame.row(0, 0)[1], 5);
        // Padding is left out: 64 pixels of 4 bytes over 48 rows give 12288 bytes.
        EXPECT_EQ(frame.pictureBytes().size(), size_t(64 * 4 * 48));
        EXPECT_EQ(frame.md5().size(), 32u);
        EXPECT_TRUE(frame.paddingIntact());
        // A byte written past the end of any row, top or bottom, is seen.
        for (int y : {0, 47}) {
            // Picture bytes of a row end at offset 255, so offset 256 is its first padding byte.
            // row() gives read-only access, hence the cast.
            uint8_t& pad = const_cast<uint8_t*>(frame.row(0, y))[64 * 4];
            const uint8_t kept = pad;
            // Adding 1 changes the byte whatever its value was, with 255 wrapping to 0.
            pad = uint8_t(kept + 1);
            EXPECT_FALSE(frame.paddingIntact()) << "row " << y;
            // Put back before the next row is tried; otherwise the second check would fail because
            // of the first row's damage.
            pad = kept;
        }
        EXPECT_TRUE(frame.paddingIntact());
        EXPECT_EQ(host.balance().livePPix, 1);
    }
    // Leaving the block destroys the frame first and then the clip, whose destructor sends
    // imCloseFile and frees the preference block. No explicit close() is needed for the balance to
    // be empty.
    EXPECT_EQ(host.balance().describe(), "");
}
