#pragma once

namespace zeltest {

// While it lives, the calling thread cannot read or write past the file modes, also when the tests
// run as root: the capabilities that let root do so leave the thread's effective set (they stay
// permitted and come back at the end).
class LoweredFileCapabilities {
public:
    LoweredFileCapabilities();
    ~LoweredFileCapabilities();
    LoweredFileCapabilities(const LoweredFileCapabilities&) = delete;
    LoweredFileCapabilities& operator=(const LoweredFileCapabilities&) = delete;

private:
    unsigned saved_[6] = {};
};

}  // namespace zeltest
