#include "support/fakeplatform.h"

#include <arpa/inet.h>

platform::MibTcpRow mibRow(quint32 state, const char* localAddr, quint16 localPort,
                           const char* remoteAddr, quint16 remotePort)
{
    platform::MibTcpRow r;
    r.dwState = state;
    in_addr a{};
    inet_pton(AF_INET, localAddr, &a);
    r.dwLocalAddr = a.s_addr;
    inet_pton(AF_INET, remoteAddr, &a);
    r.dwRemoteAddr = a.s_addr;
    r.dwLocalPort = htons(localPort);
    r.dwRemotePort = htons(remotePort);
    return r;
}

platform::Platform TestPlatform::make()
{
    platform::Platform p;
    auto store = std::make_unique<platform::SqliteRegistry>(registryPath());
    sqlite = store.get();
    p.registry = std::move(store);
    auto tcpTable = std::make_unique<FakeTcpTable>();
    tcp = tcpTable.get();
    p.tcpTable = std::move(tcpTable);
    auto ifTable = std::make_unique<FakeIfTable>();
    ifs = ifTable.get();
    p.ifTable = std::move(ifTable);
    auto perfData = std::make_unique<FakePerfData>();
    perf = perfData.get();
    p.perfData = std::move(perfData);
    auto trayIcon = std::make_unique<FakeTrayIcon>();
    tray = trayIcon.get();
    p.trayIcon = std::move(trayIcon);
    auto serviceManager = std::make_unique<FakeServiceManager>();
    services = serviceManager.get();
    p.serviceManager = std::move(serviceManager);
    auto processTable = std::make_unique<FakeProcessTable>();
    procs = processTable.get();
    p.processTable = std::move(processTable);
    return p;
}
