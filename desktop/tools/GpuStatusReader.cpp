/*
 * Collects decode status records from small JSON files in one folder. A directory entry must pass
 * a file type and name test, then parse into a record, and then its process must still be running
 * with the same start time. Files that fail the process tests are removed, while files that fail
 * to parse are left in place. No state is kept between calls, so each listing reads the folder
 * afresh.
 */
#include "GpuStatusReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <system_error>

#include <rapidjson/error/en.h>

#include "Utils/UserDataFolders.h"
#include "platform/ProcessInfo.h"

namespace {

constexpr std::string_view statusPrefix = "gpu-decode-";
constexpr std::string_view statusSuffix = ".json";

// The whole file, read in one go; false when it cannot be opened, is empty, too large or short.
bool readWholeFile(const std::filesystem::path& path, std::string& bytes) {
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps the
    // open from waiting if the name is a pipe. O_CLOEXEC keeps the descriptor out of programs
    // started meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    // The test is made on the open descriptor, so it describes the very file that is read next,
    // even if the name is replaced in between.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 1 &&
              static_cast<std::uintmax_t>(info.st_size) <= kGpuStatusFileMaxBytes;
    if (ok) {
        bytes.resize(static_cast<std::size_t>(info.st_size));
        const ssize_t got = ::read(fd, bytes.data(), bytes.size());
        // A file that shrank after the size was taken gives fewer bytes and is refused rather than
        // parsed in part.
        ok = got == static_cast<ssize_t>(bytes.size());
    }
    ::close(fd);
    return ok;
}

GpuDecodeState stateFromText(const rapidjson::Value& object) {
    const std::string text = readJsonString(object, "state");
    if (text == "gpu_active") return GpuDecodeState::gpu_active;
    if (text == "software") return GpuDecodeState::software;
    if (text == "fell_back_to_software") return GpuDecodeState::fell_back_to_software;
    // A missing, non-text or unknown state counts as pending and does not reject the record.
    return GpuDecodeState::pending;
}

bool processAlive(std::uint64_t processId) {
    return platformProcessAlive(static_cast<std::int64_t>(processId & 0xFFFFFFFFu));
}

// A failed removal is ignored; the file is then met again at the next listing.
void deleteStaleFile(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

bool isGpuStatusFileName(const std::string& name) {
    return name.size() >= statusPrefix.size() && name.starts_with(statusPrefix) && name.ends_with(statusSuffix);
}

// The object test comes first because RapidJSON's FindMember may only be called on an object.
// Passing the length keeps text that contains a zero character whole.
std::string readJsonString(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject()) return {};
    const auto member = object.FindMember(key);
    if (member == object.MemberEnd() || !member->value.IsString()) return {};
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

std::uint64_t processCreationTime(std::uint64_t processId) {
    return platformProcessStartTime(static_cast<std::int64_t>(processId & 0xFFFFFFFFu));
}

bool parseGpuDecodeStatus(const std::filesystem::path& path, GpuDecodeStatusRecord& record) {
    std::string bytes;
    if (!readWholeFile(path, bytes)) return false;
    // Skips a UTF-8 byte order mark of three bytes, if there is one.
    std::size_t start = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;

    rapidjson::Document document;
    // Iterative parsing keeps deeply nested text off the call stack.
    document.Parse<rapidjson::kParseIterativeFlag>(bytes.data() + start, bytes.size() - start);
    if (document.HasParseError() || !document.IsObject()) return false;

    // The process id and the file id are required and must have the right number type; a negative
    // or quoted process id is refused. The fields read later fall back to empty text or 0.
    const auto processId = document.FindMember("process_id");
    if (processId == document.MemberEnd() || !processId->value.IsUint64()) return false;
    const auto fileId = document.FindMember("file_id");
    if (fileId == document.MemberEnd() || !fileId->value.IsInt()) return false;

    record.processId = processId->value.GetUint64();
    const auto startId = document.FindMember("process_start_id");
    // 0 stands for an unknown start time and switches off the comparison in listGpuDecodeStatuses.
    record.processStartId =
        startId != document.MemberEnd() && startId->value.IsUint64() ? startId->value.GetUint64() : 0;
    record.hostName = readJsonString(document, "host_name");
    record.fileId = fileId->value.GetInt();
    record.filePath = readJsonString(document, "file_path");
    record.requestedBackend = readJsonString(document, "requested_backend");
    record.selectedBackend = readJsonString(document, "selected_backend");
    record.selectedDecoder = readJsonString(document, "selected_decoder");
    record.state = stateFromText(document);
    record.reasonCode = readJsonString(document, "reason_code");
    record.reasonDetail = readJsonString(document, "reason_detail");
    const auto updated = document.FindMember("updated_at_ms");
    record.updatedAtMs = updated != document.MemberEnd() && updated->value.IsInt64() ? updated->value.GetInt64() : 0;
    // The record is already filled when an empty path makes this false, so a caller must drop it
    // on false.
    return !record.filePath.empty();
}

std::vector<GpuDecodeStatusRecord> listGpuDecodeStatuses(const std::filesystem::path& folder) {
    std::vector<GpuDecodeStatusRecord> records;
    if (folder.empty()) return records;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    // An error while opening or advancing ends the loop, and the records gathered so far are still
    // returned.
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::filesystem::path path = it->path();
        // A separate error code, so that trouble with one entry does not end the whole listing.
        // The link test is needed because is_regular_file follows links.
        std::error_code statusError;
        if (!it->is_regular_file(statusError) || it->is_symlink(statusError)) continue;
        if (!isGpuStatusFileName(path.filename().string())) continue;

        GpuDecodeStatusRecord record;
        if (!parseGpuDecodeStatus(path, record)) continue;
        if (!processAlive(record.processId)) {
            deleteStaleFile(path);
            continue;
        }
        const std::uint64_t started = processCreationTime(record.processId);
        // Start times are compared only when both are known: 1000 in the file against 2000 for the
        // running process removes the file, while a 0 on either side keeps the record.
        if (record.processStartId != 0 && started != 0 && record.processStartId != started) {
            deleteStaleFile(path);  // the id now belongs to another process
            continue;
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<GpuDecodeStatusRecord> listGpuDecodeStatuses() {
    std::filesystem::path folder;
    // Any exception while finding the folder gives an empty list, the same as a folder without
    // status files.
    try {
        folder = getAppDataFolder("Status");
    } catch (...) {
        return {};
    }
    return listGpuDecodeStatuses(folder);
}
