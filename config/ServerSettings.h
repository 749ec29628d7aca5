#pragma once

#include <QString>

// The download servers' setup folders: build-time defaults, replaced at run time by
// LMSETUP_SERVER_URL and LMSETUP_MIRROR_URL. Both always end with "/".
QString MainServerUrl();
QString MirrorServerUrl();

// Base address of every download; the main server's setup folder until SelectServer() runs.
extern QString PackageBaseUrl;
// Local path of the brand logo once the start-up fetch has succeeded.
extern QString LogoPath;

// Picks the main server or its mirror from the current language.
void SelectServer();
