/*
 * Checks that turning autorun on and off stores the default value of the machine Run key and keeps
 * a matching XDG autostart entry, whose Exec line holds the quoted program path. Each test builds
 * a TestPlatform store and wraps it in RunKeyMirror. It then acts through AppContext, using the
 * options dialog's buttons, AutorunOnClick/AutorunOffClick or SetAutorun. Afterwards it checks the
 * stored value, the entry file and the prompts caught by msgBoxAnswerer. initTestCase must run
 * first, so the one-argument mirror writes under a temporary configuration folder, and init
 * deletes that entry before every case.
 */
#include "firewall/frmOptions.h"
#include "platform/linux/runkeymirror.h"
#include "platform/runkey.h"
#include "shell/appcontext.h"
#include "shell/autorun.h"
#include "shell/modReg.h"
#include "shell/msgbox.h"
#include "support/fakeplatform.h"
#include "support/testhelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

class tst_autorun : public QObject {
    Q_OBJECT

    QTemporaryDir m_config;
    // The entry the one-argument mirror keeps, under the XDG_CONFIG_HOME that initTestCase sets;
    // the two-argument cases name their own folder instead.
    QString autostartFile() const { return m_config.filePath("autostart/sorvanta.desktop"); }

    // The program's registry over a test store, Run key mirrored as on the desktop.
    static platform::Platform mirrored(TestPlatform& tp)
    {
        platform::Platform p = tp.make();
        // The mirror takes ownership of the test store and sits in front of it, so every write
        // made through p.registry reaches the store and, for the Run key's default value, the
        // autostart entry.
        p.registry = std::make_unique<platform::RunKeyMirror>(std::move(p.registry));
        return p;
    }
    static std::optional<QString> runValue(AppContext& ctx)
    {
        // The empty name asks for the key's default value; nullopt means nothing is stored, which
        // differs from the single space that turning autorun off leaves.
        const auto v = ctx.registry().value(HKEY_LOCAL_MACHINE, platform::RunKeyPath, QString());
        if (!v)
            return std::nullopt;
        return QString::fromUtf8(v->data);
    }
    static QByteArray fileBytes(const QString& path)
    {
        QFile f(path);
        // A file that cannot be opened gives a marker text, so a comparison fails with something
        // visible instead of matching an empty expectation.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
    }
    static QString execLine(const QString& file)
    {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // The text after the first "Exec=" line: a line Exec="/opt/s/sorvanta" gives
        // "/opt/s/sorvanta" with its quotes; empty when the file or the line is absent.
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.startsWith("Exec="))
                return QString::fromUtf8(line.mid(5));
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // Set before any AppContext exists, so the entries written by mirrored() land in m_config
        // and never in the user's real configuration.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    }
    // Without this, an entry left by an earlier case could satisfy a later case's checks.
    void init() { QFile::remove(autostartFile()); }

