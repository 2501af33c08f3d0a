#pragma once

// The traffic arithmetic shared by the engine window and the main window's panel: bytes moved
// between two readings of the interface table, peaks and running averages. Everything is
// 64-bit. The bytes moved are counted interface by interface, each against its own count of
// the previous reading: an interface that was not in that reading (the first reading's all, one
// that came up, was moved into this network namespace or came back under another index) brings
// counts that were made elsewhere or before, and only sets its base. A count that went
// backwards (an interface reset) moves nothing, and a reading that found no interface keeps
// every base for the next good one.

#include <QString>
#include <QtGlobal>

#include <vector>

class CInterfaces;

class TrafficMeter final {
public:
    struct Step {
        qint64 downloadDelta = 0;
        qint64 uploadDelta = 0;
        bool downloadPeakRaised = false;
        bool uploadPeakRaised = false;
    };

    // One step with a fresh reading of the interface table.
    Step step(const CInterfaces& reading);
    void clearPeaks() { m_downloadSpeedTop = m_uploadSpeedTop = 0; }

    double DownloadSpeedTop() const { return m_downloadSpeedTop; }
    double UploadSpeedTop() const { return m_uploadSpeedTop; }
    double DownloadSpeedAverage() const { return m_downloadSpeedAverage; }
    double UploadSpeedAverage() const { return m_uploadSpeedAverage; }

private:
    // One interface's byte counts in one reading.
    struct Counts {
        qint32 index = 0;
        qint64 received = 0;
        qint64 sent = 0;
    };
    std::vector<Counts> m_last;  // the previous reading's, by index
    std::vector<Counts> m_now;   // this reading's; kept for its storage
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
