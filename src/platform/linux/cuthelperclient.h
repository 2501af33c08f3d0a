#pragma once

#include "platform/linux/sockcut.h"

#include <sys/types.h>

#include <string>

namespace platform {

// The program's end of the privileged helper `sorvanta-cut`: starts it (beside the executable
// unless told otherwise) at the first cut, hands it one request at a time over a socket pair
// and reads its answer. The helper ends when this end closes or the program dies.
class CutHelperClient {
public:
    // `helperPath` empty: "sorvanta-cut" in the folder of the running executable.
    explicit CutHelperClient(std::string helperPath = {});
    ~CutHelperClient();
    CutHelperClient(const CutHelperClient&) = delete;
    CutHelperClient& operator=(const CutHelperClient&) = delete;

    // True when the helper cut the connection. False when it did not, or when there is no
    // helper that holds the right: then it is not asked again.
    bool cut(const CutTarget& target);
    // False once a helper could not be started or did not hold the right.
    bool usable() const { return !m_unusable; }
    const std::string& helperPath() const { return m_path; }
    pid_t helperPid() const { return m_pid; }

    // How long an answer may take before the helper counts as hung.
    static constexpr int kAnswerTimeoutMs = 2000;

private:
    bool start();
    void stop();
    // Reads one answer line; false on timeout, end of file or a line too long.
    bool readLine(std::string& line);

    std::string m_path;
    int m_fd = -1;
    pid_t m_pid = -1;
    bool m_unusable = false;
    std::string m_pending;  // bytes read past the last answer
};

}  // namespace platform
