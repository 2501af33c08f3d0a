/*
 * Maps ports to descriptions from a separator-delimited text file, keeping the file's contents in
 * a hash keyed by the port's bytes in the locale codec. IsTrojan and GetTrojan call refresh first.
 * refresh compares a stat() stamp with the one from the last load and re-reads only when they
 * differ. listed skips that check, so a caller judging many rows calls refresh once and then
 * listed for each. load rebuilds the hash from a bounded read, keeping the first line for each
 * port.
 */
#include "firewall/trojanports.h"

#include "platform/regularfile.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Equal only when existence, device, inode, size and both times match to the nanosecond, so a
// different file at the same path differs even with the same size and mtime.
bool TrojanPortList::Stamp::operator==(const Stamp& o) const
{
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size
           && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec
           && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

TrojanPortList::TrojanPortList(QString filePath, const platform::AnsiCodec& codec)
    : m_path(std::move(filePath)), m_codec(codec)
{
}

bool TrojanPortList::IsTrojan(const QString& port) const
{
    refresh();
    return listed(port);
}

QString TrojanPortList::GetTrojan(const QString& port) const
{
    refresh();
    // The port is encoded to bytes before the lookup, so it must equal the line's first field byte
    // for byte: " 80" does not find "80".
    const auto it = m_entries.constFind(m_codec.fromUnicode(port));
    return it == m_entries.cend() ? QString() : m_codec.toUnicode(*it);
}

bool TrojanPortList::listed(const QString& port) const
{
    return m_entries.contains(m_codec.fromUnicode(port));
}

TrojanPortList::Stamp TrojanPortList::stampNow() const
{
    Stamp s;
    struct stat st {};
    // When stat fails, the default stamp has exists false, which load takes as an empty list.
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0)
        return s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
}

void TrojanPortList::refresh() const
{
    const Stamp now = stampNow();
    // The first call always loads, because m_loaded starts false.
    if (m_loaded && now == m_stamp)
        return;
    // The stamp is stored before loading, so a file that exists but fails to open is not tried
    // again until its stamp changes.
    m_stamp = now;
    m_loaded = true;
    load();
}

void TrojanPortList::load() const
{
    m_entries.clear();
    if (!m_stamp.exists)
        return;
    // Only a regular file is opened: a FIFO or a device in its place is left unopened.
    const platform::RegularFile file = platform::openRegularFile(m_path, O_RDONLY);
    if (file.fd < 0)
        return;
    ++m_reads;
    // One byte past the bound is requested: getting kMaxBytes + 1 bytes is how a larger file is
    // recognised.
    QByteArray data(kMaxBytes + 1, Qt::Uninitialized);
    qint64 got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(file.fd, data.data() + got, size_t(data.size() - got));
        // A read interrupted by a signal is retried; an error or end of file ends the loop with
        // what was read.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(file.fd);
    const bool cut = got > kMaxBytes;
    data.truncate(qMin(got, kMaxBytes));
    if (cut) {
        // The line that the bound cuts through is not whole: left out.
        const qsizetype lastNl = data.lastIndexOf('\n');
        // With no newline in the first kMaxBytes bytes, nothing is kept.
        data.truncate(lastNl < 0 ? 0 : lastNl + 1);
        std::fprintf(stderr, "sorvanta: %s is larger than %lld bytes; only its first %lld bytes are read\n",
                     QFile::encodeName(m_path).constData(), static_cast<long long>(kMaxBytes),
                     static_cast<long long>(kMaxBytes));
    }

    const char* p = data.constData();
    const char* const end = p + data.size();
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* lineEnd = nl ? nl : end;
        const char* next = nl ? nl + 1 : end;
        const char* e = lineEnd;
        // A CRLF line ending loses its '\r', which would otherwise end up in the description.
        if (e > p && e[-1] == '\r')
            --e;
        const char* sep = static_cast<const char*>(std::memchr(p, '\x01', size_t(e - p)));
        // A line without the separator names no port; the first line of a port wins.
        if (sep) {
            const QByteArray port(p, sep - p);
            // Once kMaxPorts distinct ports are held, lines naming new ports are skipped.
            if (m_entries.size() < kMaxPorts && !m_entries.contains(port)) {
                const char* d = sep + 1;
                const char* sep2 = static_cast<const char*>(std::memchr(d, '\x01', size_t(e - d)));
                // The description runs to a second separator or to the line's end, and is cut to
                // kMaxDescriptionBytes bytes.
                const qsizetype len = qMin<qsizetype>((sep2 ? sep2 : e) - d, kMaxDescriptionBytes);
                m_entries.insert(port, QByteArray(d, len));
            }
        }
        p = next;
    }
}
