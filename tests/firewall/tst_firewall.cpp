// The firewall on the real windows over a fake connection table: rule check, cut, alerts,
// activity log, options dialog and the start-up load.

#include "firewall/activitylog.h"
#include "firewall/cuttracker.h"
#include "firewall/frmAlert.h"
#include "firewall/frmOptions.h"
#include "firewall/logview.h"
#include "firewall/unsavedrules.h"
#include "platform/linux/sqliteregistry.h"
#include "shell/appcontext.h"
#include "shell/frmMain.h"
#include "shell/frmMenu.h"
#include "shell/modReg.h"
#include "shell/msgbox.h"
#include "support/fakeplatform.h"

#include <QAction>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <sqlite3.h>

#include <algorithm>

using namespace platform;

namespace {

// Peer address of most blocked rows. The checks compare log fields, list cells, alert text and
// registry entry names against it, so it has to match the remote address given to those rows.
const QString kAddr = QStringLiteral("203.0.113.9");

// Gives the records of a CRLF-separated text file, read as UTF-8. A file that cannot be opened
// gives an empty list, so a log not yet written counts as zero records. Example: "a\r\nb\r\n"
// splits into "a", "b", "", and the trailing empty piece is dropped.
QStringList fileLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Only "\r\n" separates. Text joined by a bare "\n" stays inside one element.
    QStringList out = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
    // An empty file splits into one empty string, and this also turns that into an empty list.
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}


// Texts of the widget's rows, in display order. The tests compare them with whole QStringLists.
QStringList items(QListWidget* l)
{
    QStringList out;
    for (int i = 0; i < l->count(); ++i)
        out << l->item(i)->text();
    return out;
}

}  // namespace

// Each test slot gets a fresh fake platform, context and main window from init(), and cleanup()
// tears them down. Rules, rows, cuts and log records therefore never carry over from one test to
// the next.
class tst_firewall : public QObject {
    Q_OBJECT
    std::unique_ptr<TestPlatform> tp;
    // Built in init() from tp's platform and app path. cleanup() resets it before tp.
    std::unique_ptr<AppContext> ctx;
    // Owned by the test and deleted first in cleanup(), while the context it was built on still
    // exists.
    frmMain* m = nullptr;
    // Every message box request the program made during the current test, recorded by the answerer
    // set in init(). Tests check its count, prompt, title and style.
    QList<MsgBoxRequest> boxes;
    // What the answerer returns. Reset to vbOK in init(); tests set vbYes or vbNo before pressing
    // a button that asks.
    int answer = vbOK;
    qint64 nowMs = 0;  // the registry store's clock, where a test sets it

    Registry& reg() { return ctx->registry(); }
    // Path of the activity log in the fake app directory. fileLines() on it gives one entry per
    // record.
    QString logPath() const { return tp->appPath() + QStringLiteral("VZlog.log"); }
    // Stores a registry string under HKLM. In these tests "1" blocks and "0" allows. The data is
    // read as Latin-1, so only ASCII literals are passed.
    void rule(const QString& key, const QString& name, const char* data)
    {
        SaveRegString(reg(), HKEY_LOCAL_MACHINE, key, name, QLatin1String(data));
    }
    // Reads a stored string back. A missing value comes back as an empty QString, which the tests
    // use to check that a value was deleted or never written.
    QString entry(const QString& key, const QString& name)
    {
        return GetRegString(reg(), HKEY_LOCAL_MACHINE, key, name);
    }
    // The window is registered in the context so the dialogs and the log can reach it. The state
    // names are filled before any poll. The timer is stopped so polls happen only when a test
    // calls RefreshTable() or tmrRefresh_Timer(), which keeps cut counts exact.
    void makeMain()
    {
        m = new frmMain(*ctx);
        ctx->m_frmMain = m;
        InitTcpStateNames(m->TcpStateText);
        m->tmrRefresh->stop();  // the test drives the poll
    }
    // Closing leaves the dialog to deferred deletion. Flushing the DeferredDelete events destroys
    // it now, and the check confirms that the context no longer holds one. The next optionsForm()
    // then builds a new one.
    void discardDialog()
    {
        ctx->optionsForm()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!ctx->hasOptionsForm());
    }

