/*
 * Assembles the Linux Platform by filling each service slot with its Linux implementation, with
 * the registry built as a SQLite store inside RunKeyMirror inside UnitRegistry.
 */
#include "platform/platform.h"

#include "platform/linux/linuxiftable.h"
#include "platform/linux/linuxperfquery.h"
#include "platform/linux/linuxprocesstable.h"
#include "platform/linux/linuxtcptable.h"
#include "platform/linux/qttrayicon.h"
#include "platform/linux/runkeymirror.h"
#include "platform/linux/sqliteregistry.h"
#include "platform/linux/systemdservicemanager.h"
#include "platform/linux/unitregistry.h"

#include <QDir>
#include <QStandardPaths>

namespace platform {

QString defaultRegistryPath()
{
    // A non-empty SORVANTA_REGISTRY names the registry file directly, decoded from the local 8-bit
    // encoding; otherwise the file lies below the home folder.
    const QByteArray env = qgetenv("SORVANTA_REGISTRY");
    if (!env.isEmpty())
        return QString::fromLocal8Bit(env);
    return QDir::homePath() + QStringLiteral("/.local/share/sorvanta/registry.db");
}

Platform makeLinuxPlatform(const QString& registryPath)
{
    Platform p;
    // The Run key's default value also drives the desktop's autostart entry; the services key
    // is made from systemd's unit files.
    p.registry = std::make_unique<UnitRegistry>(std::make_unique<RunKeyMirror>(
        std::make_unique<SqliteRegistry>(registryPath.isEmpty() ? defaultRegistryPath() : registryPath)));
    p.tcpTable = std::make_unique<LinuxTcpTable>();
    // Given the link notifications and the kernel link table dump, the interface table lists
    // interfaces from the kernel and relists only after a change, with 1000 ms between attribute
    // refreshes.
    p.ifTable = std::make_unique<LinuxIfTable>(QByteArrayLiteral("/sys/class/net"), QByteArrayLiteral("/proc/net/dev"),
                                               1000, &netChanges(), dumpLinkTable);
    p.perfData = std::make_unique<LinuxPerfData>();
    p.trayIcon = std::make_unique<QtTrayIcon>();
    p.serviceManager = std::make_unique<SystemdServiceManager>();
    p.processTable = std::make_unique<LinuxProcessTable>();
    return p;
}

}  // namespace platform
