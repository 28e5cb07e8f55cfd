// SPDX-License-Identifier: Apache-2.0
#include "ManifestTree.h"

#include <QXmlStreamReader>

namespace {

// The namespace the xml prefix is bound to, for looking up xml:base.
const QString kXmlNamespace = QStringLiteral("http://www.w3.org/XML/1998/namespace");
// Declarations past this count are dropped; the document is still read.
constexpr int kMaxDeclaredNamespaces = 64;

bool sameName(const QString& a, const QString& b, bool caseInsensitive)
{
    return a.compare(b, caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

} // namespace

ManifestTree::Ns ManifestTree::classify(const QString& namespaceUri)
{
    // Manifests without any namespace exist (hand-made 1.2 packages): their
    // elements are read as content packaging elements.
    if (namespaceUri.isEmpty())
        return Ns::Cp;
    // Only the last path segment, lower-cased and without trailing slashes, is compared: a URI
    // ending in /IMSCP_V1P1/ gives imscp_v1p1, so Cp; a URI with no slash is compared whole.
    QString last = namespaceUri.trimmed().toLower();
    while (last.endsWith(QLatin1Char('/')))
        last.chop(1);
    last = last.mid(last.lastIndexOf(QLatin1Char('/')) + 1);
    if (last.startsWith(QLatin1String("imscp_")))
        return Ns::Cp;
    if (last.startsWith(QLatin1String("adlcp_")))
        return Ns::AdlCp;
    if (last == QLatin1String("imsss") || last.startsWith(QLatin1String("imsss_")))
        return Ns::ImsSs;
    if (last.startsWith(QLatin1String("adlseq_")))
        return Ns::AdlSeq;
    if (last.startsWith(QLatin1String("adlnav_")))
        return Ns::AdlNav;
    return Ns::Other;
}

bool ManifestTree::keep(int parent, Ns ns, const QString& name) const
{
    if (ns == Ns::Other)
        return false;
    const Element& up = m_elements.at(parent);
    // Under the content packaging metadata element only schema and schemaversion are kept; the
    // metadata records beside them are dropped.
    if (up.ns == Ns::Cp && up.name == QLatin1String("metadata"))
        return ns == Ns::Cp && (name == QLatin1String("schema") || name == QLatin1String("schemaversion"));
    if (ns == Ns::Cp && (name == QLatin1String("file") || name == QLatin1String("manifest")))
        return false; // file lists, and sub-manifests (not played)
    return true;
}

bool ManifestTree::read(const QByteArray& xml, qint64 maxBytes, int maxDepth, Failure* failure)
{
    m_elements.clear();
    m_declared.clear();
    m_rootNamespace.clear();
    // The size bound is checked before any parsing.
    if (xml.size() > maxBytes) {
        failure->message = QStringLiteral("the manifest is larger than %1 MiB").arg(maxBytes / (1024 * 1024));
        return false;
    }
    QXmlStreamReader reader(xml);
    // Open elements: their index in m_elements, or -1 for one not kept
    // (its whole subtree is skipped).
    QVector<int> open;
    // Every failure records where the reader stopped and empties the tree, so isEmpty() is true
    // after a failed read.
    auto fail = [&](const QString& message) {
        failure->line = reader.lineNumber();
        failure->column = reader.columnNumber();
        failure->message = message;
        m_elements.clear();
        return false;
    };

    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            // QXmlStreamReader expands entities declared in an internal
            // subset (an entity bomb grows without bound); manifests never
            // need one, so any document type declaration is refused.
            return fail(QStringLiteral("a document type declaration (DTD) is not allowed in a manifest"));
        case QXmlStreamReader::EntityReference:
            return fail(QStringLiteral("the entity '%1' is not allowed in a manifest").arg(reader.name().toString()));
        case QXmlStreamReader::StartElement: {
            // Depth counts every open element, skipped ones included, so an unkept subtree is
            // still bounded: with maxDepth 3, a fourth nested start element fails.
            if (open.size() >= maxDepth)
                return fail(QStringLiteral("elements are nested deeper than %1 levels").arg(maxDepth));
            for (const QXmlStreamNamespaceDeclaration& declaration : reader.namespaceDeclarations()) {
                if (m_declared.size() < kMaxDeclaredNamespaces)
                    m_declared.append(declaration.namespaceUri().toString());
            }
            const Ns ns = classify(reader.namespaceUri().toString());
            const QString name = reader.name().toString();
            const int parent = open.isEmpty() ? -1 : open.last();
            int index = -1;
            // The root is always kept, whatever its namespace; below it an element is kept only
            // when its parent was, so a skipped element's -1 in open drops its whole subtree.
            if (open.isEmpty() || (parent >= 0 && keep(parent, ns, name))) {
                // The element bound counts kept elements only.
                if (m_elements.size() >= kMaxElements)
                    return fail(QStringLiteral("the manifest has more than %1 elements").arg(kMaxElements));
                Element element;
                element.ns = ns;
                element.name = name;
                element.attributes = reader.attributes();
                element.line = reader.lineNumber();
                element.column = reader.columnNumber();
                index = m_elements.size();
                if (index == root())
                    m_rootNamespace = reader.namespaceUri().toString();
                m_elements.append(element);
                if (parent >= 0)
                    m_elements[parent].children.append(index);
            }
            open.append(index);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!open.isEmpty())
                open.removeLast();
            break;
        case QXmlStreamReader::Characters:
            // Text accumulates over Characters events, split for example by comments or CDATA, but
            // only for a kept element; text inside a skipped child is not added to its parent,
            // since open.last() is then -1.
            if (!open.isEmpty() && open.last() >= 0)
                m_elements[open.last()].text += reader.text();
            break;
        default:
            break;
        }
    }
    // Errors found by the reader are reported after the loop, with the position it reached.
    if (reader.hasError())
        return fail(QStringLiteral("not well-formed XML: %1").arg(reader.errorString()));
    if (m_elements.isEmpty())
        return fail(QStringLiteral("the manifest has no elements"));
    return true;
}