private slots:
    void init()
    {
        // A new fake platform per test: empty table, no cuts, a fresh registry file and app
        // directory.
        tp = std::make_unique<TestPlatform>();
        ctx = std::make_unique<AppContext>(tp->make(), tp->appPath());
        boxes.clear();
        answer = vbOK;
        // Answers every box without showing it, in the order the program asks.
        ctx->msgBoxAnswerer = [this](const MsgBoxRequest& r) {
            boxes << r;
            return answer;
        };
        // Stubbed so that no code path under test can end the test process.
        ctx->endProcess = [](int) {};
        // Copied into the app directory before makeMain() builds the window.
        QFile::copy(QStringLiteral(SORVANTA_FIXTURES "/ombrix_odd.dll"),
                    tp->appPath() + QStringLiteral("ombrix.dll"));
        makeMain();
    }
    void cleanup()
    {
        // Window first, then context, then platform: each is destroyed before what it was built
        // on.
        delete m;
        ctx.reset();
        tp.reset();
    }

    // Remote port 4122 is blocked. Only the established row is cut: the listening row uses 4122
    // locally, and the third row's peer is explicitly allowed, so it neither alerts nor is cut.
    void blockedRowIsCutOnceAndLogged()
    {
        rule(BlockRemotePortKey, "4122", "1");
        rule(BlockIpKey, "198.51.100.7", "0");
        // mibRow takes state, local address, local port, remote address, remote port, as the log
        // line checked below shows.
        tp->tcp->rows = {
            mibRow(MIB_TCP_STATE_LISTEN, "0.0.0.0", 4122, "0.0.0.0", 0),   // blocked, but listening
            mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 80, "203.0.113.9", 4122),
            mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 51000, "198.51.100.7", 443),  // allowed
        };
        // Loads the rules just written before the first rebuild judges the rows.
        m->LoadSettings();
        m->RefreshTable(true);

        QCOMPARE(tp->tcp->cuts.size(), size_t(1));
        QCOMPARE(tp->tcp->cuts[0], mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 80, "203.0.113.9", 4122));
        const QStringList lines = fileLines(logPath());
        QCOMPARE(lines.size(), 1);
        // The record's last four fields are remote address, remote port, local port and message.
        QVERIFY(lines[0].endsWith(QStringLiteral("\",\"203.0.113.9\",\"4122\",\"80\",\"已断开连接\"")));
        // No alert: the one row that could ask has an allowed peer.
        QVERIFY(m->openAlerts().isEmpty());
        // One identical row in each list.
        for (LogListView* view : {m->ListView2, ctx->optionsForm()->lstLog}) {
            // Both lists show the same record. Column 1 holds the address, column 4 the message.
            QCOMPARE(view->model()->rowCount(), 1);
            QCOMPARE(view->model()->index(0, 1).data().toString(), kAddr);
            QCOMPARE(view->model()->index(0, 4).data().toString(), QStringLiteral("已断开连接"));
        }
        // The first column equals the record's first quoted field. section(), split on '"', gives
        // index 1, the text between the first pair of quotes.
        QCOMPARE(m->ListView2->model()->index(0, 0).data().toString(),
                 lines[0].section(QLatin1Char('"'), 1, 1));
    }

    // The index handed to CutConnection versus where the target really is. It is at index 1, it is
    // not at index 0 because another row is there, or it is absent altogether.
    void cutFindsTheConnectionAgain_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("gone");
        QTest::newRow("still at its index") << 1 << false;
        QTest::newRow("another connection took its place") << 0 << false;
        QTest::newRow("gone") << 0 << true;
    }
    // CutConnection has to find the row again by address and ports. It cuts the target wherever it
    // now sits, and cuts nothing when it is gone.
    void cutFindsTheConnectionAgain()
    {
        QFETCH(int, index);
        QFETCH(bool, gone);
        const auto other = mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 51000, "198.51.100.7", 443);
        const auto target = mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 80, "203.0.113.9", 4122);
        tp->tcp->rows = {other, target};
        // Replaces the table so the target is missing while index 0 still names a live connection.
        if (gone)
            tp->tcp->rows = {other};
        // Arguments: index, remote address, remote port, local port.
        m->CutConnection(index, kAddr, QStringLiteral("4122"), QStringLiteral("80"));
        if (gone) {
            QVERIFY(tp->tcp->cuts.empty());
        } else {
            QCOMPARE(tp->tcp->cuts.size(), size_t(1));
            QCOMPARE(tp->tcp->cuts[0], target);  // never the connection now at that index
        }
    }

    // The fake refuses every cut. Both forced rebuilds ask again, but the log gets one record of
    // the repeated failure.
    void refusedCutIsStillLogged()
    {
        rule(BlockIpKey, kAddr, "1");
        // Every cut returns a refusal.
        tp->tcp->cutFails = true;
        tp->tcp->rows = {mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 80, "203.0.113.9", 4122)};
        m->RefreshTable(true);
        m->RefreshTable(true);
        // Cut again at every rebuild in which the row is present; the same failure of the same
        // connection is recorded once.
        QCOMPARE(tp->tcp->cuts.size(), size_t(2));
        QCOMPARE(fileLines(logPath()).size(), 1);
    }

    // A cut the helper answers late is neither failed nor done until its answer comes; it is
    // not asked again meanwhile, and its answer is recorded once, as what it says.
    void lateAnswerIsRecordedWhenItComes_data()
    {
        // Each row gives the fake's late answer (cut or refused) and the message that both records
        // must end with.
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("message");
        QTest::newRow("cut") << false << "已断开连接";
        QTest::newRow("refused") << true << "断开连接失败";
    }
    // Two rows with blocked peers. Their cuts are held open by the fake until answerAll(). Extra
    // forced rebuilds, and a rebuild caused by a changed table, must not send them again, and
    // nothing is logged before the answers come.
    void lateAnswerIsRecordedWhenItComes()
    {
        QFETCH(bool, refused);
        QFETCH(QString, message);
        rule(BlockIpKey, kAddr, "1");
        // Cuts are accepted but not answered until answerAll().
        tp->tcp->answerLater = true;
        tp->tcp->cutFails = refused;
        const auto a = mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 80, "203.0.113.9", 4122);
        const auto b = mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 81, "203.0.113.9", 4123);
        const auto other = mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 82, "198.51.100.7", 443);
        tp->tcp->rows = {a, b};
        m->RefreshTable(true);
        m->RefreshTable(true);
        // A changed table makes the non-forced refresh rebuild, which is the case where pending
        // cuts could be asked a second time.
        tp->tcp->rows.push_back(other);  // the table changes: a rebuild
        m->RefreshTable(false);
        // Two asks for two rows, even after three passes.
        QCOMPARE(tp->tcp->cuts.size(), size_t(2));  // each asked once
        QCOMPARE(fileLines(logPath()), QStringList());
        // Releases both answers. The following polls pick them up and record them.
        tp->tcp->answerAll();
        m->RefreshTable(false);
        m->RefreshTable(false);
        const QStringList lines = fileLines(logPath());
        QCOMPARE(lines.size(), 2);
        // The records follow the rows' order: 4122 first, then 4123.
        QVERIFY(lines[0].contains(QStringLiteral("\"4122\"")) && lines[1].contains(QStringLiteral("\"4123\"")));
        for (const QString& line : lines)
            QVERIFY2(line.endsWith(QStringLiteral(",\"") + message + QStringLiteral("\"")), qPrintable(line));
    }

    // A blocked connection whose cut was refused is tried again within a second, although the
    // table stays as it was; its failure is recorded once, its cut when it comes.
    void refusedCutIsTriedAgainOnAQuietTable_data()
    {
        // Number of refusals before the fake accepts. -1 maps to cutFails, so every try is
        // refused.
        QTest::addColumn<int>("refusals");  // -1: every time
        QTest::newRow("refused once") << 1;
        QTest::newRow("refused three times") << 3;
        QTest::newRow("always refused") << -1;
    }
    // Simulated time runs in steps of 250 ms over 20 polls, which is five seconds. Each poll that
    // makes a new cut attempt is stamped. With n refusals the first cut, at time 0, and the next
    // n−1 retries are refused and the nth retry succeeds, so there are exactly n retries. Example:
    // with 3, the initial try and retries one and two fail, and retry three cuts.
    void refusedCutIsTriedAgainOnAQuietTable()
    {
        QFETCH(int, refusals);
        qint64 now = 0;
        // The tracker reads this counter instead of real time, so the retry spacing is measured in
        // simulated milliseconds.
        m->cutTracker().clock = [&now] { return now; };
        rule(BlockIpKey, kAddr, "1");
        tp->tcp->cutFails = refusals < 0;
        // std::max turns -1 into 0, because in that case cutFails alone does the refusing.
        tp->tcp->refuseFirst = std::max(refusals, 0);
        tp->tcp->rows = {mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 80, "203.0.113.9", 4122),
                         mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 82, "198.51.100.7", 443)};
        m->RefreshTable(true);
        // The forced rebuild makes the first attempt, before any simulated time passes.
        QCOMPARE(tp->tcp->cuts.size(), size_t(1));
        // The poll, four times a second, for five seconds.
        std::vector<qint64> tries;
        for (int poll = 1; poll <= 20; ++poll) {
            now += 250;
            const size_t before = tp->tcp->cuts.size();
            m->RefreshTable(false);
            // Counts only polls that actually sent a new cut.
            if (tp->tcp->cuts.size() > before)
                tries.push_back(now);
        }
        const QStringList lines = fileLines(logPath());
        QVERIFY(!tries.empty());
        // The first retry comes within a second of the refusal at time 0.
        QVERIFY2(tries.front() <= 1000, qPrintable(QString::number(tries.front())));
        for (size_t i = 1; i < tries.size(); ++i)
            QVERIFY(tries[i] - tries[i - 1] <= 1000);
        if (refusals < 0) {
            // Five seconds with gaps of at most 1000 ms allow no fewer than five retries.
            QVERIFY(tries.size() >= 5);
            QCOMPARE(lines.size(), 1);
            QVERIFY(lines[0].endsWith(QStringLiteral(",\"断开连接失败\"")));
            // Still two rows: a refused cut leaves its connection in the fake's table.
            QCOMPARE(tp->tcp->rows.size(), size_t(2));
        } else {
            QCOMPARE(int(tries.size()), refusals);
            QCOMPARE(lines.size(), 2);
            QVERIFY(lines[0].endsWith(QStringLiteral(",\"断开连接失败\"")));
            QVERIFY(lines[1].endsWith(QStringLiteral(",\"已断开连接\"")));
            // A successful cut removes only the blocked row from the fake's table.
            QCOMPARE(tp->tcp->rows.size(), size_t(1));  // the other connection is left alone
        }
    }

    // A rebuild reads the table once, however many rows it cuts; a cut that the system refused
    // is recorded as failed, never as done.
    void cutRecordSaysWhatHappened_data()
    {
        // Pairs the refusal flag with the message all three records must carry. It is matched by
        // name to cutRecordSaysWhatHappened, which comes after the next test.
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("message");
        QTest::newRow("cut") << false << "已断开连接";
        QTest::newRow("refused") << true << "断开连接失败";
    }

    // Both ends of a loopback pair blocked: the cut of the first resets the second, which has
    // gone by the time of its own cut. Not there is what the cut was for.
    void connectionGoneByItsCutIsRecordedAsCut()
    {
        // Blocks the loopback address, so both ends of the pair qualify.
        rule(BlockIpKey, "127.0.0.1", "1");
        // Cutting one end makes the fake drop its mirror row. The second end's cut then finds it
        // gone, which the fake counts in cutsOfGone, not in cuts.
        tp->tcp->cutResetsPeer = true;
        const auto end1 = mibRow(MIB_TCP_STATE_ESTAB, "127.0.0.1", 80, "127.0.0.1", 4122);
        // Local and remote ports are swapped, so each row is the other's peer.
        const auto end2 = mibRow(MIB_TCP_STATE_ESTAB, "127.0.0.1", 4122, "127.0.0.1", 80);
        tp->tcp->rows = {end1, end2};
        m->RefreshTable(true);
        QCOMPARE(tp->tcp->cuts.size(), size_t(1));
        // The second end's cut met a connection already gone, and it is still recorded as cut.
        QCOMPARE(tp->tcp->cutsOfGone.size(), size_t(1));
        const QStringList lines = fileLines(logPath());
        QCOMPARE(lines.size(), 2);
        for (const QString& line : lines)
            QVERIFY2(line.endsWith(QStringLiteral(",\"已断开连接\"")), qPrintable(line));
    }
    // Three blocked rows, one of them in CLOSE_WAIT, which is cut like the established ones. The
    // rebuild reads the table once, compared against the fake's read counter. Every record, and
    // the third row of the main list, carries the message of the data row.
    void cutRecordSaysWhatHappened()
    {
        QFETCH(bool, refused);
        QFETCH(QString, message);
        rule(BlockIpKey, kAddr, "1");
        tp->tcp->cutFails = refused;
        tp->tcp->rows = {mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 80, "203.0.113.9", 4122),
                         mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 81, "203.0.113.9", 4123),
                         mibRow(MIB_TCP_STATE_CLOSE_WAIT, "192.0.2.1", 82, "203.0.113.9", 4124)};
        const int reads = tp->tcp->reads;
        m->RefreshTable(true);
        // One table read for the whole rebuild, however many cuts it makes.
        QCOMPARE(tp->tcp->reads, reads + 1);
        QCOMPARE(tp->tcp->cuts.size(), size_t(3));
        const QStringList lines = fileLines(logPath());
        QCOMPARE(lines.size(), 3);
        for (const QString& line : lines)
            QVERIFY2(line.endsWith(QStringLiteral(",\"") + message + QStringLiteral("\"")), qPrintable(line));
        // Row 2 is the third record. Column 4 holds its message.
        QCOMPARE(m->ListView2->model()->index(2, 4).data().toString(), message);
    }

    // Cutting that cannot work is told in the window once, with its reason and what to do, also
    // when no poll cuts anything; the user who started the program from a menu sees no stderr.
    void cutTroubleIsToldOnceInTheWindow_data()
    {
        // The CutTrouble kind is stored as int for the data column, together with a phrase the
        // notice must contain for that kind.
        QTest::addColumn<int>("why");
        QTest::addColumn<QString>("reason");
        using platform::CutTrouble;
        QTest::newRow("missing") << int(CutTrouble::Missing) << QStringLiteral("找不到");
        QTest::newRow("not executable") << int(CutTrouble::NotExecutable) << QStringLiteral("不能运行");
        QTest::newRow("no right") << int(CutTrouble::NoRight) << QStringLiteral("没有断开连接的权限");
        QTest::newRow("no answer") << int(CutTrouble::NoAnswer) << QStringLiteral("没有及时应答");
        QTest::newRow("broken") << int(CutTrouble::Broken) << QStringLiteral("不可信");
    }
    // The fake reports the given trouble and helper path. Three polls run, only the middle one
    // forced. The notice may be queued, so QTRY waits for it, then one more event pass proves no
    // second box follows. Its text names the reason, the setcap command with the helper's path and
    // the failure message.
    void cutTroubleIsToldOnceInTheWindow()
    {
        QFETCH(int, why);
        QFETCH(QString, reason);
        // Used only to check that the notice's command names this path.
        const QString helper = QStringLiteral("/opt/sorvanta/sorvanta-cut");
        tp->tcp->trouble = {platform::CutTrouble(why), helper};
        m->LoadSettings();
        for (int i = 0; i < 3; ++i) {
            // Only the second pass is forced, so the notice must also come from plain polls.
            m->RefreshTable(i == 1);
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE(boxes.size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(boxes.size(), 1);
        const QString& text = boxes[0].prompt;
        QVERIFY2(text.contains(reason), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("sudo setcap cap_net_admin+ep ") + helper));
        QVERIFY(text.contains(QStringLiteral("断开连接失败")));
        QCOMPARE(boxes[0].style, int(vbOKOnly | vbExclamation));
    }

    // Ticking Check1 stores "subnet"="1" at once, and the next rebuild leaves this blocked peer
    // uncut. Unticking stores "0", and the next rebuild cuts it.
    void exemptionFollowsTheDialogsBox()
    {
        rule(BlockIpKey, "192.168.1.5", "1");
        tp->tcp->rows = {mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 80, "192.168.1.5", 4122)};
        ctx->optionsForm()->Check1->setChecked(true);
        QCOMPARE(entry(OptionsKey, "subnet"), QStringLiteral("1"));
        m->RefreshTable(true);
        QVERIFY(tp->tcp->cuts.empty());
        ctx->optionsForm()->Check1->setChecked(false);
        QCOMPARE(entry(OptionsKey, "subnet"), QStringLiteral("0"));
        m->RefreshTable(true);
        QCOMPARE(tp->tcp->cuts.size(), size_t(1));
    }

    // Which description the alert shows. In the first row local port 80 is listed and is used even
    // though remote port 6267 is listed too. In the second only remote 6267 is listed. In the
    // third neither port is, and a default text is used.
    void unknownPeerRaisesOneAlert_data()
    {
        QTest::addColumn<quint16>("localPort");
        QTest::addColumn<quint16>("remotePort");
        QTest::addColumn<QString>("description");
        QTest::newRow("local port listed") << quint16(80) << quint16(6267) << "HTTP 端口";
        QTest::newRow("remote port listed") << quint16(51000) << quint16(6267) << "广外女生";
        QTest::newRow("neither") << quint16(51000) << quint16(4122)
                                 << "端口资料未收集完整建议不要轻易接受连接~";
    }
    // One unknown connection gives one visible, stay-on-top alert and one pending entry. The label
    // joins the address, the local and remote ports and the description with CRLF breaks.
    void unknownPeerRaisesOneAlert()
    {
        QFETCH(quint16, localPort);
        QFETCH(quint16, remotePort);
        QFETCH(QString, description);
        tp->tcp->rows = {mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", localPort, "203.0.113.9", remotePort)};
        m->RefreshTable(true);
        QCOMPARE(m->openAlerts().size(), 1);
        frmAlert* a = m->openAlerts().first();
        QCOMPARE(a->windowTitle(), QStringLiteral("Sorvanta 提示"));
        QVERIFY(a->isVisible());
        QVERIFY(a->windowFlags() & Qt::WindowStaysOnTopHint);
        const QString lp = QString::number(localPort), rp = QString::number(remotePort);
        QCOMPARE(a->Label1->text(),
                 kAddr + " 此IP尝试连接本地端口: " + lp + " 他的端口是: " + rp + ".\r\n\r\n连接信息:\r\n"
                     + description + "\r\n\r\n可否连接?");
        QCOMPARE(m->pendingAlerts().AlertCount(), 1);
        // While it is open, its connection is not asked about again.
        m->RefreshTable(true);
        QCOMPARE(m->openAlerts().size(), 1);
        QVERIFY(tp->tcp->cuts.empty());
    }

    void answers_data()
    {
        // The button's object name or the special case, then the values expected under the
        // address, remote-port and local-port keys (empty: none stored), whether answering
        // rebuilds, and the log message (empty: none). "timeout" acts like Command5.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("rp");
        QTest::addColumn<QString>("lp");
        QTest::addColumn<bool>("rebuild");
        QTest::addColumn<QString>("message");
        QTest::newRow("放行通过") << "Command2" << "0" << "0" << "0" << false << "允许连接";
        QTest::newRow("禁止通行") << "Command5" << "1" << "1" << "1" << true << "全部禁止连接";
        QTest::newRow("30 seconds") << "timeout" << "1" << "1" << "1" << true << "全部禁止连接";
        QTest::newRow("address only") << "Command1" << "1" << "" << "" << true << "拒绝IP连接";
        QTest::newRow("remote port only") << "Command3" << "" << "1" << "" << true << "禁止远程端口连接";
        QTest::newRow("local port only") << "Command4" << "" << "" << "1" << true << "禁止本机端口连接";
        QTest::newRow("close box") << "close" << "" << "" << "" << false << "";
    }
    // Answers the one alert in the row's way. Then it checks the stored values, whether the answer
    // forced a rebuild, the single record, and that the window and its pending entry are gone. A
    // further forced rebuild must apply the answer.
    void answers()
    {
        QFETCH(QString, how);
        QFETCH(QString, ip);
        QFETCH(QString, rp);
        QFETCH(QString, lp);
        QFETCH(bool, rebuild);
        QFETCH(QString, message);
        tp->tcp->rows = {mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 80, "203.0.113.9", 4122)};
        m->RefreshTable(true);
        // QPointer becomes null if the answered window deletes itself, so the later extra calls
        // are skipped instead of touching freed memory.
        QPointer<frmAlert> a = m->openAlerts().value(0);
        QVERIFY(a);
        // A table read after this point means the answer forced a rebuild.
        const int readsBefore = tp->tcp->reads;

        if (how == "timeout") {
            // 29 tick pairs leave the alert unanswered with the label at "29". The thirtieth pair
            // answers it.
            for (int s = 1; s < 30; ++s) {
                a->Timer1_Timer();
                a->Timer2_Timer();
                QVERIFY(!a->answered());
            }
            QCOMPARE(a->Label3->text(), QStringLiteral("29"));
            a->Timer1_Timer();
            a->Timer2_Timer();
        } else if (how == "close") {
            a->close();
        } else {
            a->findChild<QPushButton*>(how)->click();
        }
        // Answered once, whatever comes after.
        if (a) {
            // Further ticks and clicks on a still-existing window must not store, log or rebuild a
            // second time.
            a->Timer2_Timer();
            a->Command2_Click();
            a->Command5_Click();
        }
        QCOMPARE(entry(BlockIpKey, kAddr), ip);
        QCOMPARE(entry(BlockRemotePortKey, "4122"), rp);
        QCOMPARE(entry(BlockLocalPortKey, "80"), lp);
        // True only for the answers that block something.
        QCOMPARE(tp->tcp->reads > readsBefore, rebuild);
        const QStringList lines = fileLines(logPath());
        QCOMPARE(lines.size(), message.isEmpty() ? 0 : 1);
        if (!message.isEmpty())
            QVERIFY(lines[0].endsWith("\"203.0.113.9\",\"4122\",\"80\",\"" + message + "\""));
        // The entry is removed for every answer, closing the window included.
        QCOMPARE(m->pendingAlerts().AlertCount(), 0);
        QVERIFY(m->openAlerts().isEmpty());
        // The own forced rebuild does not cut: the entry was still pending.
        QVERIFY(tp->tcp->cuts.empty());

        // The next rebuild applies the answer.
        m->RefreshTable(true);
        // A stored block cuts. An allowed address is neither cut nor asked about. Closing
        // unanswered stored nothing, so the connection is asked about again.
        if (ip == "1" || rp == "1" || lp == "1")
            QCOMPARE(tp->tcp->cuts.size(), size_t(1));
        else if (ip == "0")
            QVERIFY(m->openAlerts().isEmpty());
        else
            QCOMPARE(m->openAlerts().size(), 1);  // closed unanswered: asked again
    }

    // Three alerts. Closing the first two removes only their own entries. The third window's index
    // t follows its entry down to 0, so its answer stores "0" for its own address and nothing for
    // the first one's.
    void closingRemovesOnlyItsOwnEntry()
    {
        tp->tcp->rows = {mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 80, "203.0.113.1", 4001),
                         mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 81, "203.0.113.2", 4002),
                         mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 82, "203.0.113.3", 4003)};
        m->RefreshTable(true);
        QList<frmAlert*> alerts = m->openAlerts();
        QCOMPARE(alerts.size(), 3);
        QPointer<frmAlert> third = alerts[2];
        alerts[0]->close();
        alerts[1]->close();
        QCOMPARE(m->pendingAlerts().AlertCount(), 1);
        QCOMPARE(m->pendingAlerts().AlertAddr(0), QStringLiteral("203.0.113.3"));
        // The third window's entry is now at index 0.
        QCOMPARE(third->t, 0);
        third->Command2_Click();
        QCOMPARE(m->pendingAlerts().AlertCount(), 0);
        QCOMPARE(entry(BlockIpKey, "203.0.113.3"), QStringLiteral("0"));
        QCOMPARE(entry(BlockIpKey, "203.0.113.1"), QString());
    }

    // Level 3 is stored as seclvl and retitles Frame1. The explicitly blocked peer is not cut, and
    // only the row with local port 6267 raises an alert.
    void levelThreeAsksOnlyAboutTrojanPorts()
    {
        rule(BlockIpKey, kAddr, "1");
        tp->tcp->rows = {mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 51000, "203.0.113.9", 4122),
                         mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 6267, "198.51.100.7", 443)};
        // Moving the slider writes the level at once, which the next line confirms.
        ctx->optionsForm()->Slider1->setValue(3);
        QCOMPARE(entry(OptionsKey, "seclvl"), QStringLiteral("3"));
        QCOMPARE(m->Frame1->title(), QStringLiteral("IP连接监视窗>>>目前的安全度为低>>>所有网络连接均默认通过!危险度高!"));
        m->RefreshTable(true);
        QVERIFY(tp->tcp->cuts.empty());
        QCOMPARE(m->openAlerts().size(), 1);
        QCOMPARE(m->openAlerts()[0]->LocP, QStringLiteral("6267"));
    }

    void dialogLoad_data()
    {
        // Stored subnet and seclvl before the dialog exists (empty: not stored), then the expected
        // tick, the stored subnet afterwards, the slider level and the title. An unknown level
        // such as "7" falls back to 2.
        QTest::addColumn<QString>("subnet");
        QTest::addColumn<QString>("seclvl");
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<QString>("subnetAfter");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("title");
        QTest::newRow("first start") << "" << "" << false << "" << 2 << "安全度中";
        QTest::newRow("subnet 0 is not written") << "0" << "1" << false << "0" << 1 << "安全度高";
        QTest::newRow("subnet 1") << "1" << "3" << true << "1" << 3 << "安全度底";
        QTest::newRow("unknown level") << "" << "7" << false << "" << 2 << "安全度中";
    }
    // The first optionsForm() call builds the dialog hidden and loads it from the registry. The
    // level is always written back as the slider's number, so "first start" and "7" both leave "2"
    // stored, while an absent subnet stays absent.
    void dialogLoad()
    {
        QFETCH(QString, subnet);
        QFETCH(QString, seclvl);
        QFETCH(bool, ticked);
        QFETCH(QString, subnetAfter);
        QFETCH(int, level);
        QFETCH(QString, title);
        if (!subnet.isEmpty())
            rule(OptionsKey, "subnet", subnet.toLatin1());
        if (!seclvl.isEmpty())
            rule(OptionsKey, "seclvl", seclvl.toLatin1());
        frmOptions* o = ctx->optionsForm();
        QVERIFY(!o->isVisible());
        QCOMPARE(o->Check1->isChecked(), ticked);
        QCOMPARE(entry(OptionsKey, "subnet"), subnetAfter);
        QVERIFY(o->Check2->isChecked());
        QVERIFY(o->Check3->isChecked());
        QCOMPARE(o->Slider1->value(), level);
        QCOMPARE(entry(OptionsKey, "seclvl"), QString::number(level));
        QCOMPARE(o->lblTitle->text(), title);
        QCOMPARE(o->Check2->text(), QStringLiteral("在关闭程序时是否把程序隐藏在系统托盘下."));
        QCOMPARE(o->Check3->text(), QStringLiteral("关闭时是否真的退出."));
        QCOMPARE(o->Command4->text(), QStringLiteral("开机自动运行防火墙"));
        QCOMPARE(o->Command5->text(), QStringLiteral("取消自动运行防火墙"));
        QCOMPARE(o->size(), QSize(487, 364));
    }

    void addTakesAnyTextAsTyped_data()
    {
        QTest::addColumn<QString>("text");
        // Each text becomes a key name exactly as typed: quotes, SQL, line breaks and 10000
        // characters alike.
        QTest::newRow("quotes") << "1.2.3.4\" OR \"1\"=\"1";
        QTest::newRow("sql") << "x'); DROP TABLE vals; --";
        QTest::newRow("newline") << "a\nb\r\nc";
        QTest::newRow("10000 characters") << QString(10000, QLatin1Char('9'));
    }
    void addTakesAnyTextAsTyped()
    {
        QFETCH(QString, text);
        rule(BlockIpKey, "198.51.100.7", "1");
        frmOptions* o = ctx->optionsForm();
        o->SSTab2->setCurrentIndex(frmOptions::RuleTabIp);
        o->txtAdd->setText(text);
        o->Command2->click();
        // Stored under the raw text, not a trimmed or split form.
        QCOMPARE(entry(BlockIpKey, text), QStringLiteral("1"));
        QCOMPARE(entry(BlockIpKey, "198.51.100.7"), QStringLiteral("1"));
        // Exactly the old and the new value: the add neither duplicated nor split the name.
        QCOMPARE(reg().values(RegRoot::HKLM, BlockIpKey).size(), size_t(2));
        QCOMPARE(items(o->lstIP), QStringList{text});
        // The box is emptied after a successful add.
        QVERIFY(o->txtAdd->text().isEmpty());
    }

    void portPagesTakeNumbersOnly_data()
    {
        // Whether the port page accepts the text. Blanks, a sign and one decimal point pass, and
        // the value is stored under the text as typed, e.g. " 80 " keeps its blanks. Letters,
        // empty text and two points are refused.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("taken");
        QTest::newRow("80") << "80" << true;
        QTest::newRow("blanks") << " 80 " << true;
        QTest::newRow("sign") << "+80" << true;
        QTest::newRow("decimal point") << "8.0" << true;
        QTest::newRow("letters") << "http" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("two points") << "1.2.3" << false;
    }
    void portPagesTakeNumbersOnly()
    {
        QFETCH(QString, text);
        QFETCH(bool, taken);
        frmOptions* o = ctx->optionsForm();
        o->SSTab2->setCurrentIndex(frmOptions::RuleTabLocalPort);
        o->txtAdd->setText(text);
        o->Command2->click();
        QCOMPARE(o->lstLocP->count(), taken ? 1 : 0);
        QCOMPARE(entry(BlockLocalPortKey, text), taken ? QStringLiteral("1") : QString());
        // A refused text stays in the box for the user to correct.
        QCOMPARE(o->txtAdd->text(), taken ? QString() : text);
        // The port page never writes to the address key.
        QVERIFY(reg().values(RegRoot::HKLM, BlockIpKey).empty());
    }

    // Command3 deletes from the list of the page shown, not from whichever list has a selection.
    // With nothing selected on the remote-port page nothing is deleted, yet the "完成!" box appears.
    // Back on the address page the selected row goes.
    void deleteUsesTheSelectedPage()
    {
        frmOptions* o = ctx->optionsForm();
        o->SSTab2->setCurrentIndex(frmOptions::RuleTabIp);
        o->txtAdd->setText(kAddr);
        o->Command2->click();
        o->SSTab2->setCurrentIndex(frmOptions::RuleTabRemotePort);
        o->txtAdd->setText("4122");
        o->Command2->click();
        o->lstIP->setCurrentRow(0);
        // The port page has no selection: nothing is deleted, "完成!" all the same.
        o->Command3->click();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].prompt, QStringLiteral("完成!"));
        QCOMPARE(boxes[0].title, kAppTitle);
        QCOMPARE(entry(BlockIpKey, kAddr), QStringLiteral("1"));
        QCOMPARE(entry(BlockRemotePortKey, "4122"), QStringLiteral("1"));
        o->SSTab2->setCurrentIndex(frmOptions::RuleTabIp);
        o->Command3->click();
        QCOMPARE(entry(BlockIpKey, kAddr), QString());
        QCOMPARE(o->lstIP->count(), 0);
        QCOMPARE(boxes.size(), 2);
    }

    // After a deletion no row is selected: a second press deletes nothing the user did not
    // choose, on every page, from the first, a middle and the last row.
    void deleteLeavesNoSelection_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("row");
        // Three pages times three rows: nine cases.
        for (int page : {int(frmOptions::RuleTabIp), int(frmOptions::RuleTabRemotePort),
                         int(frmOptions::RuleTabLocalPort)})
            for (int row : {0, 1, 2})
                QTest::addRow("page %d row %d", page, row) << page << row;
    }
    // Three port or address rules are added on the page, one row is clicked and deleted.
    // Afterwards nothing is selected, so a second press removes nothing more while still showing
    // its box.
    void deleteLeavesNoSelection()
    {
        QFETCH(int, page);
        QFETCH(int, row);
        frmOptions* o = ctx->optionsForm();
        o->showOnTab(frmOptions::TabRules);
        o->SSTab2->setCurrentIndex(page);
        const QStringList rules = {"21", "80", "4122"};
        for (const QString& r : rules) {
            o->txtAdd->setText(r);
            o->Command2->click();
        }
        // ruleList and ruleKey map the page index to its list widget and its registry key.
        QListWidget* list = o->ruleList(page);
        const QString key = frmOptions::ruleKey(page);
        // The user clicks the row, as with the mouse.
        const QRect cell = list->visualItemRect(list->item(row));
        // Clicking through the viewport selects the row the way a mouse does.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
        QVERIFY(list->item(row)->isSelected());
        o->Command3->click();
        QCOMPARE(entry(key, rules[row]), QString());
        QCOMPARE(list->count(), 2);
        QVERIFY(list->selectedItems().isEmpty());
        // A current item may remain, but it must not be selected.
        QVERIFY(!list->currentItem() || !list->currentItem()->isSelected());

        // The selected rule and only it is gone; the other two stay stored.
        o->Command3->click();  // a second press: nothing is chosen, nothing goes
        QCOMPARE(list->count(), 2);
        for (int i = 0; i < rules.size(); ++i)
            QCOMPARE(entry(key, rules[i]), i == row ? QString() : QStringLiteral("1"));
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes[1].prompt, QStringLiteral("完成!"));
    }

    // The log list: emptied by "清除记录", it selects none of the records written after.
    void clearedLogListSelectsNothing()
    {
        // Two records so the list has a row to select before clearing.
        m->WriteLog(kAddr, "4122", "80", "允许连接");
        m->WriteLog(kAddr, "4122", "81", "允许连接");
        frmOptions* o = ctx->optionsForm();
        o->lstLog->setCurrentIndex(o->lstLog->model()->index(0, 0));
        // Confirms the clearing question.
        answer = vbYes;
        o->Command1->click();
        m->WriteLog(kAddr, "4122", "82", "全部禁止连接");
        QCOMPARE(o->lstLog->model()->rowCount(), 1);
        // After the clear, the record written later is listed but not selected, and there is no
        // current index.
        QVERIFY(!o->lstLog->selectionModel()->hasSelection());
        QVERIFY(!o->lstLog->currentIndex().isValid());
    }

    void clearLogAsksFirst()
    {
        // One record on file before the refused clear.
        m->WriteLog(kAddr, "4122", "80", "允许连接");
        frmOptions* o = ctx->optionsForm();
        answer = vbNo;
        o->Command1->click();
        QCOMPARE(boxes.size(), 1);
        // The question's style code as the program passes it.
        QCOMPARE(boxes[0].style, 324);
        QCOMPARE(boxes[0].title, QStringLiteral("警告！"));
        QCOMPARE(boxes[0].prompt, QStringLiteral("日志记录是你抓小黑客的重要证据~！\r\n\r\n是否真的要清除记录？"));
        // vbNo leaves the file untouched.
        QCOMPARE(fileLines(logPath()).size(), 1);
        answer = vbYes;
        o->Command1->click();
        // Clearing truncates the log file to zero bytes. Only the dialog's list empties; the main
        // list keeps its row.
        QCOMPARE(QFileInfo(logPath()).size(), 0);
        QCOMPARE(o->lstLog->model()->rowCount(), 0);
        QCOMPARE(m->ListView2->model()->rowCount(), 1);
        m->WriteLog(kAddr, "4122", "80", "全部禁止连接");
        QCOMPARE(o->lstLog->model()->rowCount(), 1);
        // New records go on being added to both lists.
        QCOMPARE(m->ListView2->model()->rowCount(), 2);
    }

    void startUpLoad_data()
    {
        // Stored "active" value (empty: none) and whether loading then rebuilds the connection
        // list.
        QTest::addColumn<QString>("active");
        QTest::addColumn<bool>("rebuilt");
        QTest::newRow("active 1") << "1" << true;
        QTest::newRow("active 0") << "0" << false;
        QTest::newRow("no active") << "" << false;
    }
    // Loading fills the dialog from the registry and the log, whatever damage the fixture file
    // has, and rebuilds only when active is "1". The dialog is then discarded after the level has
    // changed. The next rebuild makes it again, hidden, with the stored level and lists back.
    void startUpLoad()
    {
        QFETCH(QString, active);
        QFETCH(bool, rebuilt);
        if (!active.isEmpty())
            rule(OptionsKey, "active", active.toLatin1());
        rule(BlockIpKey, "198.51.100.1", "1");
        // An allowed address is stored but not listed among the blocks.
        rule(BlockIpKey, "198.51.100.2", "0");
        rule(BlockRemotePortKey, "31337", "1");
        rule(BlockLocalPortKey, "6267", "1");
        QFile::copy(QStringLiteral(SORVANTA_FIXTURES "/vzlog_damaged.log"), logPath());
        // One listening row: listed after a rebuild, never cut.
        tp->tcp->rows = {mibRow(MIB_TCP_STATE_LISTEN, "0.0.0.0", 22, "0.0.0.0", 0)};

        m->LoadSettings();
        frmOptions* o = ctx->optionsForm();
        QVERIFY(!o->isVisible());
        QCOMPARE(m->ListView2->model()->rowCount(), 6);
        QCOMPARE(o->lstLog->model()->rowCount(), 6);
        QCOMPARE(items(o->lstIP), QStringList{"198.51.100.1"});
        QCOMPARE(items(o->lstRemP), QStringList{"31337"});
        QCOMPARE(items(o->lstLocP), QStringList{"6267"});
        QCOMPARE(m->connectionModel->rowCount(), rebuilt ? 1 : 0);
        // Only the rebuild at start-up stores this option.
        QCOMPARE(entry(OptionsKey, "显示所有连接"), rebuilt ? QStringLiteral("True") : QString());

        // Closed by the user and used again by the rule check: made again hidden, with its
        // lists and its level back.
        o->Slider1->setValue(1);
        discardDialog();
        m->RefreshTable(true);
        QVERIFY(ctx->hasOptionsForm());
        // The old pointer referred to the destroyed dialog, so it is fetched again.
        o = ctx->optionsForm();
        QVERIFY(!o->isVisible());
        QCOMPARE(o->Slider1->value(), 1);
        QCOMPARE(items(o->lstIP), QStringList{"198.51.100.1"});
        QCOMPARE(items(o->lstRemP), QStringList{"31337"});
        QCOMPARE(o->lstLog->model()->rowCount(), 6);
    }

    void recordRemakesTheClosedDialog()
    {
        m->LoadSettings();
        discardDialog();
        // Writing a record remakes the discarded dialog so its log list can take the row.
        m->WriteLog(kAddr, "4122", "80", "已断开连接");
        QVERIFY(ctx->hasOptionsForm());
        QCOMPARE(ctx->optionsForm()->lstLog->model()->rowCount(), 1);
    }

    void buttonsOpenTheDialogOnTheirTab_data()
    {
        // Main-window button name and the options tab it must open on.
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("tab");
        QTest::newRow("安全设置") << "Command5" << 2;
        QTest::newRow("IP拦截设置") << "Command6" << 0;
        QTest::newRow("日志操作") << "Command7" << 1;
    }
    void buttonsOpenTheDialogOnTheirTab()
    {
        QFETCH(QString, button);
        QFETCH(int, tab);
        m->findChild<QPushButton*>(button)->click();
        QVERIFY(ctx->optionsForm()->isVisible());
        QCOMPARE(ctx->optionsForm()->SSTab1->currentIndex(), tab);
    }

    // A message box open (here the dialog's "完成!", pressed while a rebuild is under way)
    // never stops the judging: a blocked connection that opens meanwhile is cut at once.
    void aBoxOpenNeverStopsTheJudging_data()
    {
        // Whether the first row raises an alert (peer unknown) or is cut (port blocked) during the
        // poll that starts things.
        QTest::addColumn<bool>("whileAlerting");
        QTest::newRow("box asked for during a cut") << false;
        QTest::newRow("box asked for while an alert opens") << true;
    }
    // The answerer stands in for a slow user. It adds a blocked row and keeps the event loop
    // turning for up to 20 s until the running refresh timer has cut that row. So the judging must
    // go on while a box is open, whatever the first row made the poll do.
    void aBoxOpenNeverStopsTheJudging()
    {
        QFETCH(bool, whileAlerting);
        rule(BlockRemotePortKey, "4122", "1");
        const auto first = whileAlerting ? mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 80, "198.51.100.7", 5000)
                                         : mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 80, "203.0.113.9", 4122);
        const auto later = mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 81, "203.0.113.10", 4122);
        tp->tcp->rows = {first};
        bool open = false;
        size_t cutWhileOpen = 0;
        ctx->msgBoxAnswerer = [&](const MsgBoxRequest& r) {
            boxes << r;
            open = true;
            // The blocked connection opens only while the box is up.
            tp->tcp->rows.push_back(later);
            // The user takes their time to answer: the poll's own timer cuts meanwhile.
            QElapsedTimer answering;
            answering.start();
            while (std::count(tp->tcp->cuts.begin(), tp->tcp->cuts.end(), later) == 0 && answering.elapsed() < 20000)
                QTest::qWait(10);
            // Exactly one cut of the new row while the box was open.
            cutWhileOpen = size_t(std::count(tp->tcp->cuts.begin(), tp->tcp->cuts.end(), later));
            open = false;
            return vbOK;
        };
        frmOptions* o = ctx->optionsForm();
        // The user presses "删除" as soon as the window system gets a turn.
        QTimer::singleShot(0, o->Command3, &QPushButton::click);
        // Restarted here because makeMain() stopped it. The box's waiting loop relies on it to
        // poll.
        m->tmrRefresh->start();
        m->RefreshTable(false);
        // Waits until the box has been asked for and answered.
        QTRY_VERIFY(!boxes.isEmpty() && !open);
        QCOMPARE(boxes[0].prompt, QStringLiteral("完成!"));
        QCOMPARE(cutWhileOpen, size_t(1));
    }

    // Many alerts due at once: the blocked connection is cut first, the windows open in slices
    // while the poll goes on, and every one of them opens.
    void anAlertStormNeverDelaysACut()
    {
        rule(BlockRemotePortKey, "31337", "1");
        // Sixty unknown peers, each with its own address and ports, so each needs its own alert.
        for (int k = 0; k < 60; ++k) {
            const QByteArray peer = "198.51.100." + QByteArray::number(k + 1);
            tp->tcp->rows.push_back(mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", quint16(40000 + k), peer.constData(),
                                           quint16(5000 + k)));
        }
        const auto blocked = mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 50001, "203.0.113.9", 31337);
        tp->tcp->rows.push_back(blocked);
        m->RefreshTable(false);
        // The single blocked row is cut in the same rebuild, ahead of the alerts.
        QCOMPARE(tp->tcp->cuts.size(), size_t(1));
        QCOMPARE(tp->tcp->cuts[0], blocked);
        QCOMPARE(m->pendingAlerts().AlertCount(), 60);
        // Only part of the 60 windows exist yet. The rest open on later event-loop turns.
        QVERIFY(m->openAlerts().size() >= 4);
        // A blocked connection that opens meanwhile is cut at the next poll.
        const auto later = mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 50002, "203.0.113.10", 31337);
        tp->tcp->rows.push_back(later);
        // The poll still runs while windows are opening, and it cuts the new blocked row.
        m->tmrRefresh_Timer();
        QCOMPARE(tp->tcp->cuts.size(), size_t(2));
        // Given event-loop time, every pending entry gets its window.
        QTRY_COMPARE(m->openAlerts().size(), 60);
        QCOMPARE(m->pendingAlerts().AlertCount(), 60);
        // Each window names its own entry.
        for (frmAlert* a : m->openAlerts())
            QCOMPARE(m->pendingAlerts().AlertAddr(a->t), a->RemA);
    }

    // A change of the rules, the level or the switch, by the program or from outside, acts on
    // the connections open now at the next poll, while the table stays as it is.
    void aChangeActsOnOpenConnectionsAtTheNextPoll_data()
    {
        // Each change turns an allowed, exempt or ignored connection into one that is cut: an
        // alert answered by deny or timeout, a rule added in the dialog, the level lowered, the
        // exemption unticked, or another process writing a rule or the level into the registry
        // file.
        QTest::addColumn<QString>("change");
        QTest::newRow("禁止通行") << "deny";
        QTest::newRow("30 seconds") << "timeout";
        QTest::newRow("增加") << "add";
        QTest::newRow("level 3 to 2") << "level";
        QTest::newRow("switch off") << "switch";
        QTest::newRow("rule from outside") << "outside rule";
        QTest::newRow("level from outside") << "outside level";
    }
    // Two polls over the unchanged table cut nothing. The change itself cuts nothing. The next
    // poll cuts exactly that row, and one more poll cuts nothing further.
    void aChangeActsOnOpenConnectionsAtTheNextPoll()
    {
        QFETCH(QString, change);
        // The switch case needs the peer that Check1 exempts, as in the exemption test.
        const QString addr = change == "switch" ? QStringLiteral("192.168.1.5") : kAddr;
        const auto row = mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 50123, qPrintable(addr), 4122);
        const auto other = mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 22, "198.51.100.7", 51000);
        // The other row's peer is allowed, so it never alerts or is cut in any case.
        rule(BlockIpKey, "198.51.100.7", "0");
        // Allowed before the change, except where an alert is to be answered.
        if (change == "add")
            rule(BlockIpKey, addr, "0");
        if (change == "switch") {
            rule(BlockIpKey, addr, "1");
            ctx->optionsForm()->Check1->setChecked(true);
        }
        if (change == "level" || change == "outside level") {
            rule(BlockIpKey, addr, "1");
            ctx->optionsForm()->Slider1->setValue(3);
        }
        if (change == "outside rule")
            rule(BlockIpKey, addr, "0");
        tp->tcp->rows = {other, row};
        // The first poll judges the table; the second shows that an unchanged table brings no cut.
        m->tmrRefresh_Timer();
        m->tmrRefresh_Timer();
        QVERIFY(tp->tcp->cuts.empty());

        if (change == "deny" || change == "timeout") {
            QCOMPARE(m->openAlerts().size(), 1);
            frmAlert* a = m->openAlerts().first();
            if (change == "deny") {
                a->Command5->click();
            } else {
                // Thirty first-timer ticks, then the second timer acts on the expired countdown.
                for (int s = 0; s < 30; ++s)
                    a->Timer1_Timer();
                a->Timer2_Timer();
            }
        } else if (change == "add") {
            frmOptions* o = ctx->optionsForm();
            o->SSTab2->setCurrentIndex(frmOptions::RuleTabRemotePort);
            o->txtAdd->setText("4122");
            o->Command2->click();
        } else if (change == "level") {
            ctx->optionsForm()->Slider1->setValue(2);
        } else if (change == "switch") {
            ctx->optionsForm()->Check1->setChecked(false);
        } else {
            // Another program (the sqlite3 tool) changes the file.
            SqliteRegistry outside(tp->registryPath());
            if (change == "outside rule")
                SaveRegString(outside, HKEY_LOCAL_MACHINE, BlockIpKey, addr, "1");
            else
                SaveRegString(outside, HKEY_LOCAL_MACHINE, OptionsKey, "seclvl", "2");
        }
        // Nothing is cut before the next poll.
        QVERIFY(tp->tcp->cuts.empty());
        m->tmrRefresh_Timer();
        QCOMPARE(tp->tcp->cuts.size(), size_t(1));
        QCOMPARE(tp->tcp->cuts[0], row);
        if (change == "outside level") {
            // The outside level also reaches the slider and the frame's title.
            QCOMPARE(ctx->optionsForm()->Slider1->value(), 2);
            QCOMPARE(m->Frame1->title(), QStringLiteral("IP连接监视窗>>>目前的安全度为中>>>出口默认通过,入口均提示是否通过!"));
        }
        // Nothing changes any more: no further rebuild, no further cut.
        m->tmrRefresh_Timer();
        QCOMPARE(tp->tcp->cuts.size(), size_t(1));
    }

    // The registry cannot store (another program holds it, or its schema lacks a column): the
    // rule is still listed and acts for this run, the user is told which rule was not stored,
    // and it is stored once the registry takes writes again.
    void aRuleThatCannotBeStoredIsNotShownAsStored_data()
    {
        // How the registry is broken: held in an exclusive transaction, or rebuilt with a table
        // that lacks the type column. Then how the rule is made: added in the dialog, denied in an
        // alert, or blocked from the connection menu.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("answer");
        QTest::newRow("locked, 增加") << "locked" << "add";
        QTest::newRow("locked, 禁止通行") << "locked" << "deny";
        QTest::newRow("damaged schema, 增加") << "schema" << "add";
        QTest::newRow("damaged schema, 禁止通行") << "schema" << "deny";
        QTest::newRow("locked, 禁止IP") << "locked" << "menu";
    }
    // The registry is broken after the connection is judged. The user's rule must then act in this
    // run, be listed and be named in a single later notice. Nothing may wait for the file, and the
    // rule reaches the file once the registry is mended.
    void aRuleThatCannotBeStoredIsNotShownAsStored()
    {
        QFETCH(QString, how);
        QFETCH(QString, answer);
        // The store's retries fall due when the test moves its clock.
        tp->sqlite->setClock([this] { return nowMs; });
        const auto row = mibRow(MIB_TCP_STATE_ESTAB, "192.0.2.1", 80, "203.0.113.9", 4122);
        // For "增加" the connection comes after the rule; for the menu its peer is allowed and it
        // is listed; else it is asked about.
        if (answer == "menu")
            SaveRegString(reg(), HKEY_LOCAL_MACHINE, BlockIpKey, kAddr, "0");
        // For "add" the table stays empty until after the rule exists.
        if (answer != "add")
            tp->tcp->rows = {row};
        m->tmrRefresh_Timer();
        QCOMPARE(m->openAlerts().size(), answer == "deny" ? 1 : 0);
        // Null when no alert opened.
        frmAlert* a = m->openAlerts().value(0);

        sqlite3* other = nullptr;
        // A second connection, standing in for another program.
        QCOMPARE(sqlite3_open(tp->registryPath().toUtf8().constData(), &other), SQLITE_OK);
        // Closes it if a check fails before the mend below.
        auto closeOther = qScopeGuard([&] { sqlite3_close(other); });
        // BEGIN EXCLUSIVE holds the lock until COMMIT. The other statement recreates vals with
        // root, path, name and data, copying the rows, so a store that writes a type column fails.
        const char* breakSql = how == "locked"
            ? "BEGIN EXCLUSIVE"
            : "ALTER TABLE vals RENAME TO vals_old; CREATE TABLE vals (root TEXT NOT NULL, path TEXT NOT NULL"
              " COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE, data BLOB, PRIMARY KEY (root, path, name));"
              " INSERT INTO vals SELECT root, path, name, data FROM vals_old; DROP TABLE vals_old;";
        QCOMPARE(sqlite3_exec(other, breakSql, nullptr, nullptr, nullptr), SQLITE_OK);
        // The store sees the damaged schema when it tries again.
        nowMs += SqliteRegistry::kRetryMs;
        m->tmrRefresh_Timer();

        frmOptions* o = answer == "add" ? ctx->optionsForm() : nullptr;
        // Times the user's action: it must return without waiting on the held file.
        QElapsedTimer t;
        t.start();
        QStringList expected;
        if (answer == "add") {
            o->SSTab2->setCurrentIndex(frmOptions::RuleTabIp);
            o->txtAdd->setText(kAddr);
            o->Command2->click();
            // Listed although not stored.
            QCOMPARE(items(o->lstIP), QStringList{kAddr});
            expected = QStringList{"IP拦截: 203.0.113.9 (禁止)"};
        } else if (answer == "menu") {
            // Selects the connection's whole row, which the menu action acts on.
            m->ListView1->selectionModel()->select(m->connectionModel->index(0, 0),
                                                   QItemSelectionModel::ClearAndSelect
                                                       | QItemSelectionModel::Rows);
            ctx->menuForm()->findChild<QAction*>("mnuBlockIP")->trigger();
            // The block acts at once: its forced rebuild cuts the connection.
            QCOMPARE(tp->tcp->cuts.size(), size_t(1));
            QCOMPARE(tp->tcp->cuts[0], row);
            expected = QStringList{"IP拦截: 203.0.113.9 (禁止)"};
        } else {
            a->Command5->click();
            // The answer is still logged.
            QVERIFY(fileLines(logPath()).last().endsWith("\"全部禁止连接\""));
            // A deny produces three rules, named in the notice in this order: local port, remote
            // port, address.
            expected = QStringList{"本地端口拦截: 80 (禁止)", "远程端口拦截: 4122 (禁止)", "IP拦截: 203.0.113.9 (禁止)"};
        }
        // Nothing waits for the file: its holder never lets go here, so a wait for it would
        // never end. The bound is for a slow machine.
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
        // One box, after the handler, naming every rule not stored.
        QVERIFY(boxes.isEmpty());
        QTRY_COMPARE(boxes.size(), 1);
        // The whole text comes from UnsavedRuleNotice with the rules not stored.
        QCOMPARE(boxes[0].prompt, UnsavedRuleNotice::prompt(expected));
        QVERIFY(boxes[0].prompt.contains(kAddr));
        QCOMPARE(boxes[0].style, vbOKOnly | vbExclamation);

        // What the user decided acts for this run (the menu's own rebuild has cut it already).
        if (answer != "menu") {
            // The connection is back in the table, so the next poll judges it with the in-memory
            // rule.
            tp->tcp->rows = {row};
            m->tmrRefresh_Timer();
            QCOMPARE(tp->tcp->cuts.size(), size_t(1));
            QCOMPARE(tp->tcp->cuts[0], row);
        }
        // The unstored writes are still queued.
        QVERIFY(reg().hasPendingWrites());

        // The registry takes writes again: the rule is stored.
        const char* mendSql = how == "locked"
            ? "COMMIT"
            : "ALTER TABLE vals ADD COLUMN type INTEGER NOT NULL DEFAULT 1";
        // COMMIT releases the lock, and the ALTER restores the missing column with a default.
        QCOMPARE(sqlite3_exec(other, mendSql, nullptr, nullptr, nullptr), SQLITE_OK);
        // The guard would close the connection a second time, so it is dismissed before the
        // explicit close.
        closeOther.dismiss();
        sqlite3_close(other);
        // Tried again by itself, also with the poll stopped (as it is in this test).
        QVERIFY(!m->tmrRefresh->isActive());
        // Makes the next retry due.
        nowMs += SqliteRegistry::kRetryMs;
        QTRY_VERIFY_WITH_TIMEOUT(!reg().hasPendingWrites(), 10000);
        // A separate connection proves the value reached the file.
        SqliteRegistry fresh(tp->registryPath());
        QCOMPARE(GetRegString(fresh, HKEY_LOCAL_MACHINE, BlockIpKey, kAddr), QStringLiteral("1"));
        // Storing later brings no second notice.
        QCOMPARE(boxes.size(), 1);
    }

    void dragSurfaces_data()
    {
        // Widget pressed (frmMain: the window itself), mouse button, and whether a drag starts.
        // The window's surface drags with any button, the description label with the right button,
        // a push button never.
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("drags");
        QTest::newRow("surface, left") << "frmMain" << int(Qt::LeftButton) << true;
        QTest::newRow("surface, right") << "frmMain" << int(Qt::RightButton) << true;
        QTest::newRow("surface, middle") << "frmMain" << int(Qt::MiddleButton) << true;
        QTest::newRow("service description, right") << "lblDescription" << int(Qt::RightButton) << true;
        QTest::newRow("a button") << "Command8" << int(Qt::LeftButton) << false;
    }
    // startDrag is replaced to record the widget it is given. A drag from the surface or from the
    // label must always move the main window itself.
    void dragSurfaces()
    {
        QFETCH(QString, target);
        QFETCH(int, button);
        QFETCH(bool, drags);
        QList<QWidget*> dragged;
        m->startDrag = [&](QWidget* w) {
            dragged << w;
            return true;
        };
        // Shown so the widgets have real geometry for the mouse events.
        m->show();
        QWidget* w = target == "frmMain" ? m : m->findChild<QWidget*>(target);
        // A free point of the skin: the top left corner.
        const QPoint at = target == "frmMain" ? QPoint(3, 3) : w->rect().center();
        QTest::mousePress(w, Qt::MouseButton(button), {}, at);
        // One drag of the main window, or none.
        QCOMPARE(dragged, drags ? QList<QWidget*>{m} : QList<QWidget*>{});
        QTest::mouseRelease(w, Qt::MouseButton(button), {}, at);
    }
};

// Runs every private slot in declaration order, once per data row, with init() and cleanup()
// around each run.
QTEST_MAIN(tst_firewall)
#include "tst_firewall.moc"
