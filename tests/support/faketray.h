#pragma once

#include "platform/trayicon.h"

// A notification area that records what was asked of it; tests fire the user's actions.
class FakeTrayIcon final : public platform::TrayIcon {
public:
    bool shown = false;
    QString tip;
    int adds = 0;
    int removes = 0;

    void add(const QIcon&, const QString& t) override
    {
        ++adds;
        shown = true;
        tip = t;
    }
    void remove() override
    {
        ++removes;
        shown = false;
    }
    bool isShown() const override { return shown; }
    void setHandler(Handler h) override { handler = std::move(h); }

    // The user acts on the icon (only while it is shown, as on a real desktop).
    void fire(Activation a)
    {
        if (shown && handler)
            handler(a);
    }

    Handler handler;
};
