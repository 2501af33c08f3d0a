#include "platform/sysinfo.h"

#include "platform/iftable.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace platform {

namespace {

QString readUserName()
{
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(4096);
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found
        || !found->pw_name)
        return {};
    return QString::fromLocal8Bit(found->pw_name);
}

QString readLocalAddress()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& i : interfaces) {
        const auto flags = i.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& e : i.addressEntries()) {
            const QHostAddress a = e.ip();
            if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
                return a.toString();
        }
    }
    return QStringLiteral("127.0.0.1");
}

}  // namespace

QString userName()
{
    // The user a process runs as stays the same for the run.
    static const QString name = readUserName();
    return name;
}

QString localAddress()
{
    return cachedLocalAddress(netChanges());
}

QString cachedLocalAddress(NetChanges& changes)
{
    // Asked every second; the interfaces are listed again only after the kernel reported a
    // change of a link or an address.
    static QString address;
    static quint64 seen = 0;
    static bool known = false;
    const quint64 g = changes.generation();
    if (!known || g != seen) {
        address = readLocalAddress();
        seen = g;
        known = true;
    }
    return address;
}

}  // namespace platform
