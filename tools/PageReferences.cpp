// SPDX-License-Identifier: Apache-2.0
#include "PageReferences.h"

#include <gumbo.h>

#include <cstring>
#include <memory>

namespace PageReferences {

namespace {

bool isSpace(QChar c)
{
    // HTML's and CSS's white space: space, tab, line feed, form feed, return.
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\f')
        || c == QLatin1Char('\r');
}

// A character that continues a CSS identifier: "url(" right after one is
// part of a longer name ("my-url("), not the url() function.
bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c.unicode() >= 0x80;
}

bool startsWithAt(const QString& text, int at, QLatin1String word)
{
    return text.midRef(at, word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

// Reads the CSS string that starts with its quote at *i; leaves *i after
// the closing quote (or at the line end that cuts an unclosed string) and
// counts the lines an escaped line end continues over.
QString readString(const QString& text, int* i, int* line)
{
    const QChar quote = text.at(*i);
    QString value;
    int j = *i + 1;
    while (j < text.size() && text.at(j) != quote) {
        const QChar c = text.at(j);
        if (c == QLatin1Char('\\') && j + 1 < text.size()) {
            if (text.at(j + 1) == QLatin1Char('\n'))
                ++*line;
            else
                value += text.at(j + 1);
            j += 2;
            continue;
        }
        if (c == QLatin1Char('\n'))
            break;
        value += c;
        ++j;
    }
    *i = j < text.size() && text.at(j) == quote ? j + 1 : j;
    return value;
}

void skipSpace(const QString& text, int* i, int* line)
{
    while (*i < text.size() && isSpace(text.at(*i))) {
        if (text.at(*i) == QLatin1Char('\n'))
            ++*line;
        ++*i;
    }
}

// The address of a url() whose "url(" ends before *i: quoted or bare.
QString readUrl(const QString& text, int* i, int* line)
{
    skipSpace(text, i, line);
    if (*i >= text.size())
        return QString();
    QString value;
    const QChar c = text.at(*i);
    if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
        value = readString(text, i, line);
    } else {
        while (*i < text.size() && text.at(*i) != QLatin1Char(')') && !isSpace(text.at(*i))) {
            if (text.at(*i) == QLatin1Char('\\') && *i + 1 < text.size()) {
                if (text.at(*i + 1) == QLatin1Char('\n'))
                    ++*line;
                value += text.at(*i + 1);
                *i += 2;
                continue;
            }
            value += text.at(*i);
            ++*i;
        }
    }
    skipSpace(text, i, line);
    if (*i < text.size() && text.at(*i) == QLatin1Char(')'))
        ++*i;
    return value;
}

void walkCss(const QString& text, int firstLine, QVector<Reference>* out)
{
    int line = firstLine;
    int i = 0;
    const int n = text.size();
    while (i < n) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n')) {
            ++line;
            ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && text.at(i + 1) == QLatin1Char('*')) {
            // A comment, to its end or the end of the text.
            const int end = text.indexOf(QLatin1String("*/"), i + 2);
            const int stop = end < 0 ? n : end + 2;
            line += text.midRef(i, stop - i).count(QLatin1Char('\n'));
            i = stop;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            // A string that is not an address (content: "url(x)").
            readString(text, &i, &line);
        } else if (c == QLatin1Char('\\')) {
            // An escaped character of a name; an escaped line end still ends a line.
            if (i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++line;
            i += 2;
        } else if ((c == QLatin1Char('u') || c == QLatin1Char('U')) && startsWithAt(text, i, QLatin1String("url("))
                   && (i == 0 || !isNameChar(text.at(i - 1)))) {
            const int at = line;
            i += 4;
            out->append({at, readUrl(text, &i, &line)});
        } else if (c == QLatin1Char('@') && startsWithAt(text, i, QLatin1String("@import"))
                   && (i + 7 >= n || !isNameChar(text.at(i + 7)))) {
            i += 7;
            skipSpace(text, &i, &line);
            // "@import url(...)" is read by the url() branch.
            if (i < n && (text.at(i) == QLatin1Char('"') || text.at(i) == QLatin1Char('\''))) {
                const int at = line;
                out->append({at, readString(text, &i, &line)});
            }
        } else {
            ++i;
        }
    }
}

// The references of CSS that starts on line first and ends on line last
// of the page (0 when unknown).
void readCss(const QString& text, int first, int last, QVector<Reference>* out)
{
    const int from = out->size();
    walkCss(text, first, out);
    if (last < first)
        return;
    for (int i = from; i < out->size(); ++i)
        (*out)[i].line = qMin((*out)[i].line, last);
}

struct OutputDeleter {
    void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

const GumboAttribute* attribute(const GumboElement& element, const char* name)
{
    for (unsigned int i = 0; i < element.attributes.length; ++i) {
        const auto* attr = static_cast<const GumboAttribute*>(element.attributes.data[i]);
        if (std::strcmp(attr->name, name) == 0)
            return attr;
    }
    return nullptr;
}

// Whether the attribute names a resource the element loads or links to.
bool namesResource(const GumboElement& element, const GumboAttribute& attr)
{
    const char* name = attr.name;
    if (!std::strcmp(name, "src") || !std::strcmp(name, "poster") || !std::strcmp(name, "xlink:href"))
        return true;
    // <base href> changes how the others resolve; it is reported apart.
    if (!std::strcmp(name, "href"))
        return !(element.tag == GUMBO_TAG_BASE && element.tag_namespace == GUMBO_NAMESPACE_HTML);
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML)
        return false;
    if (!std::strcmp(name, "data"))
        return element.tag == GUMBO_TAG_OBJECT;
    if (!std::strcmp(name, "background"))
        return element.tag == GUMBO_TAG_BODY || element.tag == GUMBO_TAG_TABLE || element.tag == GUMBO_TAG_TR
            || element.tag == GUMBO_TAG_TD || element.tag == GUMBO_TAG_TH;
    return false;
}

void readElement(const GumboNode* node, Page* page)
{
    const GumboElement& element = node->v.element;
    for (unsigned int i = 0; i < element.attributes.length; ++i) {
        const auto* attr = static_cast<const GumboAttribute*>(element.attributes.data[i]);
        // An empty value names nothing; for an attribute without a value the
        // parser leaves the value's position (and original text) unset.
        if (!attr->value || !*attr->value)
            continue;
        const QString value = QString::fromUtf8(attr->value);
        const int line = int(attr->value_start.line);
        if (!std::strcmp(attr->name, "srcset") || !std::strcmp(attr->name, "imagesrcset")) {
            for (const QString& url : srcsetUrls(value))
                page->references.append({line, url});
        } else if (!std::strcmp(attr->name, "style")) {
            // Character references can put line ends into the value that the
            // page's text does not have: lines stay within the attribute's.
            readCss(value, line, int(attr->value_end.line), &page->references);
        } else if (namesResource(element, *attr)) {
            page->references.append({line, value});
        }
    }
    if (element.tag == GUMBO_TAG_BASE && element.tag_namespace == GUMBO_NAMESPACE_HTML && page->base.isNull()) {
        if (const GumboAttribute* href = attribute(element, "href"))
            page->base = QString::fromUtf8(href->value);
    }
    // A style sheet's text; the children of <script> and every comment are
    // never looked at.
    if (element.tag == GUMBO_TAG_STYLE) {
        for (unsigned int i = 0; i < element.children.length; ++i) {
            const auto* child = static_cast<const GumboNode*>(element.children.data[i]);
            if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_CDATA
                || child->type == GUMBO_NODE_WHITESPACE)
                readCss(QString::fromUtf8(child->v.text.text), int(child->v.text.start_pos.line),
                        int(element.end_pos.line), &page->references);
        }
    }
}

} // namespace

