#pragma once

// Tells the user about rules the registry could not store yet. The notice comes after the
// handler that wrote them, never inside it, and the rules of several writes share one box.

#include <QObject>
#include <QStringList>

class AppContext;

class UnsavedRuleNotice final : public QObject {
    Q_OBJECT
public:
    UnsavedRuleNotice(AppContext& ctx, QObject* parent);

    // One rule: the key of its list, its name and its data ("1" block, "0" allow).
    void add(const QString& listKey, const QString& name, const QString& data);

    // The text of the box for these rule lines.
    static QString prompt(const QStringList& lines);

private:
    void show();

    AppContext& m_ctx;
    QStringList m_lines;
    bool m_scheduled = false;
};
