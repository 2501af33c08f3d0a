#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace platform {

// The character set the program's own text files are kept in: the locale's (LC_CTYPE).
// The C/POSIX locale's ASCII is taken as UTF-8, so no Chinese text is ever written as "?".
class AnsiCodec {
public:
    // `codeset` as nl_langinfo(CODESET) names it; empty, ASCII or unknown means UTF-8.
    explicit AnsiCodec(const QByteArray& codeset = {});

    QByteArray name() const { return m_name; }
    bool isUtf8() const { return m_utf8; }

    QString toUnicode(QByteArrayView bytes) const;
    QByteArray fromUnicode(QStringView text) const;

private:
    QByteArray m_name;
    bool m_utf8 = true;
};

// The codec of the running process's locale, looked up once.
const AnsiCodec& ansiCodec();

}  // namespace platform