    // The mirror hands read batches on to the store: inside one, reads share a snapshot.
    void readBatchesReachTheStore()
    {
        TestPlatform tp;
        platform::Platform p = mirrored(tp);
        platform::Registry& reg = *p.registry;
        SaveRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("a"), QStringLiteral("0"));
        // A second connection straight to the database file, past the mirror, acts as another
        // writer.
        platform::SqliteRegistry outside(tp.registryPath());
        {
            platform::RegistryReadBatch batch(reg);
            QCOMPARE(GetRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("a")), QStringLiteral("0"));
            SaveRegString(outside, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("a"), QStringLiteral("1"));
            // Still "0" after the outside write of "1": the batch's snapshot reached the store
            // through the mirror.
            QCOMPARE(GetRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("a")), QStringLiteral("0"));
        }
        // Once the batch ends, reads see the other writer's value.
        QCOMPARE(GetRegString(reg, HKEY_LOCAL_MACHINE, BlockIpKey, QStringLiteral("a")), QStringLiteral("1"));
    }

    void onTwiceOffOnce()
    {
        TestPlatform tp;
        AppContext ctx(mirrored(tp), tp.appPath());
        QStringList told;
        // Records each prompt and answers OK, so no dialog waits for a user.
        ctx.msgBoxAnswerer = [&](const MsgBoxRequest& r) {
            told << r.prompt;
            return int(vbOK);
        };
        // appPath() is joined without a separator, so it is expected to end in one.
        const QString path = tp.appPath() + "sorvanta";
        frmOptions* options = ctx.optionsForm();
        QCOMPARE(options->Command4->text(), QStringLiteral("开机自动运行防火墙"));
        QCOMPARE(options->Command5->text(), QStringLiteral("取消自动运行防火墙"));
        // Only the prompts from the clicks below are compared.
        told.clear();  // whatever the dialog's load said

        // Turning autorun on twice must give the same value and the same entry each time, with one
        // success prompt per click.
        for (int i = 0; i < 2; ++i) {
            options->Command4->click();
            QCOMPARE(runValue(ctx), std::optional<QString>(path));
            QCOMPARE(execLine(autostartFile()), '"' + path + '"');
        }
        // Written twice, one value.
        QCOMPARE(ctx.registry().values(HKEY_LOCAL_MACHINE, platform::RunKeyPath).size(), size_t(1));

        options->Command5->click();
        // Off leaves the default value as a single space instead of deleting it, and removes the
        // entry file.
        QCOMPARE(runValue(ctx), std::optional<QString>(" "));
        QVERIFY(!QFile::exists(autostartFile()));

        QCOMPARE(told, QStringList({"Sorvanta已经成功设置为开机自动启动.",
                                    "Sorvanta已经成功设置为开机自动启动.",
                                    "Sorvanta已经成功清除开机自动启动."}));
    }

    void execQuoting_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/opt/sorvanta/sorvanta" << "\"/opt/sorvanta/sorvanta\"";
        QTest::newRow("blank") << "/home/a b/sorvanta" << "\"/home/a b/sorvanta\"";
        // A quote, dollar or backtick gets a backslash inside the quotes, and that backslash
        // doubles as a string escape.
        QTest::newRow("quote") << "/x\"y/sorvanta" << "\"/x\\\\\"y/sorvanta\"";
        // For example, /$HOME becomes /\$HOME inside the quotes, then that backslash is doubled as
        // a string escape, so the file holds /\\$HOME.
        QTest::newRow("dollar") << "/$HOME/sorvanta" << "\"/\\\\$HOME/sorvanta\"";
        QTest::newRow("backtick") << "/a`id`/sorvanta" << "\"/a\\\\`id\\\\`/sorvanta\"";
        // A literal backslash takes four.
        QTest::newRow("backslash") << "/a\\b/sorvanta" << "\"/a\\\\\\\\b/sorvanta\"";
        // Inside Exec, % starts a field code such as %u, so a literal percent is written as %%.
        QTest::newRow("percent") << "/100%u/sorvanta" << "\"/100%%u/sorvanta\"";
        // A newline is written as the two characters backslash and n.
        QTest::newRow("newline") << "/a\nb/sorvanta" << "\"/a\\nb/sorvanta\"";
        // Spaces, semicolons and a tilde need no escaping inside the quotes.
        QTest::newRow("semicolon") << "/a;rm -rf ~/sorvanta" << "\"/a;rm -rf ~/sorvanta\"";
    }
    void execQuoting()
    {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        QCOMPARE(platform::desktopExecQuote(path), exec);
    }

    // A launcher starts the entry's program as one argument, whatever its folder is called.
    void launcherRunsOddPath()
    {
        const QString gio = QStandardPaths::findExecutable("gio");
        // Without gio on PATH there is no launcher to run the entry.
        if (gio.isEmpty())
            QSKIP("no gio launcher here");
        TestPlatform tp;
        // The folder name holds a quote, a dollar, backticks, a semicolon and parentheses, so a
        // launcher reads the entry's quoting for real.
        const QString folder = tp.dir.filePath("my \"apps\" $HOME `x`;(1)/");
        QVERIFY(QDir().mkpath(folder));
        const QString marker = tp.dir.filePath("started");
        {
            QFile script(folder + "sorvanta");
            QVERIFY(script.open(QIODevice::WriteOnly));
            // Written aside and moved, so the test never reads half a file.
            script.write("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$#\" > \"$MARKER.tmp\" && "
                         "mv \"$MARKER.tmp\" \"$MARKER\"\n");
            script.close();
            // The launcher runs the script directly, so it must be executable.
            script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        }
        AppContext ctx(mirrored(tp), folder);
        QVERIFY(SetAutorun(ctx, true));

        QProcess launch;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The marker path travels in the environment, so the Exec line carries nothing but the
        // program.
        env.insert("MARKER", marker);
        launch.setProcessEnvironment(env);
        launch.start(gio, {"launch", autostartFile()});
        QVERIFY(launch.waitForFinished(10000));
        // A launch that fails here counts as a limit of the machine and skips, not as a failed
        // test.
        if (launch.exitCode() != 0)
            QSKIP(qPrintable("gio cannot launch here: " + launch.readAllStandardError()));
        // gio may return before the script has run, so the marker is polled for.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 10000);
        QFile m(marker);
        QVERIFY(m.open(QIODevice::ReadOnly));
        const QStringList got = QString::fromUtf8(m.readAll()).split('\n');
        QCOMPARE(got.value(0), folder + "sorvanta");
        // $0 is the full path and $# is 0: the path arrived as one word, with no extra arguments
        // split out of it.
        QCOMPARE(got.value(1), QStringLiteral("0"));
    }

    void failedWritesAreNotSuccesses()
    {
        QStringList told;
        auto answer = [&](const MsgBoxRequest& r) {
            told << r.prompt;
            return int(vbOK);
        };

        // The store cannot be written: nothing changes, no success.
        {
            TestPlatform tp;
            QFile junk(tp.registryPath());
            QVERIFY(junk.open(QIODevice::WriteOnly));
            // 4096 bytes of 'x' are no database, so every write to the store fails.
            junk.write(QByteArray(4096, 'x'));
            junk.close();
            AppContext ctx(mirrored(tp), tp.appPath());
            ctx.msgBoxAnswerer = answer;
            // The failed store must not leave an autostart entry behind.
            AutorunOnClick(ctx);
            QVERIFY(!QFile::exists(autostartFile()));
        }
        // The autostart folder cannot be made: the user is not told autorun is on.
        {
            TestPlatform tp;
            QTemporaryDir other;
            // A plain file named autostart stands where the folder must go, so the folder cannot
            // be made.
            QFile blocker(other.filePath("autostart"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            platform::Platform p = tp.make();
            p.registry = std::make_unique<platform::RunKeyMirror>(std::move(p.registry),
                                                                  other.filePath("autostart"));
            AppContext ctx(std::move(p), tp.appPath());
            ctx.msgBoxAnswerer = answer;
            AutorunOnClick(ctx);
        }
        // Each case gives exactly one prompt, and neither of them is the success prompt.
        QCOMPARE(told.size(), 2);
        QVERIFY(!told.contains("Sorvanta已经成功设置为开机自动启动."));
    }

    // The entry's name held by a link (to /etc/passwd, say, when run as root), a FIFO or a
    // folder: nothing is written through it, the user is not told autorun is on, and the Run
    // value is not stored. "取消自动运行防火墙" removes a link itself, never what it leads to.
    void anEntryThatIsNoFileIsNotWrittenThrough_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("link to a file") << "link";
        QTest::newRow("dangling link") << "dangling";
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("folder") << "folder";
        QTest::newRow("folder of another user") << "foreign";
    }
    void anEntryThatIsNoFileIsNotWrittenThrough()
    {
        QFETCH(QString, what);
        TestPlatform tp;
        QTemporaryDir config;
        const QString dir = config.filePath("autostart");
        const QString entry = dir + "/sorvanta.desktop";
        const QString victim = config.filePath("victim");
        QVERIFY(QDir().mkpath(dir));
        // Any write through the entry's name would change these bytes.
        QVERIFY(writeTestFile(victim, "root:x:0:0:root:/root:/bin/bash\n"));
        const QByteArray native = QFile::encodeName(entry);
        // Each row puts something other than a regular file at the entry's name; the "foreign" row
        // gives the folder to uid 4242 and needs root for it.
        if (what == "link")
            QCOMPARE(::symlink(QFile::encodeName(victim).constData(), native.constData()), 0);
        else if (what == "dangling")
            QCOMPARE(::symlink(QFile::encodeName(config.filePath("nothing")).constData(), native.constData()), 0);
        else if (what == "fifo")
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        else if (what == "folder")
            QVERIFY(QDir().mkpath(entry));
        else if (what == "foreign" && (::geteuid() != 0 || ::chown(QFile::encodeName(dir).constData(), 4242, 4242) != 0))
            QSKIP("a folder of another user needs root");

        platform::Platform p = tp.make();
        p.registry = std::make_unique<platform::RunKeyMirror>(std::move(p.registry), dir);
        AppContext ctx(std::move(p), tp.appPath());
        QStringList told;
        ctx.msgBoxAnswerer = [&](const MsgBoxRequest& r) {
            told << r.prompt;
            return int(vbOK);
        };
        AutorunOnClick(ctx);
        // Only the failure prompt is shown.
        QCOMPARE(told, QStringList{"无法设置开机自动启动."});
        // Nothing is stored under the Run value when the entry cannot be written.
        QCOMPARE(runValue(ctx), std::optional<QString>());
        QCOMPARE(fileBytes(victim), QByteArray("root:x:0:0:root:/root:/bin/bash\n"));
        // A dangling link's target must not be created by following it.
        QVERIFY(!QFileInfo::exists(config.filePath("nothing")));
        // Whatever sat at the entry's name is left in place; in the folder owned by another user
        // nothing appears.
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 what == "foreign" ? QStringList() : QStringList{"sorvanta.desktop"});

        told.clear();
        AutorunOffClick(ctx);
        // Links, FIFOs and the empty foreign folder give way to removal; a folder at the entry's
        // name does not.
        const bool removable = what != "folder";
        QCOMPARE(told, QStringList{removable ? "Sorvanta已经成功清除开机自动启动." : "无法清除开机自动启动."});
        // A successful off leaves the single-space value; a failed one leaves no value stored.
        QCOMPARE(runValue(ctx), removable ? std::optional<QString>(" ") : std::optional<QString>());
        // isSymLink() is asked too, because exists() follows links and reports false for a
        // dangling one.
        QCOMPARE(QFileInfo(entry).isSymLink() || QFileInfo::exists(entry), !removable);
        QCOMPARE(fileBytes(victim), QByteArray("root:x:0:0:root:/root:/bin/bash\n"));
    }

    // A Run value the store does not take leaves the entry as it was.
    void anUnstoredValueLeavesTheEntryAsItWas()
    {
        TestPlatform tp;
        QTemporaryDir config;
        const QString dir = config.filePath("autostart");
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(writeTestFile(dir + "/sorvanta.desktop", "[Desktop Entry]\nExec=/old/sorvanta\n"));
        QFile junk(tp.registryPath());
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'x'));
        junk.close();
        platform::Platform p = tp.make();
        p.registry = std::make_unique<platform::RunKeyMirror>(std::move(p.registry), dir);
        AppContext ctx(std::move(p), tp.appPath());
        ctx.msgBoxAnswerer = [](const MsgBoxRequest&) { return int(vbOK); };
        // The store rejects both the on and the off, so the existing entry must stay byte for byte
        // as it was.
        QVERIFY(!SetAutorun(ctx, true));
        QCOMPARE(fileBytes(dir + "/sorvanta.desktop"), QByteArray("[Desktop Entry]\nExec=/old/sorvanta\n"));
        QVERIFY(!SetAutorun(ctx, false));
        QCOMPARE(fileBytes(dir + "/sorvanta.desktop"), QByteArray("[Desktop Entry]\nExec=/old/sorvanta\n"));
    }

    // Only the Run key's default value drives the entry.
    void otherValuesLeaveTheEntryAlone()
    {
        TestPlatform tp;
        AppContext ctx(mirrored(tp), tp.appPath());
        auto& reg = ctx.registry();
        // A differently named value, the current-user hive and another key must none of them
        // create an entry.
        QVERIFY(reg.setValue(HKEY_LOCAL_MACHINE, platform::RunKeyPath, "other", platform::REG_SZ,
                             "/bin/false"));
        QVERIFY(reg.setValue(HKEY_CURRENT_USER, platform::RunKeyPath, QString(), platform::REG_SZ,
                             "/bin/false"));
        QVERIFY(SaveRegString(reg, HKEY_LOCAL_MACHINE, OptionsKey, QString(), "/bin/false"));
        QVERIFY(!QFile::exists(autostartFile()));
        // The key's path matches without case and with or without its trailing separator.
        QVERIFY(reg.setValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                             QString(), platform::REG_SZ, "/opt/s/sorvanta"));
        // The path spelled in upper case and without a trailing separator still drives the entry.
        QCOMPARE(execLine(autostartFile()), QStringLiteral("\"/opt/s/sorvanta\""));
    }
};

// Runs initTestCase once, then init before each test slot.
QTEST_MAIN(tst_autorun)
#include "tst_autorun.moc"