Page html(const QByteArray& bytes)
{
    Page page;
    // Every element the parser nests comes from a tag of the page (or from
    // a few it implies for each), so a bound on the tags bounds the depth.
    int tags = 0;
    for (int at = bytes.indexOf('<'); at >= 0 && at + 1 < bytes.size(); at = bytes.indexOf('<', at + 1)) {
        const char next = bytes.at(at + 1);
        if (((next | 0x20) >= 'a' && (next | 0x20) <= 'z') && ++tags > kMaxTags) {
            page.tooLarge = true;
            return page;
        }
    }
    GumboOptions options = kGumboDefaultOptions;
    // Parse errors are of no use here; a broken page must not pile them up.
    options.max_errors = 0;
    const std::unique_ptr<GumboOutput, OutputDeleter> output(
        gumbo_parse_with_options(&options, bytes.constData(), size_t(bytes.size())));
    if (!output)
        return page;
    // Depth first in document order, without recursion: generated pages
    // can nest deeper than the stack allows.
    QVector<const GumboNode*> stack{output->document};
    while (!stack.isEmpty()) {
        const GumboNode* node = stack.takeLast();
        const GumboVector* children = nullptr;
        if (node->type == GUMBO_NODE_DOCUMENT) {
            children = &node->v.document.children;
        } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
            readElement(node, &page);
            // Nothing inside <script> is markup; its text is not read.
            if (node->v.element.tag != GUMBO_TAG_SCRIPT)
                children = &node->v.element.children;
        }
        if (!children)
            continue;
        for (unsigned int i = children->length; i > 0; --i)
            stack.append(static_cast<const GumboNode*>(children->data[i - 1]));
    }
    return page;
}

QVector<Reference> css(const QString& text, int firstLine)
{
    QVector<Reference> out;
    walkCss(text, firstLine, &out);
    return out;
}

QStringList srcsetUrls(const QString& value)
{
    // As browsers split a srcset: each candidate is an address up to white
    // space, then descriptors up to a comma outside parentheses; an address
    // that ends in commas has no descriptors.
    QStringList urls;
    const int n = value.size();
    int i = 0;
    while (i < n) {
        while (i < n && (isSpace(value.at(i)) || value.at(i) == QLatin1Char(',')))
            ++i;
        if (i >= n)
            break;
        const int start = i;
        while (i < n && !isSpace(value.at(i)))
            ++i;
        QString url = value.mid(start, i - start);
        if (url.endsWith(QLatin1Char(','))) {
            while (url.endsWith(QLatin1Char(',')))
                url.chop(1);
            if (!url.isEmpty())
                urls.append(url);
            continue;
        }
        urls.append(url);
        int depth = 0;
        while (i < n) {
            const QChar c = value.at(i++);
            if (c == QLatin1Char('('))
                ++depth;
            else if (c == QLatin1Char(')') && depth > 0)
                --depth;
            else if (c == QLatin1Char(',') && depth == 0)
                break;
        }
    }
    return urls;
}

} // namespace PageReferences
