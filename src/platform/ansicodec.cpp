#include "platform/ansicodec.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <langinfo.h>

namespace platform {

namespace {

bool meansUtf8(const QByteArray& upper)
{
    return upper.isEmpty() || upper == "UTF-8" || upper == "UTF8" || upper == "ANSI_X3.4-1968"
        || upper == "ASCII" || upper == "US-ASCII" || upper == "POSIX" || upper == "C";
}

}  // namespace

AnsiCodec::AnsiCodec(const QByteArray& codeset)
{
    const QByteArray upper = codeset.trimmed().toUpper();
    if (meansUtf8(upper)) {
        m_name = "UTF-8";
        return;
    }
    // Only keep a codeset Qt can actually convert; anything else falls back to UTF-8.
    QStringDecoder probe(upper.constData());
    if (probe.isValid()) {
        m_name = upper;
        m_utf8 = false;
    } else {
        m_name = "UTF-8";
    }
}

QString AnsiCodec::toUnicode(QByteArrayView bytes) const
{
    if (m_utf8)
        return QString::fromUtf8(bytes);
    QStringDecoder dec(m_name.constData());
    return dec.decode(bytes);
}

QByteArray AnsiCodec::fromUnicode(QStringView text) const
{
    if (m_utf8)
        return text.toUtf8();
    QStringEncoder enc(m_name.constData());
    return enc.encode(text);
}

const AnsiCodec& ansiCodec()
{
    // QCoreApplication has set the locale from the environment by the time this is first used.
    static const AnsiCodec codec = [] {
        const char* set = nl_langinfo(CODESET);
        return AnsiCodec(set ? QByteArray(set) : QByteArray());
    }();
    return codec;
}

}  // namespace platform
