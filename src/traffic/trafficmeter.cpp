#include "traffic/trafficmeter.h"

#include "traffic/ipHelper.h"
#include "traffic/vbformat.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// Adds without leaving the range; a sum that would is kept at the top.
qint64 addBytes(qint64 sum, qint64 bytes)
{
    qint64 r;
    return __builtin_add_overflow(sum, bytes, &r) ? INT64_MAX : r;
}

}  // namespace

TrafficMeter::Step TrafficMeter::step(const CInterfaces& reading)
{
    Step s;
    if (reading.Count() <= 0)
        return s;  // a failed reading: keep the bases for the next good one
    m_now.clear();
    for (const auto& i : reading)
        m_now.push_back({i->InterfaceIndex(), i->OctetsReceived(), i->OctetsSent()});
    const auto byIndex = [](const Counts& a, const Counts& b) { return a.index < b.index; };
    std::stable_sort(m_now.begin(), m_now.end(), byIndex);
    // Both lists are in index order: walk them side by side. Only an interface with a count in
    // the previous reading under the same index moves bytes.
    auto last = m_last.cbegin();
    for (const Counts& c : m_now) {
        while (last != m_last.cend() && last->index < c.index)
            ++last;
        if (last == m_last.cend() || last->index != c.index)
            continue;
        if (c.received > last->received)
            s.downloadDelta = addBytes(s.downloadDelta, c.received - last->received);
        if (c.sent > last->sent)
            s.uploadDelta = addBytes(s.uploadDelta, c.sent - last->sent);
        ++last;
    }
    std::swap(m_last, m_now);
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
