#pragma once

// What became of the cut of one connection. No Qt here: the cut helper shares it.

namespace platform {

enum class CutResult {
    Cut,      // the connection was destroyed now
    Gone,     // it was not there any more (nor anything else with its addresses and ports)
    Refused,  // it is still there: no right to cut, no answer, or the kernel would not
};

}  // namespace platform
