// SPDX-License-Identifier: Apache-2.0
#include "ScormManifest.h"

#include "ManifestTree.h"
#include "ManifestValues.h"
#include "ScormSequencing.h"

#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QXmlStreamReader>
#include <algorithm>

namespace ScormManifest {

namespace {

using Ns = ManifestTree::Ns;

// More items than any course has; the bound keeps the package JSON and the
// player's table of contents within reason for generated input.
constexpr int kMaxItems = 10000;
// Once readResources has kept this many resources, the next one causes a fatal problem and reading
// stops.
constexpr int kMaxResources = 20000;

// The only hideLMSUI values that are kept. The match is case-sensitive, and any other value is
// warned about.
const QStringList kHideLmsUi = {QStringLiteral("continue"), QStringLiteral("previous"),
                                QStringLiteral("exit"),     QStringLiteral("exitAll"),
                                QStringLiteral("abandon"),  QStringLiteral("abandonAll"),
                                QStringLiteral("suspendAll")};

QString quoted(const QString& text)
{
    // Cut to 200 characters so that a huge identifier cannot swell every message that names it.
    return QLatin1Char('\'') + text.left(200) + QLatin1Char('\'');
}

bool hasScheme(const QString& reference)
{
    // A letter followed by letters, digits, '+', '.' or '-' and then ':' is a scheme, so "http:"
    // and "C:" match. "a/b:c" does not match, because '/' may not come before the colon.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    return scheme.match(reference).hasMatch() || reference.startsWith(QLatin1String("//"));
}

// A URI reference split into path, "?query" and "#fragment" (each part
// keeps its delimiter; empty when absent).
struct Reference {
    QString path;
    QString query;
    QString fragment;

    static Reference split(QString text)
    {
        Reference r;
        // The fragment is cut first, so a '?' inside it stays there: "a.html?x=1#p?q" gives path
        // "a.html", query "?x=1" and fragment "#p?q".
        const int hash = text.indexOf(QLatin1Char('#'));
        if (hash >= 0) {
            r.fragment = text.mid(hash);
            text.truncate(hash);
        }
        const int question = text.indexOf(QLatin1Char('?'));
        if (question >= 0) {
            r.query = text.mid(question);
            text.truncate(question);
        }
        r.path = text;
        return r;
    }

    QString joined() const { return path + query + fragment; }

