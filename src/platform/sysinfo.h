#pragma once

#include <QString>

namespace platform {

// The name of the user the program runs as, read once; empty when the system knows no name for it.
QString userName();

// The machine's address as others on its network see it: the first IPv4 address of an
// interface that is up and not loopback, "127.0.0.1" when there is none.
QString localAddress();

class NetChanges;
// The same, read again only when `changes` has grown since the last call.
QString cachedLocalAddress(NetChanges& changes);

}  // namespace platform
