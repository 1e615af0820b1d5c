/*
 * Starts the scripted Python chat server as a child process, waits for it to report the port it
 * listens on, and stops it when the object is destroyed. Tests point a client at baseUrl() and
 * read what the server received through requests(), which parses the server's JSON-lines log. The
 * script, log and port file all live in a private temporary directory owned by the object.
 * running() stays false if the spawn fails, if the server exits before writing its port, or if no
 * port appears within 20 seconds.
 */
#pragma once
// Runs tests/support/chat_server.py as a child process for a test's lifetime.
// Header-only so that every test program can include it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Files.h"

// Passed to posix_spawn so that the child inherits the test's environment.
extern char** environ;

namespace testsupport {

class ChatServerProcess {
public:
    // script: {"queues": {"<model>" or "*": [reply, ...]}, "default": reply}; see chat_server.py.
    explicit ChatServerProcess(const nlohmann::json& script) : dir_("chat_server_") {
        const auto scriptPath = platform::joinPath(dir_.path(), "script.json");
        logPath_ = platform::joinPath(dir_.path(), "log.jsonl");
        const auto portPath = platform::joinPath(dir_.path(), "port");
        platform::writeFileAtomic(scriptPath, script.dump());

        // The interpreter path and the script directory come from preprocessor definitions.
        std::vector<std::string> args = {PYTHON3_EXECUTABLE, std::string(TEST_SUPPORT_DIR) + "/chat_server.py",
                                         "--script", scriptPath, "--log", logPath_, "--port-file", portPath};
        std::vector<char*> argv;
        // argv points into the strings held by args, so args must outlive the posix_spawn call.
        // posix_spawn takes a null-terminated array of non-const char pointers.
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // posix_spawn does not search PATH, so argv[0] must be a usable path to the interpreter.
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            // A pid of -1 tells the destructor that there is no child to stop.
            pid_ = -1;
            return;
        }
        // The server writes its port file atomically once it is listening.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // The port file is read only once it is non-empty. std::stoi throws if the text is not
            // a number.
            if (const auto text = platform::readFile(portPath); text && !text->empty()) {
                port_ = std::stoi(*text);
                return;
            }
            int status = 0;
            // WNOHANG checks without blocking whether the server has already exited. If it has,
            // the child is reaped and the port stays 0, so running() reports false.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Sends SIGTERM, then waits for the child to exit so that it is reaped before the temporary
    // directory is removed.
    ~ChatServerProcess() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

    // A copy would signal and wait on the same child twice and share the same directory.
    ChatServerProcess(const ChatServerProcess&) = delete;
    ChatServerProcess& operator=(const ChatServerProcess&) = delete;

    // port_ is set only after a port file was read, so a positive port means the server is
    // listening.
    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by path (e.g. "/v1").
    std::string baseUrl(const std::string& path = "/v1") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The requests received so far: {"path", "headers", "body", "connection"} each.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> entries;
        std::ifstream log(logPath_);
        std::string line;
        while (std::getline(log, line)) {
            // Blank lines are skipped. A line that does not parse becomes a discarded json value
            // instead of throwing.
            if (!line.empty()) entries.push_back(nlohmann::json::parse(line, nullptr, false));
        }
        return entries;
    }
    const std::string& directory() const { return dir_.path(); }

private:
    platform::PrivateTempDir dir_;
    std::string logPath_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace testsupport
