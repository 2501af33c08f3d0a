#pragma once

// What became of the cut of one connection. No Qt here: the cut helper shares it.

namespace platform {

enum class CutResult {
    Cut,      // the connection was destroyed now
    Gone,     // it was not there any more (nor anything else with its addresses and ports)
    Refused,  // it is still there: no right to cut, no answer, or the kernel would not
    Pending,  // asked of the helper, whose answer comes later; never an answer of the helper's
};

// Why the program cannot cut through its helper.
enum class CutTrouble {
    None,
    Missing,        // there is no helper
    NotExecutable,  // it cannot be run
    NoRight,        // it ended without greeting: it does not hold CAP_NET_ADMIN
    NoAnswer,       // it did not greet or answer in time, and was stopped
    Broken,         // it said what is not so, or talked nonsense
};

}  // namespace platform
