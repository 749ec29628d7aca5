/*
 * Works out the server addresses from the environment or the build defaults and keeps the one
 * chosen for downloads in PackageBaseUrl.
 */
#include "config/ServerSettings.h"

#include "i18n/Language.h"

namespace {

QString ServerFromEnvironment(const char *variable, const char *fallback)
{
    QString url = qEnvironmentVariable(variable);
    if (url.isEmpty())
        url = QString::fromUtf8(fallback);
    // Callers append relative paths directly, so the slash must be there.
    if (!url.endsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    return url;
}

} // namespace

QString MainServerUrl()
{
    return ServerFromEnvironment("LMSETUP_SERVER_URL", LMSETUP_DEFAULT_SERVER_URL);
}

QString MirrorServerUrl()
{
    return ServerFromEnvironment("LMSETUP_MIRROR_URL", LMSETUP_DEFAULT_MIRROR_URL);
}

// Set during static initialisation, before main() runs.
QString PackageBaseUrl = MainServerUrl();
QString LogoPath;

void SelectServer()
{
    const int language = GetLanguage();
    PackageBaseUrl = (language == 11 || language == 12) ? MirrorServerUrl() : MainServerUrl();
}
