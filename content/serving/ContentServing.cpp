// SPDX-License-Identifier: Apache-2.0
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
    SettingsManager* settings = SettingsManager::instance();
    const QString mode = settings->get(QStringLiteral("wrapper"), QStringLiteral("interceptor"),
                                       QStringLiteral("RequestInterceptor"))
                             .toString();
    // The settings reader gives a list when the value holds commas.
    const QVariant frames = settings->get(QStringLiteral("security"), QStringLiteral("frameOrigins"), QString());
    m_course.frameOrigins = OriginRules::parseFrameOrigins(
        frames.type() == QVariant::StringList ? frames.toStringList().join(QLatin1Char(' ')) : frames.toString());
    const QString wrapperRoot = PathsManager::instance()->get(QStringLiteral("wrapperRootPath"), QString());
    if (!wrapperRoot.isEmpty())
        m_course.wrapperRoot = wrapperRoot;

    if (mode == QLatin1String("ForwardRequestInterceptor")) {
        const QString archivePath = PathsManager::instance()->get(QStringLiteral("wrapperArchivePath"), QString());
        const QString base = QFileInfo(archivePath).absoluteDir().absolutePath();
        m_course.mode = OriginRules::Mode::Directory;
        m_course.contentDirectory = base;
        m_interceptor.reset(new ForwardRequestInterceptor(base, m_course));
        // The engine's fetch() does not load file: addresses either.
        FetchShim::install(m_profile);
        m_ownsFetchShim = true;
    } else {
        m_course.mode = OriginRules::Mode::Archive;
        m_guard.reset(new ServingGuard(archive, copier));
        m_interceptor.reset(new RequestInterceptor(m_guard.data(), m_course));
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
    } else if (m_ownsFetchShim && !m_profile->urlSchemeHandler(ContentUrlRules::schemeName())) {
        // Directory mode, and no later archive-mode serving took over the
        // profile's page script.
        FetchShim::uninstall(m_profile);
    }
}

bool ContentServing::setScormResponder(ReservedPathResponder* responder)
{
    auto* handler = static_cast<ZipHandler*>(m_handler.data());
    if (!handler)
        return false;
    handler->setScormResponder(responder);
    return true;
}

void ContentServing::detach()
{
    if (m_guard)
        m_guard->detach();
}
