// The registry class over the registry file, and the services key made from unit files.

#include "platform/ansicodec.h"
#include "platform/linux/sqliteregistry.h"
#include "platform/linux/unitregistry.h"
#include "shell/modReg.h"
#include "support/testhelpers.h"
#include "sysmgr/clsRegistry.h"

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::RegRoot;

namespace {

// The key under HKLM whose sub keys are built from the unit files rather than from the database.
// It is written in mixed case; the keyNames rows show that names are matched without regard to
// case.
const QString kServices = QStringLiteral("System\\currentcontrolset\\services");

// The error number an operation raises, 0 when it raises none.
template <class F>
int raised(F call)
{
    // Exceptions of any other type pass through. Returning 0 on a normal end lets one QCOMPARE
    // check both "no error" and a given error number.
    try {
        call();
    } catch (const clsRegistryError& e) {
        return e.Number;
    }
    return 0;
}

}  // namespace

// Each test gets a fresh database file over the same units folder, so values one test sets never
// reach the next. The database files stay in m_dir until the test case ends.
class tst_clsregistry : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // The folder of unit files, built once in initTestCase and shared by every test.
    QString m_units;
    // Read by the registry's admin callback on each call, so a test may change it between calls;
    // init sets it back to true.
    bool m_admin = true;
    // Built in init and dropped in cleanup.
    std::unique_ptr<platform::UnitRegistry> m_reg;
    // Counts the tests, so each one opens a database of its own: registry1.db, registry2.db and so
    // on.
    int m_dbSerial = 0;

    platform::UnitRegistry& reg() { return *m_reg; }
    // unitKey("web") gives "System\currentcontrolset\services\web".
    QString unitKey(const QString& name) const { return kServices + QLatin1Char('\\') + name; }

