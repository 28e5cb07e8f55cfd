// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QVector>
#include <QXmlStreamAttributes>

// The elements of a manifest that the package reader looks at, read once
// with QXmlStreamReader into a flat, bounded tree. Elements of other
// vocabularies (metadata records, vendor extensions) and file lists are
// checked for well-formedness and depth but not kept.
class ManifestTree
{
public:
    // The vocabularies of a SCORM manifest, each known by the last segment
    // of its namespace URI, so that the editions' variants match
    // (imscp_rootv1p1p2 and imscp_v1p1, adlcp_rootv1p2 and adlcp_v1p3...).
    enum class Ns : quint8 { Other, Cp, AdlCp, ImsSs, AdlSeq, AdlNav };

    struct Element {
        Ns ns = Ns::Other;
        QString name; // local name
        QXmlStreamAttributes attributes;
        QString text; // character data directly inside, untrimmed
        qint64 line = 0;
        qint64 column = 0;
        QVector<int> children;
    };

    struct Failure {
        qint64 line = 1;
        qint64 column = 0;
        QString message;
    };

    static constexpr int kMaxElements = 200000;

    static Ns classify(const QString& namespaceUri);

    // Reads xml; false with failure set when it is not well-formed, declares
    // a document type, or exceeds the size, depth or element bounds.
    bool read(const QByteArray& xml, qint64 maxBytes, int maxDepth, Failure* failure);

    bool isEmpty() const { return m_elements.isEmpty(); }
    const Element& at(int index) const { return m_elements.at(index); }
    // The root element is index 0.
    static constexpr int root() { return 0; }

    // Child elements of parent with that vocabulary and local name, in
    // document order. Names compare exactly unless caseInsensitive.
    QVector<int> children(int parent, Ns ns, const QString& name, bool caseInsensitive = false) const;
    int firstChild(int parent, Ns ns, const QString& name, bool caseInsensitive = false) const;

    // Attribute by local name: in the given vocabulary, or, when
    // allowUnqualified, also without a namespace. Null string when absent.
    QString attribute(int element, const QString& name) const;
    QString attribute(int element, Ns ns, const QString& name, bool allowUnqualified = false,
                      bool caseInsensitive = false) const;
    bool hasAttribute(int element, const QString& name) const;
    // xml:base, or a null string.
    QString xmlBase(int element) const;

    // The namespace URIs declared anywhere in the document (bounded), for
    // telling the editions apart when the manifest does not say.
    const QVector<QString>& declaredNamespaces() const { return m_declared; }
    // The namespace URI of the root element.
    QString rootNamespace() const { return m_rootNamespace; }

private:
    bool keep(int parent, Ns ns, const QString& name) const;

    QVector<Element> m_elements;
    QVector<QString> m_declared;
    QString m_rootNamespace;
};
