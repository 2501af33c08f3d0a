#include "firewall/frmOptions.h"

// The hide-to-tray and exit switches and the autorun buttons belong to the tray and exit code;
// the dialog only carries them.

void frmOptions::Check2_Click() {}
void frmOptions::Check3_Click() {}
void frmOptions::Command4_Click() {}
void frmOptions::Command5_Click() {}
