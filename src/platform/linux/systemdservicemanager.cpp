#include "platform/linux/systemdservicemanager.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <optional>
#include <unordered_map>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

bool effectiveUserIsRoot()
{
    return geteuid() == 0;
}

namespace {

const QString kService = QStringLiteral("org.freedesktop.systemd1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kUnit = QStringLiteral("org.freedesktop.systemd1.Unit");
const char kDefaultSystemBus[] = "unix:path=/var/run/dbus/system_bus_socket";
// Far more than the answer to Hello; a longer one is not a bus.
constexpr quint32 kMaxProbeAnswer = 64 * 1024;

QString unitName(const QString& service)
{
    return service + QStringLiteral(".service");
}

// One call within what is left of the request's time; an error or a late answer gives an
// error message.
QDBusMessage callWithin(QDBusConnection& bus, const QDBusMessage& msg, const QDeadlineTimer& deadline)
{
    const qint64 left = deadline.remainingTime();
    if (left == 0)
        return QDBusMessage::createError(QDBusError::Timeout, QString());
    return bus.call(msg, QDBus::Block, int(std::clamp<qint64>(left, 1, 60000)));
}

QDBusMessage managerCall(const char* method)
{
    return QDBusMessage::createMethodCall(kService, kManagerPath, kManager, QLatin1String(method));
}

// ---- the probe --------------------------------------------------------------------------------

// Waits until `fd` is ready for `events`; false at the deadline, on a cancel or an error.
bool waitFor(int fd, short events, const QDeadlineTimer& deadline, int cancelFd)
{
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return false;
        const int n = ::poll(fds, cancelFd >= 0 ? 2 : 1, int(std::clamp<qint64>(left, 0, 60000)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (cancelFd >= 0 && fds[1].revents))
            return false;
        if (n == 0)
            continue;  // the deadline decides
        return (fds[0].revents & events) != 0;
    }
}

// Repeats `step`, one send or receive that gives what the system call gives, until `done`,
// waiting for `events` whenever the socket would block. False at the deadline, on a cancel, an
// error, or when the peer has closed.
template <class Step, class Done>
bool transfer(int fd, short events, Step step, Done done, const QDeadlineTimer& deadline, int cancelFd)
{
    while (!done()) {
        const ssize_t n = step();
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, events, deadline, cancelFd))
            continue;
        return false;
    }
    return true;
}

bool sendAll(int fd, QByteArrayView data, const QDeadlineTimer& deadline, int cancelFd)
{
    auto step = [&] {
        const ssize_t n = ::send(fd, data.data(), size_t(data.size()), MSG_NOSIGNAL);
        if (n > 0)
            data = data.sliced(n);
        return n;
    };
    return transfer(fd, POLLOUT, step, [&] { return data.isEmpty(); }, deadline, cancelFd);
}

// Reads until `buf` holds `want` bytes.
bool readUpTo(int fd, QByteArray& buf, qsizetype want, const QDeadlineTimer& deadline, int cancelFd)
{
    auto step = [&] {
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, size_t(std::min<qsizetype>(sizeof chunk, want - buf.size())), 0);
        if (n > 0)
            buf.append(chunk, n);
        return n;
    };
    return transfer(fd, POLLIN, step, [&] { return buf.size() >= want; }, deadline, cancelFd);
}

// The bus's Hello call, the first message of every client.
QByteArray helloMessage()
{
    QByteArray m;
    auto pad = [&m](int to) {
        while (m.size() % to)
            m.append('\0');
    };
    auto u32 = [&](quint32 v) {
        pad(4);
        char b[4];
        qToLittleEndian(v, b);
        m.append(b, 4);
    };
    auto field = [&](char code, char type, const char* text) {
        pad(8);
        m.append(code);
        m.append('\1');
        m.append(type);
        m.append('\0');
        u32(quint32(std::strlen(text)));
        m.append(text);
        m.append('\0');
    };
    m.append("l\1\0\1", 4);  // little endian, method call, no flags, version 1
    u32(0);                  // no body
    u32(1);                  // serial
    u32(0);                  // length of the header fields, below
    const qsizetype start = m.size();
    field(1, 'o', "/org/freedesktop/DBus");
    field(2, 's', "org.freedesktop.DBus");
    field(3, 's', "Hello");
    field(6, 's', "org.freedesktop.DBus");
    qToLittleEndian(quint32(m.size() - start), m.data() + 12);
    pad(8);
    return m;
}

