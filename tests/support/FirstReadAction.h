#pragma once
// Runs an action at a demuxer's first byte read from now on (its AVIOContext's reader), then reads
// on: a change of the file that a read overlaps, at the same point on every run. One at a time.
#include <cstdint>
#include <functional>
#include <utility>

extern "C" {
#include <libavformat/avio.h>
}

namespace zeltest {

class FirstReadAction {
public:
    FirstReadAction(AVIOContext* bytes, std::function<void()> action)
        : bytes_(bytes), original_(bytes->read_packet), action_(std::move(action)) {
        active() = this;
        bytes_->read_packet = &read;
    }
    ~FirstReadAction() {
        bytes_->read_packet = original_;
        active() = nullptr;
    }
    FirstReadAction(const FirstReadAction&) = delete;
    FirstReadAction& operator=(const FirstReadAction&) = delete;

    bool ran() const { return ran_; }

private:
    static FirstReadAction*& active() {
        static FirstReadAction* current = nullptr;
        return current;
    }
    static int read(void* opaque, std::uint8_t* buffer, int size) {
        FirstReadAction* self = active();
        if (!self->ran_) {
            self->ran_ = true;
            self->action_();
        }
        return self->original_(opaque, buffer, size);
    }

    AVIOContext* bytes_;
    int (*original_)(void*, std::uint8_t*, int);
    std::function<void()> action_;
    bool ran_ = false;
};

}  // namespace zeltest
