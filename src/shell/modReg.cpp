/*
 * Wraps platform::Registry in text-valued helpers, each keyed by root, key path and value name.
 * Text is stored as UTF-8 REG_SZ and read back through RegDataText, which drops trailing zero
 * bytes, so single reads and list matches see the same text. The damage helpers turn a
 * RegistryDamage report into the wording of the box that refuses a start.
 */
#include "shell/modReg.h"

#include <QDir>
#include <QListWidget>

QString RegDataText(const QByteArray& data)
{
    qsizetype n = data.size();
    // Strips every trailing zero byte, not just one: data "ab\0\0" reads as "ab".
    while (n > 0 && data.at(n - 1) == '\0')
        --n;
    return QString::fromUtf8(data.constData(), n);
}

bool SaveRegString(platform::Registry& reg, platform::RegRoot root, const QString& keyPath,
                   const QString& name, const QString& data)
{
    // The data is stored without a terminating zero; RegDataText reads it the same either way.
    return reg.setValue(root, keyPath, name, platform::REG_SZ, data.toUtf8());
}

QString GetRegString(platform::Registry& reg, platform::RegRoot root, const QString& keyPath,
                     const QString& name)
{
    // The store finds names without case; the rule lists need the exact name.
    const auto v = reg.value(root, keyPath, name);
    // A lookup for "WarnExit" may find the value stored as "warnexit". This check turns that case
    // into "", the same answer as a missing value.
    if (!v || v->name != name)
        return {};
    return RegDataText(v->data);
}

void LoadRegList(platform::Registry& reg, platform::RegRoot root, const QString& keyPath,
                 QStringList& list, const QString& match)
{
    for (const auto& v : reg.values(root, keyPath)) {
        // The data is compared after trailing zeros are trimmed, so "1\0" matches "1" while " 1"
        // does not.
        if (RegDataText(v.data) == match)
            list.append(v.name);
    }
}

void LoadRegList(platform::Registry& reg, platform::RegRoot root, const QString& keyPath,
                 QListWidget* list, const QString& match)
{
    QStringList names;
    LoadRegList(reg, root, keyPath, names, match);
    // With a null widget the registry is still read, but nothing is shown.
    if (list)
        list->addItems(names);
}

void DeleteRegValue(platform::Registry& reg, platform::RegRoot root, const QString& keyPath,
                    const QString& name)
{
    // The key is created first, so a delete under a missing key leaves that key behind, empty.
    reg.createKey(root, keyPath);
    reg.deleteValue(root, keyPath, name);
}

QString RegistryDamageText(const platform::RegistryDamage& damage)
{
    using platform::RegistryDamage;
    // Only the kinds whose detail is an optional note use this bracketed suffix. OtherSchema and
    // LogDamaged place the detail inside their own sentence.
    const QString detail = damage.detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(damage.detail);
    switch (damage.kind) {
    case RegistryDamage::None:
        return {};
    case RegistryDamage::NotRegularFile: {
        // Any detail word not listed here gets the generic special-file wording.
        const QString kind = damage.detail == QLatin1String("folder") ? QStringLiteral("文件夹")
                             : damage.detail == QLatin1String("FIFO") ? QStringLiteral("管道 (FIFO)")
                             : damage.detail == QLatin1String("device") ? QStringLiteral("设备")
                             : damage.detail == QLatin1String("socket") ? QStringLiteral("套接字")
                                                                        : QStringLiteral("特殊文件");
        return QStringLiteral("它不是普通文件, 而是") + kind;
    }
    case RegistryDamage::NotDatabase:
        return QStringLiteral("它不是 SQLite 数据库") + detail;
    case RegistryDamage::Corrupt:
        return QStringLiteral("文件已损坏") + detail;
    case RegistryDamage::OtherSchema:
        return QStringLiteral("它是另一种表结构的 SQLite 数据库 (其中的表: %1)").arg(damage.detail);
    case RegistryDamage::Unreadable:
        return QStringLiteral("无法读取该文件") + detail;
    case RegistryDamage::LogDamaged:
        return QStringLiteral("它旁边的日志文件 %1 已损坏").arg(damage.detail);
    }
    // Reached only for a kind value outside the enum's listed cases.
    return {};
}

QString DamagedRegistryPrompt(const QString& path, const platform::RegistryDamage& damage)
{
    using platform::RegistryDamage;
    const QString crlf = QStringLiteral("\r\n");
    const QString file = QDir::toNativeSeparators(path);
    QString text = QStringLiteral("无法读取注册表文件 %1: ").arg(file) + RegistryDamageText(damage) + QLatin1Char('.')
                   + crlf + crlf;
    // Only these two kinds are offered a sqlite3 recovery. For a file reg.db the command shown is
    // "sqlite3 reg.db .recover | sqlite3 reg.db.recovered", using the native path form.
    if (damage.kind == RegistryDamage::NotDatabase || damage.kind == RegistryDamage::Corrupt)
        text += QStringLiteral("可以用 sqlite3 救出其中尚可读取的规则和设置:") + crlf
                + QStringLiteral("    sqlite3 %1 .recover | sqlite3 %1.recovered").arg(file) + crlf
                + QStringLiteral("再把 %1.recovered 改名为 %1; 或者把该文件移到别处, 程序下次启动时会新建一个空的注册表.")
                      .arg(file);
    else
        text += QStringLiteral("请把它移到别处 (或改正它), 程序下次启动时会新建一个空的注册表.");
    text += crlf + crlf + QStringLiteral("该文件没有被改动. 程序现在退出.");
    return text;
}