QVector<int> ManifestTree::children(int parent, Ns ns, const QString& name, bool caseInsensitive) const
{
    QVector<int> found;
    // Only direct children are searched, linearly, in document order.
    for (int child : m_elements.at(parent).children) {
        const Element& element = m_elements.at(child);
        if (element.ns == ns && sameName(element.name, name, caseInsensitive))
            found.append(child);
    }
    return found;
}

int ManifestTree::firstChild(int parent, Ns ns, const QString& name, bool caseInsensitive) const
{
    // -1 when no direct child matches.
    for (int child : m_elements.at(parent).children) {
        const Element& element = m_elements.at(child);
        if (element.ns == ns && sameName(element.name, name, caseInsensitive))
            return child;
    }
    return -1;
}

QString ManifestTree::attribute(int element, const QString& name) const
{
    for (const QXmlStreamAttribute& attribute : m_elements.at(element).attributes) {
        // Only attributes with no namespace match; a prefixed attribute of the same name is
        // ignored.
        if (attribute.namespaceUri().isEmpty() && attribute.name() == name)
            return attribute.value().toString();
    }
    return QString();
}

QString ManifestTree::attribute(int element, Ns ns, const QString& name, bool allowUnqualified,
                                bool caseInsensitive) const
{
    for (const QXmlStreamAttribute& attribute : m_elements.at(element).attributes) {
        if (!sameName(attribute.name().toString(), name, caseInsensitive))
            continue;
        // An unprefixed attribute matches only when allowUnqualified; a prefixed one matches by
        // the vocabulary of its namespace, so attributes in adlcp_rootv1p2 and adlcp_v1p3
        // namespaces count alike.
        if (attribute.namespaceUri().isEmpty() ? allowUnqualified
                                               : classify(attribute.namespaceUri().toString()) == ns)
            return attribute.value().toString();
    }
    return QString();
}

bool ManifestTree::hasAttribute(int element, const QString& name) const
{
    // Presence rests on attribute() returning a null string for an absent attribute; only
    // unqualified attributes count.
    return !attribute(element, name).isNull();
}

QString ManifestTree::xmlBase(int element) const
{
    // Looked up by namespace URI, as the xml prefix is always bound to it.
    const QStringRef value = m_elements.at(element).attributes.value(kXmlNamespace, QStringLiteral("base"));
    return value.isNull() ? QString() : value.toString();
}
