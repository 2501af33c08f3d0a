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
    // `helperPath` empty: "sorvanta-cut" in the folder of the running executable. An answer
    // (or the greeting) that takes longer than `answerTimeoutMs` counts as none: the helper hangs.
    explicit CutHelperClient(std::string helperPath = {}, int answerTimeoutMs = 2000);
    ~CutHelperClient();
    CutHelperClient(const CutHelperClient&) = delete;
    CutHelperClient& operator=(const CutHelperClient&) = delete;

    // Starts the helper unless it runs; false when no helper holding the right could be started.
    bool start();
    // The helper's answer. Refused also when there is no helper that holds the right: then it
    // is not asked again.
    CutResult cut(const CutTarget& target);
    // False once a helper could not be started, did not hold the right or broke down twice.
    bool usable() const { return !m_unusable; }
    const std::string& helperPath() const { return m_path; }
    pid_t helperPid() const { return m_pid; }

private:
    bool spawn();
    void stop();
    // Reads one answer line; false on timeout, end of file or a line too long.
    bool readLine(std::string& line);

    std::string m_path;
    int m_timeoutMs;
    int m_fd = -1;
    pid_t m_pid = -1;
    bool m_unusable = false;
    int m_breakdowns = 0;  // in a row
    std::string m_pending;  // bytes read past the last answer
};

}  // namespace platform
