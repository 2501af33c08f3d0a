#include "firewall/trojanports.h"

#include "platform/regularfile.h"

#include <QFile>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

TrojanPortList::TrojanPortList(QString filePath, const platform::AnsiCodec& codec)
    : m_path(std::move(filePath)), m_codec(codec)
{
}

bool TrojanPortList::IsTrojan(const QString& port) const
{
    return find(port, nullptr);
}

QString TrojanPortList::GetTrojan(const QString& port) const
{
    QString description;
    return find(port, &description) ? description : QString();
}

QSet<QString> TrojanPortList::ports() const
{
    QSet<QString> out;
    forEachLine([&](QByteArrayView port, const char*, const char*) {
        out.insert(m_codec.toUnicode(port));
        return false;
    });
    return out;
}

bool TrojanPortList::find(const QString& port, QString* description) const
{
    const QByteArray key = m_codec.fromUnicode(port);
    return forEachLine([&](QByteArrayView field, const char* sep, const char* e) {
        if (field != QByteArrayView(key))
            return false;
        if (description) {
            const char* d = sep + 1;
            const char* sep2 = static_cast<const char*>(std::memchr(d, '\x01', size_t(e - d)));
            *description = m_codec.toUnicode(QByteArrayView(d, (sep2 ? sep2 : e) - d));
        }
        return true;
    });
}

bool TrojanPortList::forEachLine(
    const std::function<bool(QByteArrayView, const char*, const char*)>& visit) const
{
    const platform::RegularFile file = platform::openRegularFile(m_path, O_RDONLY);
    QFile f;
    if (file.fd < 0)
        return false;
    if (!f.open(file.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(file.fd);
        return false;
    }
    // The list is a small data file; reading it whole is cheaper than line by line.
    const QByteArray data = f.readAll();
    f.close();

    const char* p = data.constData();
    const char* const end = p + data.size();
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* lineEnd = nl ? nl : end;
        const char* next = nl ? nl + 1 : end;
        const char* e = lineEnd;
        if (e > p && e[-1] == '\r')
            --e;
        const char* sep = static_cast<const char*>(std::memchr(p, '\x01', size_t(e - p)));
        // A line without the separator names no port.
        if (sep && visit(QByteArrayView(p, sep - p), sep, e))
            return true;
        p = next;
    }
    return false;
}
