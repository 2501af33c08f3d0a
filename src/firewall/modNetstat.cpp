/*
 * Turns one TCP table row into the texts the list, rules and log use: the remote address in dotted
 * decimal, both ports in decimal after swapping them out of network order, and the state number.
 * It also fills the table of state names indexed by that number.
 */
#include "firewall/modNetstat.h"

#include <arpa/inet.h>

void InitTcpStateNames(TcpStateNames& TcpStateText)
{
    TcpStateText = {
        QStringLiteral("未知连接"),        QStringLiteral("封锁连接"),
        QStringLiteral("监听连接"),        QStringLiteral("SYN_SENT连接"),
        QStringLiteral("SYN_RCVD连接"),    QStringLiteral("待定连接"),
        QStringLiteral("FIN_WAIT1连接"),   QStringLiteral("FIN_WAIT2连接"),
        QStringLiteral("CLOSE_WAIT连接"),  QStringLiteral("结束连接"),
        QStringLiteral("LAST_ACK连接"),    QStringLiteral("TIME_WAIT连接"),
        QStringLiteral("DELETE_TCB连接"),  QString(),
    };
}

QString IpToString(quint32 addr)
{
    in_addr a{};
    a.s_addr = addr;
    char buf[INET_ADDRSTRLEN] = {};
    // When the address cannot be converted a fixed error text is returned instead.
    if (!inet_ntop(AF_INET, &a, buf, sizeof buf))
        return QStringLiteral("无法获得IP");
    return QString::fromLatin1(buf).left(32);
}

QString PortToString(quint32 port)
{
    // Only the low 16 bits are kept, then swapped from network order.
    return QString::number(ntohs(quint16(port & 0xFFFF)));
}

ConnectionTexts RowTexts(const platform::MibTcpRow& row)
{
    return {IpToString(row.dwRemoteAddr), PortToString(row.dwRemotePort),
            PortToString(row.dwLocalPort), int(qint16(row.dwState))};
}
