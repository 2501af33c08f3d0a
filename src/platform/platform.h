#pragma once

#include "platform/iftable.h"
#include "platform/perfquery.h"
#include "platform/processtable.h"
#include "platform/registry.h"
#include "platform/servicemanager.h"
#include "platform/tcptable.h"
#include "platform/trayicon.h"

#include <QString>

#include <memory>

namespace platform {

// Every operating-system service the program uses. The application context owns one of these;
// main() fills it with the Linux implementations, tests with fakes.
struct Platform {
    std::unique_ptr<Registry> registry;
    std::unique_ptr<TcpTable> tcpTable;
    std::unique_ptr<IfTable> ifTable;
    std::unique_ptr<PerfData> perfData;
    std::unique_ptr<TrayIcon> trayIcon;
    std::unique_ptr<ServiceManager> serviceManager;
    std::unique_ptr<ProcessTable> processTable;
};

// The Linux implementations. `registryPath` empty means the default location.
Platform makeLinuxPlatform(const QString& registryPath = {});

// Where the registry file lives: $SORVANTA_REGISTRY, else ~/.local/share/sorvanta/registry.db.
QString defaultRegistryPath();

}  // namespace platform
