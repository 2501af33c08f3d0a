#include "shell/modReg.h"

#include <QListWidget>

QString RegDataText(const QByteArray& data)
{
    qsizetype n = data.size();
    while (n > 0 && data.at(n - 1) == '\0')
        --n;
    return QString::fromUtf8(data.constData(), n);
}

bool SaveRegString(platform::Registry& reg, platform::RegRoot root, const QString& keyPath,
                   const QString& name, const QString& data)
{
    return reg.setValue(root, keyPath, name, platform::REG_SZ, data.toUtf8());
}

QString GetRegString(platform::Registry& reg, platform::RegRoot root, const QString& keyPath,
                     const QString& name)
{
    // The store finds names without case; the rule lists need the exact name.
    const auto v = reg.value(root, keyPath, name);
    if (!v || v->name != name)
        return {};
    return RegDataText(v->data);
}

void LoadRegList(platform::Registry& reg, platform::RegRoot root, const QString& keyPath,
                 QStringList& list, const QString& match)
{
    for (const auto& v : reg.values(root, keyPath)) {
        if (RegDataText(v.data) == match)
            list.append(v.name);
    }
}

void LoadRegList(platform::Registry& reg, platform::RegRoot root, const QString& keyPath,
                 QListWidget* list, const QString& match)
{
    QStringList names;
    LoadRegList(reg, root, keyPath, names, match);
    if (list)
        list->addItems(names);
}

void DeleteRegValue(platform::Registry& reg, platform::RegRoot root, const QString& keyPath,
                    const QString& name)
{
    reg.createKey(root, keyPath);
    reg.deleteValue(root, keyPath, name);
}