    // item@parameters: leading '?' and '&' are dropped; a fragment is kept
    // only when the address has none; otherwise the parameters join the
    // query with '&', or start one with '?', before any fragment.
    void addParameters(const QString& parameters)
    {
        // "&&a=1" and "?a=1" are both reduced to "a=1" before being joined to the address.
        int start = 0;
        while (start < parameters.size()
               && (parameters.at(start) == QLatin1Char('?') || parameters.at(start) == QLatin1Char('&')))
            ++start;
        const QString p = parameters.mid(start);
        if (p.isEmpty())
            return;
        if (p.startsWith(QLatin1Char('#'))) {
            if (fragment.isEmpty())
                fragment = p;
            return;
        }
        const int hash = p.indexOf(QLatin1Char('#'));
        const QString pquery = hash >= 0 ? p.left(hash) : p;
        // For example, query "?a=1" with parameters "&b=2#top" gives query "?a=1&b=2" and, when
        // there is no fragment yet, fragment "#top".
        if (query.isEmpty())
            query = QLatin1Char('?') + pquery;
        else if (query == QLatin1String("?") || query.endsWith(QLatin1Char('&')))
            query += pquery;
        else
            query += QLatin1Char('&') + pquery;
        // An existing fragment of the href wins over one given in the parameters.
        if (hash >= 0 && fragment.isEmpty())
            fragment = p.mid(hash);
    }
};

struct Resource {
    // The index of the <resource> element in the tree; messages about the resource are reported at
    // it.
    int element = -1;
    QString identifier;
    QString href;          // as written, null when absent
    QString scormType;     // "sco" or "asset"
    QStringList bases;     // xml:base of manifest, resources and resource, outermost first
    QVector<int> dependencies; // dependency elements
};

// Where a resource launches: its href resolved against the bases.
struct Launch {
    // Inside resolves under the package root, External has a scheme, Outside climbs above the
    // root, and NoHref is empty or resolves to the root itself.
    enum State { Inside, External, Outside, NoHref };
    State state = NoHref;
    Reference reference; // path relative to the package root
    QString entry;       // the path percent-decoded: the package's entry name
    // Set when '\' was replaced by '/', so that launchOf can warn about it once.
    bool backslashes = false;
};

// An href of a resource or file resolved against the xml:base values above
// it (outermost first).
Launch resolveHref(const QString& written, const QStringList& bases)
{
    Launch launch;
    // Empty or whitespace-only hrefs keep the default state NoHref.
    if (written.trimmed().isEmpty())
        return launch;
    QString href = written.trimmed();
    // An href with a scheme is taken as written; no base is applied to it.
    if (hasScheme(href)) {
        launch.state = Launch::External;
        launch.reference.path = href;
        return launch;
    }
    // Authoring tools on Windows write '\' between folders; the package's
    // entries use '/'.
    if (href.contains(QLatin1Char('\\'))) {
        launch.backslashes = true;
        href.replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    // Only the path gets the bases prepended; the href's query and fragment are carried through
    // unchanged.
    Reference reference = Reference::split(href);
    QString path = reference.path;
    // Innermost base first; a base, like a folder name, always denotes a
    // folder, whether or not it ends with '/' (authoring tools write both).
    for (int i = bases.size() - 1; i >= 0 && !path.startsWith(QLatin1Char('/')); --i) {
        // The query and fragment of a base are dropped; only its path prefixes the href.
        QString base = Reference::split(bases.at(i).trimmed()).path;
        if (base.isEmpty())
            continue;
        // A base with a scheme ends resolution at once; the bases outside it are not applied.
        if (hasScheme(base)) {
            launch.state = Launch::External;
            launch.reference.path = base + path;
            return launch;
        }
        base.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!base.endsWith(QLatin1Char('/')))
            base += QLatin1Char('/');
        // For example, bases {"", "content", "sco1\"} with href "index.html" give
        // "sco1/index.html" and then "content/sco1/index.html".
        path = base + path;
    }
    QStringList segments;
    for (const QString& segment : path.split(QLatin1Char('/'))) {
        // "%2e%2e" names the parent folder as much as "..".
        const QString decoded = QUrl::fromPercentEncoding(segment.toUtf8());
        // Empty segments from a leading '/' or from "//" are dropped, so an absolute path ends up
        // relative to the package root.
        if (segment.isEmpty() || decoded == QLatin1String("."))
            continue;
        if (decoded == QLatin1String("..")) {
            // A ".." with nothing left to remove climbs above the root: "../x.html" is Outside.
            if (segments.isEmpty()) {
                launch.state = Launch::Outside;
                launch.reference.path = path;
                return launch;
            }
            segments.removeLast();
            continue;
        }
        // The segment is kept in its encoded form, so reference.path stays a URI path while entry
        // holds the decoded name.
        segments.append(segment);
    }
    reference.path = segments.join(QLatin1Char('/'));
    // A path that normalizes to nothing, such as "a/..", counts as NoHref.
    launch.state = reference.path.isEmpty() ? Launch::NoHref : Launch::Inside;
    launch.reference = reference;
    launch.entry = QUrl::fromPercentEncoding(reference.path.toUtf8());
    // An encoded '/' ("..%2F") must not lead out of the package either.
    if (launch.entry.startsWith(QLatin1Char('/')) || launch.entry.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
        launch.state = Launch::Outside;
        launch.reference.path = path;
    }
    return launch;
}

// Built for a single run(). It reads the parsed tree into m_result, and its hashes carry what
// earlier steps found (collection, resources, item identifiers) into the later steps.
class Reader
{
public:
    // fileExists may be empty, in which case launch targets are not checked against the package.
    Reader(const ManifestTree& tree, Result* result, const std::function<bool(const QString&)>& fileExists)
        : m_tree(tree)
        , m_values(tree, &result->problems)
        , m_result(result)
        , m_fileExists(fileExists)
    {
    }

    void run();

private:
    QString detectVersion(const QString& schemaVersion) const;
    void readCollection();
    void readResources();
    void checkDependencyLoops();
    bool readOrganization(int organizations);
    // Returns false once the item bound is exceeded.
    bool readItem(int element, QJsonArray* items, QJsonArray* activities);
    QString launchOf(const QString& itemId, const Resource& resource, const QString& parameters);
    Launch resolve(const Resource& resource) const;
    void addItemSequencing(int element, QJsonObject* activity, QJsonObject* item);

    const ManifestTree& m_tree;
    ManifestValues m_values;
    Result* m_result;
    std::function<bool(const QString&)> m_fileExists;