// The socket of a "unix:" address entry; false for any other transport.
bool unixSocketAddress(const QByteArray& entry, sockaddr_un& sa, socklen_t& len)
{
    if (!entry.startsWith("unix:"))
        return false;
    for (const QByteArray& pair : entry.mid(5).split(',')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = pair.left(eq);
        if (key != "path" && key != "abstract")
            continue;
        const QByteArray path = QByteArray::fromPercentEncoding(pair.mid(eq + 1));
        const bool abstract = key == "abstract";
        const qsizetype room = qsizetype(sizeof sa.sun_path) - 1;  // a NUL after, or before
        if (path.isEmpty() || path.size() >= room || path.contains('\0'))
            return false;
        std::memset(&sa, 0, sizeof sa);
        sa.sun_family = AF_UNIX;
        std::memcpy(sa.sun_path + (abstract ? 1 : 0), path.constData(), size_t(path.size()));
        len = socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + size_t(path.size())
                        + (abstract ? 0 : 1));
        return true;
    }
    return false;
}

bool probeSocket(int fd, const sockaddr_un& sa, socklen_t len, const QDeadlineTimer& deadline, int cancelFd)
{
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), len) != 0) {
        // A bus that does not accept fills its queue; waiting for room is waiting for it.
        if (errno != EINPROGRESS && errno != EAGAIN)
            return false;
        int err = 0;
        socklen_t errLen = sizeof err;
        if (!waitFor(fd, POLLOUT, deadline, cancelFd) || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0
            || err != 0)
            return false;
    }
    const QByteArray uid = QByteArray::number(qulonglong(geteuid())).toHex();
    if (!sendAll(fd, QByteArray("\0AUTH EXTERNAL ", 15) + uid + "\r\n", deadline, cancelFd))
        return false;
    QByteArray line;
    while (!line.endsWith("\r\n")) {
        if (line.size() >= 512 || !readUpTo(fd, line, line.size() + 1, deadline, cancelFd))
            return false;
    }
    if (!line.startsWith("OK "))
        return false;
    if (!sendAll(fd, QByteArray("BEGIN\r\n") + helloMessage(), deadline, cancelFd))
        return false;
    QByteArray answer;
    if (!readUpTo(fd, answer, 16, deadline, cancelFd))
        return false;
    const bool little = answer.at(0) == 'l';
    if (!little && answer.at(0) != 'B')
        return false;
    auto u32At = [&](int pos) {
        return little ? qFromLittleEndian<quint32>(answer.constData() + pos)
                      : qFromBigEndian<quint32>(answer.constData() + pos);
    };
    const quint32 body = u32At(4), fields = u32At(12);
    if (body > kMaxProbeAnswer || fields > kMaxProbeAnswer)
        return false;
    const qsizetype whole = 16 + ((qsizetype(fields) + 7) & ~qsizetype(7)) + qsizetype(body);
    // The whole answer, and an answer, not an error.
    return readUpTo(fd, answer, whole, deadline, cancelFd) && answer.at(1) == 2;
}

}  // namespace

bool probeDBusServer(const QByteArray& address, const QDeadlineTimer& deadline, int cancelFd)
{
    sockaddr_un sa {};
    socklen_t len = 0;
    if (!unixSocketAddress(address, sa, len))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = probeSocket(fd, sa, len, deadline, cancelFd);
    ::close(fd);
    return ok;
}

int serviceStateFromUnit(const QVariantMap& p)
{
    const QString load = p.value(QStringLiteral("LoadState")).toString();
    if (load != QLatin1String("loaded") && load != QLatin1String("masked"))
        return SERVICE_STATE_UNKNOWN;
    // A frozen unit is paused whatever it was doing. Newer systemd adds "-by-parent" when a
    // slice above the unit was frozen.
    const QString freezer = p.value(QStringLiteral("FreezerState")).toString();
    if (freezer.startsWith(QLatin1String("freezing")))
        return SERVICE_PAUSE_PENDING;
    if (freezer.startsWith(QLatin1String("frozen")))
        return SERVICE_PAUSED;
    if (freezer.startsWith(QLatin1String("thawing")))
        return SERVICE_CONTINUE_PENDING;
    // "refreshing" (newer systemd) is a running unit whose mounted images are being renewed.
    const QString active = p.value(QStringLiteral("ActiveState")).toString();
    if (active == QLatin1String("active") || active == QLatin1String("reloading")
        || active == QLatin1String("refreshing"))
        return SERVICE_RUNNING;
    if (active == QLatin1String("inactive") || active == QLatin1String("failed"))
        return SERVICE_STOPPED;
    if (active == QLatin1String("activating"))
        return SERVICE_START_PENDING;
    if (active == QLatin1String("deactivating"))
        return SERVICE_STOP_PENDING;
    return SERVICE_STATE_UNKNOWN;
}

