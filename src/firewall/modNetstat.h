#pragma once

// Texts of the TCP table's rows as the connection list, the rules and the log use them.

#include "platform/tcptable.h"

#include <QString>

#include <array>

using TcpStateNames = std::array<QString, 14>;

// Fills the display text of every MIB state number (0 to 13; the last stays empty).
void InitTcpStateNames(TcpStateNames& TcpStateText);

// Dotted decimal text of an IPv4 address in network byte order.
QString IpToString(quint32 addr);

// Decimal text of a port held in network byte order in the low 16 bits.
QString PortToString(quint32 port);

// The texts of one table row, as the list shows them and the rule check receives them.
struct ConnectionTexts {
    QString RemA;
    QString RemP;
    QString LocP;
    int State = 0;
};
ConnectionTexts RowTexts(const platform::MibTcpRow& row);
