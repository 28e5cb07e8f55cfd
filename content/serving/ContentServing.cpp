#include "ContentServing.h"

#include "ContentUrlRules.h"
#include "FetchShim.h"
#include "ForwardRequestInterceptor.h"
#include "PathsManager.h"
#include "RequestInterceptor.h"
#include "ServingGuard.h"
#include "SettingsManager.h"
#include "ZipHandler.h"

#include <QDir>
#include <QFileInfo>
#include <QWebEngineProfile>

ContentServing::ContentServing(QWebEngineProfile* profile, ArchiveAccessManager* archive, ItemCopier* copier,
                               QObject* parent)
    : QObject(parent), m_profile(profile)
{
    const QString mode = SettingsManager::instance()
                             ->get(QStringLiteral("wrapper"), QStringLiteral("interceptor"),
                                   QStringLiteral("RequestInterceptor"))
                             .toString();
    if (mode == QLatin1String("ForwardRequestInterceptor")) {
        const QString archivePath = PathsManager::instance()->get(QStringLiteral("wrapperArchivePath"), QString());
        const QString base = QFileInfo(archivePath).absoluteDir().absolutePath();
        m_interceptor.reset(new ForwardRequestInterceptor(base));
    } else {
        m_guard.reset(new ServingGuard(archive, copier));
        m_interceptor.reset(new RequestInterceptor(m_guard.data()));
        m_handler.reset(new ZipHandler(m_guard.data()));
        // A later bridge in the same process replaces an earlier handler.
        const QByteArray scheme = ContentUrlRules::schemeName();
        if (m_profile->urlSchemeHandler(scheme))
            m_profile->removeUrlScheme(scheme);
        m_profile->installUrlSchemeHandler(scheme, m_handler.data());
        FetchShim::install(m_profile);
    }
    m_profile->setUrlRequestInterceptor(m_interceptor.data());
}

ContentServing::~ContentServing()
{
    detach();
    // The profile keeps a handler a later serving installed. It watches its
    // interceptor through a guarded pointer, so freeing ours below clears
    // it there unless another one has replaced it.
    if (m_handler && m_profile->urlSchemeHandler(ContentUrlRules::schemeName()) == m_handler.data()) {
        m_profile->removeUrlSchemeHandler(m_handler.data());
        FetchShim::uninstall(m_profile);
    }
}

void ContentServing::detach()
{
    if (m_guard)
        m_guard->detach();
}