// ---- the bus thread ---------------------------------------------------------------------------

// Does the requests, one after the other, on the manager's thread.
class SystemdServiceManager::Worker final : public QObject {
public:
    explicit Worker(QString address)
        : m_address(std::move(address)),
          m_name(QStringLiteral("sorvanta-systemd-%1").arg(quintptr(this), 0, 16)),
          m_cancelFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    ~Worker() override
    {
        if (m_bus)
            QDBusConnection::disconnectFromBus(m_name);
        if (m_cancelFd >= 0)
            ::close(m_cancelFd);
    }

    // Any thread: what waits gives up, and what was asked and not begun is dropped.
    void cancel()
    {
        m_stopping = true;
        if (m_cancelFd >= 0) {
            const quint64 one = 1;
            [[maybe_unused]] const ssize_t n = ::write(m_cancelFd, &one, sizeof one);
        }
    }

    int status(const QString& service, const QDeadlineTimer& deadline)
    {
        const int state = askStatus(service, deadline);
        hangUp();
        return state;
    }

    void control(const char* method, const QString& service, const QDeadlineTimer& deadline)
    {
        QDBusMessage msg = managerCall(method);
        // The answer names the queued job; nobody waits for it.
        msg << unitName(service) << QStringLiteral("replace");
        ask(msg, deadline);
        hangUp();
    }

private:
    int askStatus(const QString& service, const QDeadlineTimer& deadline)
    {
        QDBusMessage load = managerCall("LoadUnit");
        load << unitName(service);
        const QDBusMessage loaded = ask(load, deadline);
        if (loaded.type() != QDBusMessage::ReplyMessage || loaded.arguments().size() != 1)
            return SERVICE_STATE_UNKNOWN;
        const QDBusObjectPath path = qvariant_cast<QDBusObjectPath>(loaded.arguments().at(0));
        if (path.path().isEmpty())
            return SERVICE_STATE_UNKNOWN;

        QDBusMessage get = QDBusMessage::createMethodCall(
            kService, path.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
        get << kUnit;
        const QDBusMessage props = ask(get, deadline);
        if (props.type() != QDBusMessage::ReplyMessage || props.arguments().size() != 1)
            return SERVICE_STATE_UNKNOWN;
        const QVariant arg = props.arguments().at(0);
        if (!arg.canConvert<QDBusArgument>())
            return SERVICE_STATE_UNKNOWN;
        const QDBusArgument dbusArg = arg.value<QDBusArgument>();
        if (dbusArg.currentSignature() != QLatin1String("a{sv}"))
            return SERVICE_STATE_UNKNOWN;
        return serviceStateFromUnit(qdbus_cast<QVariantMap>(dbusArg));
    }

    // The connection lasts one request, as the manager is opened for one operation. Between
    // requests nothing on the bus can reach this process: a peer that sends signals to the
    // connection's name, which no match rule keeps out, finds nobody there.
    void hangUp()
    {
        if (!m_bus)
            return;
        m_bus.reset();
        QDBusConnection::disconnectFromBus(m_name);
    }

    // One call; when the connection turns out to have gone, once more on a new one.
    QDBusMessage ask(const QDBusMessage& msg, const QDeadlineTimer& deadline)
    {
        for (int attempt = 0;; ++attempt) {
            QDBusConnection* bus = connection(deadline);
            if (!bus)
                return QDBusMessage::createError(QDBusError::Disconnected, QString());
            const QDBusMessage reply = callWithin(*bus, msg, deadline);
            if (attempt > 0 || reply.type() != QDBusMessage::ErrorMessage || bus->isConnected())
                return reply;
            m_bus.reset();
            QDBusConnection::disconnectFromBus(m_name);
        }
    }

    // The request's connection, made again when the bus has dropped it; none when the bus
    // does not answer in time, or the request is late already.
    QDBusConnection* connection(const QDeadlineTimer& deadline)
    {
        if (m_stopping || deadline.hasExpired())
            return nullptr;
        if (m_bus && m_bus->isConnected())
            return &*m_bus;
        if (m_bus) {
            m_bus.reset();
            QDBusConnection::disconnectFromBus(m_name);
        }
        QByteArray address = m_address.toUtf8();
        if (address.isEmpty())
            address = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (address.isEmpty())
            address = kDefaultSystemBus;
        // The first entry that answers in time. The bus library itself would wait for a silent
        // bus far longer than a request may take.
        for (const QByteArray& entry : address.split(';')) {
            if (!probeDBusServer(entry, deadline, m_cancelFd))
                continue;
            QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(entry), m_name);
            if (bus.isConnected()) {
                m_bus = bus;
                return &*m_bus;
            }
            QDBusConnection::disconnectFromBus(m_name);
        }
        return nullptr;
    }

