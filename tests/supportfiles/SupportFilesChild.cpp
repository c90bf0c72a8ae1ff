// Child process of the support-file tests.
//   telemetry <folder> <label> <records> <maxBytes> <maxFiles>: writes frame records, then shuts down
//   status-exit <files>: publishes status files, then exits normally
//   status-hang <files>: publishes status files, says "ready" and waits to be killed
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "foundation/GpuDecodeStatus.h"
#include "foundation/SupportFrameTelemetry.h"

namespace {

int writeTelemetry(char** argv) {
    configureSupportFrameTelemetry(true, argv[2], argv[3]);
    const long records = std::atol(argv[4]);
    SupportFrameTelemetryWriter& writer = SupportFrameTelemetryWriter::instance();
    {
        std::lock_guard<std::mutex> lock(writer.mutex);
        writer.maxBytes = std::strtoull(argv[5], nullptr, 10);
        writer.maxFiles = std::strtoull(argv[6], nullptr, 10);
    }
    const std::string pid = std::to_string(::getpid());
    const std::string padding(120, 'p');
    for (long i = 0; i < records; ++i) {
        std::lock_guard<std::mutex> lock(writer.mutex);
        writer.writeRecordLocked("\"source\":\"zelkor\",\"type\":\"frame\",\"pid\":" + pid +
                                 ",\"seq\":" + std::to_string(i) + ",\"pad\":\"" + padding + "\"");
    }
    shutdownSupportFrameTelemetry();
    std::puts("done");
    return 0;
}

void publishStatus(int files) {
    setGpuDecodeStatusHost("Child Host");
    for (int id = 1; id <= files; ++id) {
        publishGpuDecodeSelection(id, "/media/clip" + std::to_string(id) + ".mkv", "auto", "cuda", "h264_cuvid", "", "");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "telemetry" && argc == 7) return writeTelemetry(argv);
    if ((mode == "status-exit" || mode == "status-hang") && argc == 3) {
        publishStatus(std::atoi(argv[2]));
        std::puts("ready");
        std::fflush(stdout);
        if (mode == "status-exit") return 0;
        for (;;) ::pause();
    }
    return 2;
}
