#include "platform/linux/linuxtcptable.h"

namespace platform {

LinuxTcpTable::LinuxTcpTable() = default;
LinuxTcpTable::~LinuxTcpTable() = default;

bool LinuxTcpTable::read(std::vector<MibTcpRow>& rows)
{
    rows.clear();
    return false;
}

bool LinuxTcpTable::cut(const MibTcpRow&)
{
    return false;
}

}  // namespace platform
