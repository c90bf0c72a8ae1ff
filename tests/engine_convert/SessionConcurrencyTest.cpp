// The two stages of the split pipeline on two threads: one thread decodes request k+1 on the file
// (under the clip's decode mutex) while the other converts request k on the session (under the
// conversion mutex). Every converted frame equals the one-step read of the same frame.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "SessionTestSupport.h"
#include "engine/seek/DecoderRecovery.h"
#include "engine/timing/Timestamps.h"

using namespace sessiontest;

namespace {

struct Work {
    int frame = 0;
    OutputShape shape;
    std::unique_ptr<DecodedFrame> decoded;
};

// A small hand-over queue between the decode and the conversion thread.
class Handover {
public:
    void push(Work work) {
        std::unique_lock<std::mutex> lock(mutex_);
        space_.wait(lock, [&] { return items_.size() < 2; });
        items_.push_back(std::move(work));
        ready_.notify_one();
    }
    bool pop(Work& work) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty() || closed_; });
        if (items_.empty()) return false;
        work = std::move(items_.front());
        items_.pop_front();
        space_.notify_one();
        return true;
    }
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_, space_;
    std::deque<Work> items_;
    bool closed_ = false;
};

using Requests = std::vector<std::pair<int, OutputShape>>;
// Runs on the source file under the decode mutex after each decoded read has been handed over.
using BetweenReads = std::function<NrResult(nr_file* source, int frame)>;

// The split pipeline over the requests on two threads: this thread decodes each request on the
// file under the decode mutex and hands it over, the other converts it on the session under the
// conversion mutex. Every converted frame equals the one-step read of the same frame.
void runSplitPipeline(const Requests& requests, const BetweenReads& betweenReads) {
    // Single-threaded decoders and scalers: FFmpeg's own threads are outside what the race
    // checker sees, and their writes into the output would read as races.
    FilePtr oneStep = openFixture("fr_h264_opengop.mp4", 1);
    FilePtr source = openFixture("fr_h264_opengop.mp4", 1);
    ASSERT_TRUE(oneStep && source);
    source->options.report_gpu_decode_status = false;
    SessionPtr session(createConversionSession(source.get()));
    ASSERT_TRUE(session);

    std::vector<std::string> expected;
    for (const auto& [n, shape] : requests) {
        NrResult result;
        expected.push_back(readConverted(oneStep.get(), n, shape, &result));
        ASSERT_TRUE(result.ok()) << "frame " << n;
    }

    std::mutex decodeMutex, conversionMutex;
    Handover handover;
    std::vector<std::string> got(requests.size());
    std::vector<int> outputFrames(requests.size(), -1);
    std::thread converter([&] {
        Work work;
        for (std::size_t i = 0; handover.pop(work); ++i) {
            std::lock_guard<std::mutex> lock(conversionMutex);
            got[i] = convertOnSession(session.get(), *work.decoded, work.shape);
            outputFrames[i] = work.decoded->telemetry.output_frame;
        }
    });
    for (const auto& [n, shape] : requests) {
        auto decoded = std::make_unique<DecodedFrame>();
        {
            std::lock_guard<std::mutex> lock(decodeMutex);
            readDecodedFrame(source.get(), n, shape, *decoded);
        }
        if (!decoded->result.ok()) {
            ADD_FAILURE() << "frame " << n << ": " << decoded->result.details;
            break;
        }
        handover.push(Work{n, shape, std::move(decoded)});
        if (!betweenReads) continue;
        std::lock_guard<std::mutex> lock(decodeMutex);
        const NrResult between = betweenReads(source.get(), n);
        if (!between.ok()) {
            ADD_FAILURE() << "after frame " << n << ": " << between.details;
            break;
        }
    }
    handover.close();
    converter.join();

    if (::testing::Test::HasFailure()) return;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(requests[i].first));
        EXPECT_EQ(outputFrames[i], requests[i].first);
        ASSERT_EQ(got[i].size(), expected[i].size());
        EXPECT_EQ(convtest::firstDifference(got[i], expected[i]), -1);
    }
}

}  // namespace

TEST(SessionConcurrency, DecodeAndConvertOverlapOnTwoThreads) {
    const OutputShape shapes[] = {{ZelPixelFormat::BGRA_32, 320, 180}, {ZelPixelFormat::YUV420P, 640, 360}};
    Requests requests;
    for (int n : {40, 41, 42, 43, 100, 99, 98, 10, 11, 200, 201, 202})
        requests.emplace_back(n, shapes[requests.size() % 2]);
    runSplitPipeline(requests, nullptr);
}

TEST(SessionConcurrency, AReopenOfTheDecoderRacesTheConversionsOfItsFrames) {
    // After every decoded read the decoder is reopened, as a recovery reopens it, while that
    // read's frame is converted: the conversion takes the stream from its decode stage and never
    // reads the decoder's fields, which the reopen writes.
    const OutputShape shape{ZelPixelFormat::BGRA_32, 320, 180};
    Requests requests;
    for (int n : {40, 41, 100, 10, 11, 12, 200, 150}) requests.emplace_back(n, shape);
    runSplitPipeline(requests, [](nr_file* source, int frame) {
        return reopenVideoStreamWithSoftwareDecode(source, frameToTimestamp(source, frame));
    });
}
