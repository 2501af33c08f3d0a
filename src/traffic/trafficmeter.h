#pragma once

// The traffic arithmetic shared by the engine window and the main window's panel: bytes moved
// between two readings of the interface totals, peaks and running averages. Everything is
// 64-bit; the first reading only sets the baseline, and a total that went backwards (an
// interface reset or removed) or a reading that found no interface moves nothing.

#include <QString>
#include <QtGlobal>

class TrafficMeter final {
public:
    struct Step {
        qint64 downloadDelta = 0;
        qint64 uploadDelta = 0;
        bool downloadPeakRaised = false;
        bool uploadPeakRaised = false;
    };

    // One step with the totals of a fresh reading; `interfaces` is the reading's Count.
    Step step(qint64 receivedTotal, qint64 sentTotal, int interfaces);
    void clearPeaks() { m_downloadSpeedTop = m_uploadSpeedTop = 0; }

    double DownloadSpeedTop() const { return m_downloadSpeedTop; }
    double UploadSpeedTop() const { return m_uploadSpeedTop; }
    double DownloadSpeedAverage() const { return m_downloadSpeedAverage; }
    double UploadSpeedAverage() const { return m_uploadSpeedAverage; }
    qint64 LastBytesReceived() const { return m_lastBytesReceived; }
    qint64 LastBytesSent() const { return m_lastBytesSent; }

private:
    bool m_haveBaseline = false;
    qint64 m_lastBytesReceived = 0;
    qint64 m_lastBytesSent = 0;
    double m_downloadSpeedTop = 0;
    double m_uploadSpeedTop = 0;
    double m_downloadSpeedAverage = 0;
    double m_uploadSpeedAverage = 0;
};

// Display texts of the traffic figures.
QString TotalKbText(qint64 bytes);            // "1,206 KB"
QString RateText(qint64 bytesPerStep);        // "1023 B", "1.00 KB", "-5 B"
QString KbText(double bytes, QStringView pattern);  // bytes / 1024 in the given pattern
// The graph's value for an average download: one unit is 20 bytes a second, a quiet line
// stands at 1.
double GraphValue(double downloadSpeedAverage);

// One tick of a total bar: a bar at 2950 twips or more starts again at 50, and grows by 20
// when the engine's text sorts after the text seen last (compared as strings). Returns the
// new width in twips; `store` takes the engine's text.
int TotalBarTick(int widthTw, const QString& engineText, QString& store);
// One tick of a rate bar: at 2700 twips or more it starts again at 0 (and, when
// `resetStoreOnWrap`, the stored text becomes "0"); it grows or shrinks by 300 as the text
// sorts after or before the stored one (never below 0), and stands at 0 for a rate of 0.
int RateBarTick(int widthTw, const QString& engineText, QString& store, bool resetStoreOnWrap);