private slots:
    void initTestCase()
    {
        // Everything the tests write goes under m_dir, so nothing can run without it.
        QVERIFY(m_dir.isValid());
        // The fixture folder, and what a repository cannot hold: links, an empty file, a FIFO,
        // folders that look like units, a 100 KB description.
        m_units = m_dir.filePath(QStringLiteral("units"));
        QVERIFY(QDir().mkpath(m_units));
        // Copies the fixture units from the folder that SORVANTA_FIXTURES names. Asking for at
        // least ten makes a missing or empty fixture folder fail here rather than in later
        // listings.
        const QDir fixtures(QStringLiteral(SORVANTA_FIXTURES "/units"));
        const QStringList files = fixtures.entryList(QDir::Files);
        QVERIFY(files.size() >= 10);
        for (const QString& f : files)
            QVERIFY(QFile::copy(fixtures.filePath(f), m_units + QLatin1Char('/') + f));
        // A link to /dev/null is how systemd marks a unit masked. serviceValues expects the masked
        // unit to have a key with empty values.
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), m_units + QStringLiteral("/masked.service")));
        // The link points at "gone", which is never created, so it dangles.
        QVERIFY(QFile::link(m_units + QStringLiteral("/gone"), m_units + QStringLiteral("/dangling.service")));
        QVERIFY(writeTestFile(m_units + QStringLiteral("/empty.service"), QByteArray()));
        // unitFilesAreLookedAtBeforeOpening checks that the reader never opens a FIFO. Here
        // serviceValues expects the FIFO's key with empty values.
        QCOMPARE(mkfifo(QFile::encodeName(m_units + QStringLiteral("/fifo.service")).constData(), 0644), 0);
        // A folder named like a unit; servicesFromUnitFiles expects it to be left out of the
        // listing.
        QVERIFY(QDir().mkpath(m_units + QStringLiteral("/folder.service")));
        // A drop-in folder for plain.service. serviceValues still expects plain's own description,
        // so the override here does not change it.
        QVERIFY(QDir().mkpath(m_units + QStringLiteral("/plain.service.d")));
        QVERIFY(writeTestFile(m_units + QStringLiteral("/plain.service.d/override.conf"),
                          "[Unit]\nDescription=Drop-in\n"));
        // With 100 KB, the description is far over the 254 bytes GetValue can return, so
        // serviceValues expects it to read as empty.
        QVERIFY(writeTestFile(m_units + QStringLiteral("/huge.service"),
                          "[Unit]\nDescription=" + QByteArray(100 * 1024, 'h') + "\n"));
    }

    void init()
    {
        // servicesKeyIsReadOnly switches this off, and the next test must not inherit that.
        m_admin = true;
        const QString db = m_dir.filePath(QStringLiteral("registry%1.db").arg(++m_dbSerial));
        // The lambda captures this, so the registry reads m_admin at call time and not once here.
        m_reg = std::make_unique<platform::UnitRegistry>(std::make_unique<platform::SqliteRegistry>(db),
                                                         QStringList{m_units}, [this] { return m_admin; });
    }
    // Dropping the registry after each test lets the next init open a new database in its place.
    void cleanup() { m_reg.reset(); }

    // ---- key names -----------------------------------------------------------------------

    void keyNames_data()
    {
        QTest::addColumn<QString>("keyName");
        QTest::addColumn<bool>("found");
        QTest::newRow("plain") << QStringLiteral("SOFTWARE\\Test\\k") << true;
        // A single leading backslash is dropped before the lookup.
        QTest::newRow("one backslash dropped") << QStringLiteral("\\SOFTWARE\\Test\\k") << true;
        // Only one backslash is dropped, so "\SOFTWARE\Test\k" is looked up and not found.
        QTest::newRow("only one dropped") << QStringLiteral("\\\\SOFTWARE\\Test\\k") << false;
        // Key names are matched without regard to case.
        QTest::newRow("case differs") << QStringLiteral("software\\TEST\\K") << true;
    }
    void keyNames()
    {
        QFETCH(QString, keyName);
        QFETCH(bool, found);
        // The value is stored under the plain spelling, then looked up through each spelling in
        // the table.
        QVERIFY(reg().setValue(RegRoot::HKLM, QStringLiteral("SOFTWARE\\Test\\k"), QStringLiteral("v"),
                               platform::REG_SZ, "x"));
        clsRegistry r(reg());
        // Where the key is found, its value "x" is read back too; where it is not, GetValue gives
        // the empty result, which reads as empty text.
        QCOMPARE(r.KeyExists(HKEY_LOCAL_MACHINE, keyName), found);
        QCOMPARE(RegValueText(r.GetValue(HKEY_LOCAL_MACHINE, keyName, QStringLiteral("v"))),
                 found ? QStringLiteral("x") : QString());
    }

    void emptyNameIsTheRoot()
    {
        // Creating SOFTWARE\Test makes SOFTWARE a sub key of the root.
        QVERIFY(reg().createKey(RegRoot::HKLM, QStringLiteral("SOFTWARE\\Test")));
        clsRegistry r(reg());
        // Both the empty name and a single backslash stand for the root.
        for (const QString& root : {QString(), QStringLiteral("\\")}) {
            QVERIFY(r.KeyExists(HKEY_LOCAL_MACHINE, root));
            QCOMPARE(r.ListSubKey(HKEY_LOCAL_MACHINE, root, 0), QStringLiteral("SOFTWARE"));
            // "System" is listed though this test created nothing under it: the services key made
            // from the unit files is under it.
            QCOMPARE(r.ListSubKey(HKEY_LOCAL_MACHINE, root, 1), QStringLiteral("System"));
            // An index past the last sub key gives empty text.
            QCOMPARE(r.ListSubKey(HKEY_LOCAL_MACHINE, root, 2), QString());
        }
        // The services key with or without a backslash in front.
        QCOMPARE(r.ListSubKey(HKEY_LOCAL_MACHINE, kServices, 0), QStringLiteral("chinese"));
        // "chinese" is first because the unit names are listed in name order.
        QCOMPARE(r.ListSubKey(HKEY_LOCAL_MACHINE, QLatin1Char('\\') + kServices, 0), QStringLiteral("chinese"));
    }

    // ---- GetValue ------------------------------------------------------------------------

    void getValue_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("metaType");  // of the result; 0: the empty result
        QTest::addColumn<QString>("text");
        // The clsRegistryError number that GetValue raises; 0 when it raises none.
        QTest::addColumn<int>("error");

        const int str = QMetaType::QString;
        const QByteArray s254(254, 'a');
        QTest::newRow("text of 254 bytes") << 1 << s254 << str << QString::fromLatin1(s254) << 0;
        // One byte over the limit gives the empty result, not an error.
        QTest::newRow("text of 255 bytes") << 1 << QByteArray(255, 'a') << 0 << QString() << 0;
        QTest::newRow("Chinese text") << 1 << QStringLiteral("网络服务").toUtf8() << str
                                      << QStringLiteral("网络服务") << 0;
        // In UTF-8, 服务 takes 6 bytes; the two NULs make 8, and they are dropped from the text.
        QTest::newRow("trailing NULs") << 1 << QByteArray("服务\0\0", 8) << str << QStringLiteral("服务") << 0;
        // The text ends at the first NUL; "def" is lost.
        QTest::newRow("up to the first NUL") << 1 << QByteArray("abc\0def", 7) << str << QStringLiteral("abc") << 0;
        QTest::newRow("empty text") << 1 << QByteArray() << str << QString() << 0;
        // The limit counts the bytes of the locale's character set.
        const QString wide = QStringLiteral("服");
        // per is the number of bytes one such character takes in the locale's character set. With
        // 3 bytes, atLimit is 84 characters (252 bytes) plus 2 of 'a', which makes 254 bytes.
        const int per = int(platform::ansiCodec().fromUnicode(wide).size());
        const QString atLimit = wide.repeated(254 / per) + QString(254 % per, QLatin1Char('a'));
        QTest::newRow("Chinese at 254 bytes") << 1 << atLimit.toUtf8() << str << atLimit << 0;
        // One more 'a' takes the text to 255 bytes in the locale's character set, which gives the
        // empty result.
        QTest::newRow("Chinese at 255 bytes") << 1 << (atLimit + QLatin1Char('a')).toUtf8() << 0 << QString() << 0;

        // A dword reads as Int and a one-byte binary as UChar. zero16 is the type for the
        // oversized rows below, which read as a 16-bit zero.
        const int dword = QMetaType::Int, zero16 = QMetaType::Short, byte = QMetaType::UChar;
        // The bytes are little-endian: 78 56 34 12 is 0x12345678, which is 305419896.
        QTest::newRow("dword") << 4 << QByteArray("\x78\x56\x34\x12", 4) << dword << QStringLiteral("305419896") << 0;
        // Four bytes of ff read as a signed 32-bit number, so the result is -1 and not 4294967295.
        QTest::newRow("dword -1") << 4 << QByteArray("\xff\xff\xff\xff", 4) << dword << QStringLiteral("-1") << 0;
        // Two bytes are enough for a dword: 01 02 is 0x0201, which is 513.
        QTest::newRow("dword of 2 bytes") << 4 << QByteArray("\x01\x02", 2) << dword << QStringLiteral("513") << 0;
        QTest::newRow("dword of 8 bytes") << 4 << QByteArray(8, '\x01') << zero16 << QStringLiteral("0") << 0;
        // A binary value of one byte reads as its unsigned value.
        QTest::newRow("binary 7") << 3 << QByteArray("\x07", 1) << byte << QStringLiteral("7") << 0;
        QTest::newRow("binary 255") << 3 << QByteArray("\xff", 1) << byte << QStringLiteral("255") << 0;
        // Two binary bytes raise 11002. Six bytes give a 16-bit zero, and 300 bytes give the empty
        // result.
        QTest::newRow("binary 0 1") << 3 << QByteArray("\x00\x01", 2) << 0 << QString() << 11002;
        QTest::newRow("binary empty") << 3 << QByteArray() << byte << QStringLiteral("0") << 0;
        QTest::newRow("binary of 6 bytes") << 3 << QByteArray("\x07\0\0\0\0\0", 6) << zero16 << QStringLiteral("0") << 0;
        QTest::newRow("binary of 300 bytes") << 3 << QByteArray(300, '\x01') << 0 << QString() << 0;
        // Expandable text (type 2) and lists of texts (type 7) give the empty result and no error.
        QTest::newRow("expandable text") << 2 << QByteArray("%PATH%") << 0 << QString() << 0;
        QTest::newRow("list of texts") << 7 << QByteArray("a\0b\0\0", 5) << 0 << QString() << 0;
    }
    void getValue()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, data);
        QFETCH(int, metaType);
        QFETCH(QString, text);
        QFETCH(int, error);
        const QString key = QStringLiteral("SOFTWARE\\Test");
        // The raw bytes are stored with their type, bypassing clsRegistry, so only the read path
        // is tested.
        QVERIFY(reg().setValue(RegRoot::HKLM, key, QStringLiteral("v"), type, data));
        clsRegistry r(reg());
        QVariant result;
        // The result is assigned inside the call, so it is only meaningful when nothing was
        // raised.
        QCOMPARE(raised([&] { result = r.GetValue(HKEY_LOCAL_MACHINE, key, QStringLiteral("v")); }), error);
        if (error)
            return;
        // An empty QVariant reports meta type id 0, which is the empty-result case in the table.
        QCOMPARE(result.metaType().id(), metaType);
        QCOMPARE(RegValueText(result), text);
        // A missing value reads as the empty result.
        QVERIFY(!r.GetValue(HKEY_LOCAL_MACHINE, key, QStringLiteral("missing")).isValid());
    }

    // ---- SetValue ------------------------------------------------------------------------

    void setValue_data()
    {
        QTest::addColumn<int>("existingType");  // -1: no value
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<QVariant>("value");
        // The type found afterwards; -1 means no value is stored.
        QTest::addColumn<int>("storedType");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("error");

        // A value with no existing one is stored as text (type 1), whatever its variant type: 12
        // becomes "12" and true becomes "True".
        QTest::newRow("new text") << -1 << QByteArray() << QVariant(QStringLiteral("hello")) << 1 << QByteArray("hello") << 0;
        QTest::newRow("new number is text") << -1 << QByteArray() << QVariant(12) << 1 << QByteArray("12") << 0;
        QTest::newRow("new empty") << -1 << QByteArray() << QVariant() << 1 << QByteArray() << 0;
        QTest::newRow("new boolean") << -1 << QByteArray() << QVariant(true) << 1 << QByteArray("True") << 0;
        // A point cannot be turned into text, so 11001 is raised and nothing is stored.
        QTest::newRow("not a text") << -1 << QByteArray() << QVariant(QPoint(1, 2)) << -1 << QByteArray() << 11001;
        // The existing value's type decides the stored form; text is stored as UTF-8.
        QTest::newRow("text over text") << 1 << QByteArray("old") << QVariant(QStringLiteral("新值")) << 1
                                        << QStringLiteral("新值").toUtf8() << 0;
        // An existing value of 300 bytes is treated like no value at all: the new value is written
        // as text.
        QTest::newRow("over a too long value") << 4 << QByteArray(300, 'x') << QVariant(5) << 1 << QByteArray("5") << 0;
        // 70000 is 0x00011170, stored little-endian as 70 11 01 00.
        QTest::newRow("dword") << 4 << QByteArray(4, '\0') << QVariant(70000) << 4 << QByteArray("\x70\x11\x01\x00", 4) << 0;
        // The blanks around " 12 " are ignored, and 12 is stored as 0c 00 00 00.
        QTest::newRow("dword from text") << 4 << QByteArray(4, '\0') << QVariant(QStringLiteral(" 12 ")) << 4
                                         << QByteArray("\x0c\0\0\0", 4) << 0;
        // 2.5 rounds to the even neighbour, 2, not up to 3.
        QTest::newRow("dword half to even") << 4 << QByteArray(4, '\0') << QVariant(2.5) << 4 << QByteArray("\x02\0\0\0", 4) << 0;
        QTest::newRow("dword -1") << 4 << QByteArray(4, '\0') << QVariant(-1) << 4 << QByteArray("\xff\xff\xff\xff", 4) << 0;
        // A failed conversion raises 11001 and leaves the old bytes 05 00 00 00 in place.
        QTest::newRow("dword not a number") << 4 << QByteArray("\x05\0\0\0", 4) << QVariant(QStringLiteral("abc")) << 4
                                            << QByteArray("\x05\0\0\0", 4) << 11001;
        // 2 to the 32nd does not fit in 32 bits, so the old value stays.
        QTest::newRow("dword too big") << 4 << QByteArray("\x05\0\0\0", 4) << QVariant(qint64(1) << 32) << 4
                                       << QByteArray("\x05\0\0\0", 4) << 11001;
        // The binary form holds one byte: 7 replaces the two bytes 01 02. 256 and -1 fall outside
        // 0 to 255 and raise 11001.
        QTest::newRow("binary") << 3 << QByteArray("\x01\x02", 2) << QVariant(7) << 3 << QByteArray("\x07", 1) << 0;
        QTest::newRow("binary 256") << 3 << QByteArray("\x01", 1) << QVariant(256) << 3 << QByteArray("\x01", 1) << 11001;
        QTest::newRow("binary negative") << 3 << QByteArray("\x01", 1) << QVariant(-1) << 3 << QByteArray("\x01", 1) << 11001;
        // Other existing types are left as they are, without an error.
        QTest::newRow("other type untouched") << 2 << QByteArray("%X%") << QVariant(QStringLiteral("y")) << 2
                                              << QByteArray("%X%") << 0;
    }
    void setValue()
    {
        QFETCH(int, existingType);
        QFETCH(QByteArray, existing);
        QFETCH(QVariant, value);
        QFETCH(int, storedType);
        QFETCH(QByteArray, stored);
        QFETCH(int, error);
        const QString key = QStringLiteral("SOFTWARE\\Test");
        // The key is made first, because SetValue raises on a key it cannot open
        // (setValueNeedsAnOpenKey).
        QVERIFY(reg().createKey(RegRoot::HKLM, key));
        if (existingType >= 0)
            QVERIFY(reg().setValue(RegRoot::HKLM, key, QStringLiteral("v"), existingType, existing));
        clsRegistry r(reg());
        bool result = false;
        QCOMPARE(raised([&] { result = r.SetValue(HKEY_LOCAL_MACHINE, key, QStringLiteral("v"), value); }), error);
        // SetValue gives true exactly when it raises nothing.
        QCOMPARE(result, error == 0);
        // The stored value is read through the underlying registry, so its exact type and bytes
        // are compared.
        const auto v = reg().value(RegRoot::HKLM, key, QStringLiteral("v"));
        QCOMPARE(v.has_value(), storedType >= 0);
        if (v) {
            QCOMPARE(v->type, storedType);
            QCOMPARE(v->data, stored);
        }
    }

    void setValueNeedsAnOpenKey()
    {
        clsRegistry r(reg());
        try {
            // The key is missing, so SetValue raises 11001, with "clsRegistry" as Source and the
            // method's name as Description.
            r.SetValue(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Missing"), QStringLiteral("v"), 1);
            QFAIL("no error raised");
        } catch (const clsRegistryError& e) {
            QCOMPARE(e.Number, 11001);
            QCOMPARE(e.Source, QStringLiteral("clsRegistry"));
            QCOMPARE(e.Description, QStringLiteral("SetValue"));
        }
        // A failed SetValue does not create the key as a side effect.
        QVERIFY(!reg().keyExists(RegRoot::HKLM, QStringLiteral("SOFTWARE\\Missing")));
        try {
            // Two binary bytes make GetValue raise 11002 (see the getValue rows).
            QVERIFY(reg().setValue(RegRoot::HKLM, QStringLiteral("SOFTWARE\\T"), QStringLiteral("b"),
                                   platform::REG_BINARY, QByteArray("\x00\x01", 2)));
            r.GetValue(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\T"), QStringLiteral("b"));
            QFAIL("no error raised");
        } catch (const clsRegistryError& e) {
            QCOMPARE(e.Number, 11002);
            QCOMPARE(e.Source, QStringLiteral("clsRegistry"));
            QCOMPARE(e.Description, QStringLiteral("GetValue"));
        }
    }

    // ---- listings, keys, values ----------------------------------------------------------

    void listings()
    {
        const QString key = QStringLiteral("SOFTWARE\\Enum");
        // 254 characters fit the name buffer; 255 do not.
        const QString k254(254, QLatin1Char('k')), k255(255, QLatin1Char('k'));
        for (const QString& sub : {QStringLiteral("c"), QStringLiteral("A"), QStringLiteral("b"), k255, k254})
            QVERIFY(reg().createKey(RegRoot::HKLM, key + QLatin1Char('\\') + sub));
        for (const QString& name : {QStringLiteral("z"), QStringLiteral("a"), k255, QStringLiteral("m")})
            QVERIFY(reg().setValue(RegRoot::HKLM, key, name, platform::REG_SZ, "1"));
        clsRegistry r(reg());
        QStringList keys, values;
        // Index -1, and indexes past the end, both give empty text.
        for (int i = -1; i <= 5; ++i) {
            keys << r.ListSubKey(HKEY_LOCAL_MACHINE, key, i);
            values << r.ListSubValue(HKEY_LOCAL_MACHINE, key, i);
        }
        // Names longer than 254 characters do not fit the name buffer.
        QCOMPARE(keys, (QStringList{QString(), QStringLiteral("A"), QStringLiteral("b"), QStringLiteral("c"), k254,
                                    QString(), QString()}));
        // Values come in the order they were set, not sorted, and the over-long name keeps its
        // place as an empty entry. Sub keys, by contrast, come in name order, ignoring case: A, b,
        // c.
        QCOMPARE(values, (QStringList{QString(), QStringLiteral("z"), QStringLiteral("a"), QString(),
                                      QStringLiteral("m"), QString(), QString()}));
        // Listing a key that does not exist gives empty text.
        QCOMPARE(r.ListSubKey(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Nothing"), 0), QString());
    }

    void keysAndValues()
    {
        clsRegistry r(reg());
        const QString key = QStringLiteral("SOFTWARE\\K");
        QVERIFY(!r.KeyExists(HKEY_LOCAL_MACHINE, key));
        // Creating K\Sub also makes K, as the KeyExists check two lines on shows.
        QVERIFY(r.CreateKey(HKEY_LOCAL_MACHINE, key + QStringLiteral("\\Sub")));
        // CreateKey on a key that is already there still reports success.
        QVERIFY(r.CreateKey(HKEY_LOCAL_MACHINE, key));  // already there
        QVERIFY(r.KeyExists(HKEY_LOCAL_MACHINE, key));
        QVERIFY(r.SetValue(HKEY_LOCAL_MACHINE, key, QStringLiteral("v"), QStringLiteral("1")));
        QVERIFY(r.DeleteValue(HKEY_LOCAL_MACHINE, key, QStringLiteral("v")));
        // The value is already gone, so the second delete reports false.
        QVERIFY(!r.DeleteValue(HKEY_LOCAL_MACHINE, key, QStringLiteral("v")));
        // A key with a sub key is not deleted; Sub goes first.
        QVERIFY(!r.DeleteKey(HKEY_LOCAL_MACHINE, key));  // it has a sub key
        QVERIFY(r.DeleteKey(HKEY_LOCAL_MACHINE, key + QStringLiteral("\\Sub")));
        QVERIFY(r.DeleteKey(HKEY_LOCAL_MACHINE, key));
        QVERIFY(!r.DeleteKey(HKEY_LOCAL_MACHINE, key));
        QVERIFY(!r.KeyExists(HKEY_LOCAL_MACHINE, key));
    }

    void anotherMachineCannotBeReached()
    {
        const QString key = QStringLiteral("SOFTWARE\\Test");
        QVERIFY(reg().setValue(RegRoot::HKLM, key, QStringLiteral("v"), platform::REG_SZ, "x"));
        QVERIFY(reg().createKey(RegRoot::HKLM, key + QStringLiteral("\\Sub")));
        clsRegistry r(reg());
        // Naming a machine makes every call fail: reads give the empty result, changes give false,
        // and SetValue raises 11001.
        const QString server = QStringLiteral("SERVER");
        QVERIFY(!r.GetValue(HKEY_LOCAL_MACHINE, key, QStringLiteral("v"), server).isValid());
        QCOMPARE(r.ListSubKey(HKEY_LOCAL_MACHINE, key, 0, server), QString());
        QCOMPARE(r.ListSubValue(HKEY_LOCAL_MACHINE, key, 0, server), QString());
        QVERIFY(!r.KeyExists(HKEY_LOCAL_MACHINE, key, server));
        QVERIFY(!r.CreateKey(HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\New"), server));
        QVERIFY(!r.DeleteKey(HKEY_LOCAL_MACHINE, key + QStringLiteral("\\Sub"), server));
        QVERIFY(!r.DeleteValue(HKEY_LOCAL_MACHINE, key, QStringLiteral("v"), server));
        QCOMPARE(raised([&] { r.SetValue(HKEY_LOCAL_MACHINE, key, QStringLiteral("v"), 1, server); }), 11001);
        // Nothing was changed here either.
        QVERIFY(!reg().keyExists(RegRoot::HKLM, QStringLiteral("SOFTWARE\\New")));
        QVERIFY(reg().keyExists(RegRoot::HKLM, key + QStringLiteral("\\Sub")));
        // The local value still holds "x", so the failed SetValue did not write here.
        QCOMPARE(reg().value(RegRoot::HKLM, key, QStringLiteral("v"))->data, QByteArray("x"));
    }

    // ---- the services key ----------------------------------------------------------------

    void servicesKeyIsReadOnly_data()
    {
        // Drives the admin callback, which decides whether the services key can be seen.
        QTest::addColumn<bool>("admin");
        QTest::newRow("root") << true;
        QTest::newRow("another user") << false;
    }
    void servicesKeyIsReadOnly()
    {
        QFETCH(bool, admin);
        // Set before the calls below, since the callback reads it at each call.
        m_admin = admin;
        clsRegistry r(reg());
        const QString web = unitKey(QStringLiteral("web"));
        // For a user who is not an admin, the services key and its units read as absent.
        QCOMPARE(r.KeyExists(HKEY_LOCAL_MACHINE, kServices), admin);
        QCOMPARE(r.KeyExists(HKEY_LOCAL_MACHINE, web), admin);
        QCOMPARE(r.ListSubKey(HKEY_LOCAL_MACHINE, kServices, 0), admin ? QStringLiteral("chinese") : QString());
        QCOMPARE(r.ListSubValue(HKEY_LOCAL_MACHINE, web, 0), admin ? QStringLiteral("Description") : QString());
        QCOMPARE(RegValueText(r.GetValue(HKEY_LOCAL_MACHINE, web, QStringLiteral("ObjectName"))),
                 admin ? QStringLiteral("www-data") : QString());
        // For an admin, CreateKey opens the existing unit key and reports success. A new unit key
        // cannot be made even by an admin.
        QCOMPARE(r.CreateKey(HKEY_LOCAL_MACHINE, web), admin);  // opens what is there
        QVERIFY(!r.CreateKey(HKEY_LOCAL_MACHINE, unitKey(QStringLiteral("new"))));
        QVERIFY(!r.DeleteValue(HKEY_LOCAL_MACHINE, web, QStringLiteral("ObjectName")));
        QVERIFY(!r.DeleteKey(HKEY_LOCAL_MACHINE, web));
        // Once open, SetValue reports success whatever its write did.
        QCOMPARE(raised([&] { r.SetValue(HKEY_LOCAL_MACHINE, web, QStringLiteral("ObjectName"), QStringLiteral("x")); }),
                 admin ? 0 : 11001);
        // Back as admin, ObjectName still reads "www-data": the SetValue above changed nothing in
        // the unit.
        m_admin = true;
        QCOMPARE(RegValueText(r.GetValue(HKEY_LOCAL_MACHINE, web, QStringLiteral("ObjectName"))),
                 QStringLiteral("www-data"));
        QVERIFY(!reg().keyExists(RegRoot::HKLM, unitKey(QStringLiteral("new"))));
    }

    void servicesFromUnitFiles()
    {
        clsRegistry r(reg());
        QStringList names;
        // The empty name marks the end of the listing.
        for (int i = 0;; ++i) {
            const QString name = r.ListSubKey(HKEY_LOCAL_MACHINE, kServices, i);
            if (name.isEmpty())
                break;
            names << name;
        }
        // In name order; folders, drop-in folders, other files and names that systemd refuses
        // ("with space") are no units.
        QCOMPARE(names, (QStringList{
                            QStringLiteral("chinese"), QStringLiteral("crlf"), QStringLiteral("dangling"),
                            QStringLiteral("dev-disk-by\\x2duuid"), QStringLiteral("dots.in.name"),
                            QStringLiteral("empty"), QStringLiteral("fifo"), QStringLiteral("getty@"),
                            QStringLiteral("getty@tty1"), QStringLiteral("huge"), QStringLiteral("long"),
                            QStringLiteral("masked"), QStringLiteral("nodescription"), QStringLiteral("plain"),
                            QStringLiteral("web")}));
    }

    void serviceValues_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("exists");
        // The account shown for a unit file with no User= line.
        const QString sys = QStringLiteral("LocalSystem");
        // ObjectName is the unit's User= value; Description is its [Unit] description.
        QTest::newRow("account") << "web" << "Web server" << "www-data" << true;
        QTest::newRow("no account") << "plain" << "Plain service without an account" << sys << true;
        QTest::newRow("CR LF") << "crlf" << "Written on another system" << "crlf" << true;
        QTest::newRow("Chinese") << "chinese" << "网络时间同步服务" << "时间" << true;
        // The template's description keeps "%I", and its account reads empty, while the instance
        // fills in "tty1" and gets LocalSystem.
        QTest::newRow("template") << "getty@" << "Getty on %I" << "" << true;
        QTest::newRow("instance") << "getty@tty1" << "Getty on tty1" << sys << true;
        // These four units have keys, but their values read as empty.
        QTest::newRow("masked") << "masked" << "" << "" << true;
        QTest::newRow("empty file") << "empty" << "" << "" << true;
        QTest::newRow("dangling link") << "dangling" << "" << "" << true;
        QTest::newRow("FIFO") << "fifo" << "" << "" << true;
        QTest::newRow("no description") << "nodescription" << "" << sys << true;
        // Descriptions over the 254-byte limit read as empty; the account is still there.
        QTest::newRow("300-byte description") << "long" << "" << sys << true;
        QTest::newRow("100 KB description") << "huge" << "" << sys << true;
        // A name that systemd refuses has no key.
        QTest::newRow("space") << "with space" << "" << "" << false;
        QTest::newRow("backslash") << "dev-disk-by\\x2duuid" << "Escaped dash" << "esc" << true;
        QTest::newRow("dots") << "dots.in.name" << "Dotted name" << sys << true;
        // Unit names are matched without regard to case.
        QTest::newRow("other case") << "WEB" << "Web server" << "www-data" << true;
        QTest::newRow("no such unit") << "absent" << "" << "" << false;
    }
    void serviceValues()
    {
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QString, account);
        QFETCH(bool, exists);
        clsRegistry r(reg());
        const QString key = unitKey(name);
        // An absent unit gives the empty result, which RegValueText turns into empty text.
        QCOMPARE(RegValueText(r.GetValue(HKEY_LOCAL_MACHINE, key, QStringLiteral("Description"))), description);
        QCOMPARE(RegValueText(r.GetValue(HKEY_LOCAL_MACHINE, key, QStringLiteral("ObjectName"))), account);
        QCOMPARE(r.KeyExists(HKEY_LOCAL_MACHINE, key), exists);
    }

    void unitNamesAsSystemdTakesThem_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("unit");
        QTest::newRow("letters and digits") << QByteArray("Abc123.service") << true;
        // Colon, dash, underscore, dot and backslash are all allowed in a unit name.
        QTest::newRow("all signs") << QByteArray("a:b-c_d.e\\x2d.service") << true;
        QTest::newRow("instance") << QByteArray("getty@tty1.service") << true;
        QTest::newRow("template") << QByteArray("getty@.service") << true;
        // 247 bytes plus ".service" make 255 bytes, which is allowed; the next row makes 256,
        // which is not.
        QTest::newRow("255 bytes") << QByteArray(247, 'a') + ".service" << true;
        QTest::newRow("256 bytes") << QByteArray(248, 'a') + ".service" << false;
        // Bytes that are not valid UTF-8 are refused, as is valid UTF-8 beyond ASCII, such as é in
        // the next row.
        QTest::newRow("bytes that are not UTF-8") << "b" + QByteArray(90, '\xff') + ".service" << false;
        QTest::newRow("UTF-8 beyond ASCII") << QByteArray("caf\xc3\xa9.service") << false;
        QTest::newRow("space") << QByteArray("with space.service") << false;
        QTest::newRow("other signs") << QByteArray("a+b.service") << false;
        // A name may not begin with "@".
        QTest::newRow("at first") << QByteArray("@x.service") << false;
        QTest::newRow("no name") << QByteArray(".service") << false;
        QTest::newRow("other suffix") << QByteArray("a.socket") << false;
    }
    void unitNamesAsSystemdTakesThem()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, unit);
        // The check works on the file name's raw bytes, before any decoding into text.
        QCOMPARE(platform::isValidServiceFileName(file), unit);
    }

    void oddNamesNeitherEndNorJoinTheListing()
    {
        // Two names that would read as the same text, and one longer than a key name once read
        // as text, among names that are fine.
        const QByteArray dir = QFile::encodeName(m_dir.filePath(QStringLiteral("odd")));
        QVERIFY(QDir().mkpath(QFile::decodeName(dir)));
        // The b names are 91 bytes each, and the d names 2 bytes each; neither pair is valid
        // UTF-8.
        const QList<QByteArray> files = {"alpha", "bravo", "b" + QByteArray(90, '\xff'), "b" + QByteArray(90, '\xfe'),
                                         "charlie", "d\xff", "d\xfe"};
        for (const QByteArray& f : files) {
            // open() is called with the raw bytes, so each odd name reaches the disk byte for
            // byte.
            const int fd = ::open(dir + '/' + f + ".service", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, "[Service]\n", 10), ssize_t(10));
            ::close(fd);
        }
        // A registry over this folder alone, so the shared fixture units do not mix into the
        // listing.
        platform::UnitRegistry units(std::make_unique<platform::SqliteRegistry>(m_dir.filePath(QStringLiteral("odd.db"))),
                                     {QFile::decodeName(dir)}, [] { return true; });
        clsRegistry r(units);
        QStringList names;
        // Ten indexes go well past the three valid names, so any odd name that was listed would
        // show up.
        for (int i = 0; i < 10; ++i)
            names << r.ListSubKey(HKEY_LOCAL_MACHINE, kServices, i);
        // The files are removed before the comparison, so a failing QCOMPARE, which returns at
        // once, still leaves the folder empty.
        for (const QByteArray& f : files)
            ::unlink(dir + '/' + f + ".service");
        // "charlie" sorts after the b names, so its being listed shows the odd names neither ended
        // the listing nor took a place in it.
        QCOMPARE(names, (QStringList{"alpha", "bravo", "charlie", "", "", "", "", "", "", ""}));
    }

    void aliasesAreListedOnceUnderTheUnitsName()
    {
        // etc is searched before lib, and away is not searched at all.
        const QString etc = m_dir.filePath(QStringLiteral("alias-etc")), lib = m_dir.filePath(QStringLiteral("alias-lib")),
                      away = m_dir.filePath(QStringLiteral("alias-away"));
        for (const QString& d : {etc, lib, away})
            QVERIFY(QDir().mkpath(d));
        QVERIFY(writeTestFile(lib + QStringLiteral("/dbus-broker.service"), "[Unit]\nDescription=Bus\n"));
        QVERIFY(writeTestFile(lib + QStringLiteral("/getty@.service"), "[Unit]\nDescription=Getty\n"));
        QVERIFY(writeTestFile(away + QStringLiteral("/linked.service"), "[Unit]\nDescription=Linked\n"));
        QVERIFY(writeTestFile(away + QStringLiteral("/elsewhere.service"), "[Unit]\nDescription=Elsewhere\n"));
        // Another name in the same folder and one in an earlier folder, a relative link and an
        // absolute one, and a link to a link.
        QVERIFY(QFile::link(QStringLiteral("dbus-broker.service"), lib + QStringLiteral("/dbus.service")));
        QVERIFY(QFile::link(lib + QStringLiteral("/dbus-broker.service"),
                            etc + QStringLiteral("/dbus-org.freedesktop.login1.service")));
        // A link to a link still resolves to dbus-broker, so messagebus is an alias too.
        QVERIFY(QFile::link(etc + QStringLiteral("/dbus-org.freedesktop.login1.service"),
                            etc + QStringLiteral("/messagebus.service")));
        // Units of their own: an instance of a template, a unit linked in from elsewhere, under
        // its own name or another, and a masked one.
        QVERIFY(QFile::link(lib + QStringLiteral("/getty@.service"), etc + QStringLiteral("/getty@tty2.service")));
        QVERIFY(QFile::link(away + QStringLiteral("/linked.service"), etc + QStringLiteral("/linked.service")));
        // Its target's folder is not searched, so the unit is listed under the link's own name,
        // "here".
        QVERIFY(QFile::link(away + QStringLiteral("/elsewhere.service"), etc + QStringLiteral("/here.service")));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), etc + QStringLiteral("/masked.service")));
        platform::UnitRegistry units(std::make_unique<platform::SqliteRegistry>(m_dir.filePath(QStringLiteral("alias.db"))),
                                     {etc, lib}, [] { return true; });
        // dbus-broker is listed once; its three alias names are left out.
        QCOMPARE(units.subKeys(RegRoot::HKLM, platform::ServicesKeyPath),
                 (QStringList{"dbus-broker", "getty@", "getty@tty2", "here", "linked", "masked"}));
        QCOMPARE(units.value(RegRoot::HKLM, platform::ServicesKeyPath + QStringLiteral("\\getty@tty2"),
                             QStringLiteral("Description"))->data, QByteArray("Getty"));
        QVERIFY(!units.keyExists(RegRoot::HKLM, platform::ServicesKeyPath + QStringLiteral("\\dbus")));
    }

    void firstOfANameWins()
    {
        // etc comes before lib in the search order, so etc's x.service should win.
        const QString etc = m_dir.filePath(QStringLiteral("etc")), lib = m_dir.filePath(QStringLiteral("lib"));
        QVERIFY(QDir().mkpath(etc) && QDir().mkpath(lib));
        QVERIFY(writeTestFile(etc + QStringLiteral("/x.service"), "[Unit]\nDescription=From etc\n"));
        QVERIFY(writeTestFile(lib + QStringLiteral("/x.service"), "[Unit]\nDescription=From lib\n"));
        QVERIFY(writeTestFile(lib + QStringLiteral("/y.service"), "[Unit]\nDescription=Only in lib\n"));
        // A merged /usr reaches the same folder twice.
        QVERIFY(QFile::link(lib, m_dir.filePath(QStringLiteral("liblink"))));
        // liblink reaches lib a second time, and "none" does not exist; neither adds a name or an
        // error.
        platform::UnitRegistry units(std::make_unique<platform::SqliteRegistry>(m_dir.filePath(QStringLiteral("w.db"))),
                                     {etc, lib, m_dir.filePath(QStringLiteral("liblink")), m_dir.filePath(QStringLiteral("none"))},
                                     [] { return true; });
        QCOMPARE(units.subKeys(RegRoot::HKLM, platform::ServicesKeyPath), (QStringList{"x", "y"}));
        // Of the two files named x.service, the first one found, in etc, supplies the values.
        QCOMPARE(units.value(RegRoot::HKLM, platform::ServicesKeyPath + QStringLiteral("\\x"),
                             QStringLiteral("Description"))->data, QByteArray("From etc"));
    }

    void aReadBatchReadsEachFileOnce()
    {
        const QString dir = m_dir.filePath(QStringLiteral("batch"));
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(writeTestFile(dir + QStringLiteral("/a.service"), "[Unit]\nDescription=Before\n"));
        platform::UnitRegistry units(std::make_unique<platform::SqliteRegistry>(m_dir.filePath(QStringLiteral("b.db"))),
                                     {dir}, [] { return true; });
        clsRegistry r(units);
        const QString key = platform::ServicesKeyPath + QStringLiteral("\\a");
        auto description = [&] { return RegValueText(r.GetValue(HKEY_LOCAL_MACHINE, key, QStringLiteral("Description"))); };
        {
            // While the batch lives, the unit files are read once and later reads come from that
            // read.
            platform::RegistryReadBatch batch(units);
            QCOMPARE(description(), QStringLiteral("Before"));
            QVERIFY(writeTestFile(dir + QStringLiteral("/a.service"), "[Unit]\nDescription=After\n"));
            QVERIFY(writeTestFile(dir + QStringLiteral("/b.service"), "[Unit]\nDescription=New\n"));
            // The file has changed on disk, yet the batch still answers "Before".
            QCOMPARE(description(), QStringLiteral("Before"));
            // b.service was written after the batch read the folder, so index 1 is empty.
            QCOMPARE(r.ListSubKey(HKEY_LOCAL_MACHINE, platform::ServicesKeyPath, 1), QString());
        }
        // Outside a batch every call reads afresh.
        QCOMPARE(description(), QStringLiteral("After"));
        // Once the batch has ended, b.service appears at index 1.
        QCOMPARE(r.ListSubKey(HKEY_LOCAL_MACHINE, platform::ServicesKeyPath, 1), QStringLiteral("b"));
    }

    // ---- the unit file reader ------------------------------------------------------------

    // A unit name held by something other than a regular file is looked at, never opened: an
    // open of a FIFO lets a writer that waits on it go (and a device's open may act). The
    // kernel's record of opens (inotify) tells whether the FIFO was opened.
    void unitFilesAreLookedAtBeforeOpening_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to a FIFO") << "link";
    }
    void unitFilesAreLookedAtBeforeOpening()
    {
        QFETCH(QString, how);
        QTemporaryDir dir;
        // The FIFO has no .service name; readUnitFile takes any path.
        const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("pipe")));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        QByteArray unit = fifo;
        if (how == "link") {
            unit = QFile::encodeName(dir.filePath(QStringLiteral("linked.service")));
            QCOMPARE(::symlink(fifo.constData(), unit.constData()), 0);
        }
        // IN_NONBLOCK makes the read below return at once when no event is queued, instead of
        // waiting.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        // The watch is on the FIFO itself, so an open through the link would also be seen.
        QVERIFY(::inotify_add_watch(watch, fifo.constData(), IN_OPEN) >= 0);
        const platform::UnitFileInfo info = platform::readUnitFile(unit);
        char events[4096];
        const ssize_t n = ::read(watch, events, sizeof events);
        ::close(watch);
        // -1 means the queue was empty: no IN_OPEN event, so the FIFO was never opened.
        QCOMPARE(n, ssize_t(-1));
        QVERIFY(!info.readable);
        // What /dev/null stands for, a mask, is still seen without an open.
        QVERIFY(platform::readUnitFile("/dev/null").masked);
        // A device other than /dev/null reads as not readable.
        QVERIFY(!platform::readUnitFile("/dev/zero").readable);
    }


    void parseUnitFile_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("user");  // "-": none
        // CR LF line endings are read like plain newlines.
        QTest::newRow("CR LF") << QByteArray("[Unit]\r\nDescription=Hello\r\n[Service]\r\nUser=u\r\n") << "Hello" << "u";
        // A UTF-8 byte order mark before the first section is skipped.
        QTest::newRow("BOM") << QByteArray("\xEF\xBB\xBF[Unit]\nDescription=Bom\n") << "Bom" << "-";
        // A backslash at a line's end joins the next line, whose leading blanks are dropped, with
        // one space: "first second".
        QTest::newRow("continuation") << QByteArray("[Unit]\nDescription=first\\\n  second\n") << "first second" << "-";
        // Comment lines inside a continuation are skipped, not joined.
        QTest::newRow("comments inside a continuation")
            << QByteArray("[Unit]\nDescription=a\\\n# c\n; c\nb\n") << "a b" << "-";
        // A trailing backslash at the end of the text is dropped.
        QTest::newRow("continuation at the end") << QByteArray("[Unit]\nDescription=end\\") << "end" << "-";
        QTest::newRow("last of a repeated key")
            << QByteArray("[Unit]\nDescription=one\nDescription=two\n[Service]\nUser=first\nUser=second\n") << "two" << "second";
        // An empty assignment clears the key: the description becomes empty and the user becomes
        // none, not an empty name.
        QTest::newRow("empty assignment resets")
            << QByteArray("[Unit]\nDescription=one\nDescription=\n[Service]\nUser=bob\nUser=\n") << "" << "-";
        // Each key counts only in its own section: Description in [Unit], User in [Service].
        QTest::newRow("other sections") << QByteArray("[Service]\nDescription=x\n[Unit]\nUser=y\n") << "" << "-";
        // Section names are matched with case, so "[unit]" is another section.
        QTest::newRow("sections by case") << QByteArray("[unit]\nDescription=x\n") << "" << "-";
        QTest::newRow("comment lines") << QByteArray("[Unit]\n#Description=no\n;Description=no\nDescription=yes\n") << "yes" << "-";
        QTest::newRow("blanks around") << QByteArray("[Unit]\n  Description =  spaced out  \n") << "spaced out" << "-";
        QTest::newRow("no last newline") << QByteArray("[Unit]\nDescription=last") << "last" << "-";
        // Invalid bytes are decoded as QString::fromUtf8 decodes them.
        QTest::newRow("invalid UTF-8") << QByteArray("[Unit]\nDescription=bad \xff\xfe end\n")
                                       << QString::fromUtf8("bad \xff\xfe end") << "-";
        QTest::newRow("100 KB") << QByteArray("[Unit]\nDescription=" + QByteArray(100 * 1024, 'y') + "\n[Service]\nUser=big\n")
                                << QString(100 * 1024, QLatin1Char('y')) << "big";
        // Stray blank lines, a lone "=" and an unclosed "[" give nothing, but the text still
        // counts as readable.
        QTest::newRow("nothing") << QByteArray("\n\n=\n[\n") << "" << "-";
    }
    void parseUnitFile()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, description);
        QFETCH(QString, user);
        // parseUnitFile works on bytes already read, with no file involved.
        const platform::UnitFileInfo info = platform::parseUnitFile(text);
        QVERIFY(info.readable);
        QCOMPARE(info.description, description);
        // value_or turns a missing User= into "-" to match the table.
        QCOMPARE(info.user.value_or(QStringLiteral("-")), user);
    }
};

// QTEST_GUILESS_MAIN runs the tests with a core application and no GUI.
QTEST_GUILESS_MAIN(tst_clsregistry)
#include "tst_clsregistry.moc"
