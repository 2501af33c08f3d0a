#pragma once

// Tells the user, once each time it begins, that the registry file can only be read here or
// has become unreadable while the program runs: the rules read from it still act, but what
// is set now is not stored in it yet.

#include <QObject>

class AppContext;
class QTimer;

class RegistryNotice final : public QObject {
    Q_OBJECT
public:
    RegistryNotice(AppContext& ctx, QObject* parent);

    // Looks at the store now; a state that has begun since the last look gets its box.
    void check();

    // The texts of the boxes.
    static QString readOnlyPrompt(const QString& path);
    static QString damagedPrompt(const QString& path, const QString& what);

private:
    AppContext& m_ctx;
    QTimer* m_timer = nullptr;
    bool m_toldReadOnly = false;
    bool m_toldDamage = false;
};