    // Set in run() before any reading step, since the collection, the activity tree and several
    // warnings depend on it.
    bool m_2004 = false;
    QHash<QString, int> m_collection;     // ID -> imsss:sequencing of the collection
    QHash<QString, Resource> m_resources; // identifier -> resource
    QSet<QString> m_checkedResources;     // resources whose launch was checked
    // Shared by the organization and all of its items at every depth, so that a duplicate is found
    // anywhere in the tree.
    QHash<QString, int> m_itemIds;        // identifier -> element
    // Counts every item visited, nested ones included, against kMaxItems.
    int m_itemCount = 0;
    // Items that got a non-empty launch; zero of them makes the organization unplayable.
    int m_launchable = 0;
};

void Reader::run()
{
    QJsonObject& package = m_result->package;
    const int root = ManifestTree::root();
    // Every key is inserted with a default first, so the package has the same shape even when a
    // fatal problem ends the run early.
    const ManifestTree::Element& manifest = m_tree.at(root);
    package.insert(QStringLiteral("version"), QStringLiteral("1.2"));
    package.insert(QStringLiteral("schemaVersion"), QString());
    package.insert(QStringLiteral("identifier"), QString());
    package.insert(QStringLiteral("title"), QString());
    package.insert(QStringLiteral("organization"), QString());
    package.insert(QStringLiteral("items"), QJsonArray());
    package.insert(QStringLiteral("sequencing"), QJsonValue(QJsonValue::Null));
    if (manifest.ns != Ns::Cp || manifest.name != QLatin1String("manifest")) {
        m_values.fatal(root, QStringLiteral("the root element is <%1>, not a content package's <manifest>")
                                 .arg(manifest.name.left(100)));
        return;
    }

    // The title starts as the identifier and is replaced by the organization's title when
    // readOrganization finds one.
    const QString identifier = m_tree.attribute(root, QStringLiteral("identifier")).trimmed();
    package.insert(QStringLiteral("identifier"), identifier);
    package.insert(QStringLiteral("title"), identifier);
    QString schemaVersion;
    const int metadata = m_tree.firstChild(root, Ns::Cp, QStringLiteral("metadata"));
    if (metadata >= 0) {
        const int version = m_tree.firstChild(metadata, Ns::Cp, QStringLiteral("schemaversion"));
        if (version >= 0)
            schemaVersion = m_tree.at(version).text.simplified();
    }
    package.insert(QStringLiteral("schemaVersion"), schemaVersion);
    // The steps run in order: the collection and the resources must be known before the items that
    // refer to them are read.
    m_2004 = detectVersion(schemaVersion) == QLatin1String("2004");
    package.insert(QStringLiteral("version"), m_2004 ? QStringLiteral("2004") : QStringLiteral("1.2"));

    if (m_2004)
        readCollection();
    readResources();
    checkDependencyLoops();

    const int organizations = m_tree.firstChild(root, Ns::Cp, QStringLiteral("organizations"));
    // The problem is reported at <organizations> when it exists and at the root otherwise.
    if (organizations < 0 || m_tree.children(organizations, Ns::Cp, QStringLiteral("organization")).isEmpty()) {
        m_values.fatal(organizations >= 0 ? organizations : root, QStringLiteral("the manifest has no organization"));
        return;
    }
    readOrganization(organizations);
}

// "1.2" is tested first, so a string with both "1.2" and "2004" counts as 1.2; "CAM 1.3" counts as
// 2004 through "1.3".
QString Reader::detectVersion(const QString& schemaVersion) const
{
    // The metadata says it when present: "1.2", "CAM 1.3", "2004 3rd Edition"...
    if (schemaVersion.contains(QLatin1String("1.2")))
        return QStringLiteral("1.2");
    if (schemaVersion.contains(QLatin1String("2004")) || schemaVersion.contains(QLatin1String("1.3")))
        return QStringLiteral("2004");
    // Otherwise the vocabularies it declares tell.
    bool old = false;
    bool current = false;
    for (const QString& uri : m_tree.declaredNamespaces()) {
        const QString lower = uri.toLower();
        if (lower.contains(QLatin1String("adlcp_rootv1p2")))
            old = true;
        else if (lower.contains(QLatin1String("adlcp_v1p3")) || lower.contains(QLatin1String("imsss"))
                 || lower.contains(QLatin1String("adlseq")) || lower.contains(QLatin1String("adlnav")))
            current = true;
    }
    // The namespaces decide only when exactly one family was seen; both families or none fall
    // through to the root namespace.
    if (current != old)
        return current ? QStringLiteral("2004") : QStringLiteral("1.2");
    return m_tree.rootNamespace().contains(QLatin1String("imscp_v1p1"), Qt::CaseInsensitive) ? QStringLiteral("2004")
                                                                                             : QStringLiteral("1.2");
}

// Fills m_collection from ID to <sequencing> element. Empty IDs and repeated IDs are warned about
// and skipped, so the first definition of an ID wins.
void Reader::readCollection()
{
    const int collection = m_tree.firstChild(ManifestTree::root(), Ns::ImsSs, QStringLiteral("sequencingCollection"));
    if (collection < 0)
        return;
    for (int sequencing : m_tree.children(collection, Ns::ImsSs, QStringLiteral("sequencing"))) {
        const QString id = m_tree.attribute(sequencing, QStringLiteral("ID")).trimmed();
        if (id.isEmpty()) {
            m_values.warn(sequencing, QStringLiteral("a <sequencing> of the collection without ID is never used"));
            continue;
        }
        if (m_collection.contains(id)) {
            m_values.warn(sequencing, QStringLiteral("the collection defines sequencing %1 twice; the first is used")
                                          .arg(quoted(id)));
            continue;
        }
        m_collection.insert(id, sequencing);
    }
}

void Reader::readResources()
{
    const int root = ManifestTree::root();
    const int resources = m_tree.firstChild(root, Ns::Cp, QStringLiteral("resources"));
    if (resources < 0)
        return;
    // Bases are taken from <manifest>, <resources> and the <resource> itself, outermost first, as
    // resolveHref expects.
    const QString manifestBase = m_tree.xmlBase(root);
    const QString resourcesBase = m_tree.xmlBase(resources);
    const QVector<int> elements = m_tree.children(resources, Ns::Cp, QStringLiteral("resource"));
    for (int element : elements) {
        // Checked before inserting, so exactly kMaxResources resources are kept and the rest of
        // the list is not read.
        if (m_resources.size() >= kMaxResources) {
            m_values.fatal(element, QStringLiteral("the manifest has more than %1 resources").arg(kMaxResources));
            return;
        }
        Resource resource;
        resource.element = element;
        resource.identifier = m_tree.attribute(element, QStringLiteral("identifier")).trimmed();
        if (resource.identifier.isEmpty()) {
            m_values.warn(element, QStringLiteral("a <resource> without identifier cannot be used"));
            continue;
        }
        if (m_resources.contains(resource.identifier)) {
            // The message cites the line of the kept resource, found through its stored element.
            m_values.warn(element, QStringLiteral("resource %1 is defined twice; the first one (line %2) is used")
                                       .arg(quoted(resource.identifier))
                                       .arg(m_tree.at(m_resources.value(resource.identifier).element).line));
            continue;
        }
        resource.href = m_tree.attribute(element, QStringLiteral("href"));
        resource.bases = QStringList{manifestBase, resourcesBase, m_tree.xmlBase(element)};
        // adlcp:scormtype in 1.2, adlcp:scormType in 2004; either is read.
        const QString type = m_tree.attribute(element, Ns::AdlCp, QStringLiteral("scormType"), true, true);
        const QString lower = type.trimmed().toLower();
        // Compared after trimming and lowercasing, so "SCO" is accepted. Any other value, or none,
        // makes the resource an asset.
        if (lower == QLatin1String("sco") || lower == QLatin1String("asset")) {
            resource.scormType = lower;
        } else {
            resource.scormType = QStringLiteral("asset");
            if (type.isNull())
                m_values.warn(element, QStringLiteral("resource %1 has no adlcp:scormType; it is played as an asset")
                                           .arg(quoted(resource.identifier)));
            else
                m_values.warn(element, QStringLiteral("resource %1 has the unknown scormType %2; it is played as an asset")
                                           .arg(quoted(resource.identifier), quoted(type)));
        }
        resource.dependencies = m_tree.children(element, Ns::Cp, QStringLiteral("dependency"));
        m_resources.insert(resource.identifier, resource);
    }
}

void Reader::checkDependencyLoops()
{
    // Iterative depth-first search over dependency@identifierref: a
    // dependency that leads back to a resource on the current path closes
    // a loop. Iterative, as a chain of resources may be long.
    enum Color { White, Grey, Black };
    // White means unvisited, Grey means on the current path, and Black means fully explored. Each
    // resource is expanded at most once.
    QHash<QString, Color> color;
    QStringList ids = m_resources.keys();
    // Document order, so that the loop reported first is stable.
    std::sort(ids.begin(), ids.end(), [this](const QString& a, const QString& b) {
        return m_resources.value(a).element < m_resources.value(b).element;
    });
    QSet<int> reportedMissing;
    for (const QString& start : qAsConst(ids)) {
        if (color.value(start, White) != White)
            continue;
        struct Frame {
            QString id;
            // The index of the next dependency of this resource to follow.
            int next;
        };
        QVector<Frame> stack{{start, 0}};
        color.insert(start, Grey);
        while (!stack.isEmpty()) {
            Frame& top = stack.last();
            const QVector<int>& deps = m_resources[top.id].dependencies;
            if (top.next >= deps.size()) {
                color.insert(top.id, Black);
                stack.removeLast();
                continue;
            }
            // The index is advanced before the dependency is followed, so that when control
            // returns to this frame it resumes with the next one.
            const int dependency = deps.at(top.next++);
            const QString target = m_tree.attribute(dependency, QStringLiteral("identifierref")).trimmed();
            // Dangling references are warned about, not treated as fatal, and the search goes on
            // with the next dependency.
            if (!m_resources.contains(target)) {
                if (!reportedMissing.contains(dependency)) {
                    reportedMissing.insert(dependency);
                    m_values.warn(dependency, QStringLiteral("resource %1 depends on %2, which the manifest does not have")
                                                  .arg(quoted(top.id), quoted(target)));
                }
                continue;
            }
            const Color c = color.value(target, White);
            // A Grey target is on the stack. The path runs from its frame to the top and back to
            // it, so A→B→C→A reads "A -> B -> C -> A", cut to 1000 characters.
            if (c == Grey) {
                QStringList path;
                bool on = false;
                for (const Frame& frame : qAsConst(stack)) {
                    on = on || frame.id == target;
                    if (on)
                        path << frame.id;
                }
                path << target;
                m_values.fatal(dependency, QStringLiteral("resource dependencies form a loop: %1")
                                               .arg(path.join(QStringLiteral(" -> ")).left(1000)));
            } else if (c == White) {
                color.insert(target, Grey);
                stack.append({target, 0});
            }
        }
    }
}

// run() calls this only when at least one <organization> exists, so all.first() has an element to
// return. An unknown default is warned about and the first organization is used.
bool Reader::readOrganization(int organizations)
{
    QJsonObject& package = m_result->package;
    const QVector<int> all = m_tree.children(organizations, Ns::Cp, QStringLiteral("organization"));
    const QString wanted = m_tree.attribute(organizations, QStringLiteral("default")).trimmed();
    int organization = all.first();
    if (!wanted.isEmpty()) {
        bool found = false;
        for (int candidate : all) {
            if (m_tree.attribute(candidate, QStringLiteral("identifier")).trimmed() == wanted) {
                organization = candidate;
                found = true;
                break;
            }
        }
        if (!found)
            m_values.warn(organizations, QStringLiteral("the default organization %1 does not exist; the first one is played")
                                             .arg(quoted(wanted)));
    }
    const QString id = m_tree.attribute(organization, QStringLiteral("identifier")).trimmed();
    const int titleElement = m_tree.firstChild(organization, Ns::Cp, QStringLiteral("title"));
    QString title = titleElement >= 0 ? m_tree.at(titleElement).text.simplified() : QString();
    // Without a title, the manifest identifier stands as the package title.
    if (title.isEmpty())
        title = package.value(QStringLiteral("identifier")).toString();
    package.insert(QStringLiteral("organization"), id);
    package.insert(QStringLiteral("title"), title);
    // In 2004, the organization's identifier joins the item identifiers, so an item that reuses it
    // is reported as a duplicate.
    if (m_2004 && !id.isEmpty())
        m_itemIds.insert(id, organization);

    QJsonArray items;
    QJsonArray activities;
    for (int item : m_tree.children(organization, Ns::Cp, QStringLiteral("item"))) {
        // A false return means kMaxItems was exceeded; the remaining top-level items are not read.
        if (!readItem(item, &items, &activities))
            break;
    }
    package.insert(QStringLiteral("items"), items);

    bool fatal = false;
    // This includes problems from every earlier step, for example resources or dependency loops,
    // not only those from the items.
    for (const Problem& problem : qAsConst(m_result->problems))
        fatal = fatal || problem.fatal;
    // Said only when nothing more precise (a missing resource...) was.
    if (m_launchable == 0 && !fatal)
        m_values.fatal(organization, QStringLiteral("the organization %1 has no item that can be launched").arg(quoted(id)));

    // In 2004, the organization is the root activity and gets its own sequencing. Its item-level
    // outputs go to a scratch object that is thrown away.
    if (m_2004) {
        QJsonObject tree{
            {QStringLiteral("id"), id},
            {QStringLiteral("title"), title},
            {QStringLiteral("children"), activities},
        };
        QJsonObject unused;
        addItemSequencing(organization, &tree, &unused);
        package.insert(QStringLiteral("sequencing"), QJsonObject{{QStringLiteral("activityTree"), tree}});
    }
    return true;
}

bool Reader::readItem(int element, QJsonArray* items, QJsonArray* activities)
{
    // Incremented before the test, so item number 10001 is the one reported, and every enclosing
    // readItem stops as well.
    if (++m_itemCount > kMaxItems) {
        m_values.fatal(element, QStringLiteral("the organization has more than %1 items").arg(kMaxItems));
        return false;
    }
    const QString id = m_tree.attribute(element, QStringLiteral("identifier")).trimmed();
    // A missing or duplicate identifier is fatal, but the item is still read and listed.
    if (id.isEmpty()) {
        m_values.fatal(element, QStringLiteral("an <item> has no identifier"));
    } else if (m_itemIds.contains(id)) {
        m_values.fatal(element, QStringLiteral("the identifier %1 is used twice (also on line %2)")
                                    .arg(quoted(id))
                                    .arg(m_tree.at(m_itemIds.value(id)).line));
    } else {
        m_itemIds.insert(id, element);
    }

    const int titleElement = m_tree.firstChild(element, Ns::Cp, QStringLiteral("title"));
    QString title = titleElement >= 0 ? m_tree.at(titleElement).text.simplified() : QString();
    if (title.isEmpty())
        title = id;
    const bool visible = m_values.boolean(element, QStringLiteral("isvisible"), true);

    // Every key is present with an empty or null default, so the item JSON keeps one shape whether
    // or not the values are given.
    QJsonObject item{
        {QStringLiteral("identifier"), id},
        {QStringLiteral("title"), title},
        {QStringLiteral("visible"), visible},
        {QStringLiteral("launch"), QString()},
        {QStringLiteral("scormType"), QString()},
        {QStringLiteral("masteryScore"), QJsonValue(QJsonValue::Null)},
        {QStringLiteral("dataFromLMS"), QString()},
        {QStringLiteral("maxTimeAllowed"), QString()},
        {QStringLiteral("timeLimitAction"), QString()},
        {QStringLiteral("completionThreshold"), QJsonValue(QJsonValue::Null)},
    };

    const QString ref = m_tree.attribute(element, QStringLiteral("identifierref")).trimmed();
    // An item without identifierref is a container and does not count toward m_launchable.
    if (!ref.isEmpty()) {
        if (!m_resources.contains(ref)) {
            m_values.fatal(element, QStringLiteral("item %1 refers to resource %2, which the manifest does not have")
                                        .arg(quoted(id), quoted(ref)));
        } else {
            const Resource& resource = m_resources[ref];
            const QString launch =
                launchOf(id, resource, m_tree.attribute(element, QStringLiteral("parameters")));
            // An empty launch means launchOf found the resource unusable and has already reported
            // why.
            if (!launch.isEmpty()) {
                item.insert(QStringLiteral("launch"), launch);
                item.insert(QStringLiteral("scormType"), resource.scormType);
                ++m_launchable;
            }
        }
    }

    auto adlcp = [this, element](const char* name) {
        return m_tree.firstChild(element, Ns::AdlCp, QString::fromLatin1(name), true);
    };
    auto text = [this](int e) { return e >= 0 ? m_tree.at(e).text.trimmed() : QString(); };
    // masteryScore stays null when the element is absent, and becomes null when its text is not a
    // number from 0 to 100.
    const int mastery = adlcp("masteryscore");
    if (mastery >= 0)
        item.insert(QStringLiteral("masteryScore"), m_values.decimalText(mastery, 0, 100));
    // Absent elements give empty strings here, not null.
    item.insert(QStringLiteral("dataFromLMS"), text(adlcp("dataFromLMS")));
    item.insert(QStringLiteral("maxTimeAllowed"), text(adlcp("maxTimeAllowed")));
    item.insert(QStringLiteral("timeLimitAction"), text(adlcp("timeLimitAction")));

    QJsonArray children;
    QJsonArray childActivities;
    // A false result is passed up to the callers, but this item is still appended with the
    // children read so far.
    bool more = true;
    for (int child : m_tree.children(element, Ns::Cp, QStringLiteral("item"))) {
        if (!readItem(child, &children, &childActivities)) {
            more = false;
            break;
        }
    }
    if (!children.isEmpty() && !ref.isEmpty() && m_2004)
        m_values.warn(element, QStringLiteral("item %1 has sub-items and a resource; only its sub-items are "
                                              "played by sequencing").arg(quoted(id)));

    if (m_2004) {
        QJsonObject activity{
            {QStringLiteral("id"), id},
            {QStringLiteral("title"), title},
            {QStringLiteral("isVisible"), visible},
            {QStringLiteral("children"), childActivities},
        };
        // Runs before the item is appended, because it may set maxTimeAllowed and
        // completionThreshold on the item.
        addItemSequencing(element, &activity, &item);
        activities->append(activity);
    }
    item.insert(QStringLiteral("children"), children);
    items->append(item);
    return more;
}

Launch Reader::resolve(const Resource& resource) const
{
    return resolveHref(resource.href, resource.bases);
}

QString Reader::launchOf(const QString& itemId, const Resource& resource, const QString& parameters)
{
    const Launch launch = resolve(resource);
    // Problems of a resource are reported once, however many items use it.
    const bool first = !m_checkedResources.contains(resource.identifier);
    m_checkedResources.insert(resource.identifier);
    switch (launch.state) {
    case Launch::NoHref:
        if (first)
            m_values.fatal(resource.element, QStringLiteral("item %1 refers to resource %2, which has no href to launch")
                                                 .arg(quoted(itemId), quoted(resource.identifier)));
        return QString();
    case Launch::External:
        // External content is not launched, so items that use it are not counted as launchable.
        if (first)
            m_values.warn(resource.element, QStringLiteral("resource %1 launches %2, outside the package; items using "
                                                           "it cannot be played offline")
                                                .arg(quoted(resource.identifier), quoted(launch.reference.path)));
        return QString();
    case Launch::Outside:
        if (first)
            m_values.fatal(resource.element, QStringLiteral("item %1 launches %2, which points outside the package")
                                                 .arg(quoted(itemId), quoted(launch.reference.path)));
        return QString();
    case Launch::Inside:
        break;
    }
    if (first && launch.backslashes)
        m_values.warn(resource.element, QStringLiteral("the href of resource %1 separates folders with '\\'; read as '/'")
                                            .arg(quoted(resource.identifier)));
    // The decoded entry name is checked. A missing file is fatal but still returns a launch, so
    // the item counts as launchable.
    if (first && m_fileExists && !m_fileExists(launch.entry)) {
        m_values.fatal(resource.element, QStringLiteral("item %1 launches %2, which the package does not hold")
                                             .arg(quoted(itemId), quoted(launch.entry)));
    }
    Reference reference = launch.reference;
    // Parameters are added to a copy for each item. For example, "sco/index.html?lang=en" with
    // "?unit=2" gives "sco/index.html?lang=en&unit=2".
    reference.addParameters(parameters);
    return reference.joined();
}

void Reader::addItemSequencing(int element, QJsonObject* activity, QJsonObject* item)
{
    // The activity's own <sequencing> may name a shared one in the collection through IDRef. Both
    // are handed to ScormSequencing::apply, with -1 for whichever is absent.
    int own = m_tree.firstChild(element, Ns::ImsSs, QStringLiteral("sequencing"));
    int shared = -1;
    if (own >= 0) {
        const QString ref = m_tree.attribute(own, QStringLiteral("IDRef")).trimmed();
        if (!ref.isEmpty()) {
            // An unknown IDRef gives -1, so apply gets only the own sequencing.
            shared = m_collection.value(ref, -1);
            if (shared < 0)
                m_values.warn(own, QStringLiteral("the sequencing collection has no sequencing %1; only the "
                                                  "activity's own sequencing is used").arg(quoted(ref)));
        }
    }
    ScormSequencing::apply(m_values, own, shared, activity);

    // cmi.max_time_allowed of 2004 comes from the attempt duration limit.
    const QString limit = activity->value(QStringLiteral("attemptAbsoluteDurationLimit")).toString();
    if (!limit.isEmpty())
        item->insert(QStringLiteral("maxTimeAllowed"), limit);

    // readItem set this from adlcp:timeLimitAction; for the organization, item is the empty
    // scratch object, so nothing is copied.
    const QString action = item->value(QStringLiteral("timeLimitAction")).toString();
    if (!action.isEmpty())
        activity->insert(QStringLiteral("timeLimitAction"), action);

    const int threshold = m_tree.firstChild(element, Ns::AdlCp, QStringLiteral("completionThreshold"), true);
    if (threshold >= 0) {
        // The text form (2nd and 3rd edition) is the threshold the SCO's
        // progress is measured against; the attribute form (4th edition)
        // applies it only with completedByMeasure.
        double value = 0;
        QJsonObject settings;
        // Empty or non-numeric text goes to the attribute form. Numeric text is clamped, so "1.5"
        // becomes 1.0 and always turns completedByMeasure on.
        if (ManifestValues::parseDecimal(m_tree.at(threshold).text, &value)) {
            value = qBound(0.0, value, 1.0);
            settings = {{QStringLiteral("completedByMeasure"), true}, {QStringLiteral("minProgressMeasure"), value}};
            item->insert(QStringLiteral("completionThreshold"), value);
        } else {
            // Attribute defaults are false, 1.0 and 1.0, and each value is clamped to 0..1. The
            // item gets a threshold only when completedByMeasure is true.
            const bool byMeasure = m_values.boolean(threshold, QStringLiteral("completedByMeasure"), false);
            const double minimum =
                qBound(0.0, m_values.decimal(threshold, QStringLiteral("minProgressMeasure"), 1.0), 1.0);
            settings = {{QStringLiteral("completedByMeasure"), byMeasure},
                        {QStringLiteral("minProgressMeasure"), minimum},
                        {QStringLiteral("progressWeight"),
                         qBound(0.0, m_values.decimal(threshold, QStringLiteral("progressWeight"), 1.0), 1.0)}};
            if (byMeasure)
                item->insert(QStringLiteral("completionThreshold"), minimum);
        }
        activity->insert(QStringLiteral("completionThreshold"), settings);
    }

    // adlnav:presentation/navigationInterface/hideLMSUI
    const int presentation = m_tree.firstChild(element, Ns::AdlNav, QStringLiteral("presentation"));
    const int navigation =
        presentation >= 0 ? m_tree.firstChild(presentation, Ns::AdlNav, QStringLiteral("navigationInterface")) : -1;
    if (navigation >= 0) {
        QJsonArray hidden;
        // Repeated values are kept once, in their first order of appearance.
        for (int hide : m_tree.children(navigation, Ns::AdlNav, QStringLiteral("hideLMSUI"))) {
            const QString value = m_tree.at(hide).text.trimmed();
            if (!kHideLmsUi.contains(value))
                m_values.warn(hide, QStringLiteral("hideLMSUI %1 is not a control the player has").arg(quoted(value)));
            else if (!hidden.contains(value))
                hidden.append(value);
        }
        if (!hidden.isEmpty())
            activity->insert(QStringLiteral("hideLmsUi"), hidden);
    }

    // adlcp:data/adlcp:map: data shared between SCOs.
    const int data = m_tree.firstChild(element, Ns::AdlCp, QStringLiteral("data"));
    if (data >= 0) {
        QJsonArray maps;
        // Maps without targetID are skipped. readSharedData and writeSharedData default to true
        // when absent or invalid.
        for (int map : m_tree.children(data, Ns::AdlCp, QStringLiteral("map"))) {
            const QString target = m_tree.attribute(map, QStringLiteral("targetID")).trimmed();
            if (target.isEmpty()) {
                m_values.warn(map, QStringLiteral("an adlcp:map without targetID is ignored"));
                continue;
            }
            maps.append(QJsonObject{
                {QStringLiteral("targetID"), target},
                {QStringLiteral("readSharedData"), m_values.boolean(map, QStringLiteral("readSharedData"), true)},
                {QStringLiteral("writeSharedData"), m_values.boolean(map, QStringLiteral("writeSharedData"), true)},
            });
        }
        if (!maps.isEmpty())
            activity->insert(QStringLiteral("sharedDataMaps"), maps);
    }
}

} // namespace

Result parse(const QByteArray& xml, const std::function<bool(const QString&)>& fileExists)
{
    Result result;
    ManifestTree tree;
    ManifestTree::Failure failure;
    // A tree that cannot be read, within the byte and depth bounds, gives a single problem at the
    // failure position and a package with the same default keys that run() inserts.
    if (!tree.read(xml, kMaxBytes, kMaxDepth, &failure)) {
        Problem problem;
        problem.line = failure.line;
        problem.column = failure.column;
        problem.message = failure.message;
        result.problems.append(problem);
        result.package = QJsonObject{
            {QStringLiteral("version"), QStringLiteral("1.2")},
            {QStringLiteral("schemaVersion"), QString()},
            {QStringLiteral("identifier"), QString()},
            {QStringLiteral("title"), QString()},
            {QStringLiteral("organization"), QString()},
            {QStringLiteral("items"), QJsonArray()},
            {QStringLiteral("sequencing"), QJsonValue(QJsonValue::Null)},
        };
        return result;
    }
    // The Reader is temporary; all of its output is in result.
    Reader(tree, &result, fileExists).run();
    // In the order of the manifest's lines, as a reader fixes them.
    std::stable_sort(result.problems.begin(), result.problems.end(),
                     [](const Problem& a, const Problem& b) { return a.line < b.line; });
    // A package is playable only if no problem is fatal; a failed tree read returns before this,
    // leaving playable at its default.
    result.playable = true;
    for (const Problem& problem : qAsConst(result.problems))
        result.playable = result.playable && !problem.fatal;
    return result;
}

QVector<ListedFile> listedFiles(const QByteArray& xml)
{
    // Read on its own rather than from the tree parse() builds: that tree
    // leaves file lists out, so that a long list never counts against the
    // bounds of a package the player reads.
    QVector<ListedFile> files;
    // The same byte bound as parse() applies; larger input gives an empty list.
    if (xml.size() > kMaxBytes)
        return {};
    enum Kind { Other, Manifest, Resources, Resource, File };
    struct Open {
        Kind kind;
        QString base;
    };
    // The stack of open elements, each with its kind and xml:base; every start tag pushes and
    // every end tag pops.
    QVector<Open> open;
    QString resourceId;
    QXmlStreamReader reader(xml);
    const QString xmlNamespace = QStringLiteral("http://www.w3.org/XML/1998/namespace");
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            // A document with a DTD or an entity reference yields no files at all.
            return {};
        case QXmlStreamReader::StartElement: {
            if (open.size() >= kMaxDepth)
                return {};
            // The kind depends on the parent, so a <resource> anywhere except directly under
            // manifest/resources is Other and is not listed.
            const Kind parent = open.isEmpty() ? Other : open.last().kind;
            const bool cp = ManifestTree::classify(reader.namespaceUri().toString()) == ManifestTree::Ns::Cp;
            const QStringRef name = reader.name();
            Kind kind = Other;
            if (cp && open.isEmpty() && name == QLatin1String("manifest"))
                kind = Manifest;
            else if (cp && parent == Manifest && name == QLatin1String("resources"))
                kind = Resources;
            else if (cp && parent == Resources && name == QLatin1String("resource"))
                kind = Resource;
            else if (cp && parent == Resource && name == QLatin1String("file"))
                kind = File;
            const QXmlStreamAttributes attributes = reader.attributes();
            // Elements of every kind are pushed, so pops stay matched and an xml:base on any
            // ancestor, or on the element itself, applies to its href.
            open.append({kind, attributes.value(xmlNamespace, QStringLiteral("base")).toString()});
            if (kind == Resource)
                resourceId = attributes.value(QStringLiteral("identifier")).toString().trimmed();
            if (kind != Resource && kind != File)
                break;
            const QString href = attributes.value(QStringLiteral("href")).toString();
            QStringList bases;
            for (const Open& element : qAsConst(open))
                bases.append(element.base);
            const Launch launch = resolveHref(href, bases);
            // External and empty hrefs are left out; Outside hrefs are listed with outside set and
            // an empty entry.
            if (launch.state != Launch::Inside && launch.state != Launch::Outside)
                break;
            ListedFile file;
            // The reader's line when it has read the start tag.
            file.line = reader.lineNumber();
            file.resource = resourceId;
            file.href = href;
            file.outside = launch.state == Launch::Outside;
            file.entry = file.outside ? QString() : launch.entry;
            file.isFile = kind == File;
            files.append(file);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!open.isEmpty())
                open.removeLast();
            break;
        default:
            break;
        }
    }
    // On any parse error, the files found before it are discarded as well.
    if (reader.hasError())
        return {};
    return files;
}

QString describe(const Problem& problem)
{
    // For example, "imsmanifest.xml:12: warning: …" for a warning; fatal problems have no prefix.
    return QStringLiteral("imsmanifest.xml:%1: %2%3")
        .arg(problem.line)
        .arg(problem.fatal ? QString() : QStringLiteral("warning: "), problem.message);
}

QString describeFirstFatal(const Result& result)
{
    // Problems are searched in list order, which parse() has sorted by line; a null string is
    // returned when none is fatal.
    for (const Problem& problem : result.problems) {
        if (problem.fatal)
            return describe(problem);
    }
    return QString();
}

} // namespace ScormManifest
