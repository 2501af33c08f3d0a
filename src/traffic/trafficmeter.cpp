#include "traffic/trafficmeter.h"

#include "traffic/vbformat.h"

#include <QLocale>

#include <cmath>

TrafficMeter::Step TrafficMeter::step(qint64 receivedTotal, qint64 sentTotal, int interfaces)
{
    Step s;
    if (interfaces <= 0)
        return s;  // a failed reading: keep the baseline for the next good one
    if (m_haveBaseline) {
        s.downloadDelta = receivedTotal >= m_lastBytesReceived ? receivedTotal - m_lastBytesReceived : 0;
        s.uploadDelta = sentTotal >= m_lastBytesSent ? sentTotal - m_lastBytesSent : 0;
    }
    if (m_downloadSpeedTop < double(s.downloadDelta)) {
        m_downloadSpeedTop = double(s.downloadDelta);
        s.downloadPeakRaised = true;
    }
    if (m_uploadSpeedTop < double(s.uploadDelta)) {
        m_uploadSpeedTop = double(s.uploadDelta);
        s.uploadPeakRaised = true;
    }
    m_downloadSpeedAverage = (double(s.downloadDelta) + m_downloadSpeedAverage) / 2;
    m_uploadSpeedAverage = (double(s.uploadDelta) + m_uploadSpeedAverage) / 2;
    m_lastBytesReceived = receivedTotal;
    m_lastBytesSent = sentTotal;
    m_haveBaseline = true;
    return s;
}

QString TotalKbText(qint64 bytes)
{
    return FormatNumber(double(bytes) / 1024, u"###,###,###,###,##0 KB");
}

QString RateText(qint64 bytesPerStep)
{
    const double kb = double(bytesPerStep) / 1024;
    if (kb >= 1)
        return FormatNumber(kb, u"0.#0 KB");
    return FormatNumber(double(bytesPerStep), u"0 B");
}

QString KbText(double bytes, QStringView pattern)
{
    return FormatNumber(bytes / 1024, pattern);
}

double GraphValue(double downloadSpeedAverage)
{
    const QLocale locale;
    const QString text = FormatNumber(downloadSpeedAverage / 20, u"###,###,###,###,#0.#0", locale);
    bool ok = false;
    const double back = locale.toDouble(text, &ok);
    return (ok ? std::floor(back) : 0) + 1;
}

int TotalBarTick(int widthTw, const QString& engineText, QString& store)
{
    if (widthTw >= 2950)
        widthTw = 50;
    // By character code, as the bars always compared: "1000" sorts before "999".
    if (QString::compare(engineText, store, Qt::CaseSensitive) > 0)
        widthTw += 20;
    store = engineText;
    return widthTw;
}

int RateBarTick(int widthTw, const QString& engineText, QString& store, bool resetStoreOnWrap)
{
    if (widthTw >= 2700) {
        widthTw = 0;
        if (resetStoreOnWrap)
            store = QStringLiteral("0");
    }
    const int cmp = QString::compare(engineText, store, Qt::CaseSensitive);
    if (cmp > 0)
        widthTw += 300;
    else if (cmp < 0 && widthTw - 300 >= 0)
        widthTw -= 300;
    if (VbVal(engineText) == 0)
        widthTw = 0;
    store = engineText;
    return widthTw;
}
