#pragma once

// The connection menu's view of the list: the connection selected at the moment of asking.

#include "platform/tcptable.h"

#include <QString>

#include <optional>

class frmMain;

struct SelectedConnection {
    int n = -1;          // the row's index in the table read the list was built from
    QString address;     // A: the list's "IP地址" text
    QString remotePort;  // R: "远程端口"
    QString localPort;   // L: "本地端口"
    // The connection itself, as the kernel names it; none for a listening row, which shows
    // no peer.
    std::optional<platform::MibTcpRow> connection;
};

// The selected row of the connection list, or nothing when no row is selected (a rebuild
// clears the selection when the selected row has gone).
std::optional<SelectedConnection> SelectedConnectionOf(const frmMain& main);
