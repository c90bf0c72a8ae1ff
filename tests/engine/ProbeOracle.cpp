/*
 * Runs a child process, gathers its output and error text, and parses ffprobe's JSON answer.
 * probeJson goes through runOracleChild, which either returns a kept answer or calls back into
 * runChild. A child that cannot be started leaves status at -1 and both texts empty.
 */
#include "ProbeOracle.h"

#include "OracleCache.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

ChildOutput runChild(const std::vector<std::string>& argv) {
    ChildOutput result;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or the pipes would never report end of file and the
    // loop below would wait forever.
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned == 0) {
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        int open = 2;
        char buffer[65536];
        // Both pipes are drained together, since a child blocked on one full pipe would never
        // close the other.
        while (open > 0 && poll(fds, 2, -1) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
                const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
                if (n <= 0) {
                    // poll skips entries with a negative descriptor, so a finished pipe stops
                    // waking the loop.
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal has no exit code and gives -1.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
}

rapidjson::Document probeJson(const std::string& path, const std::vector<std::string>& extra) {
    std::vector<std::string> argv{"ffprobe", "-v", "error", "-of", "json"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(path);
    rapidjson::Document document;
    document.Parse(runOracleChild(argv, path).out.c_str());
    return document;
}
