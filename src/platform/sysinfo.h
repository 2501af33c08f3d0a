#pragma once

#include <QString>

namespace platform {

// The name of the user the program runs as; empty when the system knows no name for it.
QString userName();

// The machine's address as others on its network see it: the first IPv4 address of an
// interface that is up and not loopback, "127.0.0.1" when there is none.
QString localAddress();

}  // namespace platform
