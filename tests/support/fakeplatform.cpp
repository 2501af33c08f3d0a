/*
 * Shared test helpers: mibRow turns readable addresses and ports into a TCP table row,
 * TestPlatform::make builds a platform of fakes over the registry file in the temporary folder,
 * and makeRegistryFile writes a registry with a chosen number of rules and returns the file's
 * bytes. Each fake is owned by the returned platform, while TestPlatform keeps a raw pointer to it
 * so a test can steer it afterwards.
 */
#include "support/fakeplatform.h"

#include "shell/modReg.h"

#include <QFile>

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
    // Ports are kept in network byte order, as the addresses are from inet_pton; 80 becomes the
    // bytes 0x00 0x50.
    r.dwLocalPort = htons(localPort);
    r.dwRemotePort = htons(remotePort);
    return r;
}

platform::Platform TestPlatform::make()
{
    platform::Platform p;
    // The raw pointer is taken before the move, since the unique_ptr is empty after it; the same
    // order holds for every fake below.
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

QByteArray makeRegistryFile(const QString& path, int rules)
{
    {
        // The store lives only in this inner scope, so it is shut down and destroyed before QFile
        // reads the file. With rules = 3 the remote-port keys are 1000, 1001 and 1002, each
        // holding sixty '1' characters.
        platform::SqliteRegistry made(path);
        for (int i = 0; i < rules; ++i)
            SaveRegString(made, HKEY_LOCAL_MACHINE, BlockRemotePortKey, QString::number(1000 + i),
                          QString(60, QLatin1Char('1')));
        SaveRegString(made, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("203.0.113.9"), QStringLiteral("1"));
        SaveRegString(made, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("198.51.100.7"), QStringLiteral("0"));
        made.shutDown();
    }
    QFile f(path);
    // An empty array comes back when the file cannot be opened.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
