#pragma once
// The file under the log export's zip stream. The zip stream cannot be left half-way: once one of
// its writes has failed, its compressor is still open, and destroying the stream then flushes that
// compressor into a part already freed. So the sink ends the file's writing at the first failure
// instead: it keeps the system's reason, writes nothing more, and takes every later byte as
// written, so that the zip stream closes in order; the caller then removes the file and tells why.
#include <cstdint>
#include <string>
#include <vector>

#include <wx/stream.h>

class ZipFileSink : public wxOutputStream {
public:
    // Writes to fd (owned from now on, closed by close() or the destructor). limit: the file takes at
    // most that many bytes, and the next write fails as a full disk does (0: no limit; tests).
    explicit ZipFileSink(int fd, std::uint64_t limit = 0);
    ~ZipFileSink() override;

    // The first write, flush or close that failed: its system reason; empty while none has.
    const std::string& failure() const { return failure_; }
    bool failed() const { return !failure_.empty(); }
    // Writes what is buffered, syncs the file to its disk and closes it; false on any failure.
    bool finish();

    wxFileOffset GetLength() const override { return static_cast<wxFileOffset>(end_); }
    bool IsSeekable() const override { return true; }

protected:
    size_t OnSysWrite(const void* buffer, size_t size) override;
    wxFileOffset OnSysSeek(wxFileOffset pos, wxSeekMode mode) override;
    wxFileOffset OnSysTell() const override { return static_cast<wxFileOffset>(position_); }

private:
    void flushBuffer();
    void writeAt(const char* data, std::size_t size, std::uint64_t offset);
    void fail(int error);

    int fd_ = -1;
    std::uint64_t limit_ = 0;
    std::uint64_t position_ = 0;     // where the next byte goes
    std::uint64_t end_ = 0;          // one past the last byte taken
    std::uint64_t bufferStart_ = 0;  // the file offset of buffer_[0]
    std::vector<char> buffer_;       // bytes taken at bufferStart_ and not written yet
    std::string failure_;
};