    const QString m_address;
    const QString m_name;
    const int m_cancelFd;
    std::atomic<bool> m_stopping = false;
    std::optional<QDBusConnection> m_bus;
};

// Hands the answers to the asking thread, or "unknown" when the time bound passes first.
class SystemdServiceManager::Relay final : public QObject {
public:
    quint64 add(QObject* context, std::function<void(int)> done, int timeoutMs)
    {
        const quint64 id = ++m_lastId;
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, id] { finish(id, SERVICE_STATE_UNKNOWN); });
        timer->start(timeoutMs);
        m_pending.emplace(id, Pending{QPointer<QObject>(context), std::move(done), timer});
        return id;
    }

    void finish(quint64 id, int state)
    {
        const auto it = m_pending.find(id);
        if (it == m_pending.end())
            return;  // answered already, by the bound
        Pending p = std::move(it->second);
        m_pending.erase(it);
        delete p.timer;
        if (p.context)
            p.done(state);
    }

private:
    struct Pending {
        QPointer<QObject> context;
        std::function<void(int)> done;
        QTimer* timer;
    };
    quint64 m_lastId = 0;
    std::unordered_map<quint64, Pending> m_pending;
};

// ---- the manager ------------------------------------------------------------------------------

SystemdServiceManager::SystemdServiceManager(std::function<bool()> isAdmin, int timeoutMs, QString busAddress)
    : m_isAdmin(std::move(isAdmin)), m_timeoutMs(timeoutMs), m_worker(new Worker(std::move(busAddress))),
      m_relay(new Relay)
{
    m_thread.setObjectName(QStringLiteral("systemd"));
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

SystemdServiceManager::~SystemdServiceManager()
{
    m_worker->cancel();
    m_thread.quit();
    m_thread.wait();
    delete m_worker;
    delete m_relay;
}

void SystemdServiceManager::queryStatus(const QString& service, QObject* context, std::function<void(int)> done)
{
    // Full access to the manager is an administrator's.
    if (service.isEmpty() || !m_isAdmin()) {
        done(SERVICE_STATE_UNKNOWN);
        return;
    }
    const quint64 id = m_relay->add(context, std::move(done), m_timeoutMs);
    const QDeadlineTimer deadline(m_timeoutMs);
    Worker* worker = m_worker;
    Relay* relay = m_relay;
    // The relay outlives the thread, which ends before either is deleted.
    QMetaObject::invokeMethod(m_worker, [worker, relay, id, service, deadline] {
        const int state = worker->status(service, deadline);
        QMetaObject::invokeMethod(relay, [relay, id, state] { relay->finish(id, state); }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void SystemdServiceManager::control(const char* method, const QString& service)
{
    if (service.isEmpty() || !m_isAdmin())
        return;
    Worker* worker = m_worker;
    QMetaObject::invokeMethod(m_worker, [worker, method, service, deadline = QDeadlineTimer(m_timeoutMs)] {
        worker->control(method, service, deadline);
    }, Qt::QueuedConnection);
}

void SystemdServiceManager::start(const QString& service)
{
    control("StartUnit", service);
}

void SystemdServiceManager::stop(const QString& service)
{
    control("StopUnit", service);
}

}  // namespace platform
